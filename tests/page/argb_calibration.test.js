'use strict';
// The calibration card of the lighting deck: the target picker, the two-step wire-order wizard,
// reset and the verify colours, against the scripted shell.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('./harness/page_session');
const { typicalState, argbState, motherboard, zone, memory, device, toastTexts, openDeck, argsOf } = require('./argb_support');

const SHOT_DIR = path.join(__dirname, 'screenshots');
const LABEL = 'ROG STRIX B650-A — ARGB_HEADER_1';
const CARD = 'GeForce RTX 4070';

let harness;
test.before(async () => {
  harness = await startHarness();
  fs.mkdirSync(SHOT_DIR, { recursive: true });
});
test.after(async () => { await harness.stop(); });

async function chooseTarget(s, value) {
  await press(s, '#cal-target-trigger');
  await s.page.click(`#cal-target-dropdown .custom-select-option[data-value="${value}"]`);
  await s.settle();
}

/** Clicks after the notices have faded (the paused clock would keep them over the card). */
async function press(s, selector) {
  await s.tick(3000);
  await s.page.click(selector);
}

const visible = (s, sel) => s.page.$eval(sel, (el) => el.style.display !== 'none');

async function wizardView(s) {
  return s.page.evaluate(() => ({
    pill: document.getElementById('cal-step-pill').textContent,
    signal: document.getElementById('cal-signal-text').textContent,
    title: document.getElementById('cal-question-title').textContent,
    answers: ['red', 'green', 'blue'].filter((c) => document.getElementById('cal-opt-' + c).style.display !== 'none'),
  }));
}

test('the target list: placeholder, board zones, memory and other devices, grouped in the dropdown', async () => {
  const s = await openDeck(harness, typicalState());
  try {
    const options = await s.page.$$eval('#cal-target-select option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['', 'Select'],
      ['mobo-zone-0', 'ROG STRIX B650-A — ARGB_HEADER_1'],
      ['mobo-zone-1', 'ROG STRIX B650-A — 12V RGB Strip'],
      ['mobo-zone-2', 'ROG STRIX B650-A — IO Shield'],
      ['ram-dimm-1', 'DDR5 DIMM 1 (G.Skill Trident Z5)'],
      ['ram-dimm-2', 'DDR5 DIMM 2 (G.Skill Trident Z5)'],
      ['gpu-0', 'GeForce RTX 4070 (NVIDIA)'],
    ]);
    const headers = await s.page.$$eval('#cal-target-dropdown .custom-select-group-header', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(headers, ['Motherboard Headers & Onboard Lighting', 'Memory Modules (DRAM)', 'Graphics & Peripherals']);
    const entries = await s.page.$$eval('#cal-target-dropdown .custom-select-option', (es) => es.map((e) => [
      e.dataset.value, e.querySelector('.custom-select-opt-title').textContent,
      (e.querySelector('.custom-select-opt-sub') || {}).textContent]));
    assert.deepEqual(entries[0], ['', 'Select Target Component', 'Choose hardware device or header to calibrate']);
    assert.deepEqual(entries[1], ['mobo-zone-0', 'ARGB_HEADER_1', 'ROG STRIX B650-A']);
    assert.deepEqual(entries[4], ['ram-dimm-1', 'DDR5 DIMM 1', 'G.Skill Trident Z5']);
    assert.deepEqual(entries[6], ['gpu-0', 'GeForce RTX 4070', 'NVIDIA']);
    assert.equal(await s.text('#cal-target-trigger-text'), 'Select');
    assert.equal(await s.text('#cal-step-pill'), 'Select Target');
    assert.deepEqual(await argsOf(s, 'test_argb_calibration_signal'), [], 'nothing is sent without a target');
  } finally {
    await s.close();
  }
});

