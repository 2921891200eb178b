'use strict';
// Benchmark mode (PAGE_BENCH=1; not asserted): time per "telemetry-update" on the overview over
// 300 updates (scripting, the chart drawing it schedules, and the style and layout they leave), at
// the default 1000 ms poll (charts of 60 points) and at the fastest, 200 ms (300 points); and the JS
// heap after garbage collection after 1,000 updates at a 200 ms poll rate against after 100.
const test = require('node:test');
const { startHarness } = require('./harness/page_session');
const { payloadSeries } = require('./harness/fixtures');

const enabled = process.env.PAGE_BENCH === '1';

test('render cost and heap over many telemetry updates', { skip: enabled ? false : 'set PAGE_BENCH=1 to run' }, async (t) => {
  const harness = await startHarness();
  try {
    const renderCost = async (pollMs) => {
      const s = await harness.openPage({ clock: false, storage: { 'brimsen-poll-rate': String(pollMs) } });
      const cdp = await s.context.newCDPSession(s.page);
      await cdp.send('Performance.enable');
      const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
      await s.page.waitForFunction((rate) => currentPollRateMs === rate, pollMs);

      const payloads = payloadSeries('realistic', 300);
      // One update: the event's handler with the style and layout it leaves (forced here so that it
      // is counted against the update that caused it), plus the chart drawing it schedules for the
      // next animation frame. Frame callbacks run in the order they were asked for: the first one
      // below is asked before the event, the second after it, so between them run exactly the
      // callbacks the update asked for (and the style and layout they leave).
      const emitOne = (p) => s.page.evaluate((payload) => new Promise((resolve) => {
        let frameStart = 0;
        requestAnimationFrame(() => { frameStart = performance.now(); });
        const t0 = performance.now();
        window.__SHELL_TEST__.emit('telemetry-update', payload);
        // The document is drawn in a microtask right after the event's script: this one comes after it.
        queueMicrotask(() => {
          document.documentElement.getBoundingClientRect();
          const handler = performance.now() - t0;
          requestAnimationFrame(() => {
            document.documentElement.getBoundingClientRect();
            const frame = performance.now() - frameStart;
            resolve({ handler, frame, total: handler + frame });
          });
        });
      }), p);
      const metricSum = async (names) => {
        const all = (await cdp.send('Performance.getMetrics')).metrics;
        return names.reduce((sum, n) => sum + (all.find((m) => m.name === n) || { value: 0 }).value, 0);
      };
      const workBefore = await metricSum(['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']);

      // Render cost: 300 updates, one per round trip, as the event arrives in the page.
      const samples = [];
      const scriptBefore = await metric('ScriptDuration');
      for (let i = 0; i < 300; i++) samples.push(await emitOne(payloads[i]));
      const scriptAfter = await metric('ScriptDuration');
      const points = await s.global(() => systemChart.data.labels.length);
      const stats = (key) => {
        const v = samples.map((x) => x[key]).sort((a, b) => a - b);
        const mean = v.reduce((a, b) => a + b, 0) / v.length;
        return `mean ${mean.toFixed(3)} ms, median ${v[150].toFixed(3)} ms, p95 ${v[285].toFixed(3)} ms, max ${v[299].toFixed(3)} ms`;
      };
      t.diagnostic(`bench [${pollMs} ms poll, ${points} chart points]: per telemetry-update, handler + its chart frame (in page, 300 updates): ${stats('total')}`);
      t.diagnostic(`bench [${pollMs} ms poll, ${points} chart points]:   handler alone (event, DOM writes, style, layout): ${stats('handler')}`);
      t.diagnostic(`bench [${pollMs} ms poll, ${points} chart points]:   chart frame alone (drawing, style, layout): ${stats('frame')}`);
      t.diagnostic(`bench [${pollMs} ms poll, ${points} chart points]: CDP ScriptDuration per update (incl. harness evaluate): ${((scriptAfter - scriptBefore) * 1000 / 300).toFixed(3)} ms`);
      const workAfter = await metricSum(['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']);
      t.diagnostic(`bench [${pollMs} ms poll, ${points} chart points]: CDP script + style + layout per update: ${((workAfter - workBefore) * 1000 / 300).toFixed(3)} ms`);
      await s.close();
    };
    await renderCost(1000);
    await renderCost(200);

    // Heap: a fresh page at 200 ms, 100 updates, then up to 1,000.
    const payloads = payloadSeries('realistic', 1000);
    const h = await harness.openPage({ clock: false, storage: { 'brimsen-poll-rate': '200' } });
    const cdp2 = await h.context.newCDPSession(h.page);
    await cdp2.send('Performance.enable');
    const heap2 = async () => {
      await cdp2.send('HeapProfiler.collectGarbage');
      return (await cdp2.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    };
    await h.page.waitForFunction(() => currentPollRateMs === 200);
    // One update per animation frame, so that each one is drawn.
    const emitBatch = (list) => h.page.evaluate(async (items) => {
      for (const p of items) {
        window.__SHELL_TEST__.emit('telemetry-update', p);
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
    }, list);
    await emitBatch(payloads.slice(0, 100));
    const heap100 = await heap2();
    let heap500 = 0;
    for (let i = 100; i < 1000; i += 100) {
      await emitBatch(payloads.slice(i, i + 100));
      if (i + 100 === 500) heap500 = await heap2();
    }
    const heap1000 = await heap2();
    const points = await h.global(() => systemChart.data.labels.length);
    const mib = (v) => (v / 1048576).toFixed(2) + ' MiB';
    t.diagnostic(`bench: JS heap at 200 ms after 100 updates: ${mib(heap100)}; after 500: ${mib(heap500)}; ` +
      `after 1000: ${mib(heap1000)} (${(((heap1000 - heap100) / heap100) * 100).toFixed(1)} % over 100, ` +
      `${(((heap1000 - heap500) / heap500) * 100).toFixed(1)} % over 500); chart points kept: ${points}`);
  } finally {
    await harness.stop();
  }
});
