'use strict';
// Overview: gauges, KPI cards, the graphics card, drives, the specifications grid and the core matrix.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture, fixtureWith } = require('./harness/fixtures');

let harness;
let s;
test.before(async () => {
  harness = await startHarness();
  s = await harness.openPage();
});
test.after(async () => { await harness.stop(); });

const render = (payload) => s.emit('telemetry-update', payload);
const style = (selector, prop) => s.page.$eval(selector, (el, p) => el.style[p], prop);

test('a realistic payload fills the KPI cards, the gauges and the specifications', async () => {
  await render(loadFixture('realistic'));
  assert.equal(await s.text('#cpu-total-load'), '45.3');
  const offset = Number(await style('#cpu-radial-circle', 'strokeDashoffset'));
  assert.ok(Math.abs(offset - (201.06 - 0.453 * 201.06)) < 0.01, `gauge offset ${offset}`);
  assert.equal(await style('#cpu-total-bar', 'width'), '45.3%');
  assert.equal(await s.text('#nav-uptime'), '2d 3h 4m');
  assert.equal(await s.text('#cpu-phys-cores'), '8 Cores');
  assert.equal(await s.text('#cpu-threads-val'), '16 Threads');
  assert.equal(await s.text('#cpu-freq'), '4.68 GHz');
  assert.equal(await s.text('#ram-pct'), '62.5');
  assert.equal(await s.text('#ram-used-text'), '20.00 GB');
  assert.equal(await s.text('#ram-total-text'), '32.00 GB');
  assert.equal(await s.text('#ram-free-text'), '12.00 GB');
  assert.equal(await s.text('#gpu-load'), '37');
  assert.equal(await s.text('#gpu-temp-badge'), '58 °C');
  assert.equal(await s.text('#gpu-fan-kpi-sub'), '41 %');
  assert.equal(await s.text('#gpu-vram-text'), '12282 MB');
  assert.equal(await s.text('#gpu-memload-large'), '42');
  assert.equal(await s.text('#vram-ratio-text'), '5120 / 12282 MB (42%)');
  assert.equal(await style('#gpu-temp-large', 'color'), 'rgb(0, 240, 255)');
  assert.equal(await s.text('#pane-overview #spec-vram'), '12,282 MB Dedicated VRAM');
  assert.equal(await s.text('#pane-overview #spec-vbios'), '95.04.4B.00.2E (Driver: 550.127.05)');
  assert.equal(await s.text('#pane-overview #spec-bios'), 'F21 (American Megatrends International, LLC.)');
  assert.equal(await s.text('#pane-overview #spec-storage'), '2 Volumes (2,779 GB Total)');
  assert.equal(await s.text('#pane-overview #spec-net'), 'enp6s0');
  assert.equal(await s.text('#pane-overview #spec-ram'), '32.00 GB Total System Memory');
  assert.equal(await s.text('#net-down-val'), '4821.7');
  assert.equal(await s.text('#cpu-aio-pump-val'), '2,480 RPM');
  assert.equal(await style('#cpu-aio-pump-stat', 'display'), 'flex');
});

test('radial gauge offsets are clamped to 0 to 100 percent', async () => {
  const offsets = await s.page.evaluate(() => [0, 100, 150, -5, 50].map((pct) => {
    setRadialProgress('ram-radial-circle', pct);
    return Number(document.getElementById('ram-radial-circle').style.strokeDashoffset);
  }));
  assert.deepEqual(offsets, [201.06, 0, 0, 201.06, 100.53]);
  await s.page.evaluate(() => setRadialProgress('no-such-ring', 40));
});

test('uptime formats', async (t) => {
  const cases = [[90061, '1d 1h 1m'], [3599, '00:59:59'], [86399, '23:59:59'], [86400, '1d 0h 0m']];
  for (const [seconds, text] of cases) {
    await t.test(`${seconds} s`, async () => {
      await render(fixtureWith('realistic', { uptime_seconds: seconds }));
      assert.equal(await s.text('#nav-uptime'), text);
      assert.equal(await s.text('#pane-overview #spec-uptime'), text);
    });
  }
  await t.test('0 s leaves the previous text', async () => {
    await render(fixtureWith('realistic', { uptime_seconds: 0 }));
    assert.equal(await s.text('#nav-uptime'), '1d 0h 0m');
  });
});