test('wizard on mobo-zone-0: red, then green with the first answer hidden, then each answer pair', async () => {
  const s = await openDeck(harness, typicalState(), { replies: { set_argb_calibration: { value: typicalState() } } });
  try {
    await chooseTarget(s, 'mobo-zone-0');
    assert.deepEqual(await argsOf(s, 'test_argb_calibration_signal'), [{ target: 'mobo-zone-0', hexColor: '#FF0000' }]);
    assert.deepEqual(await wizardView(s), {
      pill: 'Step 1 of 2',
      signal: 'Emitting Pure Red Test Signal to ' + LABEL,
      title: 'Look at your physical device: What color is actually glowing right now?',
      answers: ['red', 'green', 'blue'],
    });
    assert.deepEqual((await toastTexts(s)).slice(-1), ['Ready to calibrate: ' + LABEL]);
    assert.equal(await s.text('#cal-target-trigger-text'), 'ARGB_HEADER_1');
    assert.equal(await s.attr('#cal-target-trigger', 'class'), 'custom-select-trigger');
    await s.page.locator('#argb-calibration-card').screenshot({ path: path.join(SHOT_DIR, 'calibration-step1.png') });

    const pairs = [
      ['green', 'red', 'GRB'],
      ['red', 'blue', 'RBG'],
      ['blue', 'green', 'BGR'],
      ['red', 'green', 'RGB'],
    ];
    let round = 0;
    for (const [first, second, order] of pairs) {
      if (round > 0) {
        await press(s, '#btn-wizard-retest');
        await s.settle();
      }
      await press(s, '#cal-opt-' + first);
      await s.settle();
      const step2 = await wizardView(s);
      assert.equal(step2.pill, 'Step 2 of 2');
      assert.equal(step2.signal, 'Emitting Pure Green Test Signal to ' + LABEL);
      assert.deepEqual(step2.answers, ['red', 'green', 'blue'].filter((c) => c !== first), 'the first answer is hidden');
      const signals = await argsOf(s, 'test_argb_calibration_signal');
      assert.deepEqual(signals.slice(-1), [{ target: 'mobo-zone-0', hexColor: '#00FF00' }]);
      if (round === 0) await s.page.locator('#argb-calibration-card').screenshot({ path: path.join(SHOT_DIR, 'calibration-step2.png') });

      await press(s, '#cal-opt-' + second);
      await s.page.waitForFunction(() => document.getElementById('cal-wizard-success-wrap').style.display !== 'none');
      const sent = await argsOf(s, 'set_argb_calibration');
      assert.deepEqual(sent.slice(-1), [{ target: 'mobo-zone-0', channelOrder: order, rGain: 1, gGain: 1, bGain: 1, deviceName: 'ROG STRIX B650-A' }]);
      assert.equal(sent.length, round + 1);
      assert.equal(await s.text('#cal-resolved-order-badge'), order);
      assert.equal(await s.text('#cal-success-sub'),
        'Successfully calibrated ' + LABEL + ' to ' + order + '. All RGB colors and dynamic animations now map accurately!');
      assert.ok((await toastTexts(s)).includes('✓ Calibration Complete: ' + order + ' applied to ' + LABEL + '!'));
      assert.equal(await visible(s, '#cal-wizard-question-wrap'), false);
      assert.deepEqual(await s.page.$$eval('.cal-order-btn.active', (bs) => bs.map((b) => b.dataset.order)), [order]);
      if (round === 0) await s.page.locator('#argb-calibration-card').screenshot({ path: path.join(SHOT_DIR, 'calibration-done.png') });
      round += 1;
    }

    // Back to the placeholder: idle texts, nothing sent.
    const before = (await s.calls('test_argb_calibration_signal')).length;
    await chooseTarget(s, '');
    assert.equal(await s.text('#cal-step-pill'), 'Select Target');
    assert.equal(await s.text('#cal-signal-text'), 'Calibration Idle — Choose a target above');
    assert.equal((await s.calls('test_argb_calibration_signal')).length, before);
  } finally {
    await s.close();
  }
});

test('reset without a target only says so; with one it sends RGB at 100 % and restarts the wizard', async () => {
  const s = await openDeck(harness, typicalState());
  try {
    await press(s, '#btn-toggle-advanced-cal');
    assert.equal(await visible(s, '#cal-advanced-drawer'), true);
    await press(s, '#btn-reset-calibration');
    await s.settle();
    assert.deepEqual((await toastTexts(s)).slice(-1), ['Please select a component first to reset its calibration.']);
    assert.deepEqual(await s.calls('set_argb_calibration'), []);

    await chooseTarget(s, 'gpu-0');
    await press(s, '.cal-order-btn[data-order="BGR"]');
    await s.page.waitForFunction(() => window.__SHELL_TEST__.calls('set_argb_calibration').length === 1);
    await press(s, '#btn-reset-calibration');
    await s.page.waitForFunction(() => window.__SHELL_TEST__.calls('set_argb_calibration').length === 2);
    assert.deepEqual((await argsOf(s, 'set_argb_calibration'))[1], { target: 'gpu-0', channelOrder: 'RGB', rGain: 1, gGain: 1, bGain: 1, deviceName: 'GeForce RTX 4070' });
    assert.deepEqual((await argsOf(s, 'test_argb_calibration_signal')).slice(-1), [{ target: 'gpu-0', hexColor: '#FF0000' }]);
    assert.equal(await s.text('#cal-step-pill'), 'Step 1 of 2');
    assert.ok((await toastTexts(s)).includes('Reset calibration gains to 100% and wire order to RGB'));
  } finally {
    await s.close();
  }
});

