'use strict';
// What assistive technology reads of the page's controls: every toggle button says whether it is
// pressed, and says it in step with its look; controls repeated per fan, zone or memory module
// carry their owner's name, so that no two controls on a view share one; the live charts are
// images named by their heading and their latest values.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture } = require('./harness/fixtures');
const { typicalState, fullMachineState, openDeck } = require('./argb_support');
const { render, openViewsPage } = require('./views_support');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

/* Every toggle button of the page: [selector, the class that shows it chosen, or '!muted' for
   the chart legends, whose class marks a hidden series]. */
const TOGGLES = [
  ['#btn-pause-toggle', null],
  ['.unit-toggle-btn', 'active'],
  ['.matrix-toggle-btn', 'active'],
  ['.chart-legend .legend-item', '!muted'],
  ['.accent-dot-btn', 'active'],
  ['.fan-mode-btn', 'active'],
  ['.fan-preset-btn', 'active'],
  ['.argb-effect-btn', 'active'],
  ['.argb-color-swatch', 'active'],
  ['.cal-order-btn', 'active'],
];

/** [selector, index, aria-pressed, whether its look says chosen] for each toggle present. */
function toggleStates(s) {
  return s.page.evaluate((toggles) => {
    const out = [];
    for (const [selector, cls] of toggles) {
      document.querySelectorAll(selector).forEach((el, i) => {
        let looksChosen = null;
        if (cls === '!muted') looksChosen = !el.classList.contains('muted');
        else if (cls) looksChosen = el.classList.contains(cls);
        out.push([selector, i, el.getAttribute('aria-pressed'), looksChosen]);
      });
    }
    return out;
  }, TOGGLES);
}

/** Every toggle present states its pressed state, and that state is the one its look shows. */
async function assertTogglesTellTheirState(s, step) {
  const states = await toggleStates(s);
  for (const [selector, i, pressed, looksChosen] of states) {
    assert.ok(pressed === 'true' || pressed === 'false', `${step}: ${selector} #${i} has aria-pressed (${pressed})`);
    if (looksChosen !== null) assert.equal(pressed === 'true', looksChosen, `${step}: ${selector} #${i} pressed as it looks`);
  }
  return states;
}

const pressed = (s, selector) => s.page.$$eval(selector, (els) => els.map((e) => e.getAttribute('aria-pressed')));

test('the toolbar, overview and fan toggles say which is pressed, in step with their look', async () => {
  const s = await openViewsPage(harness);
  try {
    await assertTogglesTellTheirState(s, 'at boot');
    assert.deepEqual(await pressed(s, '#btn-pause-toggle'), ['false']);
    assert.deepEqual(await pressed(s, '.accent-dot-btn'), ['true', 'false', 'false', 'false', 'false']);
    assert.deepEqual(await pressed(s, '.matrix-toggle-btn'), ['true', 'false']);

    const payload = loadFixture('views_realistic');
    await render(s, payload);
    const states = await assertTogglesTellTheirState(s, 'first payload');
    assert.ok(states.some(([sel]) => sel === '.fan-preset-btn'), 'the fan panels are drawn');
    // AIO Pump runs manually at 70 %, which is no preset; Chassis Fan 1 at 35 %.
    assert.deepEqual(await pressed(s, '#fan-btn-auto-pump-fan-1, #fan-btn-manual-pump-fan-1'), ['false', 'true']);
    assert.deepEqual(await pressed(s, '#fan-ctrl-pump-fan-1 .fan-preset-btn'), ['false', 'false', 'false', 'false', 'false']);
    assert.deepEqual(await pressed(s, '#fan-ctrl-sys-fan-1 .fan-preset-btn'), ['false', 'true', 'false', 'false', 'false']);
    assert.deepEqual(await pressed(s, '#fan-btn-auto-cpu-fan-header, #fan-btn-manual-cpu-fan-header'), ['true', 'false']);

    const steps = [
      ['#btn-pause-toggle', '#btn-pause-toggle', ['true']],
      ['#btn-pause-toggle', '#btn-pause-toggle', ['false']],
      ['.unit-toggle-btn[data-unit="mbps"]', '.unit-toggle-btn', ['false', 'true', 'false']],
      ['#btn-matrix-threads', '.matrix-toggle-btn', ['false', 'true']],
      ['.chart-legend [data-dataset="1"]', '.chart-legend [data-dataset]', ['true', 'false', 'true']],
      ['.accent-dot-btn.violet', '.accent-dot-btn', ['false', 'true', 'false', 'false', 'false']],
    ];
    for (const [click, group, expected] of steps) {
      await s.page.click(click);
      await s.settle();
      assert.deepEqual(await pressed(s, group), expected, click);
      await assertTogglesTellTheirState(s, 'after ' + click);
    }

    // The back end's modes move the marks: the CPU fan now manual at 60 %, the pump back on auto.
    const next = loadFixture('views_realistic');
    Object.assign(next.fans[0], { control_mode: 'manual', target_percentage: 60 });
    Object.assign(next.fans[1], { control_mode: 'auto', target_percentage: null });
    await render(s, next);
    await assertTogglesTellTheirState(s, 'modes changed');
    assert.deepEqual(await pressed(s, '#fan-btn-auto-pump-fan-1, #fan-btn-manual-pump-fan-1'), ['true', 'false']);
    await s.page.click('#tab-fans');
    await render(s, next);
    await assertTogglesTellTheirState(s, 'fans view');
    assert.deepEqual(await pressed(s, '#fdetail-btn-auto-cpu-fan-header, #fdetail-btn-manual-cpu-fan-header'), ['false', 'true']);
    assert.deepEqual(await pressed(s, '#fdetail-ctrl-cpu-fan-header .fan-preset-btn'), ['false', 'false', 'true', 'false', 'false']);
  } finally {
    await s.close();
  }
});

