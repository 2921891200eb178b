'use strict';
// The update pill and the update dialog: the silent check after boot, the dialog's states,
// one check at a time, and the installation with its progress and its failure.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('./harness/page_session');
const { PAGE_UPDATE_HOST, PAGE_APP_VERSION } = require('./harness/static_server');

const SHOT_DIR = path.join(__dirname, 'screenshots');

let harness;
test.before(async () => {
  harness = await startHarness();
  fs.mkdirSync(SHOT_DIR, { recursive: true });
});
test.after(async () => { await harness.stop(); });

const OFFER = { should_update: true, current_version: PAGE_APP_VERSION, target_version: '0.7.0', notes: 'Faster charts.\nFixes the fan curve editor.', date: null };
const LATEST = { should_update: false, current_version: PAGE_APP_VERSION, target_version: PAGE_APP_VERSION, notes: null, date: null };

const toastTexts = (s) => s.page.locator('#toast-container .brimsen-toast span').allTextContents();
const shown = (s, sel) => s.page.$eval(sel, (el) => getComputedStyle(el).display !== 'none');

async function dialog(s) {
  return s.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      open: getComputedStyle($('update-modal')).display,
      tag: $('update-status-tag').textContent,
      tagClass: $('update-status-tag').className,
      current: $('update-current-ver-text').textContent,
      card: getComputedStyle($('update-info-card')).display,
      target: $('update-target-ver-text').textContent,
      notes: $('update-notes-box').textContent,
      action: $('btn-update-action').textContent,
      actionDisabled: $('btn-update-action').disabled,
      progress: getComputedStyle($('update-progress-wrap')).display,
      pct: $('update-progress-pct').textContent,
      fill: $('update-progress-fill').style.width,
      status: $('update-progress-status').textContent,
      cancelDisabled: $('btn-update-cancel').disabled,
      closeDisabled: $('btn-close-update-modal').disabled,
    };
  });
}

async function pill(s) {
  return s.page.evaluate(() => {
    const p = document.getElementById('btn-check-update');
    return {
      cls: p.className,
      label: document.getElementById('update-btn-label').textContent,
      title: p.title,
      badge: getComputedStyle(document.getElementById('update-badge')).display !== 'none',
    };
  });
}

/** Runs the page's clock past the silent check and lets its reply land. */
async function pastSilentCheck(s) {
  await s.tick(3000);
  await s.settle();
}

async function waitFor(s, fn, arg) {
  await s.page.waitForFunction(fn, arg, { timeout: 20000 });
}

async function shot(s, name) {
  await s.page.screenshot({ path: path.join(SHOT_DIR, `update-${name}.png`) });
}

test('before any check', async () => {
  const s = await harness.openPage();
  try {
    // Nothing has been checked: the pill offers a check and claims nothing.
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn not-checked', label: 'Check for updates',
      title: 'Not checked yet (Halvex v' + PAGE_APP_VERSION + ') • Click to check for updates', badge: false,
    });
    const d = await dialog(s);
    assert.equal(d.open, 'none');
    assert.equal(d.tag, 'Ready to check');
    assert.equal(d.current, 'v' + PAGE_APP_VERSION, 'the program\'s own version, known from the start');
    assert.equal(d.action, 'Check for Updates');
    assert.equal(await s.text('.modal-title'), 'Halvex Auto-Updater');
  } finally {
    await s.close();
  }
});

