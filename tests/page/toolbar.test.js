'use strict';
// Toolbar: poll-rate picker, pause, accents and the settings file, view tabs, copy specifications,
// network units and the core matrix switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture, fixtureWith } = require('./harness/fixtures');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

const storage = (s, key) => s.page.evaluate((k) => localStorage.getItem(k), key);
const toastTexts = (s) => s.page.locator('#toast-container .brimsen-toast span').allTextContents();
const errorsStartingWith = (s, prefix) => s.consoleMessages.filter((m) => m.text.startsWith(prefix));

async function chooseRate(s, value) {
  await s.page.click('#poll-rate-trigger');
  await s.page.click(`#poll-rate-dropdown .custom-select-option[data-value="${value}"]`);
  await s.settle();
}

test('choosing 5000 ms shows it, stores it, sends it with both keys, saves the settings and announces it', async () => {
  const s = await harness.openPage();
  try {
    await chooseRate(s, '5000');
    assert.equal(await s.text('#poll-rate-current-text'), '5000 ms (5s)');
    assert.equal(await s.text('#conn-text'), 'LIVE (5s)');
    assert.equal(await storage(s, 'brimsen-poll-rate'), '5000');
    assert.equal(await s.global(() => currentPollRateMs), 5000);
    assert.deepEqual((await s.calls('set_poll_rate')).map((c) => c.args), [{ rateMs: 5000, rate_ms: 5000 }]);
    assert.deepEqual((await s.calls('save_app_settings')).map((c) => c.args),
      [{ settings: { theme: 'cyan', poll_rate: 5000 } }]);
    assert.deepEqual(await toastTexts(s), ['Polling interval set to 5s']);
    assert.equal(await s.attr('#poll-rate-container', 'class'), 'custom-select-container');
    assert.equal(await s.attr('#poll-rate-trigger', 'aria-expanded'), 'false');
    const marks = await s.page.$$eval('#poll-rate-dropdown .custom-select-option',
      (opts) => opts.map((o) => [o.dataset.value, o.classList.contains('active'), o.getAttribute('aria-selected')]));
    assert.deepEqual(marks, [['250', false, 'false'], ['500', false, 'false'], ['1000', false, 'false'],
      ['2000', false, 'false'], ['5000', true, 'true']]);
    assert.ok(s.consoleMessages.some((m) => m.text === '[Halvex] Polling interval updated to 5000ms'));

    await chooseRate(s, '5000');
    assert.equal((await s.calls('set_poll_rate')).length, 2, 'the rate in force is sent again');
  } finally {
    await s.close();
  }
});

test('stored poll rates at boot', async (t) => {
  const cases = [
    { stored: '250', sent: 250, trigger: '250 ms (0.25s)', status: 'LIVE (250ms)', toast: 'Polling interval set to 250ms' },
    { stored: 'fast', sent: 1000, trigger: '1000 ms (1s)', status: 'LIVE (1s)', toast: 'Polling interval set to 1s' },
    { stored: '300', sent: 300, trigger: '300ms', status: 'LIVE (300ms)', toast: 'Polling interval set to 300ms', noMark: true },
    { stored: '1000', sent: null, trigger: '1000 ms (1s)', status: 'LIVE (1s)' },
    { stored: null, sent: null, trigger: '1000 ms (1s)', status: 'LIVE (1s)' },
  ];
  for (const c of cases) {
    await t.test(`stored ${c.stored}`, async () => {
      const s = await harness.openPage({ storage: c.stored === null ? {} : { 'brimsen-poll-rate': c.stored } });
      try {
        await s.settle();
        assert.equal(await s.text('#poll-rate-current-text'), c.trigger);
        assert.equal(await s.text('#conn-text'), c.status);
        const sent = (await s.calls('set_poll_rate')).map((x) => x.args);
        if (c.sent === null) {
          assert.deepEqual(sent, []);
          assert.deepEqual(await s.calls('save_app_settings'), []);
        } else {
          assert.deepEqual(sent, [{ rateMs: c.sent, rate_ms: c.sent }]);
          assert.deepEqual((await s.calls('save_app_settings')).map((x) => x.args),
            [{ settings: { theme: 'cyan', poll_rate: c.sent } }]);
          assert.deepEqual(await toastTexts(s), [c.toast]);
          assert.equal(await storage(s, 'brimsen-poll-rate'), String(c.sent));
        }
        if (c.noMark) assert.equal(await s.page.locator('#poll-rate-dropdown .custom-select-option.active').count(), 0);
      } finally {
        await s.close();
      }
    });
  }
});

