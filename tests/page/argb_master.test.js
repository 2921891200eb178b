'use strict';
// The lighting deck's master controls and live preview: the first state load, the coalesced
// master push, the sync switch, palette and picker, the header actions and the preview drawn
// from each snapshot's lighting state.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture } = require('./harness/fixtures');
const { typicalState, argbState, motherboard, zone, memory, device, leds, toasts, toastTexts, openDeck, argsOf } = require('./argb_support');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

const LOADED = typicalState({ global_mode: 'rainbow_wave', global_brightness: 0.5, global_speed: 7, sync_all: false, global_color: '#FF5500' });

function masterView(session) {
  return session.page.evaluate(() => ({
    effects: Array.from(document.querySelectorAll('.argb-effect-btn.active')).map((b) => b.dataset.mode),
    swatches: Array.from(document.querySelectorAll('.argb-color-swatch.active')).map((b) => b.dataset.color),
    brightness: document.getElementById('argb-brightness-label').textContent,
    brightnessValue: document.getElementById('argb-brightness-slider').value,
    speed: document.getElementById('argb-speed-label').textContent,
    speedValue: document.getElementById('argb-speed-slider').value,
    sync: document.getElementById('argb-sync-all-switch').checked,
  }));
}

/** Moves a range input to a value the way a drag does: value, then an input event. */
function slide(session, id, value) {
  return session.page.evaluate(([i, v]) => {
    const el = document.getElementById(i);
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, value]);
}

