'use strict';
// What the page shows when something fails or is missing: a failed fan command shows its error
// and no success, placeholder fans are marked as such, free space is what a user can write, a
// failed update check says what happened, and the small texts that claimed too much.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { PAGE_UPDATE_HOST, PAGE_APP_VERSION } = require('./harness/static_server');
const { viewsPayload, fanRecord, diskRecord, render, openViewsPage, toastTexts, idText, showView } = require('./views_support');
const { typicalState, zone, openDeck } = require('./argb_support');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

const toastKinds = (s) => s.page.$$eval('#toast-container .brimsen-toast', (els) => els.map((t) => ({
  kind: t.className.replace('brimsen-toast ', ''), text: t.textContent,
})));

/** Lets the toasts shown so far leave (2.9 s each). */
async function clearToasts(s) {
  await s.tick(3000);
  await s.settle();
}

// ---- fan commands ----

const SIDECAR_ENDED = 'Failed to write to Tarnvel stdin: the Tarnvel sidecar has ended';

test('a failed fan command shows the back end\'s error and no success, from every control', async () => {
  const s = await openViewsPage(harness, { view: 'fans', replies: { set_fan_speed: { reject: SIDECAR_ENDED } } });
  try {
    await render(s, viewsPayload({
      fans: [fanRecord('cpu-fan-header', { name: 'CPU Fan', percentage: 45, control_mode: 'manual', target_percentage: 45 })],
    }));
    const panel = () => s.page.evaluate(() => ({
      value: document.getElementById('fdetail-slider-cpu-fan-header').value,
      disabled: document.getElementById('fdetail-slider-cpu-fan-header').disabled,
      text: document.getElementById('fdetail-slider-val-cpu-fan-header').textContent,
    }));
    const actions = [
      ['chip', () => s.page.locator('#fdetail-ctrl-cpu-fan-header .fan-preset-btn', { hasText: '60% Bal' }).click()],
      ['manual button', () => s.page.click('#fdetail-btn-manual-cpu-fan-header')],
      ['auto button', () => s.page.click('#fdetail-btn-auto-cpu-fan-header')],
      ['slider', () => s.page.evaluate(() => {
        const slider = document.getElementById('fdetail-slider-cpu-fan-header');
        slider.value = '75';
        slider.dispatchEvent(new Event('input', { bubbles: true }));
        slider.dispatchEvent(new Event('change', { bubbles: true }));
      })],
    ];
    for (const [name, act] of actions) {
      await act();
      await s.settle();
      assert.deepEqual(await toastKinds(s), [{ kind: 'error', text: 'CPU Cooler Fan: ' + SIDECAR_ENDED }], name);
      // The panel shows nothing the command did not do: the slider is back where it was.
      assert.deepEqual(await panel(), { value: '45', disabled: false, text: '45%' }, name);
      await clearToasts(s);
    }
    for (const id of ['#btn-fan-all-max', '#btn-fan-all-silent', '#btn-fan-all-auto']) {
      await s.page.click(id);
      await s.settle();
      assert.deepEqual(await toastKinds(s), [{ kind: 'error', text: 'All fans: ' + SIDECAR_ENDED }], id);
      await clearToasts(s);
    }
    assert.equal((await s.calls('set_fan_speed')).length, 7);

    // A command that is taken still says so.
    await s.setReply('set_fan_speed', { value: 'Fan speed successfully adjusted' });
    await s.page.click('#btn-fan-all-max');
    await s.settle();
    assert.deepEqual(await toastTexts(s), ['🚀 All fans ramped to 100% Full Speed']);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});

// The fan list of a machine without fan sensors, as the back end builds it.
function placeholderFans(overrides) {
  const o = overrides || {};
  return [
    fanRecord('cpu-fan-header', { name: 'CPU Cooler Fan', percentage: 0, rpm: 0, status: '0 RPM (Silent)', is_connected: false, ...o.cpu }),
    fanRecord('sys-fan-1', { name: 'Chassis Fan 1', percentage: 0, rpm: 0, status: '0 RPM (Silent / Auto)', is_connected: false, ...o.sys1 }),
    fanRecord('sys-fan-2', { name: 'Chassis Fan 2', percentage: 0, rpm: 0, status: '0 RPM (Silent / Auto)', is_connected: false }),
  ];
}

async function fanTile(s, prefix, id) {
  return s.page.evaluate(([p, fanId]) => ({
    duty: document.getElementById(`${p}-speed-${fanId}`).textContent,
    pill: document.getElementById(`${p}-status-${fanId}`).textContent,
    pillClass: document.getElementById(`${p}-status-${fanId}`).className,
    desc: document.getElementById(`${p}-mode-desc-${fanId}`).textContent,
    mode: document.getElementById(`${p}-mode-status-${fanId}`).textContent,
  }), [prefix, id]);
}

test('placeholder fans are shown and named as placeholders, never as verified hardware', async () => {
  const s = await openViewsPage(harness, { view: 'fans' });
  try {
    await render(s, viewsPayload({ fans: placeholderFans() }));
    for (const prefix of ['fan', 'fdetail']) {
      for (const id of ['cpu-fan-header', 'sys-fan-1', 'sys-fan-2']) {
        const tile = await fanTile(s, prefix, id);
        assert.equal(tile.duty, '--', `${prefix} ${id}: no duty reading`);
        assert.equal(tile.pill, 'No Sensor (Placeholder)', `${prefix} ${id}`);
        assert.equal(tile.pillClass, 'fan-status-pill idle', `${prefix} ${id}`);
        assert.equal(tile.desc, 'Placeholder: no fan sensor reports it', `${prefix} ${id}`);
      }
    }
    assert.equal(await idText(s, 'spec-fans'), '3 Placeholder Fans (CPU Cooler Fan, Chassis Fan 1, Chassis Fan 2)');
    assert.equal(await s.text('#fans-active-count'), '3 Placeholder Fans');
    assert.equal(await s.text('#cooling-mode-tag'), 'No Fan Sensor');
    assert.equal(await s.text('#fans-tab-count'), '3 Placeholder Fans');
    assert.equal(await s.text('#fans-tab-mode'), 'No Fan Sensor');
    for (const [title, text] of [['#fans-notice-title', '#fans-notice-text'], ['#fans-tab-notice-title', '#fans-tab-notice-text']]) {
      assert.equal(await s.text(title), 'Placeholder Fans: No Fan Sensor Exposed');
      assert.match(await s.text(text), /^No fan speed or duty reading is exposed on this machine\. .*placeholders.*not readings\.$/);
    }
    const pageText = await s.page.evaluate(() => document.body.innerText);
    assert.ok(!pageText.includes('Verified Hardware'), 'nothing calls the placeholders verified');

    // Set to manual 60 %: the setting shows as the setting, and no 60 appears as a reading.
    await render(s, viewsPayload({
      fans: placeholderFans({ cpu: { control_mode: 'manual', target_percentage: 60 } }),
    }));
    const manual = await fanTile(s, 'fdetail', 'cpu-fan-header');
    assert.deepEqual(manual, {
      duty: '--', pill: 'No Sensor (Placeholder)', pillClass: 'fan-status-pill idle',
      desc: 'Placeholder: no fan sensor reports it', mode: 'Manual: 60%',
    });

    // One fan read, two placeholders: each is named for what it is.
    await render(s, viewsPayload({
      fans: placeholderFans({ cpu: { is_connected: true, rpm: 1180, percentage: 54, status: '1180 RPM Active' } }),
    }));
    assert.equal(await idText(s, 'spec-fans'), '1 Verified Hardware Fan (CPU Cooler Fan), 2 Placeholder Fans (Chassis Fan 1, Chassis Fan 2)');
    assert.equal(await s.text('#fans-active-count'), '1 / 3 Active Hardware Fans');
    assert.equal(await s.text('#fans-notice-title'), 'Some Fans Are Placeholders');
    assert.match(await s.text('#fans-notice-text'), /^2 of the 3 fans listed report no reading\./);
    assert.equal((await fanTile(s, 'fan', 'cpu-fan-header')).duty, '54');
    assert.equal((await fanTile(s, 'fan', 'sys-fan-1')).duty, '--');

    // All read: the verified texts come back.
    await render(s, viewsPayload({ fans: [fanRecord('sys-fan-1', { name: 'Front' })] }));
    assert.equal(await s.text('#fans-notice-title'), 'Verified Hardware Sensor Telemetry');
    assert.equal(await s.text('#fans-tab-notice-title'), 'Verified Hardware Sensor Telemetry');
    assert.equal(await idText(s, 'spec-fans'), '1 Verified Hardware Fan (Front)');
  } finally {
    await s.close();
  }
});

// ---- free space ----

test('free space is what a user can write and the share is df\'s: used ÷ (used + available)', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  try {
    // df -B1 of a root file system: 252.0 GiB, 28.4 used, 67.3 available (the rest reserved).
    await render(s, viewsPayload({
      physical_disks: [diskRecord('vda', { bus_type: 'virtio', size_gb: 252.0, used_gb: 28.4, free_gb: 67.3, use_pct: 29.7, partitions: ['/'] })],
    }));
    assert.equal(await s.text('#storage-total-free'), '67.3 GB Available Free');
    assert.equal(await s.text('#storage-usage-pill'), '29.7% Used');
    assert.equal(await s.text('#storage-total-used'), '28.4');
    assert.equal(await s.text('#storage-total-capacity'), '252.0');
    assert.equal(await s.page.$eval('#storage-used-bar', (b) => b.style.width), '29.6761%');
    assert.equal(await s.text('#pdisk-free-vda'), '67.3 GB');
  } finally {
    await s.close();
  }
});