test('a refused poll rate is logged and told; no save, the page keeps showing the rate in force', async () => {
  const s = await harness.openPage({ replies: { set_poll_rate: { reject: 'back end busy' } } });
  try {
    await chooseRate(s, '2000');
    assert.equal(errorsStartingWith(s, '[Halvex] Failed to set poll rate:').length, 1);
    assert.deepEqual(await s.calls('save_app_settings'), []);
    assert.deepEqual(await toastTexts(s), ['Polling interval not changed to 2s: back end busy (still 1s)']);
    assert.equal(await s.text('#conn-text'), 'LIVE (1s)');
    assert.equal(await s.text('#poll-rate-current-text'), '1000 ms (1s)');
    assert.equal(await storage(s, 'brimsen-poll-rate'), '1000');
  } finally {
    await s.close();
  }
});

test('the poll-rate drop-down opens, closes outside, on Escape and on a second trigger click', async () => {
  const s = await harness.openPage();
  try {
    const isOpen = async () => (await s.attr('#poll-rate-container', 'class')).split(' ').includes('open');
    await s.page.keyboard.press('Escape');
    assert.equal(await isOpen(), false);
    await s.page.click('#poll-rate-trigger');
    assert.equal(await isOpen(), true);
    assert.equal(await s.attr('#poll-rate-trigger', 'aria-expanded'), 'true');
    await s.page.click('#poll-rate-trigger');
    assert.equal(await isOpen(), false);
    await s.page.click('#poll-rate-trigger');
    await s.page.click('.top-nav');
    assert.equal(await isOpen(), false);
    await s.page.click('#poll-rate-trigger');
    await s.page.keyboard.press('Escape');
    assert.equal(await isOpen(), false);
    assert.equal(await s.attr('#poll-rate-trigger', 'aria-expanded'), 'false');
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'poll-rate-trigger');
    assert.deepEqual(await s.calls('set_poll_rate'), []);
  } finally {
    await s.close();
  }
});

test('pause shows PAUSED, drops payloads, and resuming shows the current rate', async () => {
  const s = await harness.openPage();
  try {
    await s.emit('telemetry-update', loadFixture('realistic'));
    await chooseRate(s, '2000');
    await s.page.click('#btn-pause-toggle');
    assert.equal(await s.text('#conn-text'), 'PAUSED');
    assert.equal(await s.attr('#conn-status', 'class'), 'connection-status connected paused');
    assert.equal(await s.text('#btn-pause-label'), 'Resume');
    assert.equal(await s.page.locator('#btn-pause-toggle .icon-pause').isVisible(), false);
    assert.equal(await s.page.locator('#btn-pause-toggle .icon-play').isVisible(), true);

    const before = await s.page.locator('main').innerHTML();
    const other = fixtureWith('no_gpu', { uptime_seconds: 5 });
    await s.emit('telemetry-update', other);
    assert.equal(await s.page.locator('main').innerHTML(), before, 'a payload while paused changes nothing');
    assert.equal(await s.global(() => latestTelemetry.timestamp), '14:32:07');
    assert.equal(await s.text('#conn-text'), 'PAUSED');

    await s.page.click('#btn-pause-toggle');
    assert.equal(await s.text('#conn-text'), 'LIVE (2s)');
    assert.equal(await s.attr('#conn-status', 'class'), 'connection-status connected');
    assert.equal(await s.text('#btn-pause-label'), 'Pause');
    const toasts = await toastTexts(s);
    assert.deepEqual(toasts.slice(-2), ['Telemetry stream paused', 'Telemetry stream resumed']);
  } finally {
    await s.close();
  }
});

