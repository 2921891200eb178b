'use strict';
// The lighting deck's device cards: motherboard zones with the LED-count stepper, mode and colour,
// memory modules with the per-LED editor and quick actions, graphics and peripheral cards, the
// exact command each control sends, and back-end texts shown as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { typicalState, argbState, motherboard, zone, memory, device, leds, toasts, toastTexts, openDeck, argsOf } = require('./argb_support');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

const NULL_ZONE = { enabled: null, mode: null, color: null, brightness: null, ledCount: null };

test('no memory device: two placeholder modules; the rainbow spread sends nothing and still toasts; sync reports no modules', async () => {
  const state = argbState([motherboard([zone(0)])]);
  const s = await openDeck(harness, state);
  const cards = await s.page.$$eval('.argb-ram-card', (els) => els.map((c) => ({
    id: c.id,
    name: c.querySelector('.ram-stick-name').textContent,
    spec: c.querySelector('.ram-stick-spec').textContent,
    blocks: Array.from(c.querySelectorAll('.ram-led-block')).map((b) => [b.dataset.idx, b.title, b.style.getPropertyValue('--led-color')]),
    label: c.querySelector('.ram-editing-label').textContent,
    hex: c.querySelector('.ram-selected-hex').textContent,
    on: c.querySelector('input[type=checkbox]').checked,
  })));
  assert.deepEqual(cards.map((c) => [c.id, c.name, c.spec, c.label, c.hex, c.on]), [
    ['argb-ram-card-ram-dimm-1', 'RGB Memory Module 1 (DIMM 1 · 8GB DDR4)', 'Physical SPD Bus RGB Module • 8 Addressable Diffuser Zones', 'Target: LED #1 (Zone 1)', '#00E6FF', true],
    ['argb-ram-card-ram-dimm-2', 'RGB Memory Module 2 (DIMM 2 · 8GB DDR4)', 'Physical SPD Bus RGB Module • 8 Addressable Diffuser Zones', 'Target: LED #1 (Zone 1)', '#00E6FF', true],
  ]);
  assert.deepEqual(cards[0].blocks[2], ['2', 'LED #3 - Click to customize color', '#00E6FF']);
  assert.equal(cards[0].blocks.length, 8);
  assert.equal(await s.text('#argb-ram-badge'), '2 DIMMs Detected');
  assert.equal(await s.page.locator('#argb-gpu-section').isVisible(), false);
  assert.equal(await s.page.locator('#argb-peripherals-section').isVisible(), false);

  await s.page.click('#btn-ram-rainbow-spread');
  await s.settle();
  assert.equal((await s.calls('set_argb_ram_leds')).length, 0);
  assert.deepEqual((await toasts(s)).pop(), { kind: 'success', text: 'Rainbow chromatic spectrum applied across RAM modules' });
  await s.page.click('#btn-ram-sync-both');
  await s.settle();
  assert.deepEqual((await toasts(s)).pop(), { kind: 'info', text: 'No active RAM modules detected' });

  // A placeholder module's controls send with its id like any other.
  await s.page.click('#btn-apply-all-ram-dimm-2');
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_ram_leds'), [{ deviceId: 'ram-dimm-2', colors: Array(8).fill('#00E6FF') }]);
  await s.close();
});

test('the resize toast names the LED count the back end kept, which the card shows too', async () => {
  // [count the back end keeps (null: the zone is missing from its reply), count named by the toast]
  const cases = [[30, 30], [32, 32], [null, 32]];
  for (const [kept, named] of cases) {
    const reply = typicalState();
    if (kept === null) reply.devices[0].zones = reply.devices[0].zones.slice(1);
    else reply.devices[0].zones[0] = zone(0, { name: 'ARGB_HEADER_1', led_count: kept });
    const s = await openDeck(harness, typicalState(), { replies: { set_argb_zone_config: { value: reply } } });
    try {
      const card = '#argb-header-mobo-main-0';
      for (let i = 0; i < 4; i += 1) await s.page.click(`${card} .stepper-btn[title="Increase LED count"]`);
      assert.equal(await s.text('#stepper-val-0'), '32 LEDs');
      await s.page.click(`${card} .stepper-btn >> text=Apply`);
      await s.settle();
      assert.equal((await argsOf(s, 'set_argb_zone_config'))[0].ledCount, 32);
      assert.deepEqual((await toasts(s)).slice(-2), [
        { kind: 'info', text: 'Resizing ARGB_HEADER_1 to 32 LEDs...' },
        { kind: 'success', text: `ARGB_HEADER_1 resized to ${named} addressable LEDs` },
      ], `kept ${kept}`);
      if (kept !== null) assert.equal(await s.text('#stepper-val-0'), `${kept} LEDs`);
    } finally {
      await s.close();
    }
  }
});

