'use strict';
// Live charts: the rolling window, in-place updates, legend toggles and the tooltip texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { payloadSeries, loadFixture } = require('./harness/fixtures');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

async function emitAll(s, payloads) {
  await s.page.evaluate((list) => { for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p); }, payloads);
}

const chartLengths = (s) => s.page.evaluate(() => [systemChart, networkChart].map((c) => [c.data.labels.length, ...c.data.datasets.map((d) => d.data.length)]));

test('at 5000 ms, 40 payloads leave 30 points in each overview chart', async () => {
  const s = await harness.openPage({ storage: { 'brimsen-poll-rate': '5000' } });
  try {
    await s.settle();
    await emitAll(s, payloadSeries('realistic', 40));
    assert.deepEqual(await chartLengths(s), [[30, 30, 30, 30], [30, 30, 30]]);
    const labels = await s.global(() => systemChart.data.labels);
    assert.equal(labels[0], '09:00:10', 'the oldest points were dropped');
    assert.equal(labels[29], '09:00:39');
  } finally {
    await s.close();
  }
});

test('the window follows the poll rate and a slower rate keeps the length already reached', async () => {
  const s = await harness.openPage({ storage: { 'brimsen-poll-rate': '250' } });
  try {
    await s.settle();
    await emitAll(s, payloadSeries('realistic', 260));
    assert.deepEqual((await chartLengths(s))[0], [240, 240, 240, 240]);
    await s.page.click('#poll-rate-trigger');
    await s.page.click('#poll-rate-dropdown .custom-select-option[data-value="1000"]');
    await emitAll(s, payloadSeries('realistic', 5, 20 * 3600));
    assert.deepEqual((await chartLengths(s))[0], [240, 240, 240, 240]);
    const windows = await s.page.evaluate(() => [250, 500, 1000, 2000, 5000].map((ms) => { currentPollRateMs = ms; return chartWindowSize(); }));
    assert.deepEqual(windows, [240, 120, 60, 30, 30]);
  } finally {
    await s.close();
  }
});

// Tall enough for both overview charts to be in the viewport (a chart out of it is not drawn).
const BOTH_CHARTS_IN_VIEW = { width: 1440, height: 1400 };

test('over many payloads the same arrays stay at the window\'s length, and so do the drawn points and what a hidden chart keeps', async () => {
  const s = await harness.openPage({ viewport: BOTH_CHARTS_IN_VIEW, storage: { 'brimsen-poll-rate': '2000' } });
  try {
    await s.settle();
    await s.page.evaluate(() => {
      window.__arrays = [systemChart, networkChart].map((c) => [c.data.labels, ...c.data.datasets.map((d) => d.data)]);
    });
    const series = payloadSeries('realistic', 400);
    for (let i = 0; i < series.length; i += 100) {
      await emitAll(s, series.slice(i, i + 100));
      await s.tick(20);
    }
    assert.deepEqual(await chartLengths(s), [[30, 30, 30, 30], [30, 30, 30]]);
    assert.equal(await s.page.evaluate(() => [systemChart, networkChart].every((c, i) =>
      [c.data.labels, ...c.data.datasets.map((d) => d.data)].every((a, k) => a === window.__arrays[i][k]))), true, 'no array is replaced');
    assert.deepEqual(await s.page.evaluate(() => [systemChart, networkChart].map((c) =>
      c.data.datasets.map((_, k) => c.getDatasetMeta(k).data.length))), [[30, 30, 30], [30, 30]], 'drawn points');
    assert.deepEqual(await s.global(() => systemChart.data.labels.slice(-1)), [series.at(-1).timestamp]);
    // The GPU view was never shown: its chart holds the data but no list of changes still to
    // replay on its points (Chart.js's _syncList, 4.4), which would grow with every payload.
    assert.deepEqual(await s.global(() => [gpuDetailChart.data.labels.length,
      gpuDetailChart.data.datasets.map((_, k) => gpuDetailChart.getDatasetMeta(k).controller._syncList.length)]), [30, [0, 0, 0]]);
  } finally {
    await s.close();
  }
});

