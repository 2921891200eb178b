'use strict';
// The lighting view's module card: the face chosen by the module status, the install flow with
// its progress events, its failures and retry, and the rescan that a start with the module
// installed performs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { typicalState, INSTALLED, NOT_INSTALLED, toasts, toastTexts } = require('./argb_support');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

function faces(session) {
  return session.page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return el ? el.style.display : null;
    };
    return {
      card: shown('argb-uninstalled-card'),
      deck: shown('argb-installed-deck'),
      actions: shown('argb-download-actions-wrap'),
      progress: shown('argb-download-progress-wrap'),
      retry: shown('btn-retry-argb-download'),
      installDisabled: document.getElementById('btn-install-argb-module').disabled,
    };
  });
}

function progressTexts(session) {
  return session.page.evaluate(() => ({
    fill: document.getElementById('argb-progress-fill').style.width,
    percent: document.getElementById('argb-progress-percent').textContent,
    status: document.getElementById('argb-progress-status-text').textContent,
    bytes: document.getElementById('argb-progress-bytes').textContent,
    speed: document.getElementById('argb-progress-speed').textContent,
  }));
}

/** Opens a page and shows the lighting view, as the user does. */
async function openStudio(options) {
  const s = await harness.openPage(options);
  await s.settle();
  await s.page.click('#tab-argb');
  await s.settle();
  return s;
}

/** Records the order in which the page subscribes and invokes, from now on. */
function recordBridgeOrder(session) {
  return session.page.evaluate(() => {
    window.__bridgeOrder = [];
    const core = window.__SHELL__.core;
    const events = window.__SHELL__.event;
    const invoke = core.invoke;
    const listen = events.listen;
    core.invoke = (cmd, args) => {
      window.__bridgeOrder.push('invoke ' + cmd);
      return invoke(cmd, args);
    };
    events.listen = (name, handler) => {
      window.__bridgeOrder.push('listen ' + name);
      return listen(name, handler);
    };
  });
}

test('the module status chooses the card texts; before any answer and without a shell neither face shows', async () => {
  const cases = [
    [{ installed: false, is_corrupted: true }, 'ARGB Control Files Missing or Corrupted',
      'The ARGB controller module files could not be located. You can repair and re-download the lighting module now to restore hardware lighting capability.',
      'Repair & Reinstall RGB Module (~45 MB)'],
    [NOT_INSTALLED, 'ARGB Control Not Installed',
      'The ARGB controller module was omitted during installation to reduce resource footprint. You can download and activate it now without reinstalling Halvex.',
      'Download & Install RGB Module (~45 MB)'],
    [null, 'ARGB Control Not Installed', null, 'Download & Install RGB Module (~45 MB)'],
  ];
  for (const [status, title, desc, button] of cases) {
    const s = await harness.openPage({ replies: { get_argb_module_status: { value: status } } });
    await s.settle();
    await s.page.click('#tab-argb');
    await s.settle();
    assert.equal(await s.text('#argb-uninstalled-title'), title);
    if (desc) assert.equal(await s.text('#argb-uninstalled-desc'), desc);
    assert.equal(await s.text('#btn-install-argb-text'), button);
    assert.deepEqual(await faces(s), { card: 'block', deck: 'none', actions: 'flex', progress: 'none', retry: 'none', installDisabled: false });
    assert.equal(await s.global(() => isArgbModuleInstalled), false);
    assert.equal((await s.calls('rescan_argb_hardware')).length, 0);
    assert.deepEqual(s.pageErrors, []);
    await s.close();
  }

  // A status request that is never answered, and a page without the shell: neither face.
  for (const options of [{ replies: { get_argb_module_status: { delayMs: 600000, value: NOT_INSTALLED } } }, { noShell: true }]) {
    const s = await harness.openPage(options);
    await s.settle();
    await s.page.click('#tab-argb');
    await s.settle();
    const f = await faces(s);
    assert.equal(f.card, 'none');
    assert.equal(f.deck, 'none');
    assert.equal(await s.attr('#pane-argb', 'class'), 'tab-pane active');
    assert.deepEqual(s.pageErrors, []);
    await s.close();
  }

  // A rejected status request changes nothing and is logged.
  const s = await harness.openPage({ replies: { get_argb_module_status: { reject: 'status store unreadable' } } });
  await s.settle();
  assert.equal((await faces(s)).card, 'none');
  assert.ok(s.consoleMessages.some((m) => m.type === 'warning' && m.text.startsWith('[ARGB Module] Status check error:') && m.text.includes('status store unreadable')));
  await s.close();
});