test('processor temperature badge', async (t) => {
  const cases = [
    { t: null, text: '-- °C', title: 'Sensor unavailable', color: 'rgb(148, 163, 184)' },
    { t: 0, text: '-- °C', title: 'Sensor unavailable', color: 'rgb(148, 163, 184)' },
    { t: 55, text: '55 °C', title: null, color: 'rgb(0, 240, 255)' },
    { t: 59.5, text: '60 °C', title: null, color: 'rgb(0, 240, 255)' },
    { t: 60, text: '60 °C', title: null, color: 'rgb(245, 158, 11)' },
    { t: 80, text: '80 °C', title: null, color: 'rgb(239, 68, 68)' },
  ];
  for (const c of cases) {
    await t.test(`cpu_temp ${c.t}`, async () => {
      await render(fixtureWith('realistic', { cpu: { cpu_temp: c.t, temperature_c: c.t } }));
      assert.equal(await s.text('#cpu-temp-badge'), c.text);
      assert.equal(await s.attr('#cpu-temp-badge', 'title'), c.title);
      assert.equal(await style('#cpu-temp-badge', 'color'), c.color);
    });
  }
});

test('pump indicators', async () => {
  await render(fixtureWith('realistic', { aio_pump_rpm: null, cpu: { aio_pump_rpm: 1234.6 } }));
  assert.equal(await s.text('#cpu-aio-pump-val'), '1,235 RPM');
  await render(fixtureWith('realistic', { aio_pump_rpm: 900, cpu: { aio_pump_rpm: null } }));
  assert.equal(await s.text('#cpu-aio-pump-val'), '900 RPM', 'the top-level reading stands in');
  await render(fixtureWith('realistic', { aio_pump_rpm: 0, cpu: { aio_pump_rpm: 0 } }));
  assert.equal(await style('#cpu-aio-pump-stat', 'display'), 'none');
  assert.equal(await s.text('#cpu-aio-pump-val'), '-- RPM');
});

test('network speed formats per unit', async () => {
  const cases = [
    ['kb', 150, '150.0'], ['mbps', 150, '1.20'], ['mbps', 12800, '102.4'], ['mb', 2048, '2.00'], ['kb', 0, '0.0'],
  ];
  const results = await s.page.evaluate((list) => list.map(([unit, kb]) => [formatNetworkSpeed(kb, unit), getNetworkUnitLabel(unit)]), cases);
  assert.deepEqual(results.map((r) => r[0]), cases.map((c) => c[2]));
  assert.deepEqual(results.map((r) => r[1]), ['KB/s', 'Mbps', 'Mbps', 'MB/s', 'KB/s']);
});

test('without a graphics card the integrated-graphics texts replace the initial ones once', async () => {
  const fresh = await harness.openPage();
  try {
    await fresh.emit('telemetry-update', loadFixture('no_gpu'));
    assert.equal(await fresh.text('#pane-overview #spec-gpu'), 'Integrated Graphics / Standard Display');
    assert.equal(await fresh.text('#pane-overview #spec-vram'), 'Shared System Memory');
    assert.equal(await fresh.text('#gpu-load'), '0', 'the KPI card keeps what it shows');
    assert.equal(await fresh.text('#gpu-temp-badge'), '-- °C');
    assert.equal(await fresh.text('#pane-overview #spec-bios'), 'American Megatrends BIOS');
    assert.equal(await fresh.text('#nav-uptime'), '1d 1h 1m');
    assert.equal(await fresh.text('#net-adapter-name'), 'Ethernet Adapter', 'an empty interface leaves the name');
    assert.deepEqual(await fresh.global(() => systemChart.data.datasets[2].data), [{ x: 0, y: 0 }]);

    await fresh.emit('telemetry-update', loadFixture('realistic'));
    await fresh.emit('telemetry-update', loadFixture('no_gpu'));
    assert.equal(await fresh.text('#pane-overview #spec-gpu'), 'NVIDIA GeForce RTX 4070', 'a known card is not replaced');
    assert.equal(await fresh.text('#gpu-load'), '37');
    assert.equal(await fresh.text('#drives-container .drive-item:first-child .drive-mount'), '/', 'an empty storage list leaves the drives');
  } finally {
    await fresh.close();
  }
});

