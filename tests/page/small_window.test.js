'use strict';
// A small window at a large zoom: the program's smallest window (1000 × 640) at 200 % is a view
// of 500 × 320 CSS pixels. Nothing the user needs may be cut off where it cannot be scrolled to:
// the specifications' values, the update dialog's buttons, the memory cards' LEDs, switch and
// "Apply to All". At the normal size the specification rows keep their one-line look.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { PAGE_APP_VERSION } = require('./harness/static_server');
const { loadFixture } = require('./harness/fixtures');
const { typicalState, openDeck } = require('./argb_support');
const { render, openViewsPage } = require('./views_support');

const ZOOMED = { viewport: { width: 500, height: 320 }, deviceScaleFactor: 2 };

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

/**
 * For each element of the selector: whether it is shown whole, or the name of what cuts it off —
 * an ancestor that clips without scrolling ("overflow: hidden"), or the window's width (the page
 * itself does not scroll sideways). Text cut short inside the element itself counts too.
 */
function clipping(s, selector) {
  return s.page.$$eval(selector, (els) => els.map((el) => {
    const box = el.getBoundingClientRect();
    const label = el.id || el.className || el.tagName;
    if (box.width === 0 || box.height === 0) return [label, 'not drawn'];
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX === 'hidden') return [label, 'its own text is cut'];
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const style = getComputedStyle(a);
      const scrolls = (v) => v === 'auto' || v === 'scroll';
      const outer = a.getBoundingClientRect();
      const left = outer.left + a.clientLeft;
      const right = left + a.clientWidth;
      if (style.overflowX !== 'visible' && !scrolls(style.overflowX) && (box.left < left - 0.5 || box.right > right + 0.5)) {
        return [label, 'cut by ' + (a.id || a.className)];
      }
    }
    if (box.left < -0.5 || box.right > innerWidth + 0.5) return [label, 'beyond the window'];
    return [label, 'whole'];
  }));
}

const notWhole = (list) => list.filter(([, state]) => state !== 'whole');

test('at 200 % in the smallest window every specification value shows whole, in both grids', async () => {
  const s = await openViewsPage(harness, ZOOMED);
  try {
    const payload = loadFixture('views_realistic');
    await render(s, payload);
    await s.page.click('#tab-specs');
    await render(s, payload);
    const values = await clipping(s, '#specs-tab-grid .spec-val');
    assert.equal(values.length, 13);
    assert.deepEqual(notWhole(values), []);
    const shown = await s.page.$$eval('#specs-tab-grid .spec-row', (rows) => Object.fromEntries(rows.map((r) => [
      r.querySelector('.spec-label').textContent, r.querySelector('.spec-val').textContent])));
    assert.equal(shown['Core Config:'], '16 Cores / 32 Threads');
    assert.equal(shown['Base Clock:'], '4.35 GHz');
    assert.equal(shown['Dedicated VRAM:'], '10,240 MB Dedicated VRAM');
    assert.equal(shown['Active Network:'], 'enp5s0');
    await s.page.click('#tab-overview');
    assert.deepEqual(notWhole(await clipping(s, '#pane-overview .spec-val')), []);
  } finally {
    await s.close();
  }
});

test('at the normal size a specification value stands beside its label, right-aligned and cut with an ellipsis', async () => {
  const s = await openViewsPage(harness, { viewport: { width: 1440, height: 1000 } });
  try {
    await render(s, loadFixture('views_realistic'));
    await s.page.click('#tab-specs');
    const rows = await s.page.$$eval('#specs-tab-grid .spec-row', (list) => list.map((row) => {
      const label = row.querySelector('.spec-label').getBoundingClientRect();
      const value = row.querySelector('.spec-val');
      const box = value.getBoundingClientRect();
      const style = getComputedStyle(value);
      return { oneLine: Math.abs(label.top + label.height / 2 - (box.top + box.height / 2)) < 2, nowrap: style.whiteSpace === 'nowrap', ellipsis: style.textOverflow === 'ellipsis', right: style.textAlign === 'right' };
    }));
    assert.equal(rows.length, 13);
    assert.ok(rows.every((r) => r.oneLine && r.nowrap && r.ellipsis && r.right), JSON.stringify(rows));
  } finally {
    await s.close();
  }
});

