'use strict';
// Screenshots of the lighting module card and of the lighting deck at the main window's usual
// and minimum sizes, written to tests/page/screenshots/ (not committed).
// PAGE_BENCH=1 adds a measurement of one snapshot's pass through the studio (not asserted).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('./harness/page_session');
const { typicalState, argbState, motherboard, zone, memory, device, leds, NOT_INSTALLED, openDeck } = require('./argb_support');

const SHOTS_DIR = path.join(__dirname, 'screenshots');
const SIZES = [[1400, 900], [1000, 640]];

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

/** A lit machine: a board with four kinds of zones, two DIMMs in a gradient, a graphics card, a hub. */
function litState() {
  const hue = (i, n, offset) => {
    const h = ((i / n) * 360 + offset) % 360;
    const f = (k) => {
      const a = Math.min(1, Math.max(0, Math.abs(((h / 60 + k) % 6) - 3) - 1));
      return Math.round(a * 255).toString(16).padStart(2, '0').toUpperCase();
    };
    return '#' + f(0) + f(4) + f(2);
  };
  const st = typicalState({ current_thermal_color: '#22D3EE', global_mode: 'thermal_aura' });
  st.devices[0].zones = [
    zone(0, { name: 'ARGB_HEADER_1', led_count: 24, leds: leds(24, (i) => hue(i, 24, 180)), current_color: '#00E6FF' }),
    zone(1, { name: '12V RGB_HEADER', zone_type: '12v_rgb', led_count: 1, current_color: '#A855F7', target_color: '#A855F7', mode: 'static' }),
    zone(2, { name: 'ARGB_HEADER_2', led_count: 60, leds: leds(60, (i) => hue(i, 60, 0)), mode: 'rainbow_wave' }),
    zone(3, { name: 'IO Shield & Audio', zone_type: 'onboard', led_count: 6, leds: leds(6, '#FFB700'), current_color: '#FFB700', target_color: '#FFB700', mode: 'breathing' }),
  ];
  st.devices[1].zones[0].leds = leds(8, (i) => hue(i, 8, 160));
  st.devices[2].zones[0].leds = leds(8, (i) => hue(i, 8, 200));
  st.devices.push(device('usb-hub-1', 'hub', { name: 'ARGB USB Hub Controller', vendor: 'Nollie', current_color: '#00FF88' }));
  return st;
}