test('a 5 V zone of 8 LEDs: "+" gives 14 and Apply sends the exact zone command; the limits of the stepper', async () => {
  const state = typicalState();
  const resized = typicalState();
  resized.devices[0].zones[0] = zone(0, { name: 'ARGB_HEADER_1', led_count: 14 });
  const s = await openDeck(harness, state, { replies: { set_argb_zone_config: { value: resized } } });
  const card = '#argb-header-mobo-main-0';
  assert.equal(await s.text('#stepper-val-0'), '8 LEDs');
  assert.equal(await s.page.locator(`${card} .argb-header-pip`).count(), 8);
  await s.page.click(`${card} .stepper-btn[title="Increase LED count"]`);
  assert.equal(await s.text('#stepper-val-0'), '14 LEDs');
  assert.equal((await s.calls('set_argb_zone_config')).length, 0);
  await s.page.click(`${card} .stepper-btn >> text=Apply`);
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_zone_config'), [{ deviceId: 'mobo-main', zoneIdx: 0, ...NULL_ZONE, ledCount: 14 }]);
  assert.deepEqual((await toasts(s)).slice(-2), [
    { kind: 'info', text: 'Resizing ARGB_HEADER_1 to 14 LEDs...' },
    { kind: 'success', text: 'ARGB_HEADER_1 resized to 14 addressable LEDs' },
  ]);
  // The deck was re-rendered from the reply.
  assert.equal(await s.page.locator(`${card} .argb-header-pip`).count(), 14);
  assert.equal(await s.text('#stepper-val-0'), '14 LEDs');

  // Up by 6 within the zone's own maximum (120), then nothing more; down: 14, 8, 7, ... 1, then nothing.
  const stepTo = async (title, times) => {
    for (let i = 0; i < times; i += 1) await s.page.click(`${card} .stepper-btn[title="${title}"]`);
    return s.text('#stepper-val-0');
  };
  const offAtLimit = (page, title) => page.locator(`${card} .stepper-btn[title="${title}"]`).isDisabled();
  assert.equal(await stepTo('Increase LED count', 17), '116 LEDs');
  assert.equal(await stepTo('Increase LED count', 1), '120 LEDs');
  assert.equal(await offAtLimit(s.page, 'Increase LED count'), true, 'no step past the maximum');
  assert.equal(await stepTo('Decrease LED count', 2), '108 LEDs');
  assert.equal(await offAtLimit(s.page, 'Increase LED count'), false);
  const s2 = await openDeck(harness, (() => { const st = typicalState(); st.devices[0].zones[0] = zone(0, { led_count: 118 }); return st; })());
  assert.equal(await s2.text('#stepper-val-0'), '118 LEDs');
  await s2.page.click(`${card} .stepper-btn[title="Increase LED count"]`);
  assert.equal(await s2.text('#stepper-val-0'), '120 LEDs');
  assert.equal(await offAtLimit(s2.page, 'Increase LED count'), true);
  await s2.close();
  await s.close();

  const s3 = await openDeck(harness, (() => { const st = typicalState(); st.devices[0].zones[0] = zone(0, { led_count: 14 }); return st; })());
  const seen = [];
  for (let i = 0; i < 8; i += 1) {
    await s3.page.click(`${card} .stepper-btn[title="Decrease LED count"]`);
    seen.push(await s3.text('#stepper-val-0'));
  }
  assert.deepEqual(seen, ['8 LEDs', '7 LEDs', '6 LEDs', '5 LEDs', '4 LEDs', '3 LEDs', '2 LEDs', '1 LED']);
  assert.equal(await offAtLimit(s3.page, 'Decrease LED count'), true, 'no step below the minimum');
  assert.equal((await s3.calls('set_argb_zone_config')).length, 0);
  await s3.close();
});

