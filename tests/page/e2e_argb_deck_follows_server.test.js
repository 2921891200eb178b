'use strict';
// End to end: the real halvex with the fake OpenRGB server as its lighting module. With the
// lighting view open and nobody touching it, the server goes and comes back with another device
// list (one device gone before the others, one added): the deck shows the new list by itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openOnHalvex, until } = require('./harness/halvex_process');
const { fakeOpenRgbUnavailableReason, useHalvexWithFakeOpenRgb } = require('./harness/fake_openrgb_module');

const skipReason = fakeOpenRgbUnavailableReason();
if (skipReason) console.log(`# end-to-end lighting tests skipped: ${skipReason}`);

const STRIP = { type: 4, name: 'Desk Strip', vendor: 'Acme', zones: [{ name: 'Strip', min: 1, max: 60, count: 3 }], leds: ['LED 1', 'LED 2', 'LED 3'] };
const COOLER = { type: 3, name: 'Pump Cooler', vendor: 'Acme', zones: [{ name: 'Ring', min: 8, max: 8, count: 8 }] };
const KEYBOARD = { type: 5, name: 'Key Board', vendor: 'Acme', zones: [{ name: 'Keys', min: 12, max: 12, count: 12 }] };
const BEFORE = { controllers: [STRIP, COOLER] };
const AFTER = { controllers: [COOLER, KEYBOARD] };

const run = useHalvexWithFakeOpenRgb(test, BEFORE, skipReason);

/** The pid the running fake server recorded, or null before it wrote it. */
function serverPid() {
  const file = path.join(run.moduleDir, 'record_pid.txt');
  if (!fs.existsSync(file)) return null;
  const pid = Number(fs.readFileSync(file, 'utf8').trim());
  return Number.isInteger(pid) && pid > 0 ? pid : null;
}

/** Gives the fake server another device list to read (written whole: temp file, then rename). */
function writeServerConfig(config) {
  fs.writeFileSync(path.join(run.moduleDir, 'fake_openrgb.json.tmp'), JSON.stringify(config));
  fs.renameSync(path.join(run.moduleDir, 'fake_openrgb.json.tmp'), path.join(run.moduleDir, 'fake_openrgb.json'));
}

function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** What the deck shows: the names of the device cards on view and the calibration targets. */
function deckView(page) {
  return page.evaluate(() => ({
    cards: Array.from(document.querySelectorAll('#argb-installed-deck .argb-device-card .argb-device-name'))
      .filter((n) => n.checkVisibility()).map((n) => n.textContent),
    targets: Array.from(document.querySelectorAll('#cal-target-select option')).map((o) => o.textContent),
    activeTab: document.querySelector('.tab-pane.active')?.id,
  }));
}

