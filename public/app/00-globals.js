/* Halvex dashboard page script.
 * The files in public/app/ are plain-script parts joined in file-name order into one classic
 * script, /app.js; everything declared at top level is a page global shared by all parts. */
'use strict';

/* The last telemetry payload that was rendered. */
let latestTelemetry = null;
/* While set, incoming payloads are dropped unrendered. */
let isFeedPaused = false;
/* The page's poll rate in milliseconds. */
let currentPollRateMs = 1000;

function readStoredChoice(key, fallback) {
  try {
    const value = localStorage.getItem(key);
    return value ? value : fallback;
  } catch (_) {
    return fallback;
  }
}

/* Network speed unit key ("kb", "mbps", "mb") and core matrix mode ("cores", "threads"). */
let currentNetUnit = readStoredChoice('brimsen-net-unit', 'kb');
let coreMatrixMode = readStoredChoice('brimsen-matrix-mode', 'cores');

/* The three live charts, created by initCharts. */
let systemChart = null;
let networkChart = null;
let gpuDetailChart = null;

/* Circumference of the gauge ring: 2 * PI * 32. */
const CIRCUMFERENCE = 201.06;

/* Minimum, maximum and running sums since the page loaded; fed by the detail views. */
const sessionStats = {
  cpu: {
    minLoad: null, maxLoad: null, sumLoad: 0, countLoad: 0,
    minPower: null, maxPower: null, minFreq: null, maxFreq: null,
    minPackageTemp: null, maxPackageTemp: null,
    cores: {},
  },
  gpu: {
    minTemp: null, maxTemp: null, minPower: null, maxPower: null,
    minFanPct: null, maxFanPct: null, minFanRpm: null, maxFanRpm: null,
  },
};