test('the stepper offers the zone\'s own range, is not offered for a zone of one length, and names its buttons', async () => {
  const card = '#argb-header-mobo-main-0';
  const stepTo = async (s, title, times) => {
    for (let i = 0; i < times; i += 1) await s.page.click(`${card} .stepper-btn[title="${title}"]`);
    return s.text('#stepper-val-0');
  };
  // A strip of 10 to 40 LEDs (limits given in either order), holding 12.
  for (const [min, max] of [[10, 40], [40, 10]]) {
    const st = typicalState();
    st.devices[0].zones[0] = zone(0, { led_count: 12, leds_min: min, leds_max: max, is_resizable: true });
    const s = await openDeck(harness, st);
    try {
      const off = (title) => s.page.locator(`${card} .stepper-btn[title="${title}"]`).isDisabled();
      assert.equal(await s.text('#stepper-val-0'), '12 LEDs');
      assert.equal(await stepTo(s, 'Decrease LED count', 1), '10 LEDs');
      assert.equal(await off('Decrease LED count'), true, 'not below the zone\'s minimum');
      assert.equal(await stepTo(s, 'Increase LED count', 5), '40 LEDs', '10, 16, ... 34, then the maximum');
      assert.equal(await off('Increase LED count'), true, 'not above the zone\'s maximum');
      assert.equal(await off('Decrease LED count'), false);
      assert.equal(await s.page.getByRole('button', { name: 'ARGB Header 1: Increase LED count', exact: true }).count(), 1);
      assert.equal(await s.page.getByRole('button', { name: 'ARGB Header 1: Decrease LED count', exact: true }).count(), 1);
    } finally {
      await s.close();
    }
  }
  // A single-LED zone whose minimum equals its maximum, and one the hardware cannot resize.
  const fixed = typicalState();
  fixed.devices[0].zones[0] = zone(0, { led_count: 1, leds_min: 1, leds_max: 1, is_resizable: false });
  fixed.devices[0].zones[1] = zone(1, { led_count: 30, leds_min: 1, leds_max: 120, is_resizable: false });
  const s = await openDeck(harness, fixed);
  try {
    assert.equal(await s.text('#stepper-val-0'), '1 LED');
    assert.equal(await s.page.locator(`${card} .stepper-btn`).count(), 0, 'nothing to step or apply');
    assert.equal(await s.text('#stepper-val-1'), '30 LEDs');
    assert.equal(await s.page.locator('#argb-header-mobo-main-1 .stepper-btn').count(), 0);
  } finally {
    await s.close();
  }
});