test('"Verify Red" sends pure red as a static global setting', async () => {
  const s = await openDeck(harness, typicalState(), { replies: { set_argb_global_config: { value: typicalState() } } });
  try {
    await chooseTarget(s, 'mobo-zone-0');
    await press(s, '#cal-opt-red');
    await press(s, '#cal-opt-green');
    await s.page.waitForFunction(() => document.getElementById('cal-wizard-success-wrap').style.display !== 'none');
    const before = (await s.calls('set_argb_global_config')).length;
    await press(s, '.btn-cal-test[data-test-color="#FF0000"]');
    await s.page.waitForFunction((n) => window.__SHELL_TEST__.calls('set_argb_global_config').length > n, before);
    assert.deepEqual((await argsOf(s, 'set_argb_global_config')).slice(-1),
      [{ syncAll: true, mode: 'static', color: '#FF0000', brightness: 1.0, speed: 5 }]);
    await s.page.waitForFunction(() => Array.from(document.querySelectorAll('#toast-container span'))
      .some((t) => t.textContent === 'Diagnostic: Sent Verify Red (#FF0000) to hardware. Verify diode colors!'));
  } finally {
    await s.close();
  }
});

/** The manual controls: the active order buttons, the sliders' values and their labels. */
function manualView(s) {
  return s.page.evaluate(() => ({
    active: Array.from(document.querySelectorAll('.cal-order-btn.active')).map((b) => b.dataset.order),
    sliders: ['r', 'g', 'b'].map((k) => document.getElementById('cal-gain-' + k).value),
    labels: ['r', 'g', 'b'].map((k) => document.getElementById('cal-gain-' + k + '-val').textContent),
  }));
}

const warned = (s, prefix, detail) => s.consoleMessages.some((m) => m.type === 'warning' && m.text.startsWith(prefix) && m.text.includes(detail));

test('the manual controls follow the target: a "DEFAULT" zone shows the global order with its own gains', async () => {
  const state = typicalState({ channel_order: 'GRB' });
  Object.assign(state.devices[0].zones[1], { channel_order: 'DEFAULT', r_gain: 0.5, g_gain: 0.754 });
  delete state.devices[0].zones[1].b_gain;
  Object.assign(state.devices[0].zones[2], { channel_order: 'RBG', r_gain: 1, g_gain: 0.333, b_gain: 0 });
  Object.assign(state.devices[3], { channel_order: 'BRG', r_gain: 0.2 });
  Object.assign(state.devices[1], { channel_order: '' });
  const s = await openDeck(harness, state);
  try {
    const cases = [
      ['mobo-zone-1', { active: ['GRB'], sliders: ['50', '75', '100'], labels: ['50%', '75%', '100%'] }],
      ['mobo-zone-2', { active: ['RBG'], sliders: ['100', '33', '0'], labels: ['100%', '33%', '0%'] }],
      ['gpu-0', { active: ['BRG'], sliders: ['20', '100', '100'], labels: ['20%', '100%', '100%'] }],
      ['ram-dimm-1', { active: ['GRB'], sliders: ['100', '100', '100'], labels: ['100%', '100%', '100%'] }],
      ['mobo-zone-0', { active: ['GRB'], sliders: ['100', '100', '100'], labels: ['100%', '100%', '100%'] }],
    ];
    for (const [target, expected] of cases) {
      await chooseTarget(s, target);
      assert.deepEqual(await manualView(s), expected, target);
    }
    assert.deepEqual(await s.calls('set_argb_calibration'), [], 'choosing a target sends no calibration');
  } finally {
    await s.close();
  }
});

