'use strict';
// Screenshots of the processor, graphics, fans and storage views (and the specifications
// view) with a realistic run of snapshots, written to tests/page/screenshots/ (not committed).
// PAGE_BENCH=1 adds a measurement of the detail views per snapshot (not asserted): the statistics
// fed and every view drawn, as when each is shown in turn.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('./harness/page_session');
const { viewsPayload, render, openViewsPage, showView } = require('./views_support');

const SHOTS_DIR = path.join(__dirname, 'screenshots');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

/** A minute of snapshots that wander like a machine under a changing load. */
function realisticSeries(count, options) {
  const two = (n) => String(n).padStart(2, '0');
  return Array.from({ length: count }, (_, i) => {
    const p = viewsPayload();
    const wave = (period, phase) => Math.sin((i + phase) / period);
    const t = 14 * 3600 + 31 * 60 + i;
    p.timestamp = `${two(Math.floor(t / 3600))}:${two(Math.floor(t / 60) % 60)}:${two(t % 60)}`;
    p.uptime_seconds += i;
    const cpu = p.cpu;
    cpu.total_load = Math.round((38 + 22 * wave(6, 0) + 6 * wave(2.3, 1)) * 10) / 10;
    cpu.power_w = Math.round((70 + cpu.total_load * 1.2) * 10) / 10;
    cpu.frequency_ghz = Math.round((4.2 + 0.35 * wave(5, 2)) * 100) / 100;
    cpu.cpu_temp = cpu.temperature_c = cpu.package_temp_c = Math.round((58 + 12 * wave(8, 0)) * 10) / 10;
    cpu.cores = cpu.cores.map((c) => ({ index: c.index, load: Math.max(0, Math.round((c.load + 18 * Math.sin((i + c.index) / 3)) * 10) / 10) }));
    cpu.physical_cores_data =
      options && options.logicalOnly
        ? []
        : cpu.physical_cores_data.map((c) => {
            const mhz = Math.round(c.clock_mhz + 250 * Math.sin((i + c.index) / 4));
            return { ...c, load: Math.max(0, Math.round((c.load + 20 * Math.sin((i + 2 * c.index) / 5)) * 10) / 10), clock_mhz: mhz, clock_ghz: Math.round(mhz / 10) / 100, temp_c: Math.round((c.temp_c + 6 * wave(7, c.index)) * 10) / 10 };
          });
    const gpu = p.gpu;
    gpu.utilization = Math.max(0, Math.round(58 + 30 * wave(5, 3)));
    gpu.temp = Math.round(64 + 6 * wave(9, 1));
    gpu.power_draw_w = Math.round((150 + gpu.utilization * 1.4) * 10) / 10;
    gpu.fan_speed = Math.round(40 + 12 * wave(9, 1));
    gpu.fan_rpm = Math.round(gpu.fan_speed * 32.4);
    gpu.memory_used_mb = Math.round(6200 + 400 * wave(10, 0));
    for (const fan of p.fans) {
      if (fan.percentage > 0 && fan.control_mode === 'auto') {
        fan.percentage = Math.max(5, Math.round(fan.percentage + 6 * wave(6, fan.id.length)));
        fan.rpm = Math.round(fan.percentage * 28);
      }
    }
    return p;
  });
}

test('screenshots of the detail views with realistic snapshots', async () => {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  const s = await openViewsPage(harness, { viewport: { width: 1440, height: 1000 } });
  for (const payload of realisticSeries(60)) await render(s, payload);
  const views = [
    ['cpu', 'view_processor.png'],
    ['gpu', 'view_graphics.png'],
    ['fans', 'view_fans.png'],
    ['storage', 'view_storage.png'],
    ['specs', 'view_specs.png'],
  ];
  for (const [filter, file] of views) {
    await showView(s, filter);
    assert.equal(await s.attr(`#pane-${filter}`, 'class'), 'tab-pane active');
    const target = path.join(SHOTS_DIR, file);
    await s.page.screenshot({ path: target, fullPage: true, animations: 'disabled' });
    assert.ok(fs.statSync(target).size > 20000, `${file} holds a rendered view`);
  }
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('benchmark: detail views fed and drawn per snapshot (32 threads, 8 fans, 4 disks)', { skip: process.env.PAGE_BENCH !== '1' && 'set PAGE_BENCH=1 to measure' }, async () => {
  for (const [label, logicalOnly] of [
    ['32 logical processors without physical data (32 core cards)', true],
    ['32 logical processors with 16 physical records (16 core cards)', false],
  ]) {
    const s = await openViewsPage(harness, { clock: false });
    const series = realisticSeries(300, { logicalOnly });
    // The same run again without the GPU timeline's redraw (Chart.js), to tell the two apart.
    const runs = await s.page.evaluate((payloads) => {
      const measure = () =>
        payloads.map((p) => {
          const t0 = performance.now();
          feedDetailViewHistory(p);
          for (const paneId of Object.keys(DETAIL_VIEWS)) drawDetailView(paneId, p);
          return performance.now() - t0;
        });
      const all = measure();
      const chart = gpuDetailChart;
      gpuDetailChart = null;
      const withoutChart = measure();
      gpuDetailChart = chart;
      return { all, withoutChart };
    }, series);
    for (const [what, times] of [['', runs.all], [' without the GPU chart redraw', runs.withoutChart]]) {
      const warm = times.slice(20).sort((a, b) => a - b);
      const mean = warm.reduce((a, b) => a + b, 0) / warm.length;
      const pct = (q) => warm[Math.min(warm.length - 1, Math.floor(q * warm.length))];
      console.log(
        `[bench] detail views fed and drawn${what}, ${label}: mean ${mean.toFixed(3)} ms, median ${pct(0.5).toFixed(3)} ms, p95 ${pct(0.95).toFixed(3)} ms, first ${times[0].toFixed(3)} ms (${warm.length} warm samples)`
      );
    }
    await s.close();
  }
});