test('charts are created once and updated in place', async () => {
  const s = await harness.openPage();
  try {
    await s.page.evaluate(() => { window.__charts = [systemChart, networkChart, gpuDetailChart]; });
    const created = await s.page.evaluate(() => Object.keys(Chart.instances).length);
    assert.equal(created, (await s.page.locator('canvas#gpuDetailChart').count()) ? 3 : 2);
    await emitAll(s, payloadSeries('realistic', 25));
    assert.equal(await s.page.evaluate(() => window.__charts[0] === systemChart && window.__charts[1] === networkChart &&
      window.__charts[2] === gpuDetailChart), true);
    assert.equal(await s.page.evaluate(() => Object.keys(Chart.instances).length), created, 'no chart is made per snapshot');
    assert.deepEqual(await s.global(() => systemChart.data.datasets.map((d) => d.label)), ['CPU %', 'RAM %', 'GPU %']);
    assert.deepEqual(await s.global(() => [systemChart.options.scales.y.min, systemChart.options.scales.y.max]), [0, 100]);
    assert.equal(await s.global(() => systemChart.options.animation), false);
  } finally {
    await s.close();
  }
});

test('a legend toggle mutes its dataset and restores it; a hidden dataset stays hidden while points arrive', async () => {
  const s = await harness.openPage();
  try {
    await emitAll(s, payloadSeries('realistic', 3));
    const ram = s.page.locator('.chart-legend .legend-item[data-dataset="1"]');
    await ram.click();
    assert.equal(await ram.getAttribute('class'), 'legend-item active muted');
    assert.equal(await s.global(() => systemChart.isDatasetVisible(1)), false);
    await emitAll(s, payloadSeries('realistic', 3, 10 * 3600));
    assert.equal(await s.global(() => systemChart.isDatasetVisible(1)), false);
    await ram.click();
    assert.equal(await ram.getAttribute('class'), 'legend-item active');
    assert.equal(await s.global(() => systemChart.isDatasetVisible(1)), true);

    const upload = s.page.locator('.chart-legend .legend-item[data-net-dataset="1"]');
    await upload.click();
    assert.deepEqual(await s.global(() => [networkChart.isDatasetVisible(0), networkChart.isDatasetVisible(1)]), [true, false]);
    assert.equal(await upload.getAttribute('class'), 'legend-item active muted');
  } finally {
    await s.close();
  }
});

test('tooltip texts and the crosshair under a resting pointer', async () => {
  const s = await harness.openPage();
  try {
    await emitAll(s, payloadSeries('realistic', 10));
    const callbacks = await s.page.evaluate(() => {
      const cb = systemChart.options.plugins.tooltip.callbacks;
      return [
        cb.title([{ label: '09:00:05' }]),
        cb.title([]),
        cb.label({ dataset: { label: 'CPU %' }, parsed: { y: 45.3 } }),
        cb.label({ dataset: { label: 'RAM %' }, parsed: { y: 62 } }),
        cb.label({ dataset: { label: 'GPU %' }, parsed: { y: 1234.567 } }),
        cb.label({ dataset: { label: 'GPU %' }, parsed: { y: null } }),
      ];
    });
    assert.deepEqual(callbacks, ['⏱ Time Interval: 09:00:05', '', ' CPU %: 45.3', ' RAM %: 62.0', ' GPU %: 1,234.57', ' GPU %']);

    const box = await s.page.locator('#systemChart').boundingBox();
    await s.page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    await emitAll(s, payloadSeries('realistic', 2, 11 * 3600));
    await s.tick(20);
    const active = await s.global(() => systemChart.tooltip.getActiveElements().length);
    assert.equal(active, 3, 'the tooltip is restored after new points under a still pointer');
    await s.page.mouse.move(box.x - 40, box.y - 40);
    assert.equal(await s.global(() => systemChart.tooltip.getActiveElements().length), 0);
  } finally {
    await s.close();
  }
});