test('colour pickers streamed while a reply is held send their first value, then only their last', async () => {
  const s = await openDeck(harness, typicalState(), {
    replies: {
      set_argb_zone_config: { delayMs: 1000, value: typicalState() },
      set_argb_single_led: { delayMs: 1000, value: typicalState() },
    },
  });
  const zoneColors = async () => (await argsOf(s, 'set_argb_zone_config')).map((a) => [a.zoneIdx, a.color]);
  for (const c of ['#110000', '#220000', '#330000', '#440000']) await s.page.locator('#header-color-mobo-main-0').fill(c);
  // Another zone's picker has a stream of its own.
  await s.page.locator('#header-color-mobo-main-2').fill('#005500');
  await s.settle();
  assert.deepEqual(await zoneColors(), [[0, '#110000'], [2, '#005500']]);
  assert.equal(await s.text('#header-color-tag-mobo-main-0'), '#440000');
  await s.tick(1000);
  await s.settle();
  assert.deepEqual(await zoneColors(), [[0, '#110000'], [2, '#005500'], [0, '#440000']]);
  // The last value's own reply brings nothing further.
  await s.tick(3000);
  await s.settle();
  assert.equal((await s.calls('set_argb_zone_config')).length, 3);

  // A memory LED's picker the same way.
  for (const c of ['#000011', '#000022', '#000033']) await s.page.locator('#ram-single-color-ram-dimm-1').fill(c);
  await s.settle();
  await s.tick(1000);
  await s.settle();
  await s.tick(3000);
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_single_led')).map((a) => a.color), ['#000011', '#000033']);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('zone colour, mode and switch send their exact commands; the reply moves the master switch and the select', async () => {
  const offReply = typicalState({ sync_all: false });
  const s = await openDeck(harness, typicalState(), { replies: { set_argb_zone_config: { value: offReply } } });
  assert.equal(await s.page.isChecked('#argb-sync-all-switch'), true);

  await s.page.locator('#header-color-mobo-main-0').fill('#ff0000');
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_zone_config'), [{ deviceId: 'mobo-main', zoneIdx: 0, ...NULL_ZONE, mode: 'static', color: '#FF0000' }]);
  assert.equal(await s.text('#header-color-tag-mobo-main-0'), '#FF0000');
  assert.equal(await s.page.inputValue('#header-mode-mobo-main-0'), 'static');
  assert.equal(await s.page.isChecked('#argb-sync-all-switch'), false);
  // The next master push carries sync off.
  await s.page.click('#effect-breathing');
  await s.settle();
  assert.equal((await argsOf(s, 'set_argb_global_config')).pop().syncAll, false);

  await s.page.selectOption('#header-mode-mobo-main-2', 'rainbow_wave');
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_zone_config')).pop(), { deviceId: 'mobo-main', zoneIdx: 2, ...NULL_ZONE, mode: 'rainbow_wave' });
  assert.deepEqual((await toasts(s)).pop(), { kind: 'info', text: 'IO Shield mode: rainbow wave' });

  await s.page.click('#header-toggle-mobo-main-1 + .argb-slider');
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_zone_config')).pop(), { deviceId: 'mobo-main', zoneIdx: 1, ...NULL_ZONE, enabled: false });

  // A rejected zone request is logged; the picked colour stays shown.
  await s.setReply('set_argb_zone_config', { reject: 'zone busy' });
  await s.page.locator('#header-color-mobo-main-2').fill('#00ff00');
  await s.settle();
  assert.equal(await s.text('#header-color-tag-mobo-main-2'), '#00FF00');
  assert.ok(s.consoleMessages.some((m) => m.type === 'warning' && m.text.startsWith('[ARGB] set_argb_zone_config error:')));
  await s.close();
});

test('zone kinds: tags, chips, previews; a "custom" zone mode shows the first option', async () => {
  const st = typicalState();
  st.devices[0].zones[0].mode = 'custom';
  st.devices[0].zones[2].mode = 'breathing';
  const s = await openDeck(harness, st);
  const cards = await s.page.$$eval('.argb-header-card', (els) => els.map((c) => ({
    tag: c.querySelector('.argb-header-tag').className + ' | ' + c.querySelector('.argb-header-tag').textContent,
    icon: c.querySelector('.argb-header-icon').className,
    chip: c.querySelector('.spec-chip') ? c.querySelector('.spec-chip').className + ' | ' + c.querySelector('.spec-chip').textContent : null,
    ribbon: c.querySelector('.argb-header-ribbon') ? c.querySelector('.argb-header-ribbon').className + ' | ' + c.querySelector('.argb-header-ribbon').title : null,
    strip: c.querySelector('.argb-header-analog-strip') ? c.querySelector('.argb-header-analog-strip').title : null,
    pips: c.querySelectorAll('.argb-header-pip').length,
    select: c.querySelector('select').selectedOptions[0].textContent,
    options: Array.from(c.querySelector('select').options).map((o) => o.value).join(','),
  })));
  const modes = 'thermal_aura,rainbow_wave,breathing,color_cycle,static,strobe';
  assert.deepEqual(cards, [
    { tag: 'argb-header-tag | 3-Pin 5V Addressable (ARGB)', icon: 'argb-header-icon', chip: null, ribbon: 'argb-header-ribbon | Addressable LED Header Array Preview', strip: null, pips: 8, select: 'Thermal Reactive Aura', options: modes },
    { tag: 'argb-header-tag tag-12v | 4-Pin 12V RGB', icon: 'argb-header-icon tag-12v', chip: 'spec-chip chip-12v | 4-Pin 12V Analog Bus', ribbon: null, strip: 'Synchronized 12V Analog RGB Strip', pips: 0, select: 'Thermal Reactive Aura', options: modes },
    { tag: 'argb-header-tag tag-onboard | Onboard Lighting', icon: 'argb-header-icon tag-onboard', chip: 'spec-chip chip-onboard | 6 SMD LEDs', ribbon: 'argb-header-ribbon onboard-ribbon | Onboard LED Array Preview', strip: null, pips: 6, select: 'Breathing Pulse', options: modes },
  ]);
  assert.equal(await s.text('#argb-mobo-title'), 'ROG STRIX B650-A Headers');
  assert.equal(await s.text('#argb-mobo-subtitle'), 'ASUSTeK • ITE 8297 USB Controller');
  assert.equal(await s.text('#argb-mobo-badge'), '3 Headers Configured');
  await s.close();
});