test('with the module installed at start the deck shows and exactly one rescan runs, unannounced', async () => {
  const state = typicalState();
  const s = await harness.openPage({
    replies: {
      get_argb_module_status: { value: INSTALLED },
      get_argb_state: { value: state },
      rescan_argb_hardware: { value: state },
    },
  });
  await s.settle();
  await s.page.waitForFunction(() => document.querySelectorAll('.argb-header-card').length === 3);
  const f = await faces(s);
  assert.equal(f.card, 'none');
  assert.equal(f.deck, 'block');
  assert.equal((await s.calls('rescan_argb_hardware')).length, 1);
  // The page's own scan at load is no news to the user: no toast on every page load.
  assert.deepEqual(await toasts(s), []);
  // The status request left before the state request.
  const order = (await s.calls()).map((c) => c.cmd).filter((c) => c.includes('argb'));
  assert.deepEqual(order.slice(0, 2), ['get_argb_module_status', 'get_argb_state']);

  // Choosing the view asks for the status afresh and draws the held state: no second rescan.
  await s.page.click('#tab-argb');
  await s.settle();
  assert.equal((await s.calls('get_argb_module_status')).length, 2);
  assert.equal((await s.calls('rescan_argb_hardware')).length, 1);
  await s.page.click('#tab-overview').catch(() => {});
  await s.page.click('#tab-argb');
  await s.settle();
  assert.equal((await s.calls('get_argb_module_status')).length, 3);

  // A module whose files disappear brings back the card with the corrupted texts.
  await s.setReply('get_argb_module_status', { value: { installed: false, is_corrupted: true } });
  await s.page.click('#tab-argb');
  await s.settle();
  assert.deepEqual((await faces(s)).card, 'block');
  assert.equal(await s.text('#argb-uninstalled-title'), 'ARGB Control Files Missing or Corrupted');
  assert.equal((await faces(s)).deck, 'none');
  await s.close();
});

