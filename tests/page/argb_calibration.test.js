'use strict';
// The calibration card of the lighting deck: the target picker, the two-step wire-order wizard,
// reset and the verify colours, against the scripted shell.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('./harness/page_session');
const { typicalState, toastTexts, openDeck, argsOf } = require('./argb_support');

const SHOT_DIR = path.join(__dirname, 'screenshots');
const LABEL = 'ROG STRIX B650-A — ARGB_HEADER_1';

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
      assert.deepEqual(sent.slice(-1), [{ target: 'mobo-zone-0', channelOrder: order, rGain: 1, gGain: 1, bGain: 1 }]);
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
    assert.deepEqual((await argsOf(s, 'set_argb_calibration'))[1], { target: 'gpu-0', channelOrder: 'RGB', rGain: 1, gGain: 1, bGain: 1 });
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