test('memory editor: LED block 3 with a swatch sends the exact single-LED command; "Apply to All" sends 8 colours; a stick of two zones is one module of six LEDs', async () => {
  const s = await openDeck(harness, typicalState(), { replies: { set_argb_ram_leds: { value: typicalState() }, set_argb_single_led: { value: typicalState() } } });
  await s.page.click('#argb-ram-card-ram-dimm-1 .ram-led-block[data-idx="2"]');
  assert.equal(await s.text('#ram-label-ram-dimm-1'), 'Target: LED #3 (Zone 3)');
  assert.deepEqual(await s.page.$$eval('#argb-ram-card-ram-dimm-1 .ram-led-block.selected', (b) => b.map((x) => x.dataset.idx)), ['2']);
  assert.deepEqual(await s.global(() => ({ ...selectedRamLeds })), { 'ram-dimm-1': 2 });
  assert.equal((await s.calls('set_argb_single_led')).length, 0);

  await s.page.click('#argb-ram-card-ram-dimm-1 .ram-swatch[title="Crimson"]');
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_single_led'), [{ deviceId: 'ram-dimm-1', zoneIdx: 0, ledIdx: 2, color: '#FF0033' }]);
  assert.equal(await s.text('#ram-hex-ram-dimm-1'), '#FF0033');
  assert.equal(await s.page.inputValue('#ram-single-color-ram-dimm-1'), '#ff0033');
  assert.equal(await s.page.$eval('#argb-ram-card-ram-dimm-1 .ram-led-block[data-idx="2"]', (b) => b.style.getPropertyValue('--led-color')), '#FF0033');

  // The picker sends the picked colour in capitals for the selected LED.
  await s.page.locator('#ram-single-color-ram-dimm-1').fill('#12ab34');
  await s.settle();
  assert.deepEqual((await argsOf(s, 'set_argb_single_led')).pop(), { deviceId: 'ram-dimm-1', zoneIdx: 0, ledIdx: 2, color: '#12AB34' });

  await s.page.click('#btn-apply-all-ram-dimm-1');
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_ram_leds'), [{ deviceId: 'ram-dimm-1', colors: Array(8).fill('#12AB34') }]);
  assert.deepEqual((await toasts(s)).pop(), { kind: 'success', text: 'Applied #12AB34 to all 8 LEDs on DDR5 DIMM 1' });
  assert.equal(await s.attr('#btn-apply-all-ram-dimm-1', 'title'), 'Set all 8 LEDs of this RAM module to this color');

  // The selection survives a re-render of the deck.
  await s.page.click('#btn-argb-rescan');
  await s.settle();
  assert.equal(await s.text('#ram-label-ram-dimm-1'), 'Target: LED #3 (Zone 3)');
  assert.deepEqual(await s.page.$$eval('#argb-ram-card-ram-dimm-1 .ram-led-block.selected', (b) => b.map((x) => x.dataset.idx)), ['2']);
  assert.equal(await s.text('#ram-label-ram-dimm-2'), 'Target: LED #1 (Zone 1)');

  // A stick the server divides into two zones (1 + 5 LEDs) is one module of six LEDs in its
  // controller's order: six blocks, six colours for "Apply to All" and "Sync", and each LED
  // addressed in its own zone; the one-zone stick beside it is drawn and addressed as before.
  const split = (colors) => {
    const st = typicalState();
    const logo = zone(0, { name: 'Logo', zone_type: 'dram', led_count: 1, leds: leds(1, colors[0]) });
    const bar = zone(1, { name: 'Bar', zone_type: 'dram', led_count: 5, leds: leds(5, (i) => colors[i + 1]) });
    st.devices[1] = memory(1, { led_count: 6, zones: [logo, bar], leds: logo.leds.concat(bar.leds) });
    return st;
  };
  const shown = ['#110000', '#220000', '#330000', '#440000', '#550000', '#660000'];
  const held = ['#010100', '#020200', '#030300', '#040400', '#050500', '#060600'];
  await s.setReply('rescan_argb_hardware', { value: split(shown) });
  await s.setReply('set_argb_single_led', { value: split(shown) });
  await s.setReply('set_argb_ram_leds', { value: split(held) });
  // Clicked in the page: these controls are in view, and the pointer's checks cost wall time.
  const press = (selector) => s.page.$eval(selector, (el) => el.click());
  await press('#btn-argb-rescan');
  await s.settle();
  const blockColors = (id) => s.page.$$eval('#argb-ram-card-' + id + ' .ram-led-block', (b) => b.map((x) => x.style.getPropertyValue('--led-color')));
  assert.deepEqual(await blockColors('ram-dimm-1'), shown);
  assert.equal(await s.text('#argb-ram-card-ram-dimm-1 .ram-stick-spec'), 'G.Skill Trident Z5 • 6 Addressable Diffuser Zones');
  assert.equal((await blockColors('ram-dimm-2')).length, 8);

  await s.page.evaluate(() => window.__SHELL_TEST__.clearCalls());
  // [module, block, zone addressed, LED within it]
  const places = [['ram-dimm-1', 0, 0, 0], ['ram-dimm-1', 1, 1, 0], ['ram-dimm-1', 3, 1, 2], ['ram-dimm-1', 5, 1, 4], ['ram-dimm-2', 3, 0, 3]];
  for (const [id, block] of places) {
    await press('#argb-ram-card-' + id + ' .ram-led-block[data-idx="' + block + '"]');
    await press('#argb-ram-card-' + id + ' .ram-swatch[title="Crimson"]');
    await s.settle();
  }
  assert.deepEqual(await argsOf(s, 'set_argb_single_led'), places.map(([deviceId, , zoneIdx, ledIdx]) => ({ deviceId, zoneIdx, ledIdx, color: '#FF0033' })));

  await press('#btn-apply-all-ram-dimm-2');
  await press('#btn-apply-all-ram-dimm-1');
  await s.settle();
  assert.deepEqual(await argsOf(s, 'set_argb_ram_leds'), [
    { deviceId: 'ram-dimm-2', colors: Array(8).fill('#FF0033') },
    { deviceId: 'ram-dimm-1', colors: Array(6).fill('#FF0033') },
  ]);
  assert.equal((await toastTexts(s)).pop(), 'Applied #FF0033 to all 6 LEDs on DDR5 DIMM 1');
  // The reply's colours reach every block through the live preview.
  assert.deepEqual(await blockColors('ram-dimm-1'), held);

  // Sync copies module 1's six colours (padded to eight) to every module.
  await s.page.evaluate(() => window.__SHELL_TEST__.clearCalls());
  await press('#btn-ram-sync-both');
  await s.settle();
  const copied = held.concat([held[5], held[5]]);
  assert.deepEqual(await argsOf(s, 'set_argb_ram_leds'), ['ram-dimm-1', 'ram-dimm-2'].map((deviceId) => ({ deviceId, colors: copied })));
  await s.close();
});

