'use strict';
// End to end: the real halvex on its browser host with the fake OpenRGB server installed as the
// lighting module. The studio lists the server's controllers, and a global effect chosen on the
// page reaches the server (its packet record).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openOnHalvex, until } = require('./harness/halvex_process');
const { fakeOpenRgbUnavailableReason, useHalvexWithFakeOpenRgb } = require('./harness/fake_openrgb_module');

const skipReason = fakeOpenRgbUnavailableReason();
if (skipReason) console.log(`# end-to-end lighting tests skipped: ${skipReason}`);

const CONTROLLERS = {
  controllers: [
    { type: 4, name: 'Desk Strip', vendor: 'Acme', zones: [{ name: 'Strip', min: 1, max: 60, count: 3 }], leds: ['LED 1', 'LED 2', 'LED 3'] },
    { type: 3, name: 'Pump Cooler', vendor: 'Acme', zones: [{ name: 'Ring', min: 8, max: 8, count: 8 }] },
  ],
};

const run = useHalvexWithFakeOpenRgb(test, CONTROLLERS, skipReason);

/** The packets the fake server has received so far (complete lines of its record). */
function recordedPackets() {
  const file = path.join(run.moduleDir, 'record_packets.jsonl');
  if (!fs.existsSync(file)) return [];
  const text = fs.readFileSync(file, 'utf8');
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean).map((l) => JSON.parse(l));
}


/** Runs in the page before its scripts: every toast it shows is noted in window.__toastLog. */
function recordToasts() {
  window.__toastLog = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.nodeType === 1 && node.classList.contains('brimsen-toast')) window.__toastLog.push(node.textContent);
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

async function openStudio() {
  const session = await openOnHalvex(run.browser, run.app, { viewport: { width: 1400, height: 900 } }, recordToasts);
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('argb-installed-deck').style.display === 'block', null, { timeout: 120000 });
  await page.click('#tab-argb', { timeout: 120000 });
  await page.waitForFunction(() => /Desk Strip/.test(document.getElementById('argb-installed-deck').textContent), null, { timeout: 120000 });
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
    assert.equal(status.module_path, path.join(run.moduleDir, 'openrgb'));
    // The server the program started is the one in the module folder.
    const args = fs.readFileSync(path.join(run.moduleDir, 'record_args.txt'), 'utf8').split('\n');
    assert.deepEqual(args.slice(0, 2), ['--server', '--server-port']);
    // The page's own scan at load drew the deck without a toast.
    const toasts = await page.evaluate(() => window.__toastLog);
    assert.ok(!toasts.some((t) => /synchroniz/i.test(t)), JSON.stringify(toasts));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

/** The colours of a UPDATELEDS (1050) or UPDATEZONELEDS (1051) packet, as "rrggbb" texts. */
function coloursOf(packet) {
  const bytes = Buffer.from(packet.payload, 'hex');
  const at = packet.id === 1050 ? 4 : 8;
  const n = bytes.readUInt16LE(at);
  const out = [];
  for (let i = 0; i < n; i++) out.push(bytes.subarray(at + 2 + 4 * i, at + 5 + 4 * i).toString('hex'));
  return out;
}

const isColourPacket = (p) => p.id === 1050 || p.id === 1051;

test('a global effect chosen on the page reaches the OpenRGB server', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openStudio();
  try {
    // A colour first, then the strobe effect: the server then sees the strobe's two faces,
    // the chosen colour at the chosen brightness and black.
    await page.click('.argb-color-swatch[data-color="#FF0033"]');
    await until(async () => (await page.evaluate(() => window.__SHELL__.core.invoke('get_argb_state'))).global_color === '#FF0033',
      'the colour in the back end');
    const before = recordedPackets().length;
    await page.click('#effect-strobe');
    await page.waitForFunction(() => document.querySelector('.argb-effect-btn.active')?.dataset.mode === 'strobe', null, { timeout: 120000 });
    // The button is marked at the click; the back end has the choice once the page's command
    // is through (it may wait behind the colour's, and the state shows the last one applied).
    let state;
    await until(async () => {
      state = await page.evaluate(() => window.__SHELL__.core.invoke('get_argb_state'));
      return state.global_mode === 'strobe';
    }, 'the strobe in the back end', 120000);
    assert.equal(state.global_color, '#FF0033');
    const b = state.global_brightness;
    const lit = [0xff, 0x00, 0x33].map((c) => c * b);
    const isLit = (hex) => [0, 2, 4].every((i, k) => Math.abs(parseInt(hex.slice(i, i + 2), 16) - lit[k]) <= 1);
    const faces = () => {
      const updates = recordedPackets().slice(before).filter(isColourPacket).filter((p) => p.device <= 1);
      return {
        lit: updates.some((p) => coloursOf(p).length > 0 && coloursOf(p).every(isLit)),
        dark: updates.some((p) => coloursOf(p).length > 0 && coloursOf(p).every((c) => c === '000000')),
      };
    };
    await until(() => faces().lit && faces().dark, 'the strobe colour and black in the packets after the change', 120000);

    // Each colour update went out on the lighting connection after its handshake.
    const packets = recordedPackets();
    const update = packets.slice(before).find(isColourPacket);
    assert.ok(packets.some((p) => p.connection === update.connection && p.id === 50 && p.seq < update.seq),
      'the handshake came first on that connection');
    assert.equal(update.header.slice(0, 8), '4f524742');
    assert.equal(update.payload.length / 2, update.size);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
