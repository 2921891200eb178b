/* ---- Live line charts (Chart.js) ---- */

const CHART_MONO_FONT = 'JetBrains Mono';

/* Draws a dashed vertical line under the tooltip's first active point. */
const chartVerticalLinePlugin = {
  id: 'verticalLineOnHover',
  afterDraw(chart) {
    const tooltip = chart.tooltip;
    const active = tooltip && typeof tooltip.getActiveElements === 'function'
      ? tooltip.getActiveElements() : [];
    if (!active || active.length === 0) return;
    const yAxis = chart.scales.y;
    if (!yAxis) return;
    const x = active[0].element.x;
    const ctx = chart.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.setLineDash([4, 3]);
    ctx.lineWidth = 1;
    ctx.strokeStyle = 'rgba(0, 240, 255, 0.45)';
    ctx.moveTo(x, yAxis.top);
    ctx.lineTo(x, yAxis.bottom);
    ctx.stroke();
    ctx.restore();
  },
};

function chartDataset(label, lineColor, areaColor, filled, tension) {
  return {
    label,
    data: [],
    borderColor: lineColor,
    backgroundColor: areaColor,
    fill: filled,
    tension,
    borderWidth: 2,
    pointRadius: 0,
    pointHoverRadius: 5,
    pointHoverBorderWidth: 2,
    pointHoverBackgroundColor: lineColor,
    pointHitRadius: 25,
  };
}

function formatChartValue(value) {
  return Number(value).toLocaleString(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 2 });
}

function chartOptions(yAxisOverride) {
  const axis = () => ({
    grid: { color: 'rgba(255, 255, 255, 0.03)' },
    ticks: { color: '#64748b', font: { family: CHART_MONO_FONT, size: 10 } },
  });
  const x = axis();
  x.type = STEADY_FONT_AXES.category;
  x.ticks.maxTicksLimit = 8;
  /* The time labels all have the same width (fixed-width digits), so a few of them tell the
     label size as well as all of them: fitting the axis then costs the same at 300 points as at 30. */
  x.ticks.sampleSize = 8;
  const y = Object.assign(axis(), { type: STEADY_FONT_AXES.linear }, yAxisOverride || {});
  if (yAxisOverride && yAxisOverride.ticks) y.ticks = Object.assign(axis().ticks, yAxisOverride.ticks);
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    /* The points are handed over already in the form Chart.js keeps them in ({ x: label index,
       y: value or null}, see appendChartData), in time order, one per label. */
    parsing: false,
    normalized: true,
    interaction: { mode: 'index', axis: 'x', intersect: false },
    hover: { mode: 'index', axis: 'x', intersect: false },
    /* The page draws its own legend; the plugins it does not show are switched off, so that an
       update does not build their boxes and labels. */
    plugins: {
      legend: false,
      title: false,
      subtitle: false,
      decimation: false,
      tooltip: {
        enabled: true,
        mode: 'index',
        intersect: false,
        backgroundColor: 'rgba(10, 15, 28, 0.95)',
        titleFont: { family: CHART_MONO_FONT, size: 12, weight: 'bold' },
        bodyFont: { family: CHART_MONO_FONT, size: 12 },
        borderColor: 'rgba(0, 240, 255, 0.35)',
        borderWidth: 1,
        padding: 12,
        boxPadding: 6,
        usePointStyle: true,
        caretPadding: 6,
        cornerRadius: 8,
        displayColors: true,
        animation: { duration: 0 },
        callbacks: {
          title(items) {
            return items && items.length ? '⏱ Time Interval: ' + items[0].label : '';
          },
          label(item) {
            const label = item.dataset.label || '';
            const value = item.parsed ? item.parsed.y : item.raw;
            if (value === null || value === undefined || Number.isNaN(value)) return ' ' + label;
            return ' ' + label + ': ' + formatChartValue(value);
          },
        },
      },
    },
    scales: { x, y },
  };
}

function createLineChart(canvasId, datasets, yAxisOverride) {
  const canvas = document.getElementById(canvasId);
  if (!canvas || typeof Chart === 'undefined') return null;
  registerSteadyFontAxes();
  const chart = new Chart(canvas.getContext('2d'), {
    type: 'line',
    data: { labels: [], datasets },
    options: chartOptions(yAxisOverride),
    plugins: [chartVerticalLinePlugin],
  });
  attachChartHoverPreservation(chart);
  followChartInViewport(chart);
  describeChart(chart, true);
  return chart;
}

/* A chart's text alternative: the canvas is an image named by its card's heading and the latest
   value of each series it shows. The name is rewritten at most once in this many milliseconds
   (and at once when a series is shown or hidden), so that a screen reader resting on it is not
   interrupted by every snapshot. */
const CHART_DESCRIPTION_INTERVAL_MS = 5000;

function chartTitle(chart) {
  const card = chart.canvas ? chart.canvas.closest('.card') : null;
  const heading = card ? card.querySelector('h2') : null;
  return heading && heading.textContent ? heading.textContent.trim() : 'Live chart';
}

