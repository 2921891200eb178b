'use strict';
// Everything works from the keyboard and is named for assistive technology: the update dialog
// holds the focus while open, the poll-rate list works like a select, the memory LEDs are a group
// of choices, controls without text carry names, the tabs say which is chosen, and notices are
// announced.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MOTION_VARIANTS } = require('./harness/page_session');
const { PAGE_APP_VERSION } = require('./harness/static_server');
const { typicalState, zone, openDeck, argsOf } = require('./argb_support');
const { loadFixture } = require('./harness/fixtures');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

const LATEST = { should_update: false, current_version: PAGE_APP_VERSION, target_version: PAGE_APP_VERSION, notes: null, date: null };
const OFFER = { should_update: true, current_version: PAGE_APP_VERSION, target_version: '0.7.0', notes: 'n', date: null };

const focused = (s) => s.page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  return el.id || el.className || el.tagName;
});
const insideDialog = (s) => s.page.evaluate(() => document.querySelector('#update-modal .modal-card').contains(document.activeElement));
const dialogOpen = (s) => s.page.$eval('#update-modal', (m) => getComputedStyle(m).display !== 'none');

for (const [motion, reducedMotion] of MOTION_VARIANTS) {
  test(`the update dialog takes the focus, keeps Tab and Shift+Tab inside, closes on Escape and gives the focus back (${motion})`, async () => {
    const s = await harness.openPage({ reducedMotion, replies: { check_app_update: { value: LATEST } } });
    try {
      await s.page.focus('#btn-check-update');
      await s.page.keyboard.press('Enter');
      await s.settle();
      assert.equal(await dialogOpen(s), true);
      assert.equal(await insideDialog(s), true, 'the dialog has the focus');
      await s.page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Check Again');

      const seen = new Set();
      for (let i = 0; i < 7; i += 1) {
        await s.page.keyboard.press('Tab');
        assert.equal(await insideDialog(s), true, `Tab ${i + 1} stays inside`);
        seen.add(await focused(s));
      }
      assert.deepEqual([...seen].sort(), ['btn-close-update-modal', 'btn-update-action', 'btn-update-cancel']);
      for (let i = 0; i < 4; i += 1) {
        await s.page.keyboard.press('Shift+Tab');
        assert.equal(await insideDialog(s), true, `Shift+Tab ${i + 1} stays inside`);
      }
      // Focus that lands outside the open dialog goes back into it.
      await s.page.focus('#tab-cpu');
      assert.equal(await insideDialog(s), true);

      await s.page.keyboard.press('Escape');
      assert.equal(await dialogOpen(s), false);
      assert.equal(await focused(s), 'btn-check-update', 'the focus is back on the pill');
      await s.page.keyboard.press('Escape');
      assert.equal(await dialogOpen(s), false);
    } finally {
      await s.close();
    }
  });

  test(`Escape does not close the dialog while an installation runs (${motion})`, async () => {
    const s = await harness.openPage({
      reducedMotion,
      replies: { check_app_update: { value: OFFER }, download_and_install_update: { delayMs: 60000, value: 'done' } },
    });
    try {
      await s.tick(3000);
      await s.settle();
      await s.page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Download & Install');
      await s.page.click('#btn-check-update');
      await s.page.click('#btn-update-action');
      await s.settle();
      await s.page.keyboard.press('Escape');
      assert.equal(await dialogOpen(s), true);
      await s.page.keyboard.press('Tab');
      assert.equal(await insideDialog(s), true, 'with every button disabled the card keeps the focus');
    } finally {
      await s.close();
    }
  });

  test(`the poll-rate list from the keyboard: Enter opens on the rate in force, arrows move, Enter picks, Escape closes (${motion})`, async () => {
    const s = await harness.openPage({ reducedMotion, replies: { set_poll_rate: { value: 2000 } } });
    const listOpen = () => s.page.$eval('#poll-rate-container', (c) => c.classList.contains('open'));
    const focusedRate = () => s.page.evaluate(() => document.activeElement.dataset.value || document.activeElement.id);
    try {
      await s.page.focus('#poll-rate-trigger');
      await s.page.keyboard.press('Enter');
      assert.equal(await listOpen(s), true);
      assert.equal(await s.attr('#poll-rate-trigger', 'aria-expanded'), 'true');
      assert.equal(await focusedRate(), '1000');
      await s.page.keyboard.press('ArrowDown');
      assert.equal(await focusedRate(), '2000');
      await s.page.keyboard.press('End');
      assert.equal(await focusedRate(), '5000');
      await s.page.keyboard.press('Home');
      assert.equal(await focusedRate(), '250');
      await s.page.keyboard.press('ArrowUp');
      assert.equal(await focusedRate(), '250');
      await s.page.keyboard.press('ArrowDown');
      await s.page.keyboard.press('ArrowDown');
      await s.page.keyboard.press('ArrowDown');
      await s.page.keyboard.press('Enter');
      await s.settle();
      assert.equal(await listOpen(s), false);
      assert.equal(await focusedRate(), 'poll-rate-trigger');
      assert.deepEqual((await s.calls('set_poll_rate')).map((c) => c.args.rateMs), [2000]);
      assert.equal(await s.text('#poll-rate-current-text'), '2000 ms (2s)');

      await s.page.keyboard.press('ArrowUp');
      assert.equal(await listOpen(s), true);
      assert.equal(await focusedRate(), '2000');
      await s.page.keyboard.press('Escape');
      assert.equal(await listOpen(s), false);
      assert.equal(await focusedRate(), 'poll-rate-trigger');
      await s.page.keyboard.press('Space');
      await s.page.keyboard.press(' ');
      await s.settle();
      assert.deepEqual((await s.calls('set_poll_rate')).map((c) => c.args.rateMs), [2000, 2000], 'Space picks too');
    } finally {
      await s.close();
    }
  });

  test(`the memory LEDs are one stop for Tab, moved through with the arrows and picked with Enter (${motion})`, async () => {
    const s = await openDeck(harness, typicalState(), { reducedMotion });
    const card = '#argb-ram-card-ram-dimm-1';
    const blocks = () => s.page.$$eval(`${card} .ram-led-block`, (els) => els.map((b) => ({
      tab: b.tabIndex, checked: b.getAttribute('aria-checked'), selected: b.classList.contains('selected'),
    })));
    try {
      assert.equal(await s.page.$eval(`${card} .ram-lightbar-track`, (t) => t.getAttribute('role')), 'radiogroup');
      let b = await blocks();
      assert.deepEqual(b.map((x) => x.tab), [0, -1, -1, -1, -1, -1, -1, -1]);
      assert.deepEqual(b.map((x) => x.checked), ['true', 'false', 'false', 'false', 'false', 'false', 'false', 'false']);

      // Tab from the module's switch reaches the chosen LED.
      await s.page.focus('#ram-toggle-ram-dimm-1');
      await s.page.keyboard.press('Tab');
      assert.equal(await s.page.evaluate(() => document.activeElement.classList.contains('ram-led-block')), true);
      assert.equal(await s.page.evaluate(() => document.activeElement.dataset.idx), '0');

      await s.page.keyboard.press('ArrowRight');
      await s.page.keyboard.press('ArrowRight');
      b = await blocks();
      assert.equal(b.findIndex((x) => x.selected), 2);
      assert.deepEqual(b.map((x) => x.tab), [-1, -1, 0, -1, -1, -1, -1, -1]);
      assert.equal(await s.text('#ram-label-ram-dimm-1'), 'Target: LED #3 (Zone 3)');
      assert.equal(await s.page.evaluate(() => document.activeElement.dataset.idx), '2');
      await s.page.keyboard.press('End');
      assert.equal(await s.text('#ram-label-ram-dimm-1'), 'Target: LED #8 (Zone 8)');
      await s.page.keyboard.press('ArrowLeft');
      await s.page.keyboard.press('Enter');
      assert.equal(await s.text('#ram-label-ram-dimm-1'), 'Target: LED #7 (Zone 7)');
      assert.equal(await s.global(() => selectedRamLeds['ram-dimm-1']), 6);
      assert.deepEqual(await s.calls('set_argb_single_led'), [], 'picking sends nothing');
      // The next Tab leaves the group for the editor.
      await s.page.keyboard.press('Tab');
      assert.equal(await s.page.evaluate(() => document.activeElement.classList.contains('ram-led-block')), false);
    } finally {
      await s.close();
    }
  });

  test(`sliders, switches and icon-only buttons carry names; the custom colour shows its focus (${motion})`, async () => {
    const s = await openDeck(harness, typicalState(), { reducedMotion });
    const named = (role, name) => s.page.getByRole(role, { name, exact: true }).count();
    try {
      assert.equal(await named('slider', 'Master Brightness'), 1);
      assert.equal(await named('slider', 'Effect Cycle Speed'), 1);
      assert.equal(await named('checkbox', 'Sync All Hardware Devices'), 1);
      assert.equal(await named('checkbox', 'ARGB_HEADER_1 lighting'), 1);
      assert.equal(await named('checkbox', 'GeForce RTX 4070 lighting'), 1);
      assert.equal(await s.page.getByRole('button', { name: 'Close dialog', exact: true, includeHidden: true }).count(), 1);
      assert.equal(await s.page.getByRole('button', { name: 'ARGB_HEADER_1: Increase LED count', exact: true }).count(), 1);
      assert.equal(await s.page.locator('#argb-custom-color-input').getAttribute('aria-label'), 'Custom colour');
      assert.equal(await s.page.locator('.argb-custom-color-label').getAttribute('aria-hidden'), 'true');

      // No slider, switch, button or colour control of the page is left without a name of words:
      // its own label, else the text of its label or its content, else its tooltip.
      const nameless = await s.page.evaluate(() => {
        const out = [];
        for (const el of document.querySelectorAll('input[type=range], input[type=checkbox], input[type=color], button, select')) {
          if (el.closest('[aria-hidden="true"]')) continue;
          const fromLabels = el.labels ? Array.from(el.labels).map((l) => l.textContent).join(' ').trim() : '';
          const name = (el.getAttribute('aria-label') || fromLabels ||
            (el.tagName === 'BUTTON' ? el.textContent.trim() : '') || el.getAttribute('title') || '').trim();
          if (!/[A-Za-z]{2}/.test(name)) out.push(el.id || el.className);
        }
        return out;
      });
      assert.deepEqual(nameless, []);

      // Keyboard focus on the invisible colour picker rings its circle.
      await s.page.focus('.argb-color-swatch[data-color="#FFFFFF"]');
      await s.page.keyboard.press('Tab');
      assert.equal(await s.page.evaluate(() => document.activeElement.id), 'argb-custom-color-input');
      const outline = await s.page.$eval('.argb-custom-color-wrap', (w) => getComputedStyle(w).outlineStyle);
      assert.equal(outline, 'solid');
    } finally {
      await s.close();
    }
  });
  test(`the poll-rate list: Space, ArrowDown and Enter open it with the focus on the rate in force, ringed; leaving by Tab closes it (${motion})`, async () => {
    const s = await harness.openPage({ reducedMotion });
    const listOpen = () => s.page.$eval('#poll-rate-container', (c) => c.classList.contains('open'));
    const focusedRate = () => s.page.evaluate(() => document.activeElement.dataset.value || document.activeElement.id);
    const inContainer = () => s.page.evaluate(() => document.getElementById('poll-rate-container').contains(document.activeElement));
    // The chosen entry's ring: whether it shows, and its outline.
    const ring = (selector) => s.page.$eval(selector, (el) => {
      const cs = getComputedStyle(el);
      return { focusVisible: el.matches(':focus-visible'), outline: cs.outlineStyle, width: parseFloat(cs.outlineWidth) };
    });
    const chosenEntry = '#poll-rate-dropdown .custom-select-option[data-value="1000"]';
    try {
      assert.equal((await ring(chosenEntry)).outline, 'none', 'no ring without the focus');
      for (const key of ['Space', 'ArrowDown', 'Enter']) {
        await s.page.focus('#poll-rate-trigger');
        await s.page.keyboard.press(key);
        assert.equal(await listOpen(), true, `${key} opens the list`);
        assert.equal(await focusedRate(), '1000', `${key} puts the focus on the rate in force`);
        const shown = await ring(chosenEntry);
        assert.equal(shown.focusVisible, true);
        assert.equal(shown.outline, 'solid', 'the chosen entry, tinted already, is ringed when focused');
        assert.ok(shown.width >= 2, JSON.stringify(shown));
        await s.page.keyboard.press('ArrowDown');
        assert.equal((await ring('#poll-rate-dropdown .custom-select-option[data-value="2000"]')).outline, 'solid');
        await s.page.keyboard.press('Tab');
        assert.equal(await listOpen(), false, 'Tab away closes the list');
        assert.equal(await s.attr('#poll-rate-trigger', 'aria-expanded'), 'false');
        assert.equal(await inContainer(), false, 'the focus went on past the list');
      }
      // Opened with the pointer, the focus stays on the trigger: Tab or Shift+Tab from there closes it.
      for (const key of ['Tab', 'Shift+Tab']) {
        await s.page.click('#poll-rate-trigger');
        assert.equal(await listOpen(), true);
        assert.equal(await focusedRate(), 'poll-rate-trigger');
        await s.page.keyboard.press(key);
        assert.equal(await listOpen(), false, `${key} from the trigger closes the list`);
        assert.equal(await inContainer(), false);
      }
      assert.deepEqual(await s.calls('set_poll_rate'), [], 'leaving picks nothing');
    } finally {
      await s.close();
    }
  });

  test(`after the LED-count "Apply" rebuilds the deck the focus is on that zone's Apply again (${motion})`, async () => {
    const resized = typicalState();
    resized.devices[0].zones[0] = zone(0, { name: 'ARGB_HEADER_1', led_count: 14 });
    const s = await openDeck(harness, typicalState(), { reducedMotion, replies: { set_argb_zone_config: { value: resized } } });
    const card = '#argb-header-mobo-main-0';
    const focusedControl = () => s.page.evaluate((sel) => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'body';
      return { inCard: Boolean(el.isConnected && el.closest(sel)), name: el.getAttribute('aria-label') || el.textContent };
    }, card);
    try {
      await s.page.focus(`${card} .stepper-btn[title="Increase LED count"]`);
      await s.page.keyboard.press('Enter');
      await s.page.keyboard.press('Tab');
      assert.deepEqual(await focusedControl(), { inCard: true, name: 'ARGB_HEADER_1: Apply' });
      await s.page.evaluate((sel) => { window.__cardBefore = document.querySelector(sel); }, card);
      await s.page.keyboard.press('Enter');
      await s.settle();
      await s.page.waitForFunction((sel) => document.querySelector(sel) !== window.__cardBefore, card);
      assert.equal(await s.text('#stepper-val-0'), '14 LEDs', 'the rebuilt card');
      assert.deepEqual(await focusedControl(), { inCard: true, name: 'ARGB_HEADER_1: Apply' }, 'not the page body');
      // The keyboard goes on from there: Enter applies again.
      await s.page.keyboard.press('Enter');
      await s.settle();
      assert.deepEqual((await argsOf(s, 'set_argb_zone_config')).map((a) => a.ledCount), [14, 14]);
    } finally {
      await s.close();
    }
  });

  test(`the view tabs: one Tab stop, the arrows, Home and End choose, each tab tied to its pane (${motion})`, async () => {
    const s = await harness.openPage({ reducedMotion });
    const tabs = () => s.page.$$eval('.filter-btn', (list) => list.map((t) => [t.id, t.tabIndex, t.getAttribute('aria-selected')]));
    const chosenOnly = async (id) => {
      assert.deepEqual(await tabs(), (await tabs()).map(([t]) => [t, t === id ? 0 : -1, t === id ? 'true' : 'false']));
      assert.equal(await s.page.evaluate(() => document.activeElement.id), id, 'the chosen tab has the focus');
      const pane = await s.page.$eval('.tab-pane.active', (p) => p.id);
      assert.equal(await s.attr('#' + id, 'aria-controls'), pane, 'its pane is the one shown');
    };
    try {
      const ties = await s.page.$$eval('.filter-btn', (list) => list.map((t) => {
        const pane = document.getElementById(t.getAttribute('aria-controls'));
        return [t.id, pane ? pane.id : null, pane ? pane.getAttribute('role') : null, pane ? pane.getAttribute('aria-labelledby') : null];
      }));
      assert.deepEqual(ties, ['overview', 'cpu', 'gpu', 'fans', 'storage', 'specs', 'argb']
        .map((v) => ['tab-' + v, 'pane-' + v, 'tabpanel', 'tab-' + v]));

      await s.page.focus('#tab-overview');
      await chosenOnly('tab-overview');
      await s.page.keyboard.press('ArrowRight');
      await chosenOnly('tab-cpu');
      assert.equal(await s.page.getByRole('tabpanel', { name: 'Processor & Cores' }).isVisible(), true);
      await s.page.keyboard.press('ArrowLeft');
      await chosenOnly('tab-overview');
      await s.page.keyboard.press('ArrowLeft');
      await chosenOnly('tab-argb');
      await s.page.keyboard.press('ArrowRight');
      await chosenOnly('tab-overview');
      await s.page.keyboard.press('End');
      await chosenOnly('tab-argb');
      await s.page.keyboard.press('Home');
      await s.page.keyboard.press('ArrowRight');
      await s.page.keyboard.press('ArrowRight');
      await chosenOnly('tab-gpu');

      // Tab leaves the row from the chosen tab, Shift+Tab comes back to it.
      await s.page.keyboard.press('Tab');
      assert.equal(await s.page.evaluate(() => document.activeElement.classList.contains('filter-btn')), false);
      await s.page.keyboard.press('Shift+Tab');
      assert.equal(await s.page.evaluate(() => document.activeElement.id), 'tab-gpu');
    } finally {
      await s.close();
    }
  });

  test(`the calibration "Advanced" toggle says whether its drawer is open and which it is (${motion})`, async () => {
    const s = await openDeck(harness, typicalState(), { reducedMotion });
    const toggle = '#btn-toggle-advanced-cal';
    const drawerShown = () => s.page.$eval('#cal-advanced-drawer', (d) => getComputedStyle(d).display !== 'none');
    try {
      assert.equal(await s.attr(toggle, 'aria-controls'), 'cal-advanced-drawer');
      assert.equal(await s.attr(toggle, 'aria-expanded'), 'false');
      assert.equal(await drawerShown(), false);
      assert.equal(await s.page.getByRole('button', { name: 'Advanced: Manual Channel Order & Diode Gains', exact: true, expanded: false }).count(), 1);
      await s.page.focus(toggle);
      await s.page.keyboard.press('Enter');
      assert.equal(await s.attr(toggle, 'aria-expanded'), 'true');
      assert.equal(await drawerShown(), true);
      await s.page.keyboard.press('Space');
      assert.equal(await s.attr(toggle, 'aria-expanded'), 'false');
      assert.equal(await drawerShown(), false);
    } finally {
      await s.close();
    }
  });
}

