'use strict';
// The processor and graphics views: architecture and boost labels, core cards, the tiles with
// their running statistics, the GPU chart, and the guarded refresh of all detail views.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { viewsPayload, render, openViewsPage, idText, showView } = require('./views_support');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

function withCpu(changes) {
  const payload = viewsPayload();
  Object.assign(payload.cpu, changes);
  return payload;
}

function withGpu(changes) {
  const payload = viewsPayload();
  Object.assign(payload.gpu, changes);
  return payload;
}

function logical(count, load) {
  return Array.from({ length: count }, (_, index) => ({ index, load: load === undefined ? 10 + index : load }));
}

const width = (s, id) => s.page.evaluate((i) => document.getElementById(i).style.width, id);
/** A bar width as a number of percent, for widths that are not whole. */
const widthPct = async (s, id) => parseFloat(await width(s, id));
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 0.01, `${what}: ${actual} vs ${expected}`);

test('brand texts give the architecture, core and boost labels', async () => {
  const s = await openViewsPage(harness, { view: 'cpu' });
  const table = [
    ['13th Gen Intel(R) Core(TM) i7-13700K', 'Raptor Lake Core', 'Intel Raptor Lake', 'Intel Turbo Boost'],
    ['AMD Ryzen 9 7950X 16-Core Processor', 'Zen Core', 'AMD Zen Architecture', 'Precision Boost 2'],
    ['Intel(R) Core(TM) Ultra 7 155H', 'Lion Cove Core', 'Intel Arrow Lake / Lunar Lake', 'Intel Turbo Boost'],
    ['12th Gen Intel(R) Core(TM) i5-12400', 'Golden Cove Core', 'Intel Alder Lake', 'Intel Turbo Boost'],
    ['Intel(R) Xeon(R) W-2245', 'Intel Core', 'Intel Core Architecture', 'Intel Turbo Boost'],
    ['AMD Ryzen 9 9000 Series', 'Zen 5 Core', 'AMD Zen 5 Architecture • Socket AM5', 'Precision Boost 2'],
    ['AMD Ryzen 7 8000 Series', 'Zen 4 Core', 'AMD Zen 4 Architecture • Socket AM5', 'Precision Boost 2'],
    ['AMD Ryzen 7 5800X 8-Core Processor', 'Zen 3 Core', 'AMD Zen 3 Architecture • Socket AM4', 'Precision Boost 2'],
    ['AMD Ryzen 5 3000 Series', 'Zen 2 Core', 'AMD Zen 2 Architecture • Socket AM4', 'Precision Boost 2'],
    ['ARM Cortex-A76', 'CPU Core', 'Architecture', 'Dynamic Boost'],
  ];
  for (const [brand, core, arch, boost] of table) {
    await render(s, withCpu({ brand, physical_cores: 4, logical_threads: 8, physical_cores_data: [], cores: logical(8) }));
    assert.equal(await s.text('#cpu-detail-boost-pill'), boost, brand);
    assert.equal(await s.text('#cpu-detail-meta'), `${arch} • 8 Physical Cores • 8 Logical Threads • Live Telemetry`, brand);
    assert.equal(await s.text('#cpu-detail-threads-badge'), `8 Physical Cores (${core})`, brand);
    assert.equal(await s.text('#cpu-detail-brand'), brand);
    assert.equal(await s.text('#cpu-detail-notice-title'), `${brand} Dynamic Frequency & Core Telemetry`);
  }
  await s.close();
});