test('an offer of 0.7.0: at 3 s the pill, badge and toast; the dialog shows it without a second check', async () => {
  const s = await harness.openPage({ replies: { check_app_update: { value: OFFER } } });
  try {
    await s.tick(2900);
    await s.settle();
    assert.deepEqual(await s.calls('check_app_update'), [], 'nothing is checked before 3 s');
    await s.tick(100);
    await waitFor(s, () => document.getElementById('btn-check-update').classList.contains('update-available'));
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn update-available',
      label: 'Update to v0.7.0',
      title: '⚡ New version v0.7.0 is available! Click to view and install.',
      badge: true,
    });
    assert.deepEqual(await toastTexts(s), ['Update v0.7.0 available!']);
    const calls = await s.calls('check_app_update');
    assert.equal(calls.length, 1);
    assert.equal(calls[0].hasArgs, false);

    await s.page.click('#btn-check-update');
    await s.settle();
    const d = await dialog(s);
    assert.equal(d.open, 'flex');
    assert.equal(d.tag, 'New Release Available');
    assert.equal(d.tagClass, 'update-status-tag available');
    assert.equal(d.current, `v${PAGE_APP_VERSION}`);
    assert.equal(d.card, 'flex');
    assert.equal(d.target, 'v0.7.0');
    assert.equal(d.notes, OFFER.notes);
    assert.equal(d.action, 'Download & Install');
    assert.equal(d.actionDisabled, false);
    assert.equal((await s.calls('check_app_update')).length, 1, 'the dialog opens on what it shows');
    await shot(s, 'offer');

    await s.tick(60000);
    await s.settle();
    assert.equal((await s.calls('check_app_update')).length, 1, 'there is no further automatic check');
  } finally {
    await s.close();
  }
});

test('release notes that are markup stay text; empty notes show the standard text', async (t) => {
  const cases = [
    { notes: '<img src=x onerror="window.__pwned=1"><b>bold</b>', want: '<img src=x onerror="window.__pwned=1"><b>bold</b>' },
    { notes: '', want: 'Performance enhancements, real-time CPU boost frequency parity, and hardware telemetry optimizations.' },
    { notes: null, want: 'Performance enhancements, real-time CPU boost frequency parity, and hardware telemetry optimizations.' },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.notes), async () => {
      const s = await harness.openPage({ replies: { check_app_update: { value: { ...OFFER, notes: c.notes } } } });
      try {
        await pastSilentCheck(s);
        await waitFor(s, () => document.getElementById('update-target-ver-text').textContent === 'v0.7.0');
        assert.equal(await s.text('#update-notes-box'), c.want);
        assert.equal(await s.page.locator('#update-notes-box *').count(), 0);
        assert.equal(await s.global(() => window.__pwned), undefined);
      } finally {
        await s.close();
      }
    });
  }
});

test('no newer version: the pill and the current version change silently; opening the dialog checks again', async () => {
  const s = await harness.openPage({ replies: { check_app_update: { value: LATEST } } });
  try {
    await pastSilentCheck(s);
    await waitFor(s, (own) => document.getElementById('update-current-ver-text').textContent === `v${own}`, PAGE_APP_VERSION);
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn up-to-date', label: 'Up to date',
      title: `Halvex is up to date (v${PAGE_APP_VERSION}) • Click to check again`, badge: false,
    });
    let d = await dialog(s);
    assert.equal(d.tag, 'Ready to check');
    assert.equal(d.action, 'Check for Updates');
    assert.deepEqual(await toastTexts(s), []);

    await s.page.click('#btn-check-update');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Check Again');
    d = await dialog(s);
    assert.equal(d.open, 'flex');
    assert.equal(d.tag, 'Latest Version Installed');
    assert.equal(d.tagClass, 'update-status-tag latest');
    assert.equal(d.current, `v${PAGE_APP_VERSION}`);
    assert.equal(d.card, 'none');
    assert.equal(d.actionDisabled, false);
    assert.deepEqual(await toastTexts(s), ['✓ You are on the latest version of Halvex!']);
    assert.equal((await s.calls('check_app_update')).length, 2);
    await shot(s, 'latest');

    await s.page.click('#btn-update-cancel');
    assert.equal((await dialog(s)).open, 'none');
  } finally {
    await s.close();
  }
});