test('an accent choice sets data-accent on html and body, persists and saves the settings', async () => {
  const s = await harness.openPage({ storage: { 'brimsen-poll-rate': '500' } });
  try {
    await s.settle();
    await s.page.click('.accent-dot-btn.violet');
    await s.settle();
    assert.equal(await s.attr('html', 'data-accent'), 'violet');
    assert.equal(await s.attr('body', 'data-accent'), 'violet');
    assert.equal(await storage(s, 'brimsen-accent'), 'violet');
    const saves = (await s.calls('save_app_settings')).map((c) => c.args);
    assert.deepEqual(saves[saves.length - 1], { settings: { theme: 'violet', poll_rate: 500 } });
    assert.equal(await s.page.locator('.accent-dot-btn.active').getAttribute('data-color'), 'violet');
    assert.ok((await toastTexts(s)).includes('Accent theme set to Violet'));
    const primary = await s.page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--accent-primary').trim());
    assert.equal(primary, '#c084fc');

    await s.page.reload({ waitUntil: 'domcontentloaded' });
    assert.equal(await s.attr('html', 'data-accent'), 'violet', 'the stored accent returns after a reload');
    assert.equal(await s.attr('body', 'data-accent'), 'violet');
  } finally {
    await s.close();
  }
});

test('accent at boot: halvex-accent colours the first frame, then the stored accent and the settings file apply', async () => {
  const s = await harness.openPage({
    storage: { 'halvex-accent': 'amber', 'brimsen-accent': 'red' },
    replies: { load_app_settings: { delayMs: 50, value: { theme: 'emerald', poll_rate: 1000, extra: 1 } } },
    initScript: () => {
      document.addEventListener('DOMContentLoaded', () => {
        window.__firstAccent = [document.documentElement.getAttribute('data-accent'), document.body.getAttribute('data-accent')];
      });
    },
  });
  try {
    assert.deepEqual(await s.page.evaluate(() => window.__firstAccent), ['amber', 'amber']);
    assert.equal(await s.attr('body', 'data-accent'), 'red');
    await s.tick(60);
    assert.equal(await s.attr('html', 'data-accent'), 'emerald');
    assert.equal(await s.attr('body', 'data-accent'), 'emerald');
    assert.equal(await storage(s, 'brimsen-accent'), 'emerald');
    assert.deepEqual(await s.calls('save_app_settings'), [], 'an accent applied at boot is not saved again');
    assert.deepEqual(await s.calls('set_poll_rate'), []);
  } finally {
    await s.close();
  }
});

test('settings file: an unknown accent shows the cyan look; a failed load is logged; a differing rate is applied', async () => {
  const s = await harness.openPage({ replies: { load_app_settings: { value: { theme: 'magenta', poll_rate: 2000 } } } });
  try {
    await s.settle();
    assert.equal(await s.attr('body', 'data-accent'), 'magenta');
    assert.equal(await s.page.locator('.accent-dot-btn.active').count(), 0);
    const primary = await s.page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--accent-primary').trim());
    assert.equal(primary, '#00f0ff');
    assert.equal(await s.text('#conn-text'), 'LIVE (2s)');
    assert.equal(await s.text('#poll-rate-current-text'), '2000 ms (2s)');
    assert.deepEqual((await s.calls('set_poll_rate')).map((c) => c.args), [{ rateMs: 2000, rate_ms: 2000 }]);
  } finally {
    await s.close();
  }
  const f = await harness.openPage({ replies: { load_app_settings: { reject: 'settings.json is not valid JSON' } } });
  try {
    await f.settle();
    assert.equal(errorsStartingWith(f, '[Settings] Failed to load disk settings:').length, 1);
    assert.equal(await f.attr('body', 'data-accent'), 'cyan');
  } finally {
    await f.close();
  }
});