test('rendering the last payload again appends it a second time under the same label', async () => {
  const s = await harness.openPage();
  try {
    await s.emit('telemetry-update', loadFixture('realistic'));
    await s.page.click('.unit-toggle-btn[data-unit="mb"]');
    assert.deepEqual(await s.global(() => systemChart.data.labels), ['14:32:07', '14:32:07']);
    assert.deepEqual(await s.global(() => networkChart.data.datasets[0].data), [{ x: 0, y: 4821.7 }, { x: 1, y: 4.71 }]);
  } finally {
    await s.close();
  }
});

test('points are kept as { x: label index, y: value }, renumbered as the window rolls, with gaps for values that are not numbers', async () => {
  const s = await harness.openPage({ storage: { 'brimsen-poll-rate': '5000' } });
  try {
    await s.settle();
    const series = payloadSeries('realistic', 33);
    series[31].cpu.total_load = 'n/a';
    series[32].cpu.total_load = '42.5';
    delete series[30].cpu.total_load;
    await emitAll(s, series);
    const points = await s.global(() => systemChart.data.datasets[0].data);
    assert.equal(points.length, 30);
    assert.deepEqual(points.map((p) => p.x), [...Array(30).keys()]);
    assert.deepEqual(points.map((p) => p.y), [...series.slice(3, 30).map((p) => p.cpu.total_load), null, null, 42.5]);
    await s.tick(20);
    const drawn = await s.global(() => systemChart.getDatasetMeta(0).data.map((e) => e.skip));
    assert.deepEqual(drawn.slice(-4), [false, true, true, false], 'the gaps are left out of the line');
    assert.equal(await s.global(() => systemChart.scales.x.getLabelForValue(29)), series[32].timestamp);
  } finally {
    await s.close();
  }
});

/** Per axis of both charts: its type, its tick count, and whether its label sizes are the ones
    Chart.js's own axis works out for the same ticks. */
const compareAxisLabelSizes = (s) => s.page.evaluate(() => [systemChart, networkChart].flatMap((chart) => ['x', 'y'].map((id) => {
  const scale = chart.scales[id];
  const limit = scale.options.ticks.maxTicksLimit;
  const sizes = (compute) => JSON.stringify(compute.call(scale, scale.ticks, scale.ticks.length, limit));
  return {
    type: scale.type,
    ticks: scale.ticks.length,
    same: sizes(scale._computeLabelSizes) === sizes(Chart.Scale.prototype._computeLabelSizes),
  };
})));

test('the chart axes measure their labels to the same sizes as Chart.js\'s own axes', async () => {
  const s = await harness.openPage({ viewport: BOTH_CHARTS_IN_VIEW, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    const series = payloadSeries('realistic', 90).map((p, i) => {
      p.network.download_kb_s = 37 * i * i;
      return p;
    });
    for (let i = 0; i < series.length; i += 15) {
      await emitAll(s, series.slice(i, i + 15));
      await s.tick(20);
    }
    const compared = await compareAxisLabelSizes(s);
    assert.deepEqual(compared.map((c) => c.type), ['steadyFontCategory', 'steadyFontLinear', 'steadyFontCategory', 'steadyFontLinear']);
    assert.ok(compared.every((c) => c.ticks > 1 && c.same), JSON.stringify(compared));
  } finally {
    await s.close();
  }
});

test('label widths kept from before a typeface finished loading are measured again once it has', async () => {
  const s = await harness.openPage({ viewport: BOTH_CHARTS_IN_VIEW, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    await emitAll(s, payloadSeries('realistic', 5));
    await s.tick(20);
    // The value axes' labels as a fallback face measures them: wider than the typeface does.
    await s.page.evaluate(() => {
      for (const chart of [systemChart, networkChart]) {
        const widths = chart.scales.y.$halvexLabelWidths.widths;
        for (const [text, width] of widths) widths.set(text, width + 7);
      }
    });
    assert.deepEqual((await compareAxisLabelSizes(s)).map((c) => c.same), [true, false, true, false]);

    await s.page.evaluate(() => document.fonts.dispatchEvent(new Event('loadingdone')));
    await emitAll(s, payloadSeries('realistic', 1, 600));
    await s.tick(20);
    const compared = await compareAxisLabelSizes(s);
    assert.ok(compared.every((c) => c.same), JSON.stringify(compared));
  } finally {
    await s.close();
  }
});
