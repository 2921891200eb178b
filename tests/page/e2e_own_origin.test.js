'use strict';
// End to end: the real halvex serves every file the page needs, typefaces included. While the page
// boots and each view is opened, no request leaves the program's own loopback origin, the two
// typefaces load from it, a font from anywhere else is refused by the page's policy, and the
// update failure note names the server the program asked, not the one it was built for.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('./harness/page_session');
const { startHalvex, browserHostUnavailableReason, halvexBinary, freePort } = require('./harness/halvex_process');

const skipReason = browserHostUnavailableReason();
if (skipReason) console.log(`# end-to-end page tests skipped: ${skipReason}`);

const VIEWS = ['overview', 'cpu', 'gpu', 'fans', 'storage', 'specs', 'argb'];

/** The update host the binary was built with, from the build folder it sits in (null when unknown). */
function builtUpdateHost() {
  const cache = path.join(path.dirname(halvexBinary()), 'CMakeCache.txt');
  if (!fs.existsSync(cache)) return null;
  const line = /^HALVEX_UPDATE_HOST:STRING=(.*)$/m.exec(fs.readFileSync(cache, 'utf8'));
  return line ? line[1] : null;
}

let browser;
let app;
let closedPort;
test.before(async () => {
  if (skipReason) return;
  browser = await launchBrowser();
  // The update check goes to a loopback port where nothing listens, so it fails at once.
  closedPort = await freePort();
  app = await startHalvex({ env: { HALVEX_UPDATE_ENDPOINT: `https://127.0.0.1:${closedPort}/brimsen/update.json` } });
});
test.after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
});

/** A page on the program in which every request is recorded; none outside its origin is let out. */
async function openRecorded() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const origin = new URL(app.url).origin;
  const requested = [];
  const outside = []; // requests to another host that reached the network layer
  const failed = []; // requests to another host that failed, with why
  await context.route(() => true, (route) => {
    const url = route.request().url();
    requested.push(url);
    if (url.startsWith(origin + '/')) return route.continue().catch(() => {});
    outside.push(url);
    return route.abort().catch(() => {});
  });
  const page = await context.newPage();
  const errors = [];
  const consoleLines = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => consoleLines.push(msg.text()));
  page.on('requestfailed', (req) => {
    if (!req.url().startsWith(origin + '/')) failed.push([req.url(), (req.failure() || {}).errorText]);
  });
  await page.goto(app.url, { waitUntil: 'load' });
  return { context, page, origin, requested, outside, failed, errors, consoleLines };
}

test('booting every view asks nothing of any host but the program, and the typefaces come from it', { skip: skipReason || false }, async () => {
  const { context, page, origin, requested, outside, failed, errors } = await openRecorded();
  try {
    await page.waitForFunction(() => document.getElementById('nav-cpu').textContent !== 'Detecting...', null, { timeout: 20000 });
    for (const view of VIEWS) {
      await page.click('#tab-' + view);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(300); // the view's first snapshot and charts
    }
    assert.deepEqual(outside, []);
    assert.deepEqual(failed, []);
    assert.ok(requested.every((u) => new URL(u).hostname === '127.0.0.1'), requested.join('\n'));

    const loaded = await page.evaluate(() => Array.from(document.fonts)
      .filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, '')));
    assert.ok(loaded.includes('Outfit'), loaded.join(','));
    assert.ok(loaded.includes('JetBrains Mono'), loaded.join(','));
    const fontFiles = requested.filter((u) => u.endsWith('.woff2'));
    assert.ok(fontFiles.length >= 2 && fontFiles.every((u) => u.startsWith(origin + '/fonts/')), fontFiles.join('\n'));
    // Text of the page is drawn in them, at the weights the page uses.
    const usable = await page.evaluate(() => ['300 16px Outfit', '900 16px Outfit', '400 16px "JetBrains Mono"', '800 16px "JetBrains Mono"']
      .map((f) => document.fonts.check(f)));
    assert.deepEqual(usable, [true, true, true, true]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a typeface from another origin is refused by the page policy before any request', { skip: skipReason || false }, async () => {
  const { context, page, outside, failed } = await openRecorded();
  try {
    const outcome = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      let failed = false;
      try {
        await new FontFace('Elsewhere', 'url(http://127.0.0.2:9/elsewhere.woff2)').load();
      } catch (_) {
        failed = true;
      }
      await new Promise((r) => setTimeout(r, 50)); // the violation event is queued as a task
      return { failed, violations };
    });
    assert.deepEqual(outcome, { failed: true, violations: ['font-src'] });
    assert.deepEqual(outside, [], 'refused before it left the page');
    assert.deepEqual(failed, [['http://127.0.0.2:9/elsewhere.woff2', 'csp']]);
  } finally {
    await context.close();
  }
});

test('the update failure note names the server asked, not the host the program was built for', { skip: skipReason || (builtUpdateHost() ? false : 'no CMakeCache.txt beside the binary') }, async () => {
  const { context, page, consoleLines } = await openRecorded();
  try {
    // The page checks silently about 3 s after its boot, and a click on the pill while that check
    // runs only opens the dialog. Here that check fails at once, and says so on the console only.
    const deadline = Date.now() + 30000;
    while (!consoleLines.some((line) => line.startsWith('[Auto-Updater] Check failed:'))) {
      assert.ok(Date.now() < deadline, 'the silent check did not end: ' + consoleLines.join('\n'));
      await page.waitForTimeout(100);
    }
    await page.click('#btn-check-update');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Check', null, { timeout: 30000 });
    const note = await page.locator('#update-notes-box').textContent();
    // The program asked 127.0.0.1 (its endpoint was set for this run): only that is named.
    assert.ok(note.startsWith('Unable to reach update manifest at 127.0.0.1 (Check failed on 127.0.0.1: '), note);
    assert.ok(note.endsWith('). Please make sure that the update server is running and reachable.'), note);
    assert.ok(!note.includes(builtUpdateHost()), note);
  } finally {
    await context.close();
  }
});