test('a failed accent save is logged and the accent stands', async () => {
  const s = await harness.openPage({ replies: { save_app_settings: { reject: 'disk full' } } });
  try {
    await s.page.click('.accent-dot-btn.red');
    await s.settle();
    assert.equal(errorsStartingWith(s, '[Settings] Save error:').length, 1);
    assert.equal(await s.attr('html', 'data-accent'), 'red');
    assert.equal(await storage(s, 'brimsen-accent'), 'red');
  } finally {
    await s.close();
  }
});

test('view tabs show exactly one pane and draw the shown detail view from the last payload', async () => {
  const s = await harness.openPage();
  try {
    await s.page.evaluate(() => {
      window.__drawn = [];
      for (const name of ['updateCpuDetailView', 'updateGpuDetailView', 'updateFansDetailView', 'updateStorageDetailView', 'updateSpecsDetailView']) {
        const original = window[name];
        window[name] = function (...args) {
          window.__drawn.push(name);
          return original(...args);
        };
      }
    });
    const tabs = [['tab-cpu', 'pane-cpu'], ['tab-gpu', 'pane-gpu'], ['tab-fans', 'pane-fans'],
      ['tab-storage', 'pane-storage'], ['tab-specs', 'pane-specs'], ['tab-argb', 'pane-argb'],
      ['tab-overview', 'pane-overview']];
    for (const [tab, pane] of tabs) {
      await s.page.click('#' + tab);
      assert.deepEqual(await s.page.$$eval('.tab-pane.active', (els) => els.map((e) => e.id)), [pane]);
      assert.deepEqual(await s.page.$$eval('.filter-btn.active', (els) => els.map((e) => e.id)), [tab]);
    }
    assert.deepEqual(await s.page.evaluate(() => window.__drawn), [], 'nothing to draw before a payload');
    await s.emit('telemetry-update', loadFixture('realistic'));
    assert.deepEqual(await s.page.evaluate(() => window.__drawn), [], 'no detail view is drawn under the overview');
    await s.page.click('#tab-cpu');
    await s.page.click('#tab-cpu');
    await s.page.click('#tab-storage');
    assert.deepEqual(await s.page.evaluate(() => window.__drawn), ['updateCpuDetailView', 'updateCpuDetailView', 'updateStorageDetailView']);
    await s.emit('telemetry-update', loadFixture('realistic'));
    assert.deepEqual(await s.page.evaluate(() => window.__drawn.slice(3)), ['updateStorageDetailView'], 'a payload draws the view on screen');
  } finally {
    await s.close();
  }
});

test('copy specifications writes the ten-line report', async () => {
  const s = await harness.openPage();
  try {
    await s.page.click('#btn-copy-specs');
    await s.settle();
    assert.deepEqual(await toastTexts(s), ['Telemetry data still loading...']);

    await s.emit('telemetry-update', loadFixture('realistic'));
    await s.page.click('#btn-copy-specs');
    await s.settle();
    const rule = '='.repeat(42);
    assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), [
      rule, 'HALVEX — HARDWARE SPECIFICATION REPORT', rule,
      'Processor: AMD Ryzen 7 7800X3D 8-Core Processor',
      'Configuration: 8 Cores / 16 Threads (4.68 GHz)',
      'Total Installed Memory: 32.00 GB System RAM',
      'Graphics Processor: NVIDIA GeForce RTX 4070',
      'Active Network Adapter: enp6s0',
      'System Uptime: 2d 3h 4m',
      rule,
    ].join('\n'));
    assert.equal((await toastTexts(s)).pop(), 'System specs copied to clipboard!');

    await s.emit('telemetry-update', loadFixture('no_gpu'));
    await s.page.click('#btn-copy-specs');
    await s.settle();
    const lines = (await s.page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.equal(lines[6], 'Graphics Processor: Integrated / Standard');
    assert.equal(lines[7], 'Active Network Adapter: Ethernet');
    assert.equal(lines[8], 'System Uptime: 1d 1h 1m');
  } finally {
    await s.close();
  }
});