test('the fan sliders carry the fan\'s name', async () => {
  const s = await harness.openPage();
  try {
    const payload = loadFixture('views_realistic');
    await s.emit('telemetry-update', payload);
    await s.tick(50);
    const fan = payload.fans[0];
    const slider = await s.page.$$eval('input.cyber-slider', (els) => els.map((e) => e.getAttribute('aria-label')));
    assert.ok(slider.length > 0);
    assert.ok(slider.includes(fan.name + ' manual duty cycle'), JSON.stringify(slider));
  } finally {
    await s.close();
  }
});

test('the view tabs are tabs that say which one is chosen, and notices are announced politely', async () => {
  const s = await harness.openPage();
  const selected = () => s.page.$$eval('.filter-btn', (tabs) => tabs.map((t) => [t.id, t.getAttribute('role'), t.getAttribute('aria-selected')]));
  try {
    let tabs = await selected();
    assert.equal(tabs.length, 7);
    assert.ok(tabs.every(([, role]) => role === 'tab'));
    assert.deepEqual(tabs.filter(([, , sel]) => sel === 'true').map(([id]) => id), ['tab-overview']);
    await s.page.click('#tab-storage');
    tabs = await selected();
    assert.deepEqual(tabs.filter(([, , sel]) => sel === 'true').map(([id]) => id), ['tab-storage']);
    assert.equal(await s.page.getByRole('tab', { name: /Storage/ }).getAttribute('aria-selected'), 'true');

    assert.equal(await s.attr('#toast-container', 'aria-live'), 'polite');
    assert.equal(await s.attr('#toast-container', 'role'), 'status');
    await s.page.click('#btn-pause-toggle');
    assert.deepEqual(await s.page.locator('#toast-container .brimsen-toast span').allTextContents(), ['Telemetry stream paused']);
    assert.equal(await s.page.$eval('#toast-container .brimsen-toast-icon', (i) => i.getAttribute('aria-hidden')), 'true');
  } finally {
    await s.close();
  }
});
