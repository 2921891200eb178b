'use strict';
// End to end: the real halvex on its browser host with the fake OpenRGB server installed as the
// lighting module. The studio lists the server's controllers, and a global effect chosen on the
// page reaches the server (its packet record).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('./harness/page_session');
const { startHalvex, browserHostUnavailableReason, openOnHalvex, freePort, halvexBinary } = require('./harness/halvex_process');

const FAKE_SERVER = path.join(path.dirname(halvexBinary()), 'peers', 'fake_openrgb');
const skipReason = browserHostUnavailableReason()
  || (fs.existsSync(FAKE_SERVER) ? null : `fake OpenRGB server not built at ${FAKE_SERVER}`);
if (skipReason) console.log(`# end-to-end lighting tests skipped: ${skipReason}`);

const CONTROLLERS = {
  controllers: [
    { type: 4, name: 'Desk Strip', vendor: 'Acme', zones: [{ name: 'Strip', min: 1, max: 60, count: 3 }], leds: ['LED 1', 'LED 2', 'LED 3'] },
    { type: 3, name: 'Pump Cooler', vendor: 'Acme', zones: [{ name: 'Ring', min: 8, max: 8, count: 8 }] },
  ],
};

let browser;
let app;
let moduleDir;
test.before(async () => {
  if (skipReason) return;
  browser = await launchBrowser();
  app = await startHalvex({
    env: { HALVEX_OPENRGB_PORT: String(await freePort()), HALVEX_OPENRGB_RETRIES: '30' },
    setup: (appDir) => {
      // The module folder of this run: <LOCALAPPDATA>/Halvex/modules/argb, with the fake server as openrgb.
      moduleDir = path.join(path.dirname(appDir), 'localappdata', 'Halvex', 'modules', 'argb');
      fs.mkdirSync(moduleDir, { recursive: true });
      fs.copyFileSync(FAKE_SERVER, path.join(moduleDir, 'openrgb'));
      fs.chmodSync(path.join(moduleDir, 'openrgb'), 0o755);
      fs.writeFileSync(path.join(moduleDir, 'fake_openrgb.json'), JSON.stringify(CONTROLLERS));
    },
  });
});
test.after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
});

/** The packets the fake server has received so far (complete lines of its record). */
function recordedPackets() {
  const file = path.join(moduleDir, 'record_packets.jsonl');
  if (!fs.existsSync(file)) return [];
  const text = fs.readFileSync(file, 'utf8');
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function until(cond, what, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`not seen within ${limitMs} ms: ${what}`);
}

async function openStudio() {
  const session = await openOnHalvex(browser, app, { viewport: { width: 1400, height: 900 } });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('argb-installed-deck').style.display === 'block', null, { timeout: 60000 });
  await page.click('#tab-argb', { timeout: 60000 });
  await page.waitForFunction(() => /Desk Strip/.test(document.getElementById('argb-installed-deck').textContent), null, { timeout: 60000 });
  return session;
}

test('the studio lists the devices the OpenRGB server reports', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openStudio();
  try {
    const deck = await page.locator('#argb-installed-deck').textContent();
    assert.match(deck, /Desk Strip/);
    assert.match(deck, /Pump Cooler/);
    const status = JSON.parse(JSON.stringify(await page.evaluate(() => window.__SHELL__.core.invoke('get_argb_module_status'))));
    assert.equal(status.installed, true);
    assert.equal(status.module_path, path.join(moduleDir, 'openrgb'));
    // The server the program started is the one in the module folder.
    const args = fs.readFileSync(path.join(moduleDir, 'record_args.txt'), 'utf8').split('\n');
    assert.deepEqual(args.slice(0, 2), ['--server', '--server-port']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The colours are sent by the central apply and the effect engine, which are not in this build
// yet (a push sends nothing): until they land this check runs as a to-do and its failure is
// reported, not counted.
const COLOURS_NOT_SENT_YET = 'colour packets come with the central apply and the effect engine';

test('a global effect chosen on the page reaches the OpenRGB server', { skip: skipReason || false, todo: COLOURS_NOT_SENT_YET }, async () => {
  const { context, page, errors } = await openStudio();
  try {
    const before = recordedPackets().length;
    await page.click('#effect-strobe');
    await page.waitForFunction(() => document.querySelector('.argb-effect-btn.active')?.dataset.mode === 'strobe', null, { timeout: 60000 });
    const state = await page.evaluate(() => window.__SHELL__.core.invoke('get_argb_state'));
    assert.equal(state.global_mode, 'strobe');
    // The colours go out as UPDATELEDS (1050) or UPDATEZONELEDS (1051) to one of the server's
    // controllers (indexes 0 and 1), on the lighting connection after its handshake.
    await until(() => recordedPackets().slice(before).some((p) => (p.id === 1050 || p.id === 1051) && p.device <= 1),
      'a colour update packet after the effect change', 30000);
    const packets = recordedPackets();
    const update = packets.slice(before).find((p) => p.id === 1050 || p.id === 1051);
    assert.ok(packets.some((p) => p.connection === update.connection && p.id === 50), 'the handshake came first on that connection');
    assert.equal(update.header.slice(0, 8), '4f524742');
    assert.equal(update.payload.length / 2, update.size);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