test('with the studio open and untouched, a server back with another list shows its devices in the deck', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openOnHalvex(run.browser, run.app, { viewport: { width: 1400, height: 900 } });
  try {
    await page.waitForFunction(() => document.getElementById('argb-installed-deck').style.display === 'block', null, { timeout: 120000 });
    await page.click('#tab-argb', { timeout: 120000 });
    await page.waitForFunction(() => /Desk Strip/.test(document.getElementById('argb-installed-deck').textContent), null, { timeout: 120000 });
    const before = await deckView(page);
    assert.ok(before.cards.includes('Desk Strip') && before.cards.includes('Pump Cooler'), JSON.stringify(before));
    assert.ok(!before.cards.includes('Key Board'), JSON.stringify(before));
    assert.ok(before.targets.includes('Desk Strip (Acme)'), JSON.stringify(before));
    const viewPane = before.activeTab;

    // The server goes; the program starts its server again, which now describes another list.
    const pid = serverPid();
    assert.ok(pid, 'the fake server recorded its pid');
    writeServerConfig(AFTER);
    process.kill(pid, 'SIGTERM');
    await until(() => !isRunning(pid), 'the first server ended', 60000);

    // Nothing is done on the page: the deck follows the state by itself.
    await page.waitForFunction(() => {
      const names = Array.from(document.querySelectorAll('#argb-installed-deck .argb-device-card .argb-device-name'))
        .filter((n) => n.checkVisibility()).map((n) => n.textContent);
      return names.includes('Key Board') && !names.includes('Desk Strip');
    }, null, { timeout: 120000 });
    const after = await deckView(page);
    assert.ok(after.cards.includes('Pump Cooler'), JSON.stringify(after));
    assert.ok(after.targets.includes('Key Board (Acme)'), JSON.stringify(after));
    assert.ok(after.targets.includes('Pump Cooler (Acme)'), JSON.stringify(after));
    assert.ok(!after.targets.includes('Desk Strip (Acme)'), JSON.stringify(after));
    assert.equal(after.activeTab, viewPane, 'the view was not switched');
    // The page shows what the back end holds.
    const state = await page.evaluate(() => window.__SHELL__.core.invoke('get_argb_state'));
    const names = state.devices.map((d) => d.name);
    assert.ok(names.includes('Key Board') && !names.includes('Desk Strip'), JSON.stringify(names));
    assert.notEqual(serverPid(), pid, 'a second server runs');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

/** Serves another device list: the running server reads its config again and tells the program. */
function relayout(config) {
  writeServerConfig(config);
  const pid = serverPid();
  assert.ok(pid, 'the fake server recorded its pid');
  process.kill(pid, 'SIGUSR1');
}

/** What the wizard shows, and the calibration targets by value. */
function wizardView(page) {
  return page.evaluate(() => ({
    target: document.getElementById('cal-target-select').value,
    pill: document.getElementById('cal-step-pill').textContent,
    signal: document.getElementById('cal-signal-text').textContent,
    answers: ['red', 'green', 'blue'].filter((c) => document.getElementById('cal-opt-' + c).style.display !== 'none'),
    done: document.getElementById('cal-wizard-success-wrap').style.display !== 'none',
    targets: Object.fromEntries(Array.from(document.querySelectorAll('#cal-target-select option')).map((o) => [o.value, o.textContent])),
  }));
}

const IDLE = { target: '', pill: 'Select Target', signal: 'Calibration Idle — Choose a target above', answers: [], done: false };

// The device the wizard tests leaves the server's list and another takes its id (a device's id
// is its place in the list). Answered before the page has seen the new list, the back end refuses
// to calibrate the other device and the wizard starts again on the list as it stands; with the
// page following the new list by itself, the wizard starts again at once.
test('the calibration wizard starts again when its device leaves, and never calibrates the device that took its id', { skip: skipReason || false }, async () => {
  const TESTED = { controllers: [KEYBOARD, COOLER] };
  const TAKEN = { controllers: [COOLER] };
  const { context, page, errors, consoleMessages } = await openOnHalvex(run.browser, run.app, { viewport: { width: 1400, height: 900 } });
  const backEnd = () => page.evaluate(() => window.__SHELL__.core.invoke('get_argb_state'));
  const backEndDevice = async (id) => (await backEnd()).devices.find((d) => d.id === id);
  const choose = async (value) => {
    await page.click('#cal-target-trigger', { timeout: 60000 });
    await page.click(`#cal-target-dropdown .custom-select-option[data-value="${value}"]`, { timeout: 60000 });
  };
  const idleOn = async (targets) => {
    await page.waitForFunction(() => document.getElementById('cal-target-select').value === ''
      && document.getElementById('cal-step-pill').textContent === 'Select Target', null, { timeout: 120000 });
    const view = await wizardView(page);
    assert.deepEqual(view, { ...IDLE, targets: view.targets });
    for (const [value, text] of Object.entries(targets)) assert.equal(view.targets[value], text, JSON.stringify(view.targets));
  };
  try {
    await page.waitForFunction(() => document.getElementById('argb-installed-deck').style.display === 'block', null, { timeout: 120000 });
    await page.click('#tab-argb', { timeout: 120000 });
    relayout(TESTED);
    await page.waitForFunction(() => {
      const o = document.querySelector('#cal-target-select option[value="argb-dev-0"]');
      return o && o.textContent === 'Key Board (Acme)';
    }, null, { timeout: 120000 });

    // The keyboard is tested, then the page stops taking snapshots, so it still shows the old list.
    await choose('argb-dev-0');
    await page.click('#cal-opt-green', { timeout: 60000 });
    await page.waitForFunction(() => document.getElementById('cal-step-pill').textContent === 'Step 2 of 2', null, { timeout: 60000 });
    await page.evaluate(() => {
      window.__intake = updateFromBackendTelemetry;
      updateFromBackendTelemetry = () => {};
    });
    relayout(TAKEN);
    await until(async () => (await backEndDevice('argb-dev-0'))?.name === 'Pump Cooler', 'the cooler under argb-dev-0 in the back end');
    const cooler = await backEndDevice('argb-dev-0');
    const before = await wizardView(page);
    assert.equal(before.pill, 'Step 2 of 2');
    assert.equal(before.signal, 'Emitting Pure Green Test Signal to Key Board (Acme)');
    await page.click('#cal-opt-red', { timeout: 60000 });
    await idleOn({ 'argb-dev-0': 'Pump Cooler (Acme)' });
    const after = await backEndDevice('argb-dev-0');
    assert.deepEqual([after.channel_order, after.r_gain, after.g_gain, after.b_gain],
      [cooler.channel_order, cooler.r_gain, cooler.g_gain, cooler.b_gain], 'the cooler was calibrated');
    assert.ok(consoleMessages.some((m) => m.text.includes('no longer names Key Board')), JSON.stringify(consoleMessages));

    // The cooler is tested with the page following the server; the keyboard comes back at
    // argb-dev-0 and the cooler moves on.
    await page.evaluate(() => { updateFromBackendTelemetry = window.__intake; });
    await choose('argb-dev-0');
    await page.waitForFunction(() => document.getElementById('cal-step-pill').textContent === 'Step 1 of 2', null, { timeout: 60000 });
    assert.equal((await wizardView(page)).signal, 'Emitting Pure Red Test Signal to Pump Cooler (Acme)');
    relayout(TESTED);
    await idleOn({ 'argb-dev-0': 'Key Board (Acme)', 'argb-dev-1': 'Pump Cooler (Acme)' });
    const state = await backEnd();
    assert.ok(state.devices.every((d) => d.channel_order !== 'GRB'), 'nothing was calibrated');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
