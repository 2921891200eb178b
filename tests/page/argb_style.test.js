'use strict';
// The lighting studio's look, read as computed styles: fixed cyan under another accent, the
// hardware colours that reach the cards through per-element colour properties, the memory light
// bar and the studio's grids at the window's minimum width and below.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture } = require('./harness/fixtures');
const { typicalState, device, zone, leds, openDeck } = require('./argb_support');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

const CYAN = 'rgb(0, 240, 255)';
const VIOLET = 'rgb(192, 132, 252)';

/** Ends every running transition so computed styles show where the rules land. */
function finishTransitions(s) {
  return s.page.evaluate(() => {
    for (const a of document.getAnimations()) {
      if (typeof CSSTransition !== 'undefined' && a instanceof CSSTransition) a.finish();
    }
  });
}

/** Computed style properties of the first element matching each selector. */
function computed(s, table) {
  return s.page.evaluate((rows) => rows.map(([sel, prop, pseudo]) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    return getComputedStyle(el, pseudo || null).getPropertyValue(prop).trim();
  }), table.map((r) => [r[0], r[1], r[3]]));
}

async function assertComputed(s, table) {
  const values = await computed(s, table);
  table.forEach(([sel, prop, expected, pseudo], i) => {
    const where = `${sel}${pseudo || ''} ${prop}`;
    if (expected instanceof RegExp) assert.match(String(values[i]), expected, where);
    else assert.equal(values[i], expected, where);
  });
}

/** Track sizes of a grid, in px, as numbers. */
function columns(s, selector) {
  return s.page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(' ').map((v) => parseFloat(v)));
}

function assertEqualWidths(widths, count, what) {
  assert.equal(widths.length, count, `${what}: ${widths.join(' ')}`);
  for (const w of widths) assert.ok(Math.abs(w - widths[0]) < 0.5 && w > 0, `${what}: equal columns, got ${widths.join(' ')}`);
}

async function chooseTarget(s, value) {
  await s.tick(3000); // the notices leave
  await s.page.click('#cal-target-trigger');
  await s.page.click(`#cal-target-dropdown .custom-select-option[data-value="${value}"]`);
  await s.settle();
}

