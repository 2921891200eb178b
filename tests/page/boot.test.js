'use strict';
// Page shell and boot: initial texts, the telemetry subscription and its 400 ms retries,
// the window reveal, toasts, failing boot steps, outside texts and offline web fonts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture } = require('./harness/fixtures');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

test('boot shows the initial texts, subscribes once and asks for the reveal once', async () => {
  const s = await harness.openPage();
  try {
    assert.equal(await s.text('#conn-text'), 'LIVE (1s)');
    assert.equal(await s.text('#nav-cpu'), 'Detecting...');
    assert.equal(await s.text('#nav-uptime'), '00:00:00');
    assert.equal(await s.attr('#conn-status', 'class'), 'connection-status connected');
    assert.equal(await s.attr('html', 'data-accent'), 'cyan');

    assert.equal((await s.calls('app_ready')).length, 0, 'the reveal waits for two animation frames');
    await s.tick(100);
    const ready = await s.calls('app_ready');
    assert.equal(ready.length, 1);
    assert.equal(ready[0].hasArgs, false, 'app_ready is invoked without arguments');

    await s.tick(6000);
    assert.equal((await s.calls('app_ready')).length, 1);
    const listens = await s.listenCalls();
    assert.deepEqual(listens.map((l) => l.event).filter((e) => e === 'telemetry-update'), ['telemetry-update']);
    assert.equal((await s.activeSubscriptions('telemetry-update')).length, 1);
    assert.deepEqual(await s.unlistened(), [], 'the subscription lasts for the life of the page');
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});

test('get_latest_telemetry is retried every 400 ms while it answers null, and not after a payload', async () => {
  const s = await harness.openPage();
  try {
    assert.equal((await s.calls('get_latest_telemetry')).length, 1, 'the first attempt runs at boot');
    for (let tick = 1; tick <= 5; tick++) {
      await s.tick(400);
      assert.equal((await s.calls('get_latest_telemetry')).length, 1 + tick);
    }
    assert.equal(await s.text('#nav-cpu'), 'Detecting...', 'a null reply renders nothing');

    await s.setReply('get_latest_telemetry', { value: loadFixture('realistic') });
    await s.tick(400);
    assert.equal((await s.calls('get_latest_telemetry')).length, 7);
    assert.equal(await s.text('#nav-cpu'), 'AMD Ryzen 7 7800X3D 8-Core Processor');

    await s.tick(400 * 20);
    assert.equal((await s.calls('get_latest_telemetry')).length, 7, 'no request once a payload was rendered');
    assert.equal(await s.global(() => latestTelemetry.timestamp), '14:32:07');
  } finally {
    await s.close();
  }
});

const telemetryListens = async (s) => (await s.listenCalls()).filter((l) => l.event === 'telemetry-update');

test('events render each payload once; a failed subscription is logged and retried on the next tick', async () => {
  const s = await harness.openPage({ listen: { rejectTimes: 2, event: 'telemetry-update' } });
  try {
    assert.equal((await telemetryListens(s)).length, 1);
    await s.tick(400);
    assert.equal((await telemetryListens(s)).length, 2);
    await s.tick(400);
    assert.equal((await telemetryListens(s)).length, 3);
    await s.tick(400 * 15);
    assert.equal((await telemetryListens(s)).length, 3, 'no further subscription once one stands');
    const failures = s.consoleMessages.filter((m) => m.text.startsWith('[Halvex] Event listen attempt failed:'));
    assert.equal(failures.length, 2);

    await s.page.evaluate(() => {
      window.__renders = 0;
      const original = updateFromBackendTelemetry;
      updateFromBackendTelemetry = (p) => { window.__renders += 1; original(p); };
    });
    assert.equal(await s.emit('telemetry-update', loadFixture('realistic')), 1);
    assert.equal(await s.page.evaluate(() => window.__renders), 1);
    assert.equal(await s.text('#cpu-total-load'), '45.3');
  } finally {
    await s.close();
  }
});

test('a subscription still pending at the next ticks is not made twice', async () => {
  // The first attempt fails after 1 s; the retry of the first tick then stays pending for 1 s,
  // across the two ticks that follow it.
  const s = await harness.openPage({ listen: { rejectTimes: 1, delayMs: 1000, event: 'telemetry-update' } });
  try {
    await s.tick(1000 + 400 * 6);
    assert.equal((await telemetryListens(s)).length, 2);
    assert.equal((await s.activeSubscriptions('telemetry-update')).length, 1);
    assert.equal(await s.emit('telemetry-update', loadFixture('realistic')), 1);
  } finally {
    await s.close();
  }
});

test('while paused before the first payload, the page keeps asking and shows PAUSED', async () => {
  const s = await harness.openPage({ replies: { get_latest_telemetry: { value: null } } });
  try {
    await s.page.click('#btn-pause-toggle');
    await s.setReply('get_latest_telemetry', { value: loadFixture('realistic') });
    await s.tick(400 * 3);
    assert.equal(await s.global(() => latestTelemetry), null);
    assert.equal(await s.text('#conn-text'), 'PAUSED');
    assert.equal((await s.calls('get_latest_telemetry')).length, 4);
    await s.page.click('#btn-pause-toggle');
    await s.tick(400);
    assert.equal(await s.text('#nav-cpu'), 'AMD Ryzen 7 7800X3D 8-Core Processor');
    assert.equal(await s.text('#conn-text'), 'LIVE (1s)');
  } finally {
    await s.close();
  }
});

test('without __SHELL__ the page boots with its static texts and sends nothing', async () => {
  const s = await harness.openPage({ noShell: true });
  try {
    await s.tick(5000);
    assert.equal(await s.text('#conn-text'), 'LIVE (1s)');
    assert.equal(await s.text('#nav-cpu'), 'Detecting...');
    assert.deepEqual(await s.calls(), []);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});

test('a boot step that throws is logged and the later steps, the feed and the reveal still work', async () => {
  const s = await harness.openPage({ noShell: false, initScript: () => {
    window.addEventListener('DOMContentLoaded', () => {
      window.Chart = function BrokenChart() { throw new Error('chart library broken'); };
    });
  } });
  try {
    await s.tick(100);
    const logged = s.consoleMessages.filter((m) => m.type === 'error' && m.text.startsWith('[Halvex] initCharts error:'));
    assert.equal(logged.length, 1);
    assert.equal((await s.calls('app_ready')).length, 1);
    assert.equal((await s.calls('load_app_settings')).length, 1, 'setupQuickActions ran');
    await s.emit('telemetry-update', loadFixture('realistic'));
    assert.equal(await s.text('#cpu-total-load'), '45.3');
    await s.page.click('#tab-cpu');
    assert.equal(await s.attr('#pane-cpu', 'class'), 'tab-pane active');
  } finally {
    await s.close();
  }
});

test('toasts stack newest last and each leaves 2.9 s after it was shown', async () => {
  const s = await harness.openPage();
  try {
    await s.page.evaluate(() => {
      showToast('first');
      showToast('second', 'success');
      showToast('third', 'error');
    });
    const toasts = s.page.locator('#toast-container .brimsen-toast');
    assert.equal(await toasts.count(), 3);
    assert.deepEqual(await toasts.allTextContents(), ['first', 'second', 'third']);
    assert.equal(await toasts.nth(0).getAttribute('class'), 'brimsen-toast info');
    assert.equal(await toasts.nth(1).getAttribute('class'), 'brimsen-toast success');
    assert.equal(await s.page.locator('.brimsen-toast .brimsen-toast-icon svg').count(), 3);
    await s.tick(2600);
    assert.equal(await s.page.locator('.brimsen-toast.fade-out').count(), 3);
    await s.tick(300);
    assert.equal(await toasts.count(), 0);
  } finally {
    await s.close();
  }
});

test('texts from the back end enter the page as text, never as markup', async () => {
  const s = await harness.openPage();
  try {
    await s.tick(100);
    const hostile = loadFixture('hostile_texts');
    await s.emit('telemetry-update', hostile);
    await s.tick(1000);
    assert.equal(await s.text('#nav-cpu'), hostile.cpu.brand);
    assert.equal(await s.text('#pane-overview #spec-gpu'), hostile.gpu.name);
    assert.equal(await s.text('#net-adapter-name'), hostile.network.primary_interface);
    assert.equal(await s.text('#drives-container .drive-item:first-child .drive-mount'), hostile.storage[0].mount);
    assert.equal(await s.text('#drives-container .drive-item:first-child .drive-hw-name'), hostile.storage[0].physical_device);
    assert.equal(await s.page.locator('img').count(), 0, 'no element was made from an outside text');
    assert.equal(await s.page.locator('main b').count(), 0);
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    await s.page.click('#btn-copy-specs');
    assert.equal(await s.page.locator('img').count(), 0);
  } finally {
    await s.close();
  }
});

test('the typefaces come from the page files at the weights the page uses; a host that never answers holds nothing', async () => {
  const s = await harness.openPage({ holdOutsideRequests: true });
  try {
    await s.tick(100);
    assert.equal((await s.calls('app_ready')).length, 1);
    const links = await s.page.$$eval('link', (ls) => ls.map((l) => [l.rel, l.getAttribute('href')]));
    assert.deepEqual(links.filter(([rel]) => rel !== 'icon'), [['stylesheet', 'fonts.css'], ['stylesheet', 'style.css']]);
    assert.equal(await s.page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content'), "font-src 'self'");
    // One variable face per subset covers every weight the page asks for (Outfit 300-900, JetBrains Mono 400-800).
    await s.page.evaluate(() => document.fonts.load('700 16px Outfit').then(() => document.fonts.load('800 16px "JetBrains Mono"')));
    const faces = await s.page.evaluate(() => Array.from(document.fonts).map((f) => [f.family.replace(/["']/g, ''), f.weight, f.display]));
    const families = Array.from(new Set(faces.map(([family, weight, display]) => `${family} ${weight} ${display}`))).sort();
    assert.deepEqual(families, ['JetBrains Mono 100 800 swap', 'Outfit 100 900 swap']);
    assert.equal(await s.page.evaluate(() => document.fonts.check('700 16px Outfit') && document.fonts.check('800 16px "JetBrains Mono"')), true);
    const family = await s.page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(family, /Outfit.*sans-serif/);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});