// ---- the update dialog ----

async function updateDialog(s) {
  return s.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      tag: $('update-status-tag').textContent,
      heading: $('update-info-heading').textContent,
      badge: $('update-target-ver-text').textContent,
      badgeClass: $('update-target-ver-text').className,
      badgeBackground: getComputedStyle($('update-target-ver-text')).backgroundImage,
      notes: $('update-notes-box').textContent,
      action: $('btn-update-action').textContent,
    };
  });
}

const BUILT_URL = `https://${PAGE_UPDATE_HOST}/brimsen/update.json`;

test('a failed update check says what happened and names only the address asked', async (t) => {
  const cases = [
    {
      name: '404 from the server asked',
      error: 'Check failed on 127.0.0.1: Manifest request failed with status: `404 Not Found`',
      tag: 'Manifest Not Found', badge: 'HTTP 404',
      notes: 'The update server has no update manifest at 127.0.0.1 (Check failed on 127.0.0.1: Manifest request failed with status: `404 Not Found`).',
    },
    {
      name: '404 from the built-in server',
      error: `Check failed on ${PAGE_UPDATE_HOST}: Manifest request failed with status: \`404 Not Found\``,
      tag: 'Manifest Not Found', badge: 'HTTP 404',
      notes: `The update server has no update manifest at ${BUILT_URL} (Check failed on ${PAGE_UPDATE_HOST}: Manifest request failed with status: \`404 Not Found\`).`,
    },
    {
      name: 'another error status',
      error: 'Check failed on 127.0.0.1: Manifest request failed with status: `503 Service Unavailable`',
      tag: 'Server Error', badge: 'HTTP 503',
      notes: 'The update server answered 503 Service Unavailable for 127.0.0.1 (Check failed on 127.0.0.1: Manifest request failed with status: `503 Service Unavailable`).',
    },
    {
      name: 'malformed manifest',
      error: 'Check failed on 127.0.0.1: invalid update manifest: the text is not JSON',
      tag: 'Invalid Manifest', badge: 'Unreadable',
      notes: 'The update manifest at 127.0.0.1 could not be used (Check failed on 127.0.0.1: invalid update manifest: the text is not JSON).',
    },
    {
      name: 'no package for this system',
      error: 'Check failed on 127.0.0.1: the update manifest offers no package for linux-x86_64',
      tag: 'Invalid Manifest', badge: 'Unreadable',
      notes: 'The update manifest at 127.0.0.1 could not be used (Check failed on 127.0.0.1: the update manifest offers no package for linux-x86_64).',
    },
    {
      name: 'unreachable',
      error: 'Check failed on 127.0.0.1: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server',
      tag: 'Server Unreachable', badge: 'Offline',
      notes: 'Unable to reach update manifest at 127.0.0.1 (Check failed on 127.0.0.1: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server). Please make sure that the update server is running and reachable.',
    },
    {
      name: 'no answer within 4 s',
      error: 'Update check timed out after 4s (server busy)',
      tag: 'Server Unreachable', badge: 'Offline',
      notes: `Unable to reach update manifest at ${BUILT_URL} (Update check timed out after 4s (server busy)). Please make sure that the update server is running and reachable.`,
    },
    {
      name: 'updater not set up',
      error: 'Updater initialization error: no update endpoint is configured',
      tag: 'Updater Not Set Up', badge: 'Not Checked',
      notes: 'No update check was made (Updater initialization error: no update endpoint is configured).',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await harness.openPage({ replies: { check_app_update: { reject: c.error } } });
      try {
        await s.page.click('#btn-check-update');
        await s.page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Check');
        const d = await updateDialog(s);
        assert.equal(d.tag, c.tag);
        assert.equal(d.heading, 'Update Check Failed:', 'no "New Release Available:" for a failed check');
        assert.equal(d.badge, c.badge);
        assert.equal(d.badgeClass, 'new-ver-badge check-failed');
        assert.equal(d.badgeBackground, 'none', 'not the green of an offered release');
        assert.equal(d.notes, c.notes);
        if (c.error.startsWith('Check failed on 127.0.0.1')) assert.ok(!d.notes.includes(PAGE_UPDATE_HOST), 'the built-in address was not asked');
        // A later offer restores the release card's own heading and colours.
        await s.setReply('check_app_update', { value: { should_update: true, current_version: PAGE_APP_VERSION, target_version: '0.7.0', notes: 'n', date: null } });
        await s.page.click('#btn-update-action');
        await s.page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Download & Install');
        const offer = await updateDialog(s);
        assert.equal(offer.heading, 'New Release Available:');
        assert.equal(offer.badge, 'v0.7.0');
        assert.equal(offer.badgeClass, 'new-ver-badge');
      } finally {
        await s.close();
      }
    });
  }
});