test('memory quick actions: rainbow spread per module; sync sends the first module\'s colours, padded, to every module', async () => {
  const st = typicalState();
  const third = memory(3);
  st.devices.push(third);
  st.devices[1].zones[0].leds = leds(5, (i) => ['#111111', '#222222', '', '#444444', '#555555'][i]);
  const s = await openDeck(harness, st);
  await s.page.click('#btn-ram-rainbow-spread');
  await s.settle();
  const rainbow = ['#FF0055', '#FF7700', '#FFCC00', '#33FF00', '#00FFFF', '#0088FF', '#8800FF', '#FF00AA'];
  assert.deepEqual(await argsOf(s, 'set_argb_ram_leds'), ['ram-dimm-1', 'ram-dimm-2', 'ram-dimm-3'].map((deviceId) => ({ deviceId, colors: rainbow })));
  assert.equal((await toastTexts(s)).pop(), 'Rainbow chromatic spectrum applied across RAM modules');

  await s.page.evaluate(() => window.__SHELL_TEST__.clearCalls());
  await s.page.click('#btn-ram-sync-both');
  await s.settle();
  const padded = ['#111111', '#222222', '#00E6FF', '#444444', '#555555', '#555555', '#555555', '#555555'];
  assert.deepEqual(await argsOf(s, 'set_argb_ram_leds'), ['ram-dimm-1', 'ram-dimm-2', 'ram-dimm-3'].map((deviceId) => ({ deviceId, colors: padded })));
  assert.equal((await toastTexts(s)).pop(), 'Synchronized both RAM modules to match Module 1!');

  // A rejection stops the sync loop without a toast; the spread goes on past it.
  await s.page.evaluate(() => window.__SHELL_TEST__.clearCalls());
  await s.setReply('set_argb_ram_leds', [{ reject: 'smbus locked' }, { value: st }]);
  await s.tick(4000);
  await s.page.click('#btn-ram-sync-both');
  await s.settle();
  assert.equal((await s.calls('set_argb_ram_leds')).length, 1);
  assert.deepEqual(await toastTexts(s), []);
  await s.setReply('set_argb_ram_leds', [{ reject: 'smbus locked' }, { value: st }]);
  await s.page.click('#btn-ram-rainbow-spread');
  await s.settle();
  assert.equal((await s.calls('set_argb_ram_leds')).length, 4);
  assert.deepEqual(await toastTexts(s), ['Rainbow chromatic spectrum applied across RAM modules']);
  assert.ok(s.consoleMessages.some((m) => m.text.startsWith('[ARGB] sync ram sticks error:')));
  assert.ok(s.consoleMessages.some((m) => m.text.startsWith('[ARGB] rainbow spread error:')));
  await s.close();
});