test('install: status check, progress listener, then one request; a double click starts one attempt; progress texts', async () => {
  const s = await openStudio({
    replies: {
      get_argb_module_status: { value: NOT_INSTALLED },
      download_and_install_argb_module: { delayMs: 60000, value: INSTALLED },
      rescan_argb_hardware: { value: typicalState() },
    },
  });
  await s.settle();
  await recordBridgeOrder(s);
  // A double click, and a third click while the preliminary status check is still out.
  await s.setReply('get_argb_module_status', [{ delayMs: 500, value: NOT_INSTALLED }, { value: NOT_INSTALLED }]);
  await s.page.dblclick('#btn-install-argb-module');
  await s.page.evaluate(() => document.getElementById('btn-install-argb-module').click());
  await s.tick(500);
  await s.settle();

  assert.deepEqual((await s.global(() => window.__bridgeOrder)).filter((e) => e.includes('argb')), [
    'invoke get_argb_module_status',
    'listen argb-download-progress',
    'invoke download_and_install_argb_module',
  ]);
  assert.equal((await s.calls('download_and_install_argb_module')).length, 1);
  assert.equal((await s.calls('download_and_install_argb_module'))[0].hasArgs, false);
  assert.equal((await s.activeSubscriptions('argb-download-progress')).length, 1);
  assert.deepEqual(await faces(s), { card: 'block', deck: 'none', actions: 'none', progress: 'block', retry: 'none', installDisabled: true });
  assert.deepEqual(await progressTexts(s), {
    fill: '0%', percent: '0%', status: 'Connecting to download server...', bytes: '0 MB / 48.9 MB', speed: 'Initializing...',
  });
  assert.deepEqual(await toastTexts(s), ['Downloading and installing ARGB Lighting Module...']);

  const step = async (payload) => {
    assert.equal(await s.emit('argb-download-progress', payload), 1);
    await s.settle();
    return progressTexts(s);
  };
  const base = { phase: 'downloading', bytes_received: 0, total_bytes: 0, percent: 0, speed_mbps: 0, message: '' };
  // The first event carries no bytes and no speed: size and speed keep their starting texts.
  assert.deepEqual(await step({ ...base, percent: 0.4, message: 'Initializing ARGB Lighting Module download...' }), {
    fill: '0.4%', percent: '0%', status: 'Initializing ARGB Lighting Module download...', bytes: '0 MB / 48.9 MB', speed: 'Initializing...',
  });
  assert.deepEqual(await step({ ...base, percent: 50, bytes_received: 5242880, total_bytes: 10485760, speed_mbps: 2.34, message: 'Fetching ARGB package from server...' }), {
    fill: '50%', percent: '50%', status: 'Fetching ARGB package from server...', bytes: '5.0 MB / 10.0 MB', speed: '2.3 MB/s',
  });
  assert.deepEqual(await step({ ...base, percent: 120, message: '' }), {
    fill: '100%', percent: '120%', status: 'Processing...', bytes: '5.0 MB / 10.0 MB', speed: '2.3 MB/s',
  });
  assert.deepEqual(await step({ ...base, percent: -3, bytes_received: 1048576, total_bytes: 0, speed_mbps: null, message: 'Verifying SHA-256 package checksum...' }), {
    fill: '0%', percent: '-3%', status: 'Verifying SHA-256 package checksum...', bytes: '5.0 MB / 10.0 MB', speed: '2.3 MB/s',
  });
  assert.equal(await s.emit('argb-download-progress', null), 1);
  await s.settle();
  assert.equal((await progressTexts(s)).status, 'Verifying SHA-256 package checksum...');

  // The install answers: the deck shows, the subscription ends, the status is asked again.
  await s.setReply('get_argb_module_status', { value: INSTALLED });
  const statusCallsBefore = (await s.calls('get_argb_module_status')).length;
  await s.tick(60000);
  await s.settle();
  assert.deepEqual(await s.activeSubscriptions('argb-download-progress'), []);
  assert.equal((await s.unlistened()).length, 1);
  assert.equal((await s.calls('get_argb_module_status')).length, statusCallsBefore + 1);
  const f = await faces(s);
  assert.equal(f.card, 'none');
  assert.equal(f.deck, 'block');
  assert.equal(f.progress, 'none');
  assert.equal(f.actions, 'flex');
  const texts = await toastTexts(s);
  assert.ok(texts.includes('ARGB Lighting Module successfully installed and activated!'), texts.join(' | '));
  // No state was held: the status check ran the rescan flow.
  assert.equal((await s.calls('rescan_argb_hardware')).length, 1);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('a rejected install shows the back end text unchanged, keeps the bar, clears size and speed, and the retry starts a new attempt', async () => {
  const failure = 'Download failed. Please check your network connection and retry.';
  const s = await openStudio({
    replies: {
      get_argb_module_status: { value: NOT_INSTALLED },
      download_and_install_argb_module: [{ delayMs: 1000, reject: failure }, { delayMs: 1000, value: { installed: false } }],
    },
  });
  await s.settle();
  await s.page.click('#btn-install-argb-module');
  await s.settle();
  await s.emit('argb-download-progress', { phase: 'x', bytes_received: 3145728, total_bytes: 10485760, percent: 30, speed_mbps: 1.5, message: 'Fetching ARGB package from server...' });
  await s.emit('argb-download-progress', { phase: 'failed', bytes_received: 0, total_bytes: 0, percent: 0, speed_mbps: 0, message: failure });
  await s.tick(1000);
  await s.settle();
  // The last size and speed (3.0 MB / 10.0 MB, 1.5 MB/s) go with the error: nothing is moving any more.
  assert.deepEqual(await progressTexts(s), { fill: '0%', percent: '0%', status: 'Error: ' + failure, bytes: '', speed: '' });
  assert.deepEqual(await faces(s), { card: 'block', deck: 'none', actions: 'none', progress: 'block', retry: 'inline-flex', installDisabled: true });
  const shown = await toasts(s);
  assert.deepEqual(shown[shown.length - 1], { kind: 'warning', text: 'Module install error: ' + failure });
  assert.deepEqual(await s.activeSubscriptions('argb-download-progress'), []);
  assert.ok(s.consoleMessages.some((m) => m.type === 'error' && m.text.startsWith('[ARGB Module] Download failed:')));

  // Retry: a new attempt whose reply lacks `installed` ends with the page's own error.
  await s.page.click('#btn-retry-argb-download');
  await s.settle();
  assert.equal(await s.text('#argb-progress-bytes'), '0 MB / 48.9 MB');
  assert.equal(await s.text('#argb-progress-speed'), 'Initializing...');
  assert.equal((await s.activeSubscriptions('argb-download-progress')).length, 1);
  assert.equal(await s.page.locator('#btn-retry-argb-download').isVisible(), false);
  await s.tick(1000);
  await s.settle();
  assert.equal(await s.text('#argb-progress-status-text'), 'Error: Error: Module installation did not complete cleanly.');
  assert.equal((await s.calls('download_and_install_argb_module')).length, 2);
  assert.equal((await toastTexts(s)).pop(), 'Module install error: Error: Module installation did not complete cleanly.');
  await s.close();
});

test('an install error text full of markup shows literally; an already installed module skips the download', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">disk full';
  const s = await openStudio({
    replies: { get_argb_module_status: { value: NOT_INSTALLED }, download_and_install_argb_module: { reject: hostile } },
  });
  await s.settle();
  await s.page.click('#btn-install-argb-module');
  await s.settle();
  assert.equal(await s.text('#argb-progress-status-text'), 'Error: ' + hostile);
  assert.equal(await s.page.locator('#pane-argb img, #toast-container img').count(), 0);
  assert.equal(await s.global(() => window.__pwned), undefined);
  await s.close();

  const t = await openStudio({
    replies: {
      get_argb_module_status: [{ value: NOT_INSTALLED }, { value: NOT_INSTALLED }, { value: INSTALLED }],
      rescan_argb_hardware: { value: typicalState() },
    },
  });
  await t.settle();
  await t.page.click('#btn-install-argb-module');
  await t.settle();
  assert.equal((await t.calls('download_and_install_argb_module')).length, 0);
  assert.deepEqual(await t.listenCalls().then((l) => l.filter((c) => c.event === 'argb-download-progress')), []);
  assert.ok((await toastTexts(t)).includes('ARGB Lighting Module is already installed and activated!'));
  assert.equal((await faces(t)).deck, 'block');
  // The status check that follows finds no state held and rescans.
  assert.equal((await t.calls('rescan_argb_hardware')).length, 1);
  await t.close();
});

test('choosing the lighting view during an install sets the card back to idle; the install still ends in the deck', async () => {
  const s = await openStudio({
    replies: {
      get_argb_module_status: { value: NOT_INSTALLED },
      download_and_install_argb_module: { delayMs: 5000, value: INSTALLED },
      rescan_argb_hardware: { value: typicalState() },
    },
  });
  await s.settle();
  await s.page.click('#btn-install-argb-module');
  await s.settle();
  await s.page.click('#tab-argb');
  await s.settle();
  assert.deepEqual(await faces(s), { card: 'block', deck: 'none', actions: 'flex', progress: 'none', retry: 'none', installDisabled: false });
  await s.page.click('#btn-install-argb-module');
  await s.settle();
  assert.equal((await s.calls('download_and_install_argb_module')).length, 1);
  await s.setReply('get_argb_module_status', { value: INSTALLED });
  await s.tick(5000);
  await s.settle();
  assert.equal((await faces(s)).deck, 'block');
  await s.close();
});