test('before the first check has ended the pill claims nothing; failed checks warn once, never as errors', async () => {
  const error = 'Check failed on 127.0.0.1: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server';
  const s = await harness.openPage({ replies: { check_app_update: { delayMs: 3000, reject: error } } });
  const pill = () => s.page.evaluate(() => {
    const p = document.getElementById('btn-check-update');
    return {
      cls: p.className,
      label: document.getElementById('update-btn-label').textContent,
      dot: getComputedStyle(p.querySelector('.update-status-dot')).backgroundColor,
    };
  });
  const unchecked = { cls: 'pill update-pill-btn not-checked', label: 'Check for updates', dot: 'rgb(71, 85, 105)' };
  try {
    assert.deepEqual(await pill(), unchecked, 'at load');
    await s.tick(2900);
    assert.deepEqual(await pill(), unchecked, 'before the silent check');
    await s.tick(100);
    await s.settle();
    assert.equal((await s.calls('check_app_update')).length, 1);
    await s.tick(2900);
    assert.deepEqual(await pill(), unchecked, 'while the silent check runs');
    assert.equal(await s.attr('#btn-check-update', 'title'), `Not checked yet (Halvex v${PAGE_APP_VERSION}) • Click to check for updates`);
    await s.tick(100);
    await s.page.waitForFunction(() => document.getElementById('btn-check-update').classList.contains('check-failed'));
    assert.equal((await pill()).label, 'Check for updates');

    // Two more failures with the same text: one warning in all, and no console error.
    for (let i = 0; i < 2; i += 1) {
      await s.page.click(i === 0 ? '#btn-check-update' : '#btn-update-action');
      await s.tick(3000);
      await s.page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Check');
    }
    assert.equal((await s.calls('check_app_update')).length, 3);
    const logged = s.consoleMessages.filter((m) => m.text.startsWith('[Auto-Updater] Check failed:'));
    assert.deepEqual(logged.map((m) => m.type), ['warning']);
    assert.ok(logged[0].text.includes(error));
    assert.equal(s.consoleMessages.filter((m) => m.type === 'error').length, 0);
  } finally {
    await s.close();
  }
});