test('the first state load sets effect, "50%", "7x", the switch and the swatch; "strobe" sends the whole master settings', async () => {
  const s = await openDeck(harness, LOADED);
  assert.deepEqual(await masterView(s), {
    effects: ['rainbow_wave'], swatches: ['#FF5500'], brightness: '50%', brightnessValue: '50', speed: '7x', speedValue: '7', sync: false,
  });
  assert.equal((await s.calls('get_argb_state')).length, 1);
  assert.equal((await s.calls('get_argb_state'))[0].hasArgs, false);

  await s.page.click('#effect-strobe');
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_global_config'), [
    { syncAll: false, mode: 'strobe', color: '#FF5500', brightness: 0.5, speed: 7 },
  ]);
  assert.deepEqual((await masterView(s)).effects, ['strobe']);
  assert.equal((await toasts(s)).pop().text, 'ARGB lighting effect: Strobe Flare');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('choices made while the first state load is out outlast it: one push then carries them with the loaded settings', async () => {
  // The back end answers the first load late (on a loaded machine, or while it builds the state).
  const s = await openDeck(harness, LOADED, { replies: { get_argb_state: { delayMs: 1000, value: LOADED } } });
  await s.page.click('.argb-color-swatch[data-color="#FF0033"]');
  await slide(s, 'argb-brightness-slider', 30);
  await s.tick(20);
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_global_config'), [], 'nothing goes out on the defaults');

  await s.tick(1000);
  await s.settle();
  assert.deepEqual(await masterView(s), {
    effects: ['static'], swatches: ['#FF0033'], brightness: '30%', brightnessValue: '30', speed: '7x', speedValue: '7', sync: false,
  });
  assert.deepEqual(await argsOf(s, 'set_argb_global_config'), [
    { syncAll: false, mode: 'static', color: '#FF0033', brightness: 0.3, speed: 7 },
  ]);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('a brightness drag while a reply is held sends exactly one follow-up carrying the final value', async () => {
  const s = await openDeck(harness, LOADED, { replies: { set_argb_global_config: { delayMs: 1000, value: LOADED } } });
  for (let v = 90; v >= 0; v -= 10) await slide(s, 'argb-brightness-slider', v);
  assert.equal(await s.text('#argb-brightness-label'), '0%');
  assert.deepEqual((await argsOf(s, 'set_argb_global_config')).map((a) => a.brightness), [0.9]);
  await s.tick(999);
  assert.equal((await s.calls('set_argb_global_config')).length, 1);
  await s.tick(40); // the reply, then the next animation frame
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_global_config')).map((a) => a.brightness), [0.9, 0]);
  // The follow-up's own reply brings no further request.
  await s.tick(3000);
  await s.settle();
  assert.equal((await s.calls('set_argb_global_config')).length, 2);

  // The speed slider coalesces the same way; a rejected push is logged and clears the in-flight mark.
  await s.setReply('set_argb_global_config', { delayMs: 100, reject: 'engine busy' });
  await slide(s, 'argb-speed-slider', 9);
  await slide(s, 'argb-speed-slider', 10);
  await s.tick(200);
  await s.settle();
  await s.tick(200);
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_global_config')).slice(2).map((a) => a.speed), [9, 10]);
  assert.equal(await s.text('#argb-speed-label'), '10x');
  assert.ok(s.consoleMessages.some((m) => m.type === 'warning' && m.text.startsWith('[ARGB] set_argb_global_config error:') && m.text.includes('engine busy')));
  await s.close();
});

test('sync switch, palette swatch and custom picker: their pushes, highlights and toasts; replies move the switch', async () => {
  const s = await openDeck(harness, typicalState(), {
    replies: { set_argb_global_config: { value: typicalState({ sync_all: true }) } },
  });
  await s.page.click('#argb-sync-all-switch + .argb-slider');
  await s.settle();
  // The reply says sync_all true: the switch follows the reply.
  assert.deepEqual((await argsOf(s, 'set_argb_global_config')).pop(), { syncAll: false, mode: 'thermal_aura', color: '#00E6FF', brightness: 1, speed: 5 });
  assert.equal((await toastTexts(s)).pop(), 'Per-channel independent control enabled');
  assert.equal((await masterView(s)).sync, true);

  await s.page.click('.argb-color-swatch[data-color="#A855F7"]');
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_global_config')).pop(), { syncAll: true, mode: 'static', color: '#A855F7', brightness: 1, speed: 5 });
  const view = await masterView(s);
  assert.deepEqual(view.effects, ['static']);
  assert.deepEqual(view.swatches, ['#A855F7']);
  assert.equal(await s.page.inputValue('#argb-custom-color-input'), '#a855f7');

  // The picker: many inputs within one frame schedule one push, in capitals, with no swatch active.
  const before = (await s.calls('set_argb_global_config')).length;
  await s.page.evaluate(() => {
    const input = document.getElementById('argb-custom-color-input');
    for (const c of ['#112233', '#445566', '#abcdef']) {
      input.value = c;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  assert.equal((await s.calls('set_argb_global_config')).length, before);
  await s.tick(20);
  await s.settle();
  const after = await argsOf(s, 'set_argb_global_config');
  assert.equal(after.length, before + 1);
  assert.equal(after[after.length - 1].color, '#ABCDEF');
  assert.deepEqual((await masterView(s)).swatches, []);
  await s.close();
});

test('conflict shield: no apps, two apps and a rejection give their toasts; the rescan follows 800 ms later only on an answer', async () => {
  const cases = [
    [{ value: [] }, { kind: 'success', text: 'No conflicting RGB apps found. Hardware bus is clear!' }, true],
    [{ value: ['iCUE.exe', 'LightingService.exe'] }, { kind: 'success', text: 'Suppressed 2 background app(s): iCUE.exe, LightingService.exe' }, true],
    [{ reject: 'access denied' }, { kind: 'warning', text: 'Conflict Shield: access denied' }, false],
  ];
  for (const [reply, expected, rescans] of cases) {
    const s = await openDeck(harness, typicalState(), { replies: { close_conflicting_rgb_apps: reply } });
    const rescansBefore = (await s.calls('rescan_argb_hardware')).length;
    await s.page.click('#btn-close-conflicts');
    await s.settle();
    const shown = (await toasts(s)).slice(-2);
    assert.deepEqual(shown, [{ kind: 'info', text: 'Scanning & suppressing conflicting background RGB apps...' }, expected]);
    assert.equal((await s.calls('close_conflicting_rgb_apps'))[0].hasArgs, false);
    await s.tick(799);
    await s.settle();
    assert.equal((await s.calls('rescan_argb_hardware')).length, rescansBefore);
    await s.tick(1);
    await s.settle();
    assert.equal((await s.calls('rescan_argb_hardware')).length, rescansBefore + (rescans ? 1 : 0), JSON.stringify(reply));
    if (rescans) assert.equal((await toastTexts(s)).pop(), 'Physical hardware synchronized!');
    await s.tick(3000);
    assert.equal((await s.calls('rescan_argb_hardware')).length, rescansBefore + (rescans ? 1 : 0));
    await s.close();
  }

  // The re-sync button runs the rescan flow; a rejected rescan logs and shows no success toast.
  const s = await openDeck(harness, typicalState());
  await s.setReply('rescan_argb_hardware', { reject: 'scan failed' });
  await s.tick(4000);
  await s.page.click('#btn-argb-rescan');
  await s.settle();
  assert.deepEqual(await toastTexts(s), ['Synchronizing direct hardware channels...']);
  assert.ok(s.consoleMessages.some((m) => m.text.startsWith('[ARGB] rescan error:') && m.text.includes('scan failed')));
  await s.close();
});

/** Waits until the page subscribed to telemetry, then delivers one snapshot carrying `argb`. */
async function deliverSnapshot(session, argb) {
  for (let i = 0; i < 40 && (await session.activeSubscriptions('telemetry-update')).length === 0; i += 1) await session.tick(50);
  const payload = loadFixture('realistic');
  payload.argb = argb;
  assert.equal(await session.emit('telemetry-update', payload), 1);
  await session.settle();
}

function previewView(session) {
  return session.page.evaluate(() => {
    const ribbon = document.getElementById('argb-live-ribbon');
    const hex = document.getElementById('argb-live-color-hex');
    const css = (el, prop) => el.style.getPropertyValue(prop);
    return {
      hex: hex.textContent,
      hexColor: hex.style.color,
      ribbonBackground: ribbon.style.background,
      ribbonShadow: ribbon.style.boxShadow,
      status: document.getElementById('argb-backend-status-text').textContent,
      dotActive: document.getElementById('argb-status-dot').classList.contains('active'),
      pips: Array.from(document.querySelectorAll('#argb-header-mobo-main-0 .argb-header-pip')).map((p) => css(p, '--pip-color')),
      analog: css(document.querySelector('#argb-header-mobo-main-1 .argb-header-analog-strip'), '--analog-color'),
      ram1: Array.from(document.querySelectorAll('#argb-ram-card-ram-dimm-1 .ram-led-block')).map((b) => css(b, '--led-color')),
      gpuVar: css(document.getElementById('argb-gpu-card-gpu-0'), '--device-live-color'),
      gpuBar: document.querySelector('#argb-gpu-card-gpu-0 .argb-device-preview-bar').style.background,
    };
  });
}

test('each snapshot\'s lighting state draws the preview in place: readout, ribbon, status, pips, strip, blocks, graphics card', async () => {
  const s = await openDeck(harness, typicalState());
  await s.page.evaluate(() => {
    window.__firstCard = document.getElementById('argb-header-mobo-main-0');
  });
  const rainbowPips = ['#FF0000', '#FF7F00', '#FFFF00', '#00FF00', '#0000FF', '#4B0082', '#9400D3', '#FFFFFF'];
  const state = typicalState({ global_mode: 'thermal_aura', current_thermal_color: '#FFB700', openrgb_connected: false, backend_status: 'OpenRGB SDK: reconnecting' });
  state.devices[0].zones[0].leds = rainbowPips.map((c, i) => ({ name: 'LED #' + (i + 1), color: c }));
  state.devices[0].zones[1].current_color = '#10B981';
  state.devices[1].zones[0].leds = state.devices[1].zones[0].leds.map((l, i) => ({ ...l, color: i % 2 ? '#A855F7' : '#00FF88' }));
  state.devices[3].current_color = '#EF4444';
  await deliverSnapshot(s, state);

  const view = await previewView(s);
  assert.equal(view.hex, '#FFB700');
  assert.equal(view.hexColor, 'rgb(255, 183, 0)');
  assert.equal(view.ribbonShadow, 'rgb(255, 183, 0) 0px 0px 18px');
  assert.match(view.ribbonBackground, /linear-gradient\(90deg, rgb\(255, 183, 0\), rgba\(255, 255, 255, 0\.7\), rgb\(255, 183, 0\)\)/);
  assert.equal(view.status, 'OpenRGB SDK: reconnecting');
  assert.equal(view.dotActive, false);
  assert.deepEqual(view.pips, rainbowPips);
  assert.equal(view.analog, '#10B981');
  assert.deepEqual(view.ram1, ['#00FF88', '#A855F7', '#00FF88', '#A855F7', '#00FF88', '#A855F7', '#00FF88', '#A855F7']);
  assert.equal(view.gpuVar, '#EF4444');
  assert.equal(view.gpuBar, 'rgb(239, 68, 68)');
  // Drawn in place: the cards were not rebuilt.
  assert.equal(await s.global(() => window.__firstCard === document.getElementById('argb-header-mobo-main-0')), true);

  // Rainbow wave: the fixed gradient; another mode keeps the background; the dot follows the link.
  await deliverSnapshot(s, typicalState({ global_mode: 'rainbow_wave', current_thermal_color: '#00E6FF' }));
  const rainbow = await previewView(s);
  assert.match(rainbow.ribbonBackground, /^linear-gradient\(90deg, rgb\(255, 0, 85\), rgb\(255, 153, 0\), rgb\(255, 255, 0\), rgb\(51, 255, 0\), rgb\(0, 255, 255\), rgb\(0, 102, 255\), rgb\(153, 0, 255\), rgb\(255, 0, 85\)\)$/);
  assert.equal(rainbow.dotActive, true);
  assert.equal(rainbow.hex, '#00E6FF');
  await deliverSnapshot(s, typicalState({ global_mode: 'strobe', current_thermal_color: '#FF0033' }));
  const strobe = await previewView(s);
  assert.equal(strobe.ribbonBackground, rainbow.ribbonBackground);
  assert.equal(strobe.hex, '#FF0033');
  assert.equal(await s.global(() => window.__firstCard === document.getElementById('argb-header-mobo-main-0')), true);

  // A state without a motherboard keeps the motherboard section and re-renders the deck each time.
  const noBoard = argbState([memory(1), device('usb-hub', 'hub', { name: 'ARGB Hub' })]);
  await deliverSnapshot(s, noBoard);
  assert.equal(await s.page.locator('.argb-header-card').count(), 3);
  await s.page.evaluate(() => { window.__ramCard = document.getElementById('argb-ram-card-ram-dimm-1'); });
  await deliverSnapshot(s, noBoard);
  assert.equal(await s.global(() => window.__ramCard === document.getElementById('argb-ram-card-ram-dimm-1')), true,
    'cards of an earlier board still stand, so the preview draws in place');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

/** Marks every device card on the page, so that a later look tells which of them still stand. */
function markDeckCards(session) {
  return session.page.evaluate(() => {
    for (const card of document.querySelectorAll('.argb-header-card, .argb-ram-card, .argb-device-card')) card.__mark = true;
  });
}

/** The device cards shown (a hidden section keeps its last cards): id, and whether it is a node
 *  marked before (not rebuilt). */
function deckCards(session) {
  return session.page.$$eval('.argb-header-card, .argb-ram-card, .argb-device-card',
    (cards) => cards.filter((c) => c.checkVisibility()).map((c) => [c.id, c.__mark === true]));
}

test('snapshots follow the device list: the same devices draw in place, another list, zone or LED count rebuilds the deck and the target list', async () => {
  const base = () => argbState([
    motherboard([zone(0, { name: 'ARGB_HEADER_1' }), zone(1, { name: 'ARGB_HEADER_2' })]),
    memory(1),
    device('gpu-0', 'gpu', { name: 'GeForce RTX 4070', vendor: 'NVIDIA' }),
    device('argb-dev-3', 'ledstrip', { name: 'Desk Strip', vendor: 'Acme' }),
  ]);
  const withoutStrip = (st) => { st.devices.pop(); };
  // [what changes, change of the state, the deck is rebuilt]
  const cases = [
    ['only colours, modes, switches and the thermal colour', (st) => {
      st.current_thermal_color = '#FF0033';
      st.devices[0].zones[0].current_color = '#A855F7';
      st.devices[0].zones[0].leds = leds(8, '#A855F7');
      st.devices[0].zones[1].mode = 'static';
      st.devices[1].zones[0].leds = leds(8, '#00FF88');
      st.devices[2].current_color = '#EF4444';
      st.devices[3].is_enabled = false;
    }, false],
    ['a zone\'s LED count', (st) => {
      st.devices[0].zones[0] = zone(0, { name: 'ARGB_HEADER_1', led_count: 14 });
    }, true],
    ['a memory module\'s LED count', (st) => {
      st.devices[1] = memory(1, { zones: [zone(0, { name: 'DIMM 1 LEDs', zone_type: 'dram', led_count: 5 })], leds: leds(5) });
    }, true],
    ['a zone fewer on the board', (st) => { st.devices[0].zones.pop(); }, true],
    ['a device removed', withoutStrip, true],
    ['a device added', (st) => { st.devices.push(device('argb-dev-4', 'keyboard', { name: 'Key Board', vendor: 'Acme' })); }, true],
    ['another device under the same id', (st) => { st.devices[3].name = 'Pump Cooler'; st.devices[3].category = 'cooler'; }, true],
  ];
  const s = await openDeck(harness, base());
  try {
    for (const [what, change, rebuilt] of cases) {
      // Each case starts from the first list (a case before it may have left another).
      await deliverSnapshot(s, base());
      // What the user is doing: the third LED of the memory module chosen, the graphics card as
      // the calibration target, the keyboard on the second header's mode select.
      await s.page.$eval('#argb-ram-card-ram-dimm-1 .ram-led-block[data-idx="2"]', (block) => block.click());
      await s.page.evaluate(() => {
        const select = document.getElementById('cal-target-select');
        select.value = 'gpu-0';
        select.dispatchEvent(new Event('change'));
      });
      await s.page.focus('#header-mode-mobo-main-1');
      await markDeckCards(s);
      const before = await deckCards(s);
      const targetsBefore = await s.page.$$eval('#cal-target-select option', (os) => os.map((o) => o.value));

      const next = base();
      change(next);
      await deliverSnapshot(s, next);
      const after = await deckCards(s);
      if (!rebuilt) {
        assert.deepEqual(after, before, `${what}: the same card nodes`);
        assert.deepEqual(await s.page.$$eval('#argb-header-mobo-main-0 .argb-header-pip', (ps) => ps.map((p) => p.style.getPropertyValue('--pip-color'))),
          Array(8).fill('#A855F7'), `${what}: drawn in place`);
        assert.deepEqual(await s.page.$$eval('#cal-target-select option', (os) => os.map((o) => o.value)), targetsBefore);
      } else {
        assert.ok(after.every(([, marked]) => !marked), `${what}: every card rebuilt ${JSON.stringify(after)}`);
        const view = await s.page.evaluate(() => ({
          headers: Array.from(document.querySelectorAll('.argb-header-card')).map((c) => [c.id, c.querySelectorAll('.argb-header-pip').length]),
          ramBlocks: document.querySelectorAll('#argb-ram-card-ram-dimm-1 .ram-led-block').length,
          peripherals: Array.from(document.querySelectorAll('#argb-peripherals-grid .argb-device-name'))
            .filter((n) => n.checkVisibility()).map((n) => n.textContent),
          targets: Array.from(document.querySelectorAll('#cal-target-select option')).map((o) => o.value + ' ' + o.textContent),
        }));
        const st = next;
        assert.deepEqual(view.headers, st.devices[0].zones.map((z) => ['argb-header-mobo-main-' + z.index, z.led_count]), what);
        assert.equal(view.ramBlocks, st.devices[1].zones[0].led_count, what);
        assert.deepEqual(view.peripherals, st.devices.slice(3).map((d) => d.name), what);
        assert.deepEqual(view.targets.slice(1), [
          ...st.devices[0].zones.map((z) => `mobo-zone-${z.index} ROG STRIX B650-A — ${z.name}`),
          ...st.devices.slice(1).map((d) => `${d.id} ${d.name} (${d.vendor})`),
        ], what);
        // What the user was doing carries over to the rebuilt cards.
        assert.deepEqual(await s.page.$$eval('#argb-ram-card-ram-dimm-1 .ram-led-block.selected', (b) => b.map((x) => x.dataset.idx)), ['2'], what);
        assert.equal(await s.page.$eval('#cal-target-select', (el) => el.value), 'gpu-0', what);
        if (st.devices[0].zones.length > 1) {
          assert.equal(await s.page.evaluate(() => document.activeElement.id), 'header-mode-mobo-main-1', what);
        }
      }
      // A second snapshot of the same list leaves the cards standing.
      await markDeckCards(s);
      const standing = await deckCards(s);
      await deliverSnapshot(s, next);
      assert.deepEqual(await deckCards(s), standing, `${what}: the same list again draws in place`);
      assert.deepEqual(s.pageErrors, [], what);
    }
  } finally {
    await s.close();
  }
});

test('a state that reaches the page while the module is not installed is held but draws nothing', async () => {
  const s = await harness.openPage({ replies: { get_argb_module_status: { value: { installed: false, is_corrupted: false } } } });
  await s.settle();
  await deliverSnapshot(s, typicalState({ current_thermal_color: '#FF0033' }));
  assert.equal(await s.global(() => currentArgbState.current_thermal_color), '#FF0033');
  assert.equal(await s.text('#argb-live-color-hex'), '#00E6FF');
  assert.equal(await s.page.locator('.argb-header-card, .argb-ram-card').count(), 0);
  await s.close();
});