/* The latest value of each series shown, as "CPU % 23.4"; empty before the first reading. */
function chartLatestValues(chart) {
  const latest = [];
  chart.data.datasets.forEach((dataset, k) => {
    if (!chart.isDatasetVisible(k)) return;
    const points = dataset.data;
    const last = points.length ? points[points.length - 1].y : null;
    if (last !== null && last !== undefined) latest.push(dataset.label + ' ' + formatChartValue(last));
  });
  return latest;
}

function describeChart(chart, now) {
  const canvas = chart.canvas;
  if (!canvas) return;
  const at = performance.now();
  if (!now && chart.$halvexDescribedAt !== undefined && at - chart.$halvexDescribedAt < CHART_DESCRIPTION_INTERVAL_MS) return;
  const latest = chartLatestValues(chart);
  // A name without readings holds nothing back: the first reading names the chart at once.
  chart.$halvexDescribedAt = latest.length ? at : undefined;
  const text = chartTitle(chart) + '. ' + (latest.length ? 'Latest: ' + latest.join(', ') + '.' : 'No readings yet.');
  if (canvas.getAttribute('role') !== 'img') canvas.setAttribute('role', 'img');
  if (canvas.getAttribute('aria-label') !== text) canvas.setAttribute('aria-label', text);
}

function initCharts() {
  const unitLabel = getNetworkUnitLabel();
  setText('net-chart-subtitle', 'Live throughput trendline (' + unitLabel + ')');

  systemChart = createLineChart('systemChart', [
    chartDataset('CPU %', '#00f0ff', 'rgba(0, 240, 255, 0.06)', true, 0.35),
    chartDataset('RAM %', '#a855f7', 'rgba(168, 85, 247, 0.06)', true, 0.35),
    chartDataset('GPU %', '#f59e0b', 'rgba(245, 158, 11, 0.06)', true, 0.35),
  ], { min: 0, max: 100, ticks: { callback: (value) => value + '%' } });

  networkChart = createLineChart('networkChart', [
    chartDataset('DL (' + unitLabel + ')', '#10b981', 'rgba(16, 185, 129, 0.08)', true, 0.3),
    chartDataset('UL (' + unitLabel + ')', '#f59e0b', 'rgba(245, 158, 11, 0.06)', true, 0.3),
  ]);

  if (document.getElementById('gpuDetailChart')) {
    gpuDetailChart = createLineChart('gpuDetailChart', [
      chartDataset('GPU Load (%)', '#f59e0b', 'rgba(245, 158, 11, 0.08)', true, 0.35),
      chartDataset('GPU Temp (°C)', '#00f0ff', 'rgba(0, 240, 255, 0.06)', false, 0.35),
      chartDataset('Power Draw (W)', '#10b981', 'rgba(16, 185, 129, 0.06)', false, 0.35),
    ]);
  }

  setupChartToggles();
}

/* The number of points a chart keeps: one minute of history, at least 30 points. */
function chartWindowSize() {
  const interval = Number(currentPollRateMs) || 1000;
  return Math.max(30, Math.round(60000 / interval));
}

/* Chart.js wraps the push and shift of each data array to replay every change on the chart's
   points at its next update; a chart out of sight for long would pile these replays up without
   end. The arrays are changed through the plain Array methods instead: the next update matches
   the points to the data by length, which is all a chart without animation needs. */
const arrayPush = Array.prototype.push;
const arrayShift = Array.prototype.shift;

/* A value as the chart's value axis reads it: a number, or null for a gap in the line. */
function chartPointValue(raw) {
  if (raw === null || raw === undefined) return null;
  const value = +raw;
  return Number.isFinite(value) ? value : null;
}

function appendChartData(chart, label, values) {
  if (!chart) return;
  const data = chart.data;
  const datasets = data.datasets;
  arrayPush.call(data.labels, label);
  const dropOldest = data.labels.length > chartWindowSize();
  if (dropOldest) arrayShift.call(data.labels);
  for (let k = 0; k < datasets.length; k++) {
    const points = datasets[k].data;
    if (k < values.length) arrayPush.call(points, { x: points.length, y: chartPointValue(values[k]) });
    if (dropOldest) {
      arrayShift.call(points);
      /* A point's x is the index of its label. */
      for (let i = 0; i < points.length; i++) points[i].x = i;
    }
  }
  requestChartDraw(chart);
  describeChart(chart, false);
}

/* Charts with points not yet drawn that can be seen; they are drawn together in the next
   animation frame, once however many payloads arrived before it. */
const chartsAwaitingDraw = new Set();
let chartDrawFrame = 0;

/* A chart nobody can see keeps its data and is drawn once it is shown again. */
function requestChartDraw(chart) {
  chart.$halvexStale = true;
  if (!chartCanBeSeen(chart)) return;
  chartsAwaitingDraw.add(chart);
  if (!chartDrawFrame) chartDrawFrame = requestAnimationFrame(drawAwaitingCharts);
}