// ---- the small ones ----

test('a drive\'s medium is named as it is: a rotational drive is a hard disk', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  try {
    await render(s, viewsPayload({
      physical_disks: [
        diskRecord('sda', { media_type: 'HDD', serial_number: 'N/A' }),
        diskRecord('nvme0n1', { media_type: 'SSD', serial_number: 'N/A' }),
        diskRecord('sr0', { media_type: 'Unspecified', serial_number: 'N/A' }),
      ],
    }));
    const subs = await s.page.$$eval('.pdisk-sub', (els) => els.map((e) => e.textContent));
    assert.deepEqual(subs, [
      'Physical Device /dev/sda • HDD Hard Disk Drive',
      'Physical Device /dev/nvme0n1 • SSD Solid State Drive',
      'Physical Device /dev/sr0 • Unspecified',
    ]);
  } finally {
    await s.close();
  }
});

test('one volume is one Volume; without a graphics card no specification row keeps saying Detecting...', async () => {
  const s = await openViewsPage(harness);
  try {
    const one = viewsPayload({ gpu: null });
    one.storage = one.storage.slice(0, 1);
    await render(s, one);
    assert.equal(await idText(s, 'spec-storage'), '1 Volume (916 GB Total)');
    for (const id of ['spec-gpu', 'spec-vram', 'spec-vbios']) {
      assert.notEqual(await idText(s, id), 'Detecting...', id);
    }
    assert.equal(await idText(s, 'spec-gpu'), 'Integrated Graphics / Standard Display');
    assert.equal(await idText(s, 'spec-vram'), 'Shared System Memory');
    assert.equal(await idText(s, 'spec-vbios'), 'N/A (No Dedicated GPU)');
    await showView(s, 'specs');
    const sheet = await s.text('#specs-tab-grid');
    assert.ok(sheet.includes('GPU VBIOS / Driver:N/A (No Dedicated GPU)') && !sheet.includes('Detecting...'), sheet);
    await render(s, viewsPayload());
    assert.equal(await idText(s, 'spec-storage'), '4 Volumes (8,337 GB Total)');
  } finally {
    await s.close();
  }
});

