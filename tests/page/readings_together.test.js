'use strict';
// Readings that arrive many to one script (held while the window could not be seen, then sent
// together) each count into the charts and statistics, in order, while the document is drawn
// once, from the newest of them, right after the script; a hidden page draws nothing and shows
// the newest reading as soon as it is visible. The end state is the one the same readings leave
// when they arrive one by one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { payloadSeries, movingPayloadSeries } = require('./harness/fixtures');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

const COUNT = 12;

// Readings in which every value the page keeps or shows moves, up and down.
const movingSeries = () => movingPayloadSeries(COUNT);

// What the page has kept and shows: chart data, statistics, the newest reading and the document.
// The document is taken without the marks of which parts are in the viewport and which surfaces
// have their shadows laid from a bitmap: those follow the scrolling, the view shown and the sizes
// of things, not the readings, and arrive with the page's rendering.
const pageState = (s) => s.page.evaluate(() => ({
  charts: [systemChart, networkChart, gpuDetailChart].map((chart) => ({
    labels: chart.data.labels.slice(),
    points: chart.data.datasets.map((d) => d.data.map((p) => [p.x, p.y])),
  })),
  stats: JSON.parse(JSON.stringify(sessionStats)),
  latest: latestTelemetry && latestTelemetry.timestamp,
  document: (() => {
    const copy = document.body.cloneNode(true);
    copy.querySelectorAll('.out-of-sight, .shadow-kept').forEach((el) => {
      el.classList.remove('out-of-sight', 'shadow-kept');
      for (const name of Array.from(el.classList)) if (name.startsWith('kept-shadow-')) el.classList.remove(name);
      if (el.classList.length === 0) el.removeAttribute('class');
    });
    return copy.innerHTML;
  })(),
}));

// Counts from now on the writes of the overview's processor load, one per drawing of a new value.
const watchLoadWrites = (s) => s.page.evaluate(() => {
  window.__loadWrites = 0;
  new MutationObserver((list) => { window.__loadWrites += list.length; })
    .observe(document.getElementById('cpu-total-load'), { childList: true, characterData: true, subtree: true });
});
const loadWrites = (s) => s.page.evaluate(() => new Promise((resolve) => queueMicrotask(() => resolve(window.__loadWrites))));

// A page that has shown a first reading live, as a window has before it is minimised: the fan
// tiles, volume list and core cards are built, and each keeps what only its building sets.
async function openOn(tab, first) {
  const s = await harness.openPage({ storage: { 'brimsen-poll-rate': '1000' } });
  await s.settle();
  if (tab) await s.page.click(tab);
  await s.emit('telemetry-update', first);
  await watchLoadWrites(s);
  return s;
}

const cases = [
  { name: 'on the overview', tab: null, hidden: false },
  { name: 'on the processor view', tab: '#tab-cpu', hidden: false },
  { name: 'on the graphics view', tab: '#tab-gpu', hidden: false },
  { name: 'on the processor view, hidden until after the script', tab: '#tab-cpu', hidden: true },
];

for (const c of cases) {
  test(`readings sent together ${c.name} end as the same readings sent one by one, drawn once`, async () => {
    const [first, ...series] = movingSeries();
    const newest = series.at(-1).cpu.total_load.toFixed(1);
    const live = await openOn(c.tab, first);
    const together = await openOn(c.tab, first);
    try {
      for (const p of series) await live.emit('telemetry-update', p);
      assert.equal(await loadWrites(live), series.length, 'one by one, each reading is drawn');

      if (c.hidden) await together.setHidden(true);
      await together.page.evaluate((list) => {
        for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p);
      }, series);
      if (c.hidden) {
        assert.equal(await loadWrites(together), 0, 'nothing is drawn while hidden');
        await together.setHidden(false);
      }
      // No animation frame has run (the clock stands still): the document shows the newest reading at once.
      assert.equal(await together.text('#cpu-total-load'), newest);
      assert.equal(await loadWrites(together), 1, 'drawn once, from the newest reading');

      await live.tick(50);
      await together.tick(50);
      const expected = await pageState(live);
      const actual = await pageState(together);
      assert.equal(expected.charts[0].labels.length, COUNT, 'every reading is a chart point');
      assert.deepEqual(actual.charts, expected.charts);
      assert.deepEqual(actual.stats, expected.stats);
      assert.equal(actual.latest, series.at(-1).timestamp);
      assert.equal(actual.document, expected.document);
      assert.deepEqual(together.pageErrors, []);
    } finally {
      await live.close();
      await together.close();
    }
  });
}

test('the reading the page asks for at start is drawn before any animation frame', async () => {
  const [first] = payloadSeries('realistic', 1);
  const s = await harness.openPage({ replies: { get_latest_telemetry: { value: first } } });
  try {
    await s.page.waitForFunction(() => latestTelemetry !== null, null, { polling: 50, timeout: 30000 });
    await s.settle();
    assert.equal(await s.text('#cpu-total-load'), first.cpu.total_load.toFixed(1));
    assert.equal(await s.text('#nav-uptime'), await s.page.evaluate((u) => formatUptime(u), first.uptime_seconds));
  } finally {
    await s.close();
  }
});
