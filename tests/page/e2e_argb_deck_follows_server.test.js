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
    fs.writeFileSync(path.join(run.moduleDir, 'fake_openrgb.json.tmp'), JSON.stringify(AFTER));
    fs.renameSync(path.join(run.moduleDir, 'fake_openrgb.json.tmp'), path.join(run.moduleDir, 'fake_openrgb.json'));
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