test('per-core temperatures are not shown as readings while the processor has no temperature sensor', async () => {
  const s = await openViewsPage(harness, { view: 'cpu' });
  const temps = () => s.page.evaluate(() => ({
    matrix: Array.from(document.querySelectorAll('[id^="core-phys-temp-"]')).map((e) => [e.textContent, e.title]),
    cards: Array.from(document.querySelectorAll('[id^="c-badge-temp-"]')).map((b) => [b.textContent, b.className, b.title]),
    ranges: Array.from(document.querySelectorAll('[id^="c-max-tmp-"]')).map((e) => e.textContent),
  }));
  try {
    const estimated = viewsPayload();
    estimated.cpu.cpu_temp = null;
    estimated.cpu.temperature_c = null;
    estimated.cpu.package_temp_c = 0;
    await render(s, estimated);
    assert.equal(await s.attr('#cpu-temp-badge', 'title'), 'Sensor unavailable');
    const t = await temps();
    assert.ok(t.matrix.length > 0 && t.cards.length > 0);
    for (const [text, title] of t.matrix) assert.deepEqual([text, title], ['-- °C', 'Sensor unavailable']);
    for (const card of t.cards) assert.deepEqual(card, ['-- °C', 'core-temp-badge unavailable', 'Sensor unavailable']);
    for (const range of t.ranges) assert.equal(range, '--');

    // With a reading, the cores' temperatures show, and only readings enter their ranges.
    await render(s, viewsPayload());
    const read = await temps();
    assert.ok(read.matrix.every(([text, title]) => /^\d+ °C$/.test(text) && title === ''), JSON.stringify(read.matrix));
    assert.ok(read.cards.every(([text, cls, title]) => /^\d+ °C$/.test(text) && cls !== 'core-temp-badge unavailable' && title === ''));
    assert.ok(read.ranges.every((r) => /^\d+°C$/.test(r)), JSON.stringify(read.ranges));
    const first = viewsPayload().cpu.physical_cores_data[0].temp_c;
    assert.equal(await s.text('#c-min-tmp-0'), `${Math.round(first)}°`, 'the estimate was not counted as a minimum');
  } finally {
    await s.close();
  }
});

