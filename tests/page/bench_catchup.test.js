'use strict';
// Benchmark mode (PAGE_BENCH=1; not asserted): the page's cost of 300 readings delivered in one
// script, as a window that was minimised for a minute at a 200 ms poll receives them: on a
// visible page (the window shown again), on a hidden one (released at the hold limit, drawn when
// shown), and with the document drawn after every reading, as each reading used to be handled.
// Per batch: the delivering script with the drawing it leaves (style and layout forced at its end)
// timed in the page, and the DevTools script + style + layout durations, which also count the
// chart frame and the draw on show.
const test = require('node:test');
const { startHarness } = require('./harness/page_session');
const { movingPayloadSeries } = require('./harness/fixtures');

const enabled = process.env.PAGE_BENCH === '1';
const BATCH = 300;
const ROUNDS = 5;

test('cost of catching up 300 held readings', { skip: enabled ? false : 'set PAGE_BENCH=1 to run' }, async (t) => {
  const harness = await startHarness();
  try {
    const s = await harness.openPage({ clock: false, storage: { 'brimsen-poll-rate': '200' } });
    const cdp = await s.context.newCDPSession(s.page);
    await cdp.send('Performance.enable');
    const metrics = async () => {
      const all = (await cdp.send('Performance.getMetrics')).metrics;
      const get = (name) => all.find((m) => m.name === name).value;
      return { script: get('ScriptDuration'), style: get('RecalcStyleDuration'), layout: get('LayoutDuration') };
    };
    await s.page.waitForFunction(() => currentPollRateMs === 200);
    const frames = () => s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

    // Readings in which the values a live feed moves do move, so that each drawing writes.
    let start = 9 * 3600;
    const nextBatch = () => {
      const list = movingPayloadSeries(BATCH, start, start);
      start += BATCH;
      return list;
    };
    // The batch is handed to the page first; the timed script only delivers it.
    const deliver = async (list, drawEach) => {
      await s.page.evaluate((items) => { window.__batch = items; }, list);
      return s.page.evaluate((each) => new Promise((resolve) => {
        const t0 = performance.now();
        for (const p of window.__batch) {
          window.__SHELL_TEST__.emit('telemetry-update', p);
          if (each) drawLatestTelemetry();
        }
        queueMicrotask(() => {
          document.documentElement.getBoundingClientRect();
          resolve(performance.now() - t0);
        });
      }), drawEach);
    };
    // The charts' window is full from here on, as after a minute at 200 ms.
    await deliver(nextBatch(), false);
    await frames();

    const ways = {
      'one script, page visible': async (list) => { const ms = await deliver(list, false); await frames(); return ms; },
      'one script, page hidden, then shown': async (list) => {
        await s.setHidden(true);
        const ms = await deliver(list, false);
        await s.setHidden(false);
        await frames();
        return ms;
      },
      'document drawn after every reading': async (list) => { const ms = await deliver(list, true); await frames(); return ms; },
    };
    const results = {};
    for (const name of Object.keys(ways)) results[name] = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const [name, way] of Object.entries(ways)) {
        const list = nextBatch();
        const before = await metrics();
        const script = await way(list);
        const after = await metrics();
        const work = Object.keys(after).reduce((sum, k) => sum + (after[k] - before[k]) * 1000, 0);
        results[name].push({ script, work });
      }
    }
    const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
    for (const [name, samples] of Object.entries(results)) {
      const m = (key) => median(samples.map((x) => x[key])).toFixed(1);
      t.diagnostic(`bench: ${BATCH} readings, ${name}: delivering script ${m('script')} ms, ` +
        `DevTools script + style + layout ${m('work')} ms (median of ${ROUNDS})`);
    }
  } finally {
    await harness.stop();
  }
});