test('a failing check: silent shows only a pill that offers to check again; interactive shows the server unreachable note', async () => {
  const error = 'update server did not answer within 4 s';
  const s = await harness.openPage({ replies: { check_app_update: { reject: error } } });
  try {
    await pastSilentCheck(s);
    await waitFor(s, () => document.getElementById('btn-check-update').title.includes('failed'));
    // Nothing was checked: the pill does not claim to be up to date, and shows no error colour.
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn check-failed', label: 'Check for updates',
      title: 'The update check failed (Halvex v' + PAGE_APP_VERSION + ') • Click to check again', badge: false,
    });
    assert.equal(await s.page.$eval('#btn-check-update .update-status-dot', (d) => getComputedStyle(d).backgroundColor),
      'rgb(71, 85, 105)', 'the dim dot, neither green nor red');
    assert.equal(await s.text('#update-current-ver-text'), 'v' + PAGE_APP_VERSION);
    assert.equal(await s.text('#update-status-tag'), 'Ready to check');
    assert.equal(await shown(s, '#update-info-card'), false);
    assert.ok(s.consoleMessages.some((m) => m.type === 'warning' && m.text.startsWith('[Auto-Updater] Check failed:') && m.text.includes(error)));

    await s.page.click('#btn-check-update');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Retry Check');
    const d = await dialog(s);
    assert.equal(d.tag, 'Server Unreachable');
    assert.equal(d.tagClass, 'update-status-tag');
    assert.equal(d.card, 'flex');
    assert.equal(d.target, 'Offline');
    assert.equal(await s.text('#update-info-heading'), 'Update Check Failed:');
    // The address is that of the update host the page files were built for.
    assert.ok(d.notes.startsWith('Unable to reach update manifest at https://' + PAGE_UPDATE_HOST + '/brimsen/update.json (' + error + ').'), d.notes);
    assert.equal(d.actionDisabled, false);
    assert.deepEqual(await toastTexts(s), []);
    await shot(s, 'unreachable');

    await s.setReply('check_app_update', { value: OFFER });
    await s.page.click('#btn-update-action');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Download & Install');
    assert.equal(await s.text('#update-target-ver-text'), 'v0.7.0');
    assert.equal(await s.text('#update-status-tag'), 'New Release Available');
  } finally {
    await s.close();
  }
});

test('one check at a time: clicks during a running check start nothing', async () => {
  const s = await harness.openPage({ replies: { check_app_update: { delayMs: 5000, value: LATEST } } });
  try {
    await s.tick(3000);
    await waitFor(s, () => true);
    assert.equal((await s.calls('check_app_update')).length, 1);
    await s.page.click('#btn-check-update'); // the silent check is still running
    await s.page.click('#btn-update-action');
    await s.page.click('#btn-update-action');
    await s.settle();
    assert.equal((await s.calls('check_app_update')).length, 1);
    assert.equal((await dialog(s)).open, 'flex');

    await s.tick(5000);
    await waitFor(s, (own) => document.getElementById('update-current-ver-text').textContent === `v${own}`, PAGE_APP_VERSION);
    await s.page.click('#btn-update-action');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Checking...');
    assert.equal((await dialog(s)).actionDisabled, true);
    assert.deepEqual(await pill(s), { cls: 'pill update-pill-btn checking', label: 'Checking...', title: 'Checking for updates...', badge: false });
    assert.equal(await s.text('#update-status-tag'), 'Checking server...');
    await shot(s, 'checking');
    await s.page.evaluate(() => document.getElementById('btn-check-update').click()); // under the open dialog
    await s.settle();
    assert.equal((await s.calls('check_app_update')).length, 2);
    await s.tick(5000);
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Check Again');
    assert.equal((await s.calls('check_app_update')).length, 2);
  } finally {
    await s.close();
  }
});

test('installation: progress 0.4 / 49.6 / 100, a locked dialog, then the success text', async () => {
  const done = 'Update 0.7.0 installed. Restarting...';
  const s = await harness.openPage({
    replies: { check_app_update: { value: OFFER }, download_and_install_update: { delayMs: 10000, value: done } },
  });
  try {
    await pastSilentCheck(s);
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Download & Install');
    await s.page.click('#btn-check-update');
    await s.page.click('#btn-update-action');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Installing...');
    let d = await dialog(s);
    assert.equal(d.progress, 'flex');
    assert.equal(d.pct, '0%');
    assert.equal(d.fill, '0%');
    assert.equal(d.status, 'Connecting to update server...');
    assert.equal(d.actionDisabled, true);
    assert.equal(d.cancelDisabled, true);
    assert.equal(d.closeDisabled, true);
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn updating', label: 'Installing...',
      title: 'Downloading and applying signed update package...', badge: false,
    });
    const installCalls = await s.calls('download_and_install_update');
    assert.equal(installCalls.length, 1);
    assert.equal(installCalls[0].hasArgs, false);

    const steps = [[0.4, '0%'], [49.6, '50%'], [100, '100%']];
    for (const [payload, want] of steps) {
      assert.equal(await s.emit('update-download-progress', payload), 1);
      d = await dialog(s);
      assert.equal(d.pct, want);
      assert.equal(d.fill, want);
      assert.equal(d.status, 'Downloading update: ' + want + ' complete...');
      if (payload === 49.6) await shot(s, 'installing');
    }

    // Locked: neither close button nor the backdrop closes it.
    await s.page.evaluate(() => {
      document.getElementById('btn-update-cancel').click();
      document.getElementById('btn-close-update-modal').click();
    });
    await s.page.mouse.click(5, 5);
    assert.equal((await dialog(s)).open, 'flex');

    await s.tick(10000);
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Restarting...');
    d = await dialog(s);
    assert.equal(d.status, 'Installation ready. Restarting application...');
    assert.equal(d.actionDisabled, true);
    assert.equal(d.cancelDisabled, true);
    assert.deepEqual((await toastTexts(s)).slice(-1), [done]);
    await s.page.mouse.click(5, 5);
    assert.equal((await dialog(s)).open, 'flex');
  } finally {
    await s.close();
  }
});

