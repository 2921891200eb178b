'use strict';
// Drives Debian's headless Chromium shell through playwright-core for the page tests (the
// headless build without the browser's own layers: a page opens and paints at half the cost).
//   const h = await startHarness();             // once per test file: browser + static server
//   const s = await h.openPage({ replies, storage, viewport });
//   await s.tick(400); await s.emit('telemetry-update', payload); s.calls('set_poll_rate');
//   await s.close(); ... await h.stop();
// Every page gets a fresh browser context (its own profile state), the scripted __SHELL__ of
// scripted_shell.js installed before the page loads, and Playwright's clock, paused, so timers
// only run when the test advances time with tick(ms).
// Pages open with reduced motion, as the window shows them when it paints in software: nothing
// loops, so an open page costs no processor between steps (a page in motion keeps about one core
// busy painting). Tests of motion open theirs with { reducedMotion: 'no-preference' }; tests of
// keyboard use run once in each of MOTION_VARIANTS, since a list or card that fades in or out
// takes the focus differently from one that appears at once.
// A zoomed window is a small viewport drawn at a higher device scale: { viewport: { width: 500,
// height: 320 }, deviceScaleFactor: 2 } is a window of 1000 × 640 at 200 % zoom.
const { chromium } = require('playwright-core');
const { startStaticServer } = require('./static_server');
const { installScriptedShell } = require('./scripted_shell');

const CHROMIUM_PATH = '/usr/bin/chromium-headless-shell';
const BROWSER_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking'];
const CLOCK_START = new Date('2026-03-14T09:00:00Z').getTime();
const CLOCK_LEAD_MS = 10 * 60 * 1000;
/* [name, reducedMotion]: the window's default look in motion, and the still one. */
const MOTION_VARIANTS = [['motion on', 'no-preference'], ['reduced motion', 'reduce']];

async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: BROWSER_ARGS });
}

/** Keeps the page on loopback: requests to any other host are aborted (or held, when asked). */
async function confineToLoopback(context, holdOutside) {
  await context.route((url) => !/^https?:\/\/127\.0\.0\.1[:/]/.test(url.href), (route) => {
    if (holdOutside) return; // never answered, like a host that does not reply
    route.abort('internetdisconnected').catch(() => {});
  });
}

async function startHarness() {
  const browser = await launchBrowser();
  const server = await startStaticServer();
  const sessions = new Set();

  async function openPage(options = {}) {
    const context = await browser.newContext({
      viewport: options.viewport || { width: 1440, height: 1000 },
      deviceScaleFactor: options.deviceScaleFactor || 1,
      reducedMotion: options.reducedMotion || 'reduce',
      locale: 'en-US',
      timezoneId: 'UTC',
      permissions: options.permissions || ['clipboard-read', 'clipboard-write'],
    });
    await confineToLoopback(context, options.holdOutsideRequests);
    const page = await context.newPage();
    const consoleMessages = [];
    const pageErrors = [];
    page.on('console', (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
    page.on('pageerror', (err) => pageErrors.push(String(err && err.stack ? err.stack : err)));

    if (options.clock !== false) {
      // The installed clock runs in real time until it is paused, and pausing at a time it has
      // already passed fails: start it well before the pause (a loaded machine can take over a
      // second between the two calls), so the page always begins paused at the same instant.
      await page.clock.install({ time: CLOCK_START + 1000 - CLOCK_LEAD_MS });
      await page.clock.pauseAt(CLOCK_START + 1000);
    }
    if (options.storage) {
      await page.addInitScript((items) => {
        if (sessionStorage.getItem('__harness_storage_seeded')) return;
        sessionStorage.setItem('__harness_storage_seeded', '1');
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
      }, options.storage);
    }
    if (options.initScript) await page.addInitScript(options.initScript);
    await page.addInitScript(installScriptedShell, {
      replies: options.replies || {},
      listen: options.listen || null,
      noShell: Boolean(options.noShell),
    });
    await page.goto(server.url + (options.path || ''), { waitUntil: options.waitUntil || 'domcontentloaded' });

    const session = {
      page,
      context,
      consoleMessages,
      pageErrors,
      /** Advances the page's clock, firing due timers and animation frames. */
      tick: (ms) => page.clock.runFor(ms),
      /** Lets pending promise reactions in the page settle without moving the clock. */
      settle: () => page.evaluate(() => new Promise((r) => queueMicrotask(r))).then(() => page.evaluate(() => 0)),
      calls: (cmd) => page.evaluate((c) => window.__SHELL_TEST__.calls(c), cmd),
      listenCalls: () => page.evaluate(() => window.__SHELL_TEST__.listenCalls()),
      activeSubscriptions: (event) => page.evaluate((e) => window.__SHELL_TEST__.activeSubscriptions(e), event),
      unlistened: () => page.evaluate(() => window.__SHELL_TEST__.unlistened()),
      setReply: (cmd, script) => page.evaluate(([c, s]) => window.__SHELL_TEST__.setReply(c, s), [cmd, script]),
      emit: (event, payload) => page.evaluate(([e, p]) => window.__SHELL_TEST__.emit(e, p), [event, payload]),
      text: (selector) => page.locator(selector).textContent(),
      attr: (selector, name) => page.locator(selector).getAttribute(name),
      /** Evaluates an expression over the page's globals (they are script-scope bindings). */
      global: (expression) => page.evaluate(expression),
      /** Makes the page hidden or visible as a minimised or restored window would, with its event. */
      setHidden: (hidden) => page.evaluate((h) => {
        window.__hidden = h;
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden),
      close: async () => {
        sessions.delete(session);
        await context.close().catch(() => {});
      },
    };
    sessions.add(session);
    return session;
  }

  return {
    browser,
    server,
    openPage,
    stop: async () => {
      for (const s of Array.from(sessions)) await s.close();
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}

module.exports = { startHarness, launchBrowser, CHROMIUM_PATH, BROWSER_ARGS, CLOCK_START, MOTION_VARIANTS };