test('screenshots of the module card and the lighting deck at 1400 x 900 and 1000 x 640', async () => {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  for (const [width, height] of SIZES) {
    const card = await harness.openPage({ viewport: { width, height }, replies: { get_argb_module_status: { value: NOT_INSTALLED }, download_and_install_argb_module: { delayMs: 600000, value: null } } });
    await card.settle();
    await card.page.click('#tab-argb');
    await card.settle();
    await card.page.click('#btn-install-argb-module');
    await card.settle();
    await card.emit('argb-download-progress', { phase: 'downloading', bytes_received: 22544384, total_bytes: 51275366, percent: 43.97, speed_mbps: 6.82, message: 'Fetching ARGB package from server...' });
    await card.settle();
    await card.tick(3000); // the toasts leave
    const cardShot = path.join(SHOTS_DIR, `argb_module_card_${width}x${height}.png`);
    await card.page.evaluate(() => window.scrollTo(0, 0));
    await card.page.screenshot({ path: cardShot, fullPage: true, animations: 'disabled' });
    assert.ok(fs.statSync(cardShot).size > 20000);
    assert.deepEqual(card.pageErrors, []);
    await card.close();

    const deck = await openDeck(harness, litState(), { viewport: { width, height } });
    await deck.tick(3000);
    const top = path.join(SHOTS_DIR, `argb_deck_${width}x${height}.png`);
    await deck.page.screenshot({ path: top, animations: 'disabled' });
    const full = path.join(SHOTS_DIR, `argb_deck_full_${width}x${height}.png`);
    await deck.page.screenshot({ path: full, fullPage: true, animations: 'disabled' });
    assert.ok(fs.statSync(full).size > 50000);
    // Nothing in the deck is wider than the window.
    const overflow = await deck.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page overflows sideways by ${overflow} px at ${width} x ${height}`);
    assert.deepEqual(deck.pageErrors, []);
    await deck.close();
  }
});

/** 8 devices of 120 LEDs each: a board of four 30-LED zones, two DIMMs, a graphics card, four peripherals. */
function benchState(frame) {
  const color = (i) => {
    const v = (i * 37 + frame * 11) % 256;
    return '#' + [v, 255 - v, (v * 3) % 256].map((x) => x.toString(16).padStart(2, '0').toUpperCase()).join('');
  };
  const st = argbState([
    motherboard([0, 1, 2, 3].map((i) => zone(i, { name: 'ARGB_HEADER_' + (i + 1), led_count: 30, leds: leds(30, (k) => color(i * 30 + k)), current_color: color(i) }))),
    memory(1, { zones: [zone(0, { zone_type: 'dram', led_count: 120, leds: leds(120, (k) => color(k + 1)) })] }),
    memory(2, { zones: [zone(0, { zone_type: 'dram', led_count: 120, leds: leds(120, (k) => color(k + 2)) })] }),
    device('gpu-0', 'gpu', { led_count: 120, leds: leds(120, color), current_color: color(frame) }),
    ...[1, 2, 3, 4].map((n) => device('hub-' + n, 'hub', { led_count: 120, leds: leds(120, color), zones: [zone(0, { led_count: 120 })] })),
  ], { current_thermal_color: color(frame) });
  return st;
}

test('benchmark: one snapshot through the studio, 8 devices x 120 LEDs, lighting view shown', { skip: process.env.PAGE_BENCH !== '1' && 'set PAGE_BENCH=1 to measure' }, async () => {
  const s = await openDeck(harness, benchState(0), { clock: false });
  // The snapshots are made in the page from one base state: 200 unchanged, 200 with every LED recoloured.
  const results = await s.page.evaluate((base) => {
    const recolour = (frame) => {
      const st = JSON.parse(JSON.stringify(base));
      let k = 0;
      const next = () => {
        const v = (k++ * 37 + frame * 11) % 256;
        return '#' + [v, 255 - v, (v * 3) % 256].map((x) => x.toString(16).padStart(2, '0').toUpperCase()).join('');
      };
      st.current_thermal_color = next();
      for (const d of st.devices) {
        d.current_color = next();
        for (const z of d.zones) {
          z.current_color = next();
          for (const l of z.leds) l.color = next();
        }
        for (const l of d.leds) l.color = next();
      }
      return st;
    };
    const still = Array.from({ length: 200 }, () => JSON.parse(JSON.stringify(base)));
    const moving = Array.from({ length: 200 }, (_, i) => recolour(i + 1));
    const run = (list) => list.map((st) => {
      const t0 = performance.now();
      updateArgbLivePreview(st);
      const t1 = performance.now();
      document.body.getBoundingClientRect();
      return [t1 - t0, performance.now() - t0];
    });
    return { still: run(still), moving: run(moving) };
  }, benchState(0));
  const summary = (pairs, k) => {
    const xs = pairs.slice(20).map((p) => p[k]).sort((x, y) => x - y);
    const mean = xs.reduce((x, y) => x + y, 0) / xs.length;
    return `mean ${mean.toFixed(3)} ms, median ${xs[Math.floor(xs.length / 2)].toFixed(3)} ms, p95 ${xs[Math.floor(xs.length * 0.95)].toFixed(3)} ms`;
  };
  for (const [label, data] of [['unchanged colours', results.still], ['every LED recoloured', results.moving]]) {
    console.log(`[bench] updateArgbLivePreview, 8 devices x 120 LEDs, ${label}: scripting ${summary(data, 0)}; with the style and layout it causes ${summary(data, 1)}`);
  }
  await s.close();
});