test('dragging a gain slider keeps one calibration request out and one waiting; the last carries the final values', async () => {
  const s = await openDeck(harness, typicalState(), { replies: { set_argb_calibration: { delayMs: 500, value: typicalState() } } });
  const drag = (id, value) => s.page.$eval(id, (el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
  try {
    await chooseTarget(s, 'gpu-0'); // its order is "DEFAULT": the state's global GRB
    await press(s, '#btn-toggle-advanced-cal');
    assert.equal(await s.attr('#advanced-toggle-arrow', 'class'), 'toggle-arrow open');
    for (const v of [90, 80, 70]) await drag('#cal-gain-r', v);
    await drag('#cal-gain-g', 40);
    await s.settle();
    assert.deepEqual(await argsOf(s, 'set_argb_calibration'), [{ target: 'gpu-0', channelOrder: 'GRB', rGain: 0.9, gGain: 1, bGain: 1, deviceName: CARD }]);
    assert.deepEqual((await manualView(s)).labels, ['70%', '40%', '100%']);

    await s.tick(500); // the first reply; the waiting push goes out on the next frame
    await s.tick(50);
    assert.deepEqual(await argsOf(s, 'set_argb_calibration'), [
      { target: 'gpu-0', channelOrder: 'GRB', rGain: 0.9, gGain: 1, bGain: 1, deviceName: CARD },
      { target: 'gpu-0', channelOrder: 'GRB', rGain: 0.7, gGain: 0.4, bGain: 1, deviceName: CARD },
    ]);
    await s.tick(2000);
    assert.equal((await s.calls('set_argb_calibration')).length, 2, 'nothing more once the values are sent');
    await s.page.locator('#argb-calibration-card').screenshot({ path: path.join(SHOT_DIR, 'calibration-drawer.png') });

    // A rejected push is logged; the controls keep the user's values.
    await s.setReply('set_argb_calibration', { reject: 'bus busy' });
    await drag('#cal-gain-b', 30);
    await s.settle();
    await s.tick(50);
    assert.deepEqual((await argsOf(s, 'set_argb_calibration')).slice(-1), [{ target: 'gpu-0', channelOrder: 'GRB', rGain: 0.7, gGain: 0.4, bGain: 0.3, deviceName: CARD }]);
    assert.ok(warned(s, '[ARGB] set_argb_calibration error:', 'bus busy'));
    assert.deepEqual(await manualView(s), { active: ['GRB'], sliders: ['70', '40', '30'], labels: ['70%', '40%', '30%'] });
  } finally {
    await s.close();
  }
});

test('memory names with two bracketed parts, and a "Memory" device that is no memory module, in the memory group', async () => {
  const state = argbState([
    motherboard([zone(0, { name: 'ARGB_HEADER_1' })]),
    memory(1, { name: 'Trident Z5 RGB (DIMM_A2)', vendor: 'G.Skill' }),
    device('kbd-1', 'keyboard', { name: 'Memory Lane Keyboard', vendor: '' }),
    device('gpu-0', 'gpu', { name: 'Radeon RX 7800 XT', vendor: 'AMD' }),
  ]);
  const s = await openDeck(harness, state);
  try {
    const list = await s.page.$$eval('#cal-target-dropdown > *', (els) => els.map((e) => (e.classList.contains('custom-select-group-header')
      ? 'header: ' + e.textContent
      : [e.dataset.value, e.querySelector('.custom-select-opt-title').textContent, (e.querySelector('.custom-select-opt-sub') || {}).textContent].join(' | '))));
    assert.deepEqual(list, [
      ' | Select Target Component | Choose hardware device or header to calibrate',
      'header: Motherboard Headers & Onboard Lighting',
      'mobo-zone-0 | ARGB_HEADER_1 | ROG STRIX B650-A',
      'header: Memory Modules (DRAM)',
      'ram-dimm-1 | Trident Z5 RGB | DIMM_A2 (G.Skill)',
      'kbd-1 | Memory Lane Keyboard | Hardware',
      'header: Graphics & Peripherals',
      'gpu-0 | Radeon RX 7800 XT | AMD',
    ]);
    await chooseTarget(s, 'ram-dimm-1');
    assert.equal(await s.text('#cal-target-trigger-text'), 'Trident Z5 RGB (DIMM_A2) (G.Skill)');
    assert.deepEqual(await s.page.$$eval('#cal-target-dropdown .custom-select-option.selected', (es) => es.map((e) => e.dataset.value)), ['ram-dimm-1']);
  } finally {
    await s.close();
  }
});

// A device's id is its place in the server's list: when the tested device leaves, another may
// take its id. The wizard then starts again on the list as it stands (the picker on "Select"),
// whether the page learns it from a state it is sent or from a refused answer, and no answer
// calibrates another device.
test('when the tested device leaves, or another device takes its id, the wizard starts again on the list as it stands', async () => {
  const hub = (state) => {
    Object.assign(state.devices.find((d) => d.id === 'gpu-0'), { name: 'Halo Fan Hub', vendor: 'FanCo', category: 'peripheral' });
    return state;
  };
  const gone = typicalState();
  gone.devices = gone.devices.filter((d) => d.id !== 'gpu-0');
  const s = await openDeck(harness, typicalState());
  const idle = { pill: 'Select Target', signal: 'Calibration Idle — Choose a target above', title: 'Select a Component to Calibrate', answers: [] };
  const restarted = async (text) => {
    await s.page.waitForFunction(() => document.getElementById('cal-target-select').value === '');
    await s.settle();
    assert.deepEqual(await wizardView(s), idle);
    assert.equal(await s.text('#cal-target-trigger-text'), 'Select');
    assert.match(await s.attr('#cal-target-trigger', 'class'), /\bis-placeholder\b/);
    assert.equal(await visible(s, '#cal-wizard-success-wrap'), false);
    assert.deepEqual(await s.page.$$eval('#cal-target-select option[value="gpu-0"]', (os) => os.map((o) => o.textContent)), text);
  };
  try {
    // Answered after the card left and the hub took its id: the back end refuses, and the state
    // it holds now shows why.
    await chooseTarget(s, 'gpu-0');
    await press(s, '#cal-opt-green');
    await s.settle();
    await s.setReply('set_argb_calibration', { reject: 'The calibration target gpu-0 no longer names GeForce RTX 4070' });
    await s.setReply('get_argb_state', { value: hub(typicalState()) });
    await press(s, '#cal-opt-red');
    await restarted(['Halo Fan Hub (FanCo)']);
    assert.deepEqual(await argsOf(s, 'set_argb_calibration'),
      [{ target: 'gpu-0', channelOrder: 'GRB', rGain: 1, gGain: 1, bGain: 1, deviceName: CARD }]);
    const shown = await toastTexts(s);
    assert.ok(!shown.some((t) => t.startsWith('✓ Calibration Complete') || t.startsWith('Ready to calibrate')),
      'no success, and no change event: ' + JSON.stringify(shown));

    // The hub is tested; a rescan shows the card back under its id.
    await chooseTarget(s, 'gpu-0');
    assert.equal(await s.text('#cal-signal-text'), 'Emitting Pure Red Test Signal to Halo Fan Hub (FanCo)');
    await s.setReply('rescan_argb_hardware', { value: typicalState() });
    await press(s, '#btn-argb-rescan');
    await restarted([CARD + ' (NVIDIA)']);

    // The card is tested; it leaves with a rescan.
    await chooseTarget(s, 'gpu-0');
    await press(s, '#cal-opt-red');
    await s.settle();
    await s.setReply('rescan_argb_hardware', { value: gone });
    await press(s, '#btn-argb-rescan');
    await restarted([]);
    assert.equal(await s.page.locator('#cal-target-dropdown .custom-select-option[data-value="gpu-0"]').count(), 0);
    assert.equal((await s.calls('set_argb_calibration')).length, 1, 'only the refused answer was sent');
  } finally {
    await s.close();
  }
});

test('rejections: the wizard goes on after a refused test signal and still shows its result; a refused verify colour keeps the highlights', async () => {
  const s = await openDeck(harness, typicalState(), {
    replies: {
      test_argb_calibration_signal: { reject: 'target busy' },
      set_argb_calibration: { reject: 'store failed' },
      set_argb_global_config: { reject: 'engine busy' },
    },
  });
  try {
    await chooseTarget(s, 'ram-dimm-2');
    await press(s, '#cal-opt-blue');
    await s.settle();
    assert.equal(await s.text('#cal-step-pill'), 'Step 2 of 2');
    await press(s, '#cal-opt-red');
    await s.page.waitForFunction(() => document.getElementById('cal-wizard-success-wrap').style.display !== 'none');
    assert.deepEqual((await argsOf(s, 'set_argb_calibration')), [{ target: 'ram-dimm-2', channelOrder: 'BRG', rGain: 1, gGain: 1, bGain: 1, deviceName: 'DDR5 DIMM 2' }]);
    assert.equal(await s.text('#cal-resolved-order-badge'), 'BRG');
    assert.ok(warned(s, '[ARGB] test signal error:', 'target busy'));
    assert.ok(warned(s, '[ARGB] wizard set_argb_calibration error:', 'store failed'));

    await press(s, '.btn-cal-test[data-test-color="#FFFFFF"]');
    await s.page.waitForFunction(() => window.__SHELL_TEST__.calls('set_argb_global_config').length === 1);
    await s.settle();
    assert.ok(warned(s, '[ARGB] diagnostic error:', 'engine busy'));
    assert.deepEqual(await s.page.$$eval('.argb-effect-btn.active', (bs) => bs.map((b) => b.dataset.mode)), ['static']);
    assert.equal(await s.page.$eval('#argb-custom-color-input', (el) => el.value), '#ffffff');
    assert.ok(!(await toastTexts(s)).some((t) => t.startsWith('Diagnostic:')), 'no success toast for a refused colour');
  } finally {
    await s.close();
  }
});