test('16 logical entries without physical data give 16 core cards, the overview matrix averages them', async () => {
  const s = await openViewsPage(harness, { view: 'cpu' });
  await render(
    s,
    withCpu({
      brand: 'AMD Ryzen 9 7950X 16-Core Processor',
      physical_cores: 8,
      logical_threads: 16,
      physical_cores_data: [],
      cores: logical(16),
      frequency_ghz: 0,
      cpu_temp: null,
      temperature_c: 71.6,
    })
  );
  const names = await s.page.$$eval('#cpu-detail-cores-grid .physical-core-card .core-card-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(names, Array.from({ length: 16 }, (_, i) => `Core #${i}`));
  assert.equal(await s.page.locator('#cores-container .core-cell').count(), 8);
  assert.equal(await s.text('#cpu-detail-cores-pill'), '16C / 16T Active');
  assert.equal(await s.text('#cpu-detail-cores-subtitle'), 'Real-time load utilization, dynamic clock frequency, and core temperature for all 16 physical cores');
  // A missing clock stands in as 3.5 GHz, the temperature comes from temperature_c.
  assert.equal(await s.text('#c-val-ghz-3'), '3.50 GHz');
  assert.equal(await s.text('#c-val-mhz-3'), '3,500 MHz');
  assert.equal(await s.text('#c-val-temp-3'), '72 °C');
  assert.equal(await s.attr('#c-badge-temp-3', 'class'), 'core-temp-badge hot');
  assert.equal(await s.text('#c-val-load-3'), '13');
  assert.equal(await s.text('#cpu-detail-freq'), '3.50');
  await s.close();
});

test('core cards are updated in place and keep their running ranges', async () => {
  const s = await openViewsPage(harness, { view: 'cpu' });
  const phys = (load, ghz, temp) => [{ index: 0, name: 'Core #0', load, clock_mhz: Math.round(ghz * 1000), clock_ghz: ghz, temp_c: temp }];
  await render(s, withCpu({ physical_cores_data: phys(20.4, 4.1, 52.4), frequency_ghz: 4.1 }));
  await s.page.evaluate(() => {
    document.getElementById('core-card-0').__marker = 'first';
  });
  await render(s, withCpu({ physical_cores_data: phys(88.6, 4.6, 61.5), frequency_ghz: 4.6 }));
  assert.equal(await s.page.evaluate(() => document.getElementById('core-card-0').__marker), 'first');
  assert.equal(await s.text('#c-val-load-0'), '89');
  assert.equal(await s.page.evaluate(() => document.getElementById('c-val-load-0').style.color), 'rgb(239, 68, 68)');
  assert.equal(await s.text('#c-min-load-0'), '20%');
  assert.equal(await s.text('#c-max-load-0'), '89%');
  assert.equal(await s.text('#c-min-clk-0'), '4.10');
  assert.equal(await s.text('#c-max-clk-0'), '4.60G');
  assert.equal(await s.text('#c-min-tmp-0'), '52°');
  assert.equal(await s.text('#c-max-tmp-0'), '62°C');
  assert.equal(await s.attr('#c-badge-temp-0', 'class'), 'core-temp-badge warm');
  // Clock bar: (4600 − 4100) / max(500, 4600 − 4100) = 100 %.
  assert.equal(await width(s, 'c-bar-clock-0'), '100%');
  assert.equal(await width(s, 'c-bar-load-0'), '88.6%');
  await s.close();
});

test('processor tiles: estimated power, frequency floor, package thermals and the load average', async () => {
  const s = await openViewsPage(harness, { view: 'cpu' });
  await render(s, withCpu({ power_w: null, total_load: 50, frequency_ghz: 3.5, cpu_temp: null, temperature_c: null, package_temp_c: 0 }));
  assert.equal(await s.text('#cpu-detail-power'), '50.5');
  assert.equal(await s.text('#cpu-detail-min-power'), '50.5 W');
  near(await widthPct(s, 'cpu-detail-power-bar'), (50.5 / 85) * 100, 'power bar');
  assert.equal(await s.text('#cpu-detail-freq'), '3.50');
  assert.equal(await width(s, 'cpu-detail-freq-bar'), '60%');
  assert.equal(await s.text('#cpu-detail-package-temp'), '--');
  assert.equal(await s.text('#cpu-detail-min-package-temp'), '-- °C');
  assert.equal(await width(s, 'cpu-detail-temp-bar'), '0%');

  await render(s, withCpu({ power_w: 95.04, total_load: 30, frequency_ghz: 0.4, cpu_temp: 81.2 }));
  assert.equal(await s.text('#cpu-detail-freq'), '3.50', 'a clock of 0.4 GHz counts as missing');
  assert.equal(await s.text('#cpu-detail-package-temp'), '81');
  assert.equal(await s.page.evaluate(() => document.getElementById('cpu-detail-package-temp').style.color), 'rgb(239, 68, 68)');
  assert.equal(await s.text('#cpu-detail-max-power'), '95.0 W');
  await render(s, withCpu({ power_w: 60, total_load: 10, frequency_ghz: 0.41, cpu_temp: 64 }));
  assert.equal(await s.text('#cpu-detail-freq'), '0.41');
  assert.equal(await s.text('#cpu-detail-min-freq'), '0.41 GHz');
  assert.equal(await s.text('#cpu-detail-min-package-temp'), '64 °C');
  assert.equal(await s.text('#cpu-detail-max-package-temp'), '81 °C');
  assert.equal(await s.text('#cpu-detail-load'), '10.0');
  assert.equal(await s.text('#cpu-detail-min-load'), '10.0%');
  assert.equal(await s.text('#cpu-detail-max-load'), '50.0%');
  assert.equal(await s.text('#cpu-detail-avg-load'), '30.0%');
  await s.close();
});

test('graphics view: fan estimate, power limit fallbacks, VRAM labels and texts', async () => {
  const s = await openViewsPage(harness, { view: 'gpu' });
  await render(s, withGpu({ name: 'NVIDIA GeForce RTX 4070', fan_speed: 40, fan_rpm: 0, power_draw_w: 0, power_limit_w: 0, driver_version: '' }));
  assert.equal(await s.text('#gpu-detail-fan-rpm'), '1,300 RPM');
  assert.equal(await s.text('#gpu-detail-fan-badge'), 'Active Tachometer');
  assert.equal(await s.text('#gpu-detail-min-fan'), '40% (1300 RPM)');
  assert.equal(await s.text('#gpu-detail-power-val'), '--');
  assert.equal(await s.text('#gpu-detail-power-limit'), '-- W');
  assert.equal(await width(s, 'gpu-detail-power-bar'), '0%');
  assert.equal(await s.text('#gpu-vram-pill'), 'GDDR6X Pool');
  assert.equal(await s.text('#gpu-driver-badge'), 'Direct Hardware Interface');
  assert.equal(await s.text('#gpu-detail-meta'), 'NVIDIA GeForce RTX 4070 • 10 GB VRAM • Direct Hardware Interface • PCIe Graphics Subsystem');

  await render(s, withGpu({ name: 'NVIDIA GeForce GTX 1070', fan_speed: 0, fan_rpm: 0, power_draw_w: 62.3, power_limit_w: 0, pstate: '' }));
  assert.equal(await s.text('#gpu-detail-fan-rpm'), '0 RPM (Silent)');
  assert.equal(await s.text('#gpu-detail-fan-badge'), 'Zero-RPM Fan Stop');
  assert.equal(await s.text('#gpu-detail-power-limit'), '62.3 W Peak');
  near(await widthPct(s, 'gpu-detail-power-bar'), 62.3, 'power bar scaled to 100 W');
  assert.equal(await s.text('#gpu-vram-pill'), 'GDDR5 Pool');
  assert.equal(await s.text('#gpu-detail-pstate-tag'), 'State: P0');
  assert.equal(await s.text('#gpu-detail-max-fan'), '40% (1300 RPM)');

  await render(s, withGpu({ temp: 78, power_draw_w: 214.3, power_limit_w: 320, driver_version: 'NVML 550.127.05', memory_used_mb: 6412, memory_total_mb: 10240 }));
  assert.equal(await s.text('#gpu-detail-power-limit'), '320.0 W');
  assert.equal(await s.text('#gpu-driver-badge'), 'NVML Driver Connected');
  assert.equal(await s.text('#gpu-detail-vram-pct'), '63');
  assert.equal(await s.text('#gpu-detail-vram-used'), '6,412 MB');
  assert.equal(await s.text('#gpu-detail-vram-total'), '10,240 MB');
  assert.equal(await s.page.evaluate(() => document.getElementById('gpu-detail-temp-val').style.color), 'rgb(239, 68, 68)');
  assert.equal(await s.text('#gpu-detail-max-power'), '214.3 W');
  assert.equal(await s.text('#gpu-detail-min-power'), '62.3 W');
  assert.equal(await s.text('#gpu-chart-subtitle'), 'Real-time synchronized telemetry history from NVIDIA GeForce RTX 3080');
  await s.close();
});

test('a snapshot without a graphics card leaves the graphics view as it was', async () => {
  const s = await openViewsPage(harness, { view: 'gpu' });
  await render(s, viewsPayload());
  const before = await s.text('#gpu-detail-title');
  const points = await s.global(() => gpuDetailChart.data.labels.length);
  await render(s, viewsPayload({ gpu: null, timestamp: '14:40:00' }));
  assert.equal(await s.text('#gpu-detail-title'), before);
  assert.equal(await s.global(() => gpuDetailChart.data.labels.length), points);
  await s.close();
});

test('switching views draws the last snapshot again without counting it again', async () => {
  const s = await openViewsPage(harness);
  await render(s, withCpu({ total_load: 40 }));
  await render(s, withCpu({ total_load: 20 }));
  const chart = () => s.global(() => ({ labels: gpuDetailChart.data.labels.slice(), power: gpuDetailChart.data.datasets[2].data.map((p) => p.y) }));
  const counted = { labels: ['14:32:07', '14:32:07'], power: [214.3, 214.3] };
  assert.deepEqual(await chart(), counted);
  assert.equal(await s.text('#cpu-detail-avg-load'), '0.0%', 'a view out of sight is not drawn');
  await showView(s, 'gpu');
  await showView(s, 'cpu');
  await showView(s, 'cpu');
  assert.deepEqual(await chart(), counted);
  assert.equal(await s.global(() => sessionStats.cpu.countLoad), 2);
  assert.equal(await s.text('#cpu-detail-load'), '20.0');
  assert.equal(await s.text('#cpu-detail-avg-load'), '30.0%');
  assert.equal(await s.text('#cpu-detail-max-load'), '40.0%');
  await s.close();
});

test('a failing view is logged; the statistics, the overview and the other views still update', async () => {
  const s = await openViewsPage(harness, { view: 'cpu' });
  await s.page.evaluate(() => {
    window.updateCpuDetailView = () => {
      throw new Error('cpu view broke');
    };
    window.updateStorageDetailView = () => {
      throw new Error('storage view broke');
    };
  });
  await render(s, viewsPayload());
  await showView(s, 'storage');
  const errors = s.consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);
  assert.ok(errors.some((t) => t.startsWith('Error updating CPU Detail View:') && t.includes('cpu view broke')), errors.join('\n'));
  assert.ok(errors.some((t) => t.startsWith('Error updating Storage Detail View:') && t.includes('storage view broke')), errors.join('\n'));
  assert.equal(await s.global(() => sessionStats.cpu.countLoad), 1);
  assert.equal(await idText(s, 'spec-cpu'), 'AMD Ryzen 9 5950X 16-Core Processor');
  await showView(s, 'gpu');
  assert.equal(await s.text('#gpu-detail-title'), 'NVIDIA GeForce RTX 3080');
  await showView(s, 'fans');
  assert.equal(await s.page.locator('#fans-tab-container .fan-tile').count(), 8);
  await showView(s, 'specs');
  assert.equal(await s.page.locator('#specs-tab-grid .spec-row').count(), await s.page.locator('#pane-overview .specs-grid .spec-row').count());
  await s.close();
});

test('device names from outside stay text in the detail views', async () => {
  const s = await openViewsPage(harness);
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await render(s, viewsPayload({ cpu: { ...viewsPayload().cpu, brand: hostile }, gpu: { ...viewsPayload().gpu, name: hostile, driver_version: hostile } }));
  await showView(s, 'cpu');
  assert.equal(await s.text('#cpu-detail-brand'), hostile);
  await showView(s, 'gpu');
  assert.equal(await s.text('#gpu-detail-title'), hostile);
  await s.tick(50);
  assert.equal(await s.global(() => window.__pwned), undefined);
  assert.equal(await s.page.locator('#pane-cpu img, #pane-gpu img').count(), 0);
  await s.close();
});