test('under the violet accent the studio stays cyan; only its status dot and the calibration picker turn violet', async () => {
  const s = await openDeck(harness, typicalState(), { storage: { 'brimsen-accent': 'violet' } });
  try {
    assert.equal(await s.attr('html', 'data-accent'), 'violet');
    assert.equal(await s.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent-primary').trim()), '#c084fc');
    await finishTransitions(s);
    await assertComputed(s, [
      // The active effect (thermal, the state's global mode) keeps its cyan frame and tint.
      ['.argb-effect-btn.active', 'border-top-color', CYAN],
      ['.argb-effect-btn.active', 'border-left-color', CYAN],
      ['.argb-effect-btn.active', 'background-image', /rgba\(0, 240, 255, 0\.12\).*rgba\(59, 130, 246, 0\.08\)/],
      ['.argb-effect-btn.active .effect-icon-wrap', 'box-shadow', /rgb\(0, 240, 255\)/],
      ['.argb-effect-btn[data-mode="rainbow_wave"] .effect-icon-wrap', 'color', 'rgb(192, 132, 252)'],
      ['.argb-effect-btn[data-mode="breathing"] .effect-icon-wrap', 'color', 'rgb(16, 185, 129)'],
      ['.argb-master-card', 'border-top-color', 'rgba(0, 240, 255, 0.15)'],
      ['.argb-backend-badge', 'color', CYAN],
      ['.argb-action-btn:not(.secondary)', 'color', CYAN],
      ['#argb-sync-all-switch + .argb-slider', 'background-color', 'rgb(0, 230, 255)'],
      ['#argb-motherboard-section', 'background-color', 'rgb(0, 240, 255)', '::before'],
      ['#argb-ram-section', 'background-color', 'rgb(168, 85, 247)', '::before'],
      ['#argb-gpu-section', 'background-color', 'rgb(16, 185, 129)', '::before'],
      ['.argb-header-icon.tag-12v', 'color', 'rgb(248, 113, 113)'],
      ['.argb-header-icon.tag-onboard', 'color', 'rgb(192, 132, 252)'],
      ['.argb-device-mode-badge', 'color', CYAN],
      ['.cal-step-pill', 'color', CYAN],
      ['.cal-step-pill', 'text-transform', 'uppercase'],
      ['.cal-hint-badge', 'color', CYAN],
      ['.toggle-arrow', 'color', CYAN],
      // Followers of the accent.
      ['#argb-status-dot', 'background-color', VIOLET],
      ['#cal-target-icon', 'color', VIOLET],
      ['#cal-target-trigger .custom-select-arrow', 'color', VIOLET],
    ]);
    // The switch, once checked, is cyan with its knob moved 22 px and near-black.
    const knob = await s.page.evaluate(() => {
      const input = document.getElementById('argb-sync-all-switch');
      return input.checked;
    });
    assert.equal(knob, true, 'the state syncs all devices, so the switch is on');
    assert.match(await s.page.$eval('#argb-sync-all-switch + .argb-slider', (el) => getComputedStyle(el, '::before').transform), /^matrix\(1, 0, 0, 1, 22, 0\)$/);
  } finally {
    await s.close();
  }
});

test('the selected memory LED block is grown to 1.08 with a white border and lies above its neighbours', async () => {
  const s = await openDeck(harness, typicalState());
  try {
    await s.tick(3000);
    await s.page.click('#argb-ram-card-ram-dimm-1 .ram-led-block[data-idx="3"]');
    await s.settle();
    await finishTransitions(s);
    const blocks = await s.page.$$eval('#argb-ram-card-ram-dimm-1 .ram-led-block', (els) => els.map((b) => {
      const cs = getComputedStyle(b);
      return { selected: b.classList.contains('selected'), transform: cs.transform, border: cs.borderTopColor, z: cs.zIndex, shadow: cs.boxShadow, height: cs.height };
    }));
    assert.deepEqual(blocks.map((b) => b.selected), [false, false, false, true, false, false, false, false]);
    const sel = blocks[3];
    assert.equal(sel.transform, 'matrix(1.08, 0, 0, 1.08, 0, 0)');
    assert.equal(sel.border, 'rgb(255, 255, 255)');
    assert.match(sel.shadow, /rgba?\(255, 255, 255/, 'a white glow over its own');
    assert.match(sel.shadow, /rgb\(0, 230, 255\)/, 'its own glow in its LED colour');
    for (const [i, b] of blocks.entries()) {
      if (i === 3) continue;
      assert.equal(b.transform, 'none', `block ${i} keeps its size`);
      assert.ok(Number(sel.z) > (b.z === 'auto' ? 0 : Number(b.z)), `the selected block lies above block ${i}`);
    }
    assert.equal(sel.height, '48px');
  } finally {
    await s.close();
  }
});

test('the memory light bar is eight equal 48 px columns, each lit in its --led-color; the gold contacts below', async () => {
  const state = typicalState();
  state.devices[1].zones[0].leds = state.devices[1].zones[0].leds.map((l, i) => ({ ...l, color: i === 5 ? '#FF0033' : l.color }));
  const s = await openDeck(harness, state);
  try {
    const track = await columns(s, '#argb-ram-card-ram-dimm-1 .ram-lightbar-track');
    assertEqualWidths(track, 8, 'light-bar track');
    const view = await s.page.evaluate(() => {
      const blocks = Array.from(document.querySelectorAll('#argb-ram-card-ram-dimm-1 .ram-led-block'));
      const trackEl = document.querySelector('#argb-ram-card-ram-dimm-1 .ram-lightbar-track');
      const fingers = getComputedStyle(document.querySelector('#argb-ram-card-ram-dimm-1 .ram-gold-fingers'));
      return {
        // Layout boxes (the selected block is drawn grown, its box is not).
        widths: blocks.map((b) => b.offsetWidth),
        tops: blocks.map((b) => b.offsetTop),
        fills: blocks.map((b) => getComputedStyle(b).backgroundColor),
        trackWidth: trackEl.getBoundingClientRect().width,
        fingersHeight: fingers.height,
        fingersImage: fingers.backgroundImage,
        cardBorder: getComputedStyle(document.getElementById('argb-ram-card-ram-dimm-1')).borderTopColor,
      };
    });
    assert.equal(new Set(view.tops).size, 1, 'the eight blocks sit in one row');
    assert.equal(new Set(view.widths).size, 1, `equal blocks: ${view.widths.join(' ')}`);
    assert.equal(view.fills[5], 'rgb(255, 0, 51)');
    assert.deepEqual(view.fills.filter((_, i) => i !== 5), Array(7).fill('rgb(0, 230, 255)'));
    assert.equal(view.fingersHeight, '3px');
    assert.match(view.fingersImage, /rgb\(217, 119, 6\) 0px, rgb\(217, 119, 6\) 4px/);
    assert.match(view.cardBorder, /^rgba\(168, 85, 247/);
  } finally {
    await s.close();
  }
});

test('the graphics card shows its live colour through --device-live-color and follows each state update; a peripheral card falls back to cyan', async () => {
  const state = typicalState();
  state.devices.push(device('usb-hub-1', 'hub', { name: 'ARGB USB Hub Controller', vendor: 'Nollie', current_color: '#00FF88' }));
  const s = await openDeck(harness, state);
  try {
    const gpuView = () => s.page.evaluate(() => {
      const card = document.getElementById('argb-gpu-card-gpu-0');
      const icon = card.querySelector('.argb-device-icon-wrap');
      return {
        prop: getComputedStyle(card).getPropertyValue('--device-live-color').trim(),
        iconActive: icon.classList.contains('active'),
        iconBorder: getComputedStyle(icon).borderTopColor,
        iconGlow: getComputedStyle(icon).boxShadow,
        bar: getComputedStyle(card.querySelector('.argb-device-preview-bar')).backgroundColor,
        swatch: getComputedStyle(card.querySelector('.argb-device-swatch-mini')).backgroundColor,
      };
    });
    await finishTransitions(s);
    const first = await gpuView();
    assert.equal(first.prop, '#FF5500');
    assert.equal(first.iconActive, true);
    assert.equal(first.iconBorder, 'rgb(255, 85, 0)');
    assert.match(first.iconGlow, /^rgb\(255, 85, 0\) 0px 0px 14px/);
    assert.equal(first.bar, 'rgb(255, 85, 0)');
    assert.equal(first.swatch, 'rgb(255, 85, 0)');

    // A state update recolours the card in place.
    for (let i = 0; i < 40 && (await s.activeSubscriptions('telemetry-update')).length === 0; i += 1) await s.tick(50);
    const next = typicalState();
    next.devices[3].current_color = '#A855F7';
    next.devices.push(state.devices[4]);
    const payload = loadFixture('realistic');
    payload.argb = next;
    assert.equal(await s.emit('telemetry-update', payload), 1);
    await s.settle();
    await finishTransitions(s);
    const second = await gpuView();
    assert.equal(second.prop, '#A855F7');
    assert.equal(second.iconBorder, 'rgb(168, 85, 247)');
    assert.equal(second.bar, 'rgb(168, 85, 247)');
    assert.equal(second.swatch, 'rgb(168, 85, 247)');

    const periph = await s.page.evaluate(() => {
      const card = document.getElementById('argb-periph-card-usb-hub-1');
      const icon = card.querySelector('.argb-device-icon-wrap');
      return {
        prop: getComputedStyle(card).getPropertyValue('--device-live-color').trim(),
        iconColor: getComputedStyle(icon).color,
        iconGlow: getComputedStyle(icon).boxShadow,
        bar: getComputedStyle(card.querySelector('.argb-device-preview-bar')).backgroundColor,
        cardBg: getComputedStyle(card).backgroundColor,
      };
    });
    assert.equal(periph.prop, '');
    assert.equal(periph.iconColor, CYAN);
    assert.match(periph.iconGlow, /^rgb\(0, 240, 255\) 0px 0px 14px/);
    assert.equal(periph.bar, 'rgb(0, 230, 255)');
    assert.equal(periph.cardBg, 'rgba(15, 23, 42, 0.65)');
  } finally {
    await s.close();
  }
});

test('the studio grids at the minimum window width (1000 px) and below its breakpoints', async () => {
  const cases = [
    // [viewport width, calibration body, answers, controls row, headers]
    [1000, 2, 3, 3, 2],
    [880, 1, 3, 1, 1],
    [780, 1, 1, 1, 1],
  ];
  for (const [width, bodyCols, answerCols, controlCols, headerCols] of cases) {
    const s = await openDeck(harness, typicalState(), { viewport: { width, height: 900 }, replies: { set_argb_calibration: { value: typicalState() } } });
    try {
      await s.tick(3000);
      await s.page.click('#btn-toggle-advanced-cal');
      await chooseTarget(s, 'mobo-zone-0');
      assertEqualWidths(await columns(s, '.cal-options-grid'), answerCols, `answer buttons at ${width} px`);
      await s.page.click('#cal-opt-red');
      await s.tick(3000);
      await s.page.click('#cal-opt-green');
      await s.page.waitForFunction(() => document.getElementById('cal-wizard-success-wrap').style.display !== 'none');
      await finishTransitions(s);

      const body = await columns(s, '.calibration-body-grid');
      assertEqualWidths(body, bodyCols, `calibration body at ${width} px`);
      assertEqualWidths(await columns(s, '.channel-order-btn-group'), 2, `channel order buttons at ${width} px`);
      assertEqualWidths(await columns(s, '.cal-verify-buttons'), 2, `verify buttons at ${width} px`);
      assertEqualWidths(await columns(s, '.argb-headers-grid'), headerCols, `header cards at ${width} px`);
      const controls = await columns(s, '.argb-controls-row');
      assert.equal(controls.length, controlCols, `controls row at ${width} px: ${controls.join(' ')}`);
      if (controlCols === 3) {
        assert.ok(Math.abs(controls[0] - controls[1]) < 0.5);
        assert.ok(Math.abs(controls[2] / controls[0] - 1.3) < 0.02, `palette column 1.3 times as wide: ${controls.join(' ')}`);
      }
      assertEqualWidths(await columns(s, '.ram-lightbar-track'), 8, `light bar at ${width} px`);
      const effects = await columns(s, '.argb-effects-grid');
      assert.ok(effects.every((w) => w >= 220), `effect buttons at least 220 px wide: ${effects.join(' ')}`);
      const ram = await columns(s, '.argb-ram-grid');
      assert.ok(ram.every((w) => w >= 420), `memory cards at least 420 px wide: ${ram.join(' ')}`);
      const devices = await columns(s, '#argb-gpu-grid');
      assert.ok(devices.every((w) => w >= 320), `device cards at least 320 px wide: ${devices.join(' ')}`);

      // The recommended order keeps its green edge; the active one turns it cyan with a cyan code.
      await s.page.click('.cal-order-btn[data-order="GRB"]');
      await s.settle();
      await finishTransitions(s);
      await assertComputed(s, [
        ['.cal-order-btn[data-order="RGB"]', 'background-color', 'rgb(16, 185, 129)', '::before'],
        ['.cal-order-btn[data-order="RGB"]', 'width', '3px', '::before'],
        ['.cal-order-btn[data-order="GRB"]', 'border-top-color', CYAN],
        ['.cal-order-btn[data-order="GRB"] .order-code', 'color', CYAN],
        ['.cal-order-btn[data-order="BGR"] .order-code', 'color', 'rgb(255, 255, 255)'],
        ['.toggle-arrow', 'transform', /^matrix\(-1, [-0-9.e]+, [-0-9.e]+, -1, 0, 0\)$/],
        ['.gain-color-tag.red', 'width', '42px'],
        ['.gain-color-tag.green', 'color', 'rgb(74, 222, 128)'],
        // The thumbs (not readable as computed style) take each slider's own colour.
        ['.cal-gain-slider.red-gain', '--gain-color', '#ef4444'],
        ['.cal-gain-slider.green-gain', '--gain-color', '#22c55e'],
        ['.cal-gain-slider.blue-gain', '--gain-color', '#3b82f6'],
        ['.test-swatch.green-swatch', 'background-color', 'rgb(0, 255, 0)'],
        ['.test-swatch.white-swatch', 'width', '12px'],
        ['.cal-success-badge-card', 'border-top-color', /^rgba\(16, 185, 129/],
      ]);
      await s.page.click('.cal-order-btn[data-order="RGB"]');
      await s.settle();
      await finishTransitions(s);
      await assertComputed(s, [['.cal-order-btn[data-order="RGB"]', 'background-color', CYAN, '::before']]);

      const overflow = await s.page.evaluate(() => {
        const card = document.getElementById('argb-calibration-card').getBoundingClientRect();
        return Array.from(document.querySelectorAll('#argb-calibration-card *'))
          .filter((el) => el.offsetParent !== null && !el.closest('#cal-target-dropdown') && !el.closest('select'))
          .map((el) => el.getBoundingClientRect())
          .filter((r) => r.right > card.right + 1 || r.left < card.left - 1).length;
      });
      assert.equal(overflow, 0, `nothing in the calibration card sticks out at ${width} px`);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  }
});

test('a long header ribbon scrolls sideways without a visible scrollbar; an onboard ribbon spreads its 9 px pips evenly', async () => {
  const state = typicalState();
  state.devices[0].zones[0] = zone(0, { name: 'ARGB_HEADER_1', led_count: 90, leds: leds(90, '#FF0033') });
  const s = await openDeck(harness, state, { viewport: { width: 1000, height: 900 } });
  try {
    const view = await s.page.evaluate(() => {
      const long = document.querySelector('#argb-header-mobo-main-0 .argb-header-ribbon');
      const onboard = document.querySelector('#argb-header-mobo-main-2 .argb-header-ribbon');
      const pips = Array.from(onboard.querySelectorAll('.argb-header-pip')).map((p) => p.getBoundingClientRect());
      const box = onboard.getBoundingClientRect();
      const cs = getComputedStyle(onboard);
      const gaps = [pips[0].left - box.left - parseFloat(cs.borderLeftWidth) - parseFloat(cs.paddingLeft)];
      for (let i = 1; i < pips.length; i += 1) gaps.push(pips[i].left - pips[i - 1].right);
      gaps.push(box.right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight) - pips[pips.length - 1].right);
      return {
        scrolls: long.scrollWidth > long.clientWidth,
        overflowX: getComputedStyle(long).overflowX,
        scrollbarHeight: long.offsetHeight - long.clientHeight - parseFloat(getComputedStyle(long).borderTopWidth) - parseFloat(getComputedStyle(long).borderBottomWidth),
        longHeight: getComputedStyle(long).height,
        longPip: getComputedStyle(long.querySelector('.argb-header-pip')).width,
        longPipFill: getComputedStyle(long.querySelector('.argb-header-pip')).backgroundColor,
        onboardPip: getComputedStyle(onboard.querySelector('.argb-header-pip')).width,
        gaps,
      };
    });
    assert.equal(view.scrolls, true, 'ninety pips do not fit in the card');
    assert.equal(view.overflowX, 'auto');
    assert.equal(view.scrollbarHeight, 0, 'no scrollbar takes room');
    assert.equal(view.longHeight, '18px');
    assert.equal(view.longPip, '8px');
    assert.equal(view.longPipFill, 'rgb(255, 0, 51)');
    assert.equal(view.onboardPip, '9px');
    for (const g of view.gaps) assert.ok(Math.abs(g - view.gaps[0]) < 1 && g > 0, `even spacing: ${view.gaps.join(' ')}`);
  } finally {
    await s.close();
  }
});
