'use strict';
// Benchmark mode (PAGE_BENCH=1; not asserted): time per "telemetry-update" on the overview over
// 300 updates (scripting, chart drawing, and the style and layout it leaves), and the JS heap after 1,000 updates at a 200 ms poll rate against after 100.
const test = require('node:test');
const { startHarness } = require('./harness/page_session');
const { payloadSeries } = require('./harness/fixtures');

const enabled = process.env.PAGE_BENCH === '1';

test('render cost and heap over many telemetry updates', { skip: enabled ? false : 'set PAGE_BENCH=1 to run' }, async (t) => {
  const harness = await startHarness();
  try {
    const s = await harness.openPage({ clock: false, storage: { 'brimsen-poll-rate': '200' } });
    const cdp = await s.context.newCDPSession(s.page);
    await cdp.send('Performance.enable');
    const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
    const heapAfterGc = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return metric('JSHeapUsedSize');
    };
    await s.page.waitForFunction(() => currentPollRateMs === 200);

    const payloads = payloadSeries('realistic', 1000);
    // Scripting plus the style and layout work the update leaves for the next frame (forced
    // here so that it is counted against the update that caused it).
    const emitOne = (p) => s.page.evaluate((payload) => {
      const t0 = performance.now();
      window.__SHELL_TEST__.emit('telemetry-update', payload);
      document.documentElement.getBoundingClientRect();
      return performance.now() - t0;
    }, p);
    const metricSum = async (names) => {
      const all = (await cdp.send('Performance.getMetrics')).metrics;
      return names.reduce((sum, n) => sum + (all.find((m) => m.name === n) || { value: 0 }).value, 0);
    };
    const workBefore = await metricSum(['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']);

    // Render cost: 300 updates, one per round trip, as the event arrives in the page.
    const durations = [];
    const scriptBefore = await metric('ScriptDuration');
    for (let i = 0; i < 300; i++) durations.push(await emitOne(payloads[i]));
    const scriptAfter = await metric('ScriptDuration');
    durations.sort((a, b) => a - b);
    const mean = durations.reduce((a, b) => a + b, 0) / durations.length;
    t.diagnostic(`bench: render per telemetry-update (in page, 300 updates): mean ${mean.toFixed(3)} ms, ` +
      `median ${durations[150].toFixed(3)} ms, p95 ${durations[285].toFixed(3)} ms, max ${durations[299].toFixed(3)} ms`);
    t.diagnostic(`bench: CDP ScriptDuration per update (incl. harness evaluate): ${((scriptAfter - scriptBefore) * 1000 / 300).toFixed(3)} ms`);
    const workAfter = await metricSum(['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']);
    t.diagnostic(`bench: CDP script + style + layout per update: ${((workAfter - workBefore) * 1000 / 300).toFixed(3)} ms`);

    // Heap: a fresh page at 200 ms, 100 updates, then up to 1,000.
    const h = await harness.openPage({ clock: false, storage: { 'brimsen-poll-rate': '200' } });
    const cdp2 = await h.context.newCDPSession(h.page);
    await cdp2.send('Performance.enable');
    const heap2 = async () => {
      await cdp2.send('HeapProfiler.collectGarbage');
      return (await cdp2.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    };
    await h.page.waitForFunction(() => currentPollRateMs === 200);
    const emitBatch = (list) => h.page.evaluate((items) => { for (const p of items) window.__SHELL_TEST__.emit('telemetry-update', p); }, list);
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
    await heapAfterGc();
  } finally {
    await harness.stop();
  }
});