test('the lighting effects, palette swatches and wire orders say which is pressed', async () => {
  const s = await openDeck(harness, typicalState());
  try {
    await assertTogglesTellTheirState(s, 'deck drawn');
    assert.equal(await s.attr('.argb-effect-btn[data-mode="thermal_aura"]', 'aria-pressed'), 'true');
    for (const click of ['.argb-effect-btn[data-mode="rainbow_wave"]', '.argb-color-swatch[data-color="#FF5500"]']) {
      await s.page.click(click);
      await s.settle();
      assert.equal(await s.attr(click, 'aria-pressed'), 'true', click);
      await assertTogglesTellTheirState(s, 'after ' + click);
    }
    // A swatch chooses the static effect.
    assert.equal(await s.attr('.argb-effect-btn[data-mode="static"]', 'aria-pressed'), 'true');
    await s.page.click('#btn-toggle-advanced-cal');
    await s.page.click('.cal-order-btn[data-order="GRB"]');
    await s.settle();
    assert.deepEqual(await pressed(s, '.cal-order-btn'), ['false', 'true', 'false', 'false', 'false', 'false']);
    await assertTogglesTellTheirState(s, 'wire order');
  } finally {
    await s.close();
  }
});

const CONTROL_ROLES = new Set(['button', 'checkbox', 'switch', 'slider', 'combobox', 'ColorWell', 'tab', 'textbox', 'spinbutton']);

/** The controls assistive technology lists on the page as shown: [role, name]. */
async function listedControls(s) {
  const cdp = await s.context.newCDPSession(s.page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    return nodes
      .filter((n) => !n.ignored && n.role && CONTROL_ROLES.has(n.role.value))
      .map((n) => [n.role.value, n.name ? n.name.value : '']);
  } finally {
    await cdp.detach();
  }
}

function repeatedNames(controls) {
  const seen = new Map();
  for (const [role, name] of controls) seen.set(name, (seen.get(name) || 0) + 1);
  return [...seen].filter(([, n]) => n > 1);
}