function drawAwaitingCharts() {
  chartDrawFrame = 0;
  for (const chart of chartsAwaitingDraw) {
    if (chart.$halvexStale && chartCanBeSeen(chart)) drawChart(chart);
  }
  chartsAwaitingDraw.clear();
}

function drawChart(chart) {
  chart.$halvexStale = false;
  chart.update('none');
  restoreChartHover(chart);
}

/* Shows the tooltip again under a pointer resting on the chart, over the points now beneath it. */
function restoreChartHover(chart) {
  const hoverEvent = chart.$halvexHoverEvent;
  if (!hoverEvent) return;
  try {
    const elements = chart.getElementsAtEventForMode(hoverEvent, 'index', { intersect: false }, false);
    if (elements.length) {
      const pos = Chart.helpers.getRelativePosition(hoverEvent, chart);
      chart.setActiveElements(elements);
      chart.tooltip.setActiveElements(elements, { x: pos.x, y: pos.y });
      chart.render();
    }
  } catch (_) {
    /* a tooltip that cannot be restored is simply not shown */
  }
}

/* Whether a chart is on screen: the page is visible, the chart's view is the active one (class
   checks only, so that asking forces no style or layout work) and the chart is not scrolled out
   of the viewport. */
function chartCanBeSeen(chart) {
  if (document.hidden || chart.$halvexOutOfViewport) return false;
  if (chart.$halvexPane === undefined) chart.$halvexPane = chart.canvas ? chart.canvas.closest('.tab-pane') : null;
  return !chart.$halvexPane || chart.$halvexPane.classList.contains('active');
}

/* A chart scrolled out of the viewport keeps its data and is drawn from the latest one as it
   comes back, as soon as its first pixels show (a frame later at most). No margin: a chart
   resting just below the fold (as the overview's first chart does in a window of the default
   size) would otherwise be drawn with every update, in software a few percent of a core for
   nothing seen. Until the observer has reported, the chart counts as in the viewport. A chart
   without a box (its view not shown) is left to the view check, which switching views redraws
   at once. */
const CHART_VIEWPORT_MARGIN = '0px';

function followChartInViewport(chart) {
  if (!chart.canvas || typeof IntersectionObserver !== 'function') return;
  const observer = new IntersectionObserver((entries) => {
    const entry = entries[entries.length - 1];
    const box = entry.boundingClientRect;
    const cameBack = chart.$halvexOutOfViewport === true;
    chart.$halvexOutOfViewport = !entry.isIntersecting && box.width > 0 && box.height > 0;
    // A chart that counted as in the viewport already has its drawing asked for the next frame.
    if (cameBack && chart.$halvexStale && chartCanBeSeen(chart)) drawChart(chart);
  }, { rootMargin: CHART_VIEWPORT_MARGIN });
  observer.observe(chart.canvas);
}

/* Draws at once the charts that missed points while they could not be seen. */
function redrawStaleCharts() {
  [systemChart, networkChart, gpuDetailChart].forEach((chart) => {
    if (chart && chart.$halvexStale && chartCanBeSeen(chart)) drawChart(chart);
  });
}

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) redrawStaleCharts();
});

/* Keeps the tooltip under a still pointer while new points shift the data. */
function attachChartHoverPreservation(chart) {
  if (!chart || !chart.canvas) return;
  const canvas = chart.canvas;
  const remember = (event) => { chart.$halvexHoverEvent = event; };
  canvas.addEventListener('pointermove', remember);
  canvas.addEventListener('pointerenter', remember);
  canvas.addEventListener('pointerleave', () => {
    chart.$halvexHoverEvent = null;
    chart.setActiveElements([]);
    if (chart.tooltip) chart.tooltip.setActiveElements([], { x: 0, y: 0 });
    chart.update('none');
  });
}

function setupChartToggles() {
  const bind = (selector, attribute, getChart) => {
    document.querySelectorAll('.chart-legend ' + selector).forEach((button) => {
      // Pressed while its series is shown.
      writePressed(button, !button.classList.contains('muted'));
      button.addEventListener('click', () => {
        const chart = getChart();
        if (!chart) return;
        const index = parseInt(button.getAttribute(attribute), 10);
        if (!chart.data.datasets[index]) return;
        const nowVisible = !chart.isDatasetVisible(index);
        chart.setDatasetVisibility(index, nowVisible);
        chart.update('none');
        button.classList.toggle('muted', !nowVisible);
        writePressed(button, nowVisible);
        describeChart(chart, true);
      });
    });
  };
  bind('[data-dataset]', 'data-dataset', () => systemChart);
  bind('[data-net-dataset]', 'data-net-dataset', () => networkChart);
  bind('[data-gpu-chart-ds]', 'data-gpu-chart-ds', () => gpuDetailChart);
}
