'use strict';
// The calibration target list with a real-looking set of devices (a peripheral among them, so the
// card after the calibration card is shown): every target can be clicked at both window sizes,
// and the list works from the keyboard like a select.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MOTION_VARIANTS } = require('./harness/page_session');
const { fullMachineState, openDeck } = require('./argb_support');

// A click on an entry that another card paints over fails Playwright's actionability check;
// it is retried until this time-out, so a covered entry fails the test within it.
const CLICK_TIMEOUT_MS = 15000;

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });


const TARGETS = ['mobo-zone-0', 'mobo-zone-1', 'mobo-zone-2', 'mobo-zone-3', 'ram-dimm-1', 'ram-dimm-2', 'gpu-0', 'hid-1b1c-0c1a'];
const SIZES = [{ width: 1400, height: 900 }, { width: 1000, height: 640 }];

const listOpen = (s) => s.page.$eval('#cal-custom-select-wrapper', (w) => w.classList.contains('open'));
const chosen = (s) => s.page.$eval('#cal-target-select', (el) => el.value);
const focusedValue = (s) => s.page.evaluate(() => {
  const el = document.activeElement;
  if (!el) return null;
  if (el.id === 'cal-target-trigger') return 'trigger';
  return el.classList.contains('custom-select-option') ? el.dataset.value : el.tagName;
});

for (const size of SIZES) {
  test(`every target is clicked through the open list at ${size.width}×${size.height}, above the cards below it`, async () => {
    const s = await openDeck(harness, fullMachineState(), { viewport: size });
    try {
      assert.equal(await s.page.locator('#argb-peripherals-section').isVisible(), true, 'the card after calibration is shown');
      for (const value of TARGETS) {
        await s.tick(3000); // the toast of the previous choice fades
        await s.page.click('#cal-target-trigger');
        assert.equal(await listOpen(s), true);
        await s.page.click(`#cal-target-dropdown .custom-select-option[data-value="${value}"]`, { timeout: CLICK_TIMEOUT_MS });
        await s.settle();
        assert.equal(await chosen(s), value);
        assert.equal(await listOpen(s), false);
      }
      // Closed again, the card is back in line with the others.
      assert.equal(await s.page.$eval('#argb-calibration-card', (c) => getComputedStyle(c).zIndex), 'auto');
    } finally {
      await s.close();
    }
  });
}

for (const [motion, reducedMotion] of MOTION_VARIANTS) {
  test(`the list from the keyboard: Enter opens on the choice, arrows move, Enter picks, Escape closes (${motion})`, async () => {
    const s = await openDeck(harness, fullMachineState(), { reducedMotion, viewport: { width: 1000, height: 640 } });
    try {
      for (const [at, value] of TARGETS.entries()) {
        await s.tick(3000);
        await s.page.focus('#cal-target-trigger');
        await s.page.keyboard.press('Enter');
        assert.equal(await listOpen(s), true);
        // Opened on the current choice: the placeholder first, then the previous target.
        assert.equal(await focusedValue(s), at === 0 ? '' : TARGETS[at - 1]);
        await s.page.keyboard.press('Home');
        assert.equal(await focusedValue(s), '');
        for (let i = 0; i <= at; i += 1) await s.page.keyboard.press('ArrowDown');
        assert.equal(await focusedValue(s), value);
        await s.page.keyboard.press('Enter');
        await s.settle();
        assert.equal(await chosen(s), value);
        assert.equal(await listOpen(s), false);
        assert.equal(await focusedValue(s), 'trigger', 'focus returns to the button');
      }

      // ArrowDown on the closed button opens it; ArrowUp, End and the ends of the list; Escape closes
      // without changing the choice.
      await s.page.keyboard.press('ArrowDown');
      assert.equal(await listOpen(s), true);
      assert.equal(await focusedValue(s), TARGETS[TARGETS.length - 1]);
      await s.page.keyboard.press('ArrowDown');
      assert.equal(await focusedValue(s), TARGETS[TARGETS.length - 1], 'the last entry stays');
      await s.page.keyboard.press('ArrowUp');
      assert.equal(await focusedValue(s), TARGETS[TARGETS.length - 2]);
      await s.page.keyboard.press('Escape');
      assert.equal(await listOpen(s), false);
      assert.equal(await focusedValue(s), 'trigger');
      assert.equal(await chosen(s), TARGETS[TARGETS.length - 1]);

      // Space picks too; Tab leaves the list closed.
      await s.page.keyboard.press('ArrowUp');
      await s.page.keyboard.press('Home');
      await s.page.keyboard.press('ArrowDown');
      await s.page.keyboard.press(' ');
      await s.settle();
      assert.equal(await chosen(s), TARGETS[0]);
      await s.page.keyboard.press('ArrowDown');
      await s.page.keyboard.press('Tab');
      assert.equal(await listOpen(s), false);
      assert.equal(await chosen(s), TARGETS[0]);
    } finally {
      await s.close();
    }
  });
}