test('drive rows: NVMe gradient, firmware pill and hardware name rules', async () => {
  const payload = loadFixture('realistic');
  payload.storage.push({ mount: '/data', name: 'data', used_gb: 10, total_gb: 100, use_pct: 150,
    physical_device: 'Physical Storage Device', firmware: 'Standard Firmware', bus_type: 'USB' });
  await render(payload);
  const rows = await s.page.$$eval('#drives-container .drive-item', (items) => items.map((item) => ({
    mount: item.querySelector('.drive-mount').textContent,
    hw: item.querySelector('.drive-hw-name') ? item.querySelector('.drive-hw-name').textContent : null,
    fw: item.querySelector('.drive-fw-pill') ? [item.querySelector('.drive-fw-pill').className, item.querySelector('.drive-fw-pill').textContent] : null,
    cap: item.querySelector('.drive-capacity').textContent,
    width: item.querySelector('.drive-bar-fill').style.width,
    bg: item.querySelector('.drive-bar-fill').style.background,
  })));
  assert.equal(rows.length, 3);
  assert.deepEqual(rows[0].fw, ['drive-fw-pill nvme', 'FW: 4B2QJXD7']);
  assert.match(rows[0].bg, /linear-gradient\(90deg, rgb\(168, 85, 247\), rgb\(0, 240, 255\)\)/);
  assert.equal(rows[0].cap, '312.4 GB used of 915.8 GB (34.1%)');
  assert.deepEqual(rows[1].fw, ['drive-fw-pill', 'FW: 01.01A01']);
  assert.equal(rows[1].bg, '');
  assert.deepEqual([rows[2].hw, rows[2].fw, rows[2].width], [null, null, '100%']);
});

test('physical core records derived when the snapshot lacks them', async () => {
  const derived = await s.page.evaluate(() => {
    const cores = (n) => Array.from({ length: n }, (_, i) => ({ index: i, load: (i + 1) * 10 }));
    return [
      getPhysicalCoresData({ physical_cores: 6, cores: cores(12), physical_cores_data: [], frequency_ghz: 3.456, package_temp_c: 0, cpu_temp: 51.6 }),
      getPhysicalCoresData({ physical_cores: 0, cores: cores(5), physical_cores_data: [], frequency_ghz: 2, package_temp_c: 0, cpu_temp: null }),
    ];
  });
  assert.equal(derived[0].length, 6);
  assert.deepEqual(derived[0][0], { index: 0, name: 'Core #0', load: 15, clock_ghz: 3.46, clock_mhz: 3456, temp_c: 52 });
  assert.deepEqual(derived[0].map((r) => r.load), [15, 35, 55, 75, 95, 115]);
  assert.deepEqual(derived[1].map((r) => [r.name, r.load, r.temp_c]), [['Core #0', 10, 45], ['Core #1', 20, 45], ['Core #2', 30, 45]]);
});

test('the core matrix is built once and updated in place', async () => {
  await render(loadFixture('realistic'));
  await s.page.evaluate(() => { window.__cell0 = document.getElementById('core-phys-0'); });
  const payload = loadFixture('realistic');
  payload.cpu.physical_cores_data[0].load = 91.2;
  await render(payload);
  assert.equal(await s.page.evaluate(() => window.__cell0 === document.getElementById('core-phys-0')), true);
  assert.equal(await s.text('#core-phys-val-0'), '91%');
  assert.equal(await style('#core-phys-val-0', 'color'), 'rgb(239, 68, 68)');
  assert.equal(await s.attr('#core-phys-0', 'title'), 'Core #0: 91.2% Load | Boost 4.65 GHz | Temp 59°C');
  assert.equal(await s.text('#core-phys-temp-6'), '72 °C');
  assert.equal(await style('#core-phys-temp-6', 'color'), 'rgb(245, 158, 11)');
  assert.equal(await s.text('#threads-tag'), '8 Cores');
});
