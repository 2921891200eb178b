'use strict';
// End to end: the real halvex serves the page through its browser host; the page boots on the
// real bridge, follows live snapshots, and a poll-rate choice reaches the back end, clamped there.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('./harness/page_session');
const { startHalvex, browserHostUnavailableReason, openOnHalvex } = require('./harness/halvex_process');

const skipReason = browserHostUnavailableReason();
if (skipReason) console.log(`# end-to-end page tests skipped: ${skipReason}`);

let browser;
let app;
test.before(async () => {
  if (skipReason) return;
  browser = await launchBrowser();
  app = await startHalvex();
});
test.after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
});

function openDashboard() {
  return openOnHalvex(browser, app, { viewport: { width: 1440, height: 900 } });
}

test('the page boots on the real back end and follows live snapshots', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openDashboard();
  try {
    await page.waitForFunction(() => document.getElementById('nav-cpu').textContent !== 'Detecting...', null, { timeout: 20000 });
    assert.equal(await page.locator('#conn-text').textContent(), 'LIVE (1s)');
    assert.notEqual(await page.locator('#nav-uptime').textContent(), '00:00:00');
    assert.match(await page.locator('#cpu-total-load').textContent(), /^\d+\.\d$/);
    assert.match(await page.locator('#pane-overview #spec-ram').textContent(), /^\d+\.\d\d GB Total System Memory$/);
    const first = await page.evaluate(() => systemChart.data.labels.length);
    await page.waitForFunction((n) => systemChart.data.labels.length >= n + 2, first, { timeout: 30000 });
    const stamps = await page.evaluate(() => systemChart.data.labels.slice(-2));
    assert.notEqual(stamps[0], stamps[1], 'each snapshot brings its own time stamp');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a poll-rate choice reaches the back end, which clamps what is out of range', { skip: skipReason || false }, async () => {
  const { context, page } = await openDashboard();
  try {
    await page.waitForFunction(() => latestTelemetry !== null, null, { timeout: 20000 });
    await page.click('#poll-rate-trigger');
    await page.click('#poll-rate-dropdown .custom-select-option[data-value="5000"]');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.brimsen-toast span'))
      .some((s) => s.textContent === 'Polling interval set to 5s'), null, { timeout: 30000 });
    assert.equal(await page.locator('#conn-text').textContent(), 'LIVE (5s)');
    assert.equal(Number(await page.evaluate(() => window.__SHELL__.core.invoke('get_poll_rate'))), 5000);

    const settingsFile = path.join(app.appdata, 'Halvex', 'settings.json');
    // Written atomically, so once it is there it is whole; the wait ends as soon as it is.
    for (let i = 0; i < 300 && !fs.existsSync(settingsFile); i++) await new Promise((r) => setTimeout(r, 100));
    const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    assert.equal(settings.poll_rate, 5000);
    assert.equal(settings.theme, 'cyan');

    const low = await page.evaluate(() => window.__SHELL__.core.invoke('set_poll_rate', { rateMs: 50, rate_ms: 50 }));
    assert.equal(Number(low), 200);
    const high = await page.evaluate(() => window.__SHELL__.core.invoke('set_poll_rate', { rateMs: 60000, rate_ms: 60000 }));
    assert.equal(Number(high), 10000);
  } finally {
    await context.close();
  }
});

test('the program serves its icon at /favicon.ico and shows its own version; a failed update check claims nothing',
  { skip: skipReason || false }, async () => {
    const { context, page, errors } = await openDashboard();
    try {
      const icon = await context.request.get(new URL('/favicon.ico', app.url).href);
      assert.equal(icon.status(), 200);
      assert.equal(icon.headers()['content-type'], 'image/x-icon');
      assert.ok((await icon.body()).equals(fs.readFileSync(path.join(__dirname, '..', '..', 'icons', 'icon.ico'))));

      const version = /project\(halvex VERSION ([0-9.]+)/.exec(
        fs.readFileSync(path.join(__dirname, '..', '..', 'CMakeLists.txt'), 'utf8'))[1];
      assert.equal(await page.locator('#update-current-ver-text').textContent(), 'v' + version);
      // This build's update host does not exist: the silent check fails, and the pill says so.
      await page.waitForFunction(() => document.getElementById('btn-check-update').classList.contains('check-failed'),
        null, { timeout: 30000 });
      assert.equal(await page.locator('#update-btn-label').textContent(), 'Check for updates');
      assert.equal(await page.locator('#btn-check-update').getAttribute('title'),
        'The update check failed (Halvex v' + version + ') • Click to check again');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
