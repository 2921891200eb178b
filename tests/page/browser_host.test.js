'use strict';
// The browser host's bridge from headless Chromium against the real halvex: the page loads
// with __SHELL__, invoke reaches the dispatcher, back-end events reach event.listen callbacks
// (also past a callback that throws), and requests without the run's token are refused.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { launchBrowser } = require('./harness/page_session');
const { startHalvex, browserHostUnavailableReason, openOnHalvex } = require('./harness/halvex_process');

const skipReason = browserHostUnavailableReason();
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

function openPage() {
  return openOnHalvex(browser, app);
}

test('the page loads with the bridge and invoke reaches the dispatcher', { skip: skipReason || false }, async () => {
  const { context, page } = await openPage();
  try {
    assert.equal(await page.evaluate(() => typeof window.__SHELL__.core.invoke), 'function');
    assert.equal(await page.evaluate(() => typeof window.__SHELL__.event.listen), 'function');
    // The served document is the page: its own markup is there after the bridge script.
    assert.ok(await page.evaluate(() => document.scripts.length > 1 && document.body.children.length > 0));
    assert.equal(Number(await page.evaluate(() => __SHELL__.core.invoke('get_poll_rate'))), 1000);
    const refused = await page.evaluate(() => __SHELL__.core.invoke('no_such_command', {}).then(
      () => 'resolved', (e) => e));
    assert.equal(refused, 'Command no_such_command not found');
    // A shell-internal name is not a command of the program.
    const internal = await page.evaluate(() => __SHELL__.core.invoke('plugin:window|set_size', {}).then(
      () => 'resolved', (e) => e));
    assert.equal(internal, 'Command plugin:window|set_size not found');
  } finally {
    await context.close();
  }
});

test('a back-end event reaches every listener even when one throws', { skip: skipReason || false }, async () => {
  const { context, page } = await openPage();
  try {
    const payload = await page.evaluate(() => new Promise((resolve, reject) => {
      setTimeout(() => reject(new Error('no telemetry-update within 15 s')), 15000);
      __SHELL__.event.listen('telemetry-update', () => { throw new Error('a failing listener'); })
        .then(() => __SHELL__.event.listen('telemetry-update', (e) => resolve({ event: e.event, payload: e.payload })))
        .then((unlisten) => { if (typeof unlisten !== 'function') reject(new Error('no unlisten function')); });
    }));
    assert.equal(payload.event, 'telemetry-update');
    assert.equal(typeof payload.payload.timestamp, 'string');
    assert.ok('cpu' in payload.payload && 'fans' in payload.payload);
  } finally {
    await context.close();
  }
});

test('requests without the token, or with a wrong one, get 403', { skip: skipReason || false }, async () => {
  const { context, page } = await openPage();
  try {
    const statuses = await page.evaluate(async () => {
      const body = JSON.stringify({ cmd: 'get_poll_rate', args: {} });
      const post = (headers) => fetch('/__shell/invoke', { method: 'POST', headers, body }).then((r) => r.status);
      return {
        none: await post({ 'Content-Type': 'application/json' }),
        wrong: await post({ 'Content-Type': 'application/json', 'X-Halvex-Token': 'not-the-token' }),
        events: await fetch('/__shell/events').then((r) => r.status),
        eventsWrong: await fetch('/__shell/events?token=nope').then((r) => r.status),
      };
    });
    assert.deepEqual(statuses, { none: 403, wrong: 403, events: 403, eventsWrong: 403 });
    // Bad messages with the token are answered with an error text.
    const bad = await page.evaluate(async () => {
      const token = /token=([^&]+)/.exec(location.hash)[1];
      const post = (body) => fetch('/__shell/invoke', { method: 'POST', headers: { 'X-Halvex-Token': token }, body })
        .then((r) => r.json());
      return [await post('not json'), await post('{"args":{}}'), await post('x'.repeat(1024 * 1024 + 1))];
    });
    assert.deepEqual(bad, [
      { err: 'Bridge message rejected: not valid JSON' },
      { err: 'Bridge message rejected: no command name' },
      { err: 'Bridge message rejected: larger than 1048576 bytes' },
    ]);
  } finally {
    await context.close();
  }
});

function rawRequest(options, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(options, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('a foreign Origin or Host is refused even with the token', { skip: skipReason || false }, async () => {
  const url = new URL(app.url);
  const token = url.hash.replace('#token=', '');
  const base = { hostname: '127.0.0.1', port: url.port, path: '/__shell/invoke', method: 'POST' };
  const body = '{"cmd":"get_poll_rate"}';
  const foreignOrigin = await rawRequest({ ...base, headers: { 'X-Halvex-Token': token, Origin: 'http://evil.test' } }, body);
  const foreignHost = await rawRequest({ ...base, headers: { 'X-Halvex-Token': token, Host: 'evil.test' } }, body);
  const own = await rawRequest({ ...base, headers: { 'X-Halvex-Token': token, Origin: url.origin } }, body);
  assert.equal(foreignOrigin.status, 403);
  assert.equal(foreignHost.status, 403);
  assert.equal(own.status, 200);
  assert.equal(JSON.parse(own.body).ok, 1000);
});