test('a failed installation returns to the offer and unlocks the dialog', async () => {
  const error = 'signature verification failed';
  const s = await harness.openPage({
    replies: { check_app_update: { value: OFFER }, download_and_install_update: [{ reject: error }, { value: '' }] },
  });
  try {
    await pastSilentCheck(s);
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Download & Install');
    await s.page.click('#btn-check-update');
    await s.page.click('#btn-update-action');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Retry Install');
    const d = await dialog(s);
    assert.equal(d.actionDisabled, false);
    assert.equal(d.cancelDisabled, false);
    assert.equal(d.closeDisabled, false);
    assert.equal(d.status, 'Failed: ' + error);
    assert.equal(d.progress, 'flex');
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn update-available', label: 'Update Available',
      title: '⚡ New version v0.7.0 is available! Click to view and install.', badge: true,
    });
    assert.ok((await toastTexts(s)).includes('Update error: ' + error));
    assert.ok(s.consoleMessages.some((m) => m.text.startsWith('[Auto-Updater] Download/Install error:')));

    // A retry runs the whole installation again; an empty reply gets the standard text.
    await s.page.click('#btn-update-action');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Restarting...');
    assert.equal((await s.calls('download_and_install_update')).length, 2);
    assert.ok((await toastTexts(s)).includes('Update downloaded successfully. Restarting...'));
  } finally {
    await s.close();
  }
});

test('after a failed installation the backdrop and Escape close the dialog again, the card itself does not', async () => {
  const s = await harness.openPage({
    replies: { check_app_update: { value: OFFER }, download_and_install_update: { reject: 'disk full' } },
  });
  try {
    await pastSilentCheck(s);
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Download & Install');
    await s.page.click('#btn-check-update');
    await s.page.click('#btn-update-action');
    await waitFor(s, () => document.getElementById('btn-update-action').textContent === 'Retry Install');
    await s.page.click('#update-modal-body');
    assert.equal((await dialog(s)).open, 'flex');
    await s.page.keyboard.press('Escape');
    assert.equal((await dialog(s)).open, 'none');
    await s.page.click('#btn-check-update');
    assert.equal((await dialog(s)).open, 'flex');
    await s.page.mouse.click(5, 5);
    assert.equal((await dialog(s)).open, 'none');
    // The pill reopens it on what it shows, without a check.
    await s.page.click('#btn-check-update');
    assert.equal((await dialog(s)).action, 'Retry Install');
    assert.equal((await s.calls('check_app_update')).length, 1);
  } finally {
    await s.close();
  }
});

test('without a command bridge an interactive check reports the native API state', async () => {
  const s = await harness.openPage({ noShell: true });
  try {
    await s.page.click('#btn-check-update');
    await waitFor(s, () => document.getElementById('update-status-tag').textContent === 'Native API Ready');
    const d = await dialog(s);
    assert.equal(d.actionDisabled, false);
    assert.equal(d.action, 'Checking...');
    assert.deepEqual(await pill(s), {
      cls: 'pill update-pill-btn check-failed', label: 'Check for updates',
      title: 'The update check failed (Halvex v' + PAGE_APP_VERSION + ') • Click to check again', badge: false,
    });
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});