test('graphics and peripheral cards, their switches; a "ram" device of another category is drawn twice', async () => {
  const st = argbState([
    motherboard([zone(0)]),
    device('gpu-0', 'gpu', { name: 'GeForce RTX 4070', vendor: 'NVIDIA', header_type: 'PCIe RGB', current_color: '#FF5500', mode: 'color_cycle' }),
    device('usb-hub-1', 'hub', { name: 'ARGB Hub', vendor: 'Nollie' }),
    device('ram-stick-x', 'keyboard', { name: 'Odd Keyboard', vendor: 'Acme', zones: [zone(0, { zone_type: 'dram', led_count: 4 })] }),
  ]);
  const reply = argbState(st.devices, { sync_all: false });
  const s = await openDeck(harness, st, { replies: { set_argb_device_config: { value: reply } } });
  assert.equal(await s.page.locator('#argb-gpu-section').isVisible(), true);
  assert.equal(await s.page.$eval('#argb-gpu-section', (e) => e.style.display), 'flex');
  assert.equal(await s.text('#argb-gpu-card-gpu-0 .argb-device-name'), 'GeForce RTX 4070');
  assert.equal(await s.text('#argb-gpu-card-gpu-0 .argb-device-vendor'), 'NVIDIA • PCIe RGB');
  assert.equal(await s.text('#argb-gpu-card-gpu-0 .argb-device-mode-badge'), 'color cycle');
  assert.equal(await s.page.$eval('#argb-gpu-card-gpu-0', (e) => e.style.getPropertyValue('--device-live-color')), '#FF5500');
  assert.equal(await s.attr('#argb-gpu-card-gpu-0 .argb-device-swatch-mini', 'title'), 'GPU Live Color');

  assert.deepEqual(await s.page.$$eval('#argb-peripherals-grid .argb-device-name', (e) => e.map((x) => x.textContent)), ['ARGB Hub', 'Odd Keyboard']);
  assert.deepEqual(await s.page.$$eval('.argb-ram-card .ram-stick-name', (e) => e.map((x) => x.textContent)), ['Odd Keyboard']);
  assert.equal(await s.text('#argb-ram-badge'), '1 DIMMs Detected');
  assert.equal(await s.text('#argb-peripherals-badge'), '2 Devices');

  for (const id of ['#gpu-toggle-gpu-0', '#periph-toggle-usb-hub-1', '#ram-toggle-ram-stick-x']) {
    await s.page.click(`${id} + .argb-slider`);
    await s.settle();
  }
  assert.deepEqual(await argsOf(s, 'set_argb_device_config'), ['gpu-0', 'usb-hub-1', 'ram-stick-x'].map((deviceId) => ({ deviceId, enabled: false, mode: null, color: null, brightness: null })));
  assert.equal(await s.page.isChecked('#argb-sync-all-switch'), false);

  // Without a graphics card or peripherals, both sections hide again.
  await s.setReply('rescan_argb_hardware', { value: argbState([motherboard([zone(0)]), memory(1)]) });
  await s.page.click('#btn-argb-rescan');
  await s.settle();
  assert.equal(await s.page.locator('#argb-gpu-section').isVisible(), false);
  assert.equal(await s.page.locator('#argb-peripherals-section').isVisible(), false);
  await s.close();
});