const OFFER = { should_update: true, current_version: PAGE_APP_VERSION, target_version: '0.7.0', notes: 'Notes line\n'.repeat(40), date: null };

/** The dialog's three buttons: whole inside the window and the topmost element at their middle. */
function dialogButtons(s) {
  return s.page.evaluate(() => ['btn-close-update-modal', 'btn-update-cancel', 'btn-update-action'].map((id) => {
    const b = document.getElementById(id).getBoundingClientRect();
    const inside = b.top >= -0.5 && b.left >= -0.5 && b.bottom <= innerHeight + 0.5 && b.right <= innerWidth + 0.5;
    const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    return [id, inside && Boolean(hit) && document.getElementById(id).contains(hit)];
  }));
}

test('at 200 % in the smallest window the update dialog keeps its close and action buttons in view; its body scrolls', async () => {
  const s = await harness.openPage({ ...ZOOMED, replies: { check_app_update: { value: OFFER }, download_and_install_update: { delayMs: 60000, value: 'done' } } });
  try {
    await s.tick(3000);
    await s.settle();
    await s.page.click('#btn-check-update');
    await s.settle();
    assert.deepEqual(await dialogButtons(s), [['btn-close-update-modal', true], ['btn-update-cancel', true], ['btn-update-action', true]]);
    const body = await s.page.$eval('#update-modal-body', (b) => ({ scrolls: b.scrollHeight > b.clientHeight, overflow: getComputedStyle(b).overflowY }));
    assert.deepEqual(body, { scrolls: true, overflow: 'auto' });
    // The progress block below the notes is reached by scrolling the body.
    await s.page.click('#btn-update-action');
    await s.emit('update-download-progress', 42);
    await s.page.locator('#update-progress-pct').scrollIntoViewIfNeeded();
    assert.equal(await s.text('#update-progress-pct'), '42%');
    assert.equal((await dialogButtons(s)).every(([, ok]) => ok), true, 'the buttons stay in view');
    const pct = await s.page.$eval('#update-progress-pct', (el) => { const b = el.getBoundingClientRect(); return b.top >= 0 && b.bottom <= innerHeight; });
    assert.equal(pct, true);
  } finally {
    await s.close();
  }
});

test('at the normal size the update dialog is the 520-pixel card, centred, its body unscrolled', async () => {
  const s = await harness.openPage({ replies: { check_app_update: { value: { ...OFFER, notes: 'Short notes' } } } });
  try {
    await s.tick(3000);
    await s.settle();
    await s.page.click('#btn-check-update');
    await s.settle();
    const card = await s.page.$eval('#update-modal .modal-card', (c) => {
      const b = c.getBoundingClientRect();
      const body = document.getElementById('update-modal-body');
      return { width: Math.round(b.width), centred: Math.abs(b.left + b.width / 2 - innerWidth / 2) < 1 && Math.abs(b.top + b.height / 2 - innerHeight / 2) < 1, bodyScrolls: body.scrollHeight > body.clientHeight };
    });
    assert.deepEqual(card, { width: 520, centred: true, bodyScrolls: false });
  } finally {
    await s.close();
  }
});

test('at 200 % in the smallest window the memory cards show their last LED, switch and "Apply to All" whole', async () => {
  const s = await openDeck(harness, typicalState(), ZOOMED);
  try {
    for (const id of ['ram-dimm-1', 'ram-dimm-2']) {
      const card = `#argb-ram-card-${id}`;
      const parts = await clipping(s, [
        card,
        `${card} .ram-led-block:last-child`,
        `${card} .argb-switch`,
        `#btn-apply-all-${id}`,
        `${card} .ram-swatch:last-child`,
        `${card} .ram-single-color-input`,
      ].join(', '));
      assert.equal(parts.length, 6, id);
      assert.deepEqual(notWhole(parts), [], id);
    }
    // The same holds for every control the studio shows.
    const shown = (await clipping(s, '#pane-argb button, #pane-argb select, #pane-argb .argb-switch, #pane-argb .ram-led-block'))
      .filter(([, state]) => state !== 'not drawn');
    assert.ok(shown.length > 40, String(shown.length));
    assert.deepEqual(notWhole(shown), []);
  } finally {
    await s.close();
  }
});