test('a refused poll-rate change goes back to the rate in force and says why', async () => {
  const s = await harness.openPage({ replies: { set_poll_rate: { reject: 'busy' } } });
  try {
    await s.page.click('#poll-rate-trigger');
    await s.page.click('#poll-rate-dropdown .custom-select-option[data-value="500"]');
    await s.settle();
    assert.equal(await s.text('#poll-rate-current-text'), '1000 ms (1s)');
    assert.deepEqual(await toastKinds(s), [{ kind: 'error', text: 'Polling interval not changed to 500ms: busy (still 1s)' }]);
  } finally {
    await s.close();
  }
});

test('the LED-count stepper offers no step past the zone\'s limits', async () => {
  const card = '#argb-header-mobo-main-0';
  const state = typicalState();
  state.devices[0].zones[0] = zone(0, { name: 'ARGB_HEADER_1', led_count: 2, leds_min: 1, leds_max: 14 });
  const s = await openDeck(harness, state);
  const buttons = () => s.page.evaluate((c) => {
    const el = (t) => document.querySelector(`${c} .stepper-btn[title="${t}"]`);
    return { minus: el('Decrease LED count').disabled, plus: el('Increase LED count').disabled, value: document.getElementById('stepper-val-0').textContent };
  }, card);
  try {
    assert.deepEqual(await buttons(), { minus: false, plus: false, value: '2 LEDs' });
    await s.page.focus(`${card} .stepper-btn[title="Decrease LED count"]`);
    await s.page.keyboard.press('Enter');
    assert.deepEqual(await buttons(), { minus: true, plus: false, value: '1 LED' });
    // The focus that sat on the button now off moves to the other one, not to the page.
    assert.equal(await s.page.evaluate(() => document.activeElement.title), 'Increase LED count');
    for (let i = 0; i < 3; i += 1) await s.page.keyboard.press('Enter');
    assert.deepEqual(await buttons(), { minus: false, plus: true, value: '14 LEDs' });
    assert.equal(await s.page.evaluate(() => document.activeElement.title), 'Decrease LED count');
    // A deck drawn at a limit starts with that button off.
    const full = typicalState();
    full.devices[0].zones[0] = zone(0, { led_count: 120 });
    const s2 = await openDeck(harness, full);
    try {
      assert.equal(await s2.page.locator(`${card} .stepper-btn[title="Increase LED count"]`).isDisabled(), true);
      assert.equal(await s2.page.locator(`${card} .stepper-btn[title="Decrease LED count"]`).isDisabled(), false);
    } finally {
      await s2.close();
    }
  } finally {
    await s.close();
  }
});

test('the page\'s own rescan at load shows no toast; a rescan the user asks for does', async () => {
  const s = await openDeck(harness, typicalState());
  try {
    assert.equal((await s.calls('rescan_argb_hardware')).length, 1);
    assert.deepEqual(await toastTexts(s), []);
    await s.page.click('#btn-argb-rescan');
    await s.settle();
    assert.deepEqual(await toastTexts(s), ['Synchronizing direct hardware channels...', 'Physical hardware synchronized!']);
    assert.equal((await s.calls('rescan_argb_hardware')).length, 2);
  } finally {
    await s.close();
  }
});