test('names, vendors and texts from the back end show literally, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const st = argbState([
    motherboard([zone(0, { name: evil + 'zone' }), zone(1, { name: evil, zone_type: '12v_rgb' })], { name: evil + 'board', vendor: evil, header_type: '<b>x</b>' }),
    memory(1, { name: evil + 'dimm', vendor: '<script>window.__pwned=2</script>' }),
    device('gpu-0', 'gpu', { name: evil + 'gpu', vendor: evil, mode: '<i>m</i>' }),
    device('hub" onclick="x', 'hub', { name: evil + 'hub', vendor: evil }),
  ], { backend_status: evil + 'status', current_thermal_color: 'red;background:url(http://example.invalid/x)' });
  const s = await openDeck(harness, st, { replies: { set_argb_zone_config: { value: st }, set_argb_ram_leds: { value: st } } });
  assert.equal(await s.page.locator('#pane-argb img, #pane-argb script, #pane-argb b, #pane-argb i, #toast-container img').count(), 0);
  assert.equal(await s.text('#argb-mobo-title'), evil + 'board Headers');
  assert.equal(await s.text('#argb-header-mobo-main-0 .argb-header-name'), evil + 'zone');
  assert.equal(await s.text('.argb-ram-card .ram-stick-name'), evil + 'dimm');
  assert.equal(await s.text('#argb-gpu-card-gpu-0 .argb-device-name'), evil + 'gpu');
  assert.equal(await s.text('#argb-backend-status-text'), evil + 'status');
  // A colour text that is not a colour reaches no style.
  assert.equal(await s.page.$eval('#argb-live-ribbon', (e) => e.style.boxShadow.includes('url')), false);
  await s.page.click('#argb-header-mobo-main-0 .stepper-btn >> text=Apply');
  await s.settle();
  await s.page.click('#btn-apply-all-ram-dimm-1');
  await s.settle();
  assert.ok((await toastTexts(s)).includes('Resizing ' + evil + 'zone to 8 LEDs...'));
  assert.ok((await toastTexts(s)).includes('Applied #00E6FF to all 8 LEDs on ' + evil + 'dimm'));
  assert.equal(await s.page.locator('#pane-argb img, #toast-container img').count(), 0);
  assert.equal(await s.global(() => window.__pwned), undefined);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});