test('no two controls of a view share a name: the repeated ones name their fan, zone or module', async () => {
  const s = await openViewsPage(harness);
  try {
    await render(s, loadFixture('views_realistic'));
    for (const tab of ['#tab-overview', '#tab-fans']) {
      await s.page.click(tab);
      await render(s, loadFixture('views_realistic'));
      const controls = await listedControls(s);
      assert.deepEqual(repeatedNames(controls), [], tab);
      const names = controls.map(([, name]) => name);
      for (const name of ['CPU Fan: Manual', 'CPU Fan: Auto (BIOS)', 'CPU Fan: 0% Stop', 'Chassis Fan 1: 0% Stop', 'GPU Fan: 100% Max']) {
        assert.ok(names.includes(name), `${tab}: ${name}`);
      }
    }
  } finally {
    await s.close();
  }

  // Two 5 V headers, a 12 V and an onboard zone, two memory modules, a card and a peripheral.
  const d = await openDeck(harness, fullMachineState());
  try {
    const controls = await listedControls(d);
    assert.deepEqual(repeatedNames(controls), []);
    const names = controls.map(([, name]) => name);
    for (const name of [
      'ARGB_HEADER_1: Customize Zone Color', 'IO Shield: Customize Zone Color', 'ARGB_HEADER_2: Apply',
      'ARGB_HEADER_2: Increase LED count', 'DDR5 DIMM 1: Apply to All', 'DDR5 DIMM 2: Apply to All',
      'DDR5 DIMM 2: Cyan', 'DDR5 DIMM 1: Pick custom color for selected LED', 'Cyber Cyan', 'Cyber Cyan lighting color',
    ]) {
      assert.ok(names.includes(name), name);
    }
  } finally {
    await d.close();
  }
});

test('the charts are images named by their heading and latest values, renamed at most every 5 s', async () => {
  const s = await openViewsPage(harness);
  const label = (id) => s.page.$eval('#' + id, (c) => [c.getAttribute('role'), c.getAttribute('aria-label')]);
  const one = (v) => Number(v).toLocaleString('en-US', { minimumFractionDigits: 1, maximumFractionDigits: 2 });
  try {
    assert.deepEqual(await label('systemChart'), ['img', 'System Load Timeline. No readings yet.']);
    assert.deepEqual(await label('gpuDetailChart'), ['img', 'GPU Core Load, Temperature & Power Draw Timeline. No readings yet.']);

    const first = loadFixture('views_realistic');
    await render(s, first);
    const expected = (p) => `System Load Timeline. Latest: CPU % ${one(p.cpu.total_load)}, RAM % ${one(p.memory.used_pct)}, GPU % ${one(p.gpu.utilization)}.`;
    assert.deepEqual(await label('systemChart'), ['img', expected(first)]);
    const [, network] = await label('networkChart');
    assert.match(network, /^Network Bandwidth Activity\. Latest: DL \(KB\/s\) [0-9.,]+, UL \(KB\/s\) [0-9.,]+\.$/);
    const [, gpu] = await label('gpuDetailChart');
    assert.equal(gpu, `GPU Core Load, Temperature & Power Draw Timeline. Latest: GPU Load (%) ${one(first.gpu.utilization)}, GPU Temp (°C) ${one(first.gpu.temp)}, Power Draw (W) ${one(first.gpu.power_draw_w)}.`);

    // A second reading a second later leaves the name alone; one after 5 s renames it.
    const second = loadFixture('views_realistic');
    second.cpu.total_load = 91.5;
    second.timestamp = '09:00:02';
    await s.tick(1000);
    await render(s, second);
    assert.deepEqual(await label('systemChart'), ['img', expected(first)]);
    await s.tick(5000);
    second.timestamp = '09:00:07';
    await render(s, second);
    assert.deepEqual(await label('systemChart'), ['img', expected(second)]);

    // A hidden series leaves the name at once; a unit change renames the network chart at once.
    await s.page.click('.chart-legend [data-dataset="0"]');
    assert.deepEqual(await label('systemChart'), ['img', `System Load Timeline. Latest: RAM % ${one(second.memory.used_pct)}, GPU % ${one(second.gpu.utilization)}.`]);
    await s.page.click('.unit-toggle-btn[data-unit="mb"]');
    assert.match((await label('networkChart'))[1], /DL \(MB\/s\) [0-9.,]+, UL \(MB\/s\) [0-9.,]+\.$/);
  } finally {
    await s.close();
  }
});