test('a refused clipboard shows the failure toast', async () => {
  const s = await harness.openPage({ permissions: [], initScript: () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
  } });
  try {
    await s.emit('telemetry-update', loadFixture('realistic'));
    await s.page.click('#btn-copy-specs');
    await s.settle();
    assert.equal((await toastTexts(s)).pop(), 'Failed to copy specs to clipboard');
  } finally {
    await s.close();
  }
});

test('network unit buttons switch the figures, the chart names and the stored unit', async () => {
  const s = await harness.openPage();
  try {
    await s.emit('telemetry-update', fixtureWith('realistic', { network: { download_kb_s: 12800, upload_kb_s: 150 } }));
    await s.page.click('.unit-toggle-btn[data-unit="mbps"]');
    assert.equal(await s.text('#net-down-val'), '102.4');
    assert.equal(await s.text('#net-up-val'), '1.20');
    assert.equal(await s.text('#net-down-unit'), 'Mbps');
    assert.equal(await s.text('#net-chart-subtitle'), 'Live throughput trendline (Mbps)');
    assert.deepEqual(await s.global(() => networkChart.data.datasets.map((d) => d.label)), ['DL (Mbps)', 'UL (Mbps)']);
    assert.equal(await storage(s, 'brimsen-net-unit'), 'mbps');
    assert.equal(await s.page.locator('.unit-toggle-btn.active').getAttribute('data-unit'), 'mbps');
    assert.equal((await toastTexts(s)).pop(), 'Network speed display set to Mbps');
    assert.deepEqual(await s.global(() => networkChart.data.labels), ['14:32:07', '14:32:07'],
      'the last payload is rendered again under the same label');

    await s.page.click('.unit-toggle-btn[data-unit="mbps"]');
    assert.equal((await toastTexts(s)).length, 1, 'the unit in force does nothing');
    await s.page.reload({ waitUntil: 'domcontentloaded' });
    assert.equal(await s.page.locator('.unit-toggle-btn.active').getAttribute('data-unit'), 'mbps');
    assert.equal(await s.text('#net-chart-subtitle'), 'Live throughput trendline (Mbps)');
  } finally {
    await s.close();
  }
});

test('matrix buttons switch between physical cores and logical threads', async () => {
  const s = await harness.openPage();
  try {
    await s.page.click('#btn-matrix-threads');
    assert.equal(await storage(s, 'brimsen-matrix-mode'), 'threads');
    assert.equal(await s.attr('#btn-matrix-cores', 'class'), 'matrix-toggle-btn active', 'marks move with the first payload');
    await s.emit('telemetry-update', loadFixture('realistic'));
    assert.equal(await s.text('#cores-card-title'), 'Logical Thread Matrix');
    assert.equal(await s.text('#threads-tag'), '16 Threads');
    assert.equal(await s.page.locator('#cores-container .core-cell').count(), 16);
    assert.equal(await s.attr('#cores-container', 'class'), 'cores-grid mode-threads');
    assert.equal(await s.attr('#btn-matrix-threads', 'class'), 'matrix-toggle-btn active');

    await s.page.click('#btn-pause-toggle');
    await s.page.click('#btn-matrix-cores');
    assert.equal(await s.text('#cores-card-title'), 'Physical Core Matrix', 're-renders while paused');
    assert.equal(await s.page.locator('#cores-container .core-cell.physical').count(), 8);
    assert.equal(await s.attr('#cores-container', 'class'), 'cores-grid mode-cores');
    const toasts = await toastTexts(s);
    assert.ok(toasts.includes('Switched matrix to Logical Threads view'));
    assert.ok(toasts.includes('Switched matrix to Physical Cores view'));
  } finally {
    await s.close();
  }
});
