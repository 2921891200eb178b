/* ---- Shared formatting and colour scales ---- */

function formatUptime(seconds) {
  const s = Number(seconds) || 0;
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = Math.floor(s % 60);
  if (d > 0) return d + 'd ' + h + 'h ' + m + 'm';
  const two = (n) => String(n).padStart(2, '0');
  return two(h) + ':' + two(m) + ':' + two(sec);
}

function getNetworkUnitLabel(unit = currentNetUnit) {
  if (unit === 'mbps') return 'Mbps';
  if (unit === 'mb') return 'MB/s';
  return 'KB/s';
}

/* KB/s converted to the value shown (and charted) in a unit. */
function convertNetworkSpeed(kbps, unit = currentNetUnit) {
  const v = Number(kbps) || 0;
  if (unit === 'mbps') return v * 8 / 1000;
  if (unit === 'mb') return v / 1024;
  return v;
}

function formatNetworkSpeed(kbps, unit = currentNetUnit) {
  const v = convertNetworkSpeed(kbps, unit);
  if (unit === 'mbps') return v >= 100 ? v.toFixed(1) : v.toFixed(2);
  if (unit === 'mb') return v.toFixed(2);
  return v.toFixed(1);
}

function setRadialProgress(id, pct) {
  const ring = document.getElementById(id);
  if (!ring) return;
  const p = Math.min(100, Math.max(0, Number(pct) || 0));
  const offset = String(CIRCUMFERENCE - (p / 100) * CIRCUMFERENCE);
  if (ring.$halvexOffset !== offset) {
    ring.$halvexOffset = offset;
    ring.style.strokeDashoffset = offset;
  }
}

function getLoadColor(pct) {
  if (pct >= 85) return '#ef4444';
  if (pct >= 65) return '#f59e0b';
  return '#00f0ff';
}

function getTempColor(celsius) {
  if (celsius >= 80) return '#ef4444';
  if (celsius >= 65) return '#f59e0b';
  return '#00f0ff';
}
