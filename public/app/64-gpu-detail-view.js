// ---------------------------------------------------------------------------
// Graphics view: thermals, power, clocks, video memory and fan tiles with their
// session statistics, plus one point per snapshot on the GPU timeline chart.
// ---------------------------------------------------------------------------

function getGpuVramLabel(name) {
  const n = String(name || '').toLowerCase();
  const has = (...words) => words.some((w) => n.includes(w));
  if (has('rtx 40', 'rtx 3080', 'rtx 3090')) return 'GDDR6X Pool';
  if (has('rtx', 'rx 6', 'rx 7', 'arc')) return 'GDDR6 Pool';
  if (has('gtx 10', 'rx 5', 'rx 4')) return 'GDDR5 Pool';
  return 'Dedicated VRAM';
}

function gpuDriverKnown(driver) {
  return driver !== '' && driver !== 'N/A';
}

// The fan speed; a missing tachometer is estimated from the duty cycle.
function gpuFanRpm(gpu) {
  const fanPct = viewNum(gpu.fan_speed);
  if (viewNum(gpu.fan_rpm) > 0) return viewNum(gpu.fan_rpm);
  return fanPct > 0 ? Math.round(fanPct * 32.5) : 0;
}

// Counts one snapshot into the graphics session statistics and the timeline chart, whether the
// view is shown or not.
function feedGpuSessionStats(gpu, timestamp) {
  if (!gpu) return;
  const stats = sessionStats.gpu;
  feedMinMax(stats, 'minTemp', 'maxTemp', viewNum(gpu.temp));
  const power = viewNum(gpu.power_draw_w);
  if (power > 0) feedMinMax(stats, 'minPower', 'maxPower', power);
  feedMinMax(stats, 'minFanPct', 'maxFanPct', viewNum(gpu.fan_speed));
  feedMinMax(stats, 'minFanRpm', 'maxFanRpm', gpuFanRpm(gpu));
  if (gpuDetailChart && timestamp) {
    appendChartData(gpuDetailChart, timestamp, [gpu.utilization, gpu.temp, Math.round(power * 10) / 10]);
  }
}

// Draws the view from one snapshot and the statistics counted so far; it counts nothing itself.
function updateGpuDetailView(gpu) {
  if (!gpu) return;
  const stats = sessionStats.gpu;
  if (stats.minTemp === null) return;
  const name = gpu.name === null || gpu.name === undefined ? '' : String(gpu.name);
  const driver = gpu.driver_version === null || gpu.driver_version === undefined ? '' : String(gpu.driver_version);
  const temp = viewNum(gpu.temp);
  const memUsed = viewNum(gpu.memory_used_mb);
  const memTotal = viewNum(gpu.memory_total_mb);
  const power = viewNum(gpu.power_draw_w);

  // 2-5: identity texts.
  setViewText('gpu-detail-title', name !== '' ? name : 'Graphics Processing Unit');
  const metaParts = [name];
  if (memTotal > 0) metaParts.push(`${(memTotal / 1024).toFixed(0)} GB VRAM`);
  metaParts.push(gpuDriverKnown(driver) ? `Driver: ${driver}` : 'Direct Hardware Interface');
  metaParts.push('PCIe Graphics Subsystem');
  setViewText('gpu-detail-meta', metaParts.filter((part) => part !== '').join(' • '));

  let driverBadge = 'Direct Hardware Interface';
  if (driver.toLowerCase().includes('nvml')) driverBadge = 'NVML Driver Connected';
  else if (gpuDriverKnown(driver)) driverBadge = `Driver: ${driver}`;
  setViewText('gpu-driver-badge', driverBadge);

  setViewText('gpu-vram-pill', getGpuVramLabel(name));
  setViewText('gpu-chart-subtitle', `Real-time synchronized telemetry history from ${name !== '' ? name : 'graphics hardware'}`);

  const pstate = gpu.pstate === null || gpu.pstate === undefined || gpu.pstate === '' ? 'P0' : String(gpu.pstate);
  setViewText('gpu-detail-pstate-tag', `State: ${pstate}`);
  setViewText('gpu-detail-pstate-val', pstate);

  // 6: temperature tile.
  const tempNode = setViewText('gpu-detail-temp-val', temp);
  if (tempNode) tempNode.style.color = tempAlertColor(temp, 75, 60);
  setViewText('gpu-detail-min-temp', `${stats.minTemp} °C`);
  setViewText('gpu-detail-max-temp', `${stats.maxTemp} °C`);
  setViewWidth('gpu-detail-temp-bar', Math.min(100, (temp / 83) * 100));

  // 7: power tile.
  const powerSeen = stats.maxPower !== null && stats.maxPower !== undefined;
  setViewText('gpu-detail-power-val', power === 0 ? '--' : power.toFixed(1));
  if (powerSeen) {
    setViewText('gpu-detail-min-power', `${stats.minPower.toFixed(1)} W`);
    setViewText('gpu-detail-max-power', `${stats.maxPower.toFixed(1)} W`);
  }
  const limitW = viewNum(gpu.power_limit_w);
  let limit = 150.0;
  if (limitW > 0) limit = limitW;
  else if (powerSeen) limit = Math.max(stats.maxPower, 100.0);
  let limitText = '-- W';
  if (limitW > 0) limitText = `${limitW.toFixed(1)} W`;
  else if (powerSeen) limitText = `${stats.maxPower.toFixed(1)} W Peak`;
  setViewText('gpu-detail-power-limit', limitText);
  setViewWidth('gpu-detail-power-bar', Math.min(100, (power / limit) * 100));

  // 8: clocks tile.
  const gfxClock = viewNum(gpu.clock_graphics_mhz);
  const memClock = viewNum(gpu.clock_memory_mhz);
  setViewText('gpu-detail-clock-gfx', gfxClock > 0 ? gfxClock : '--');
  setViewText('gpu-detail-clock-mem', memClock > 0 ? `${memClock} MHz` : '--');

  // 9: video memory tile.
  const share = memTotal > 0 ? (memUsed / memTotal) * 100 : 0;
  setViewText('gpu-detail-vram-pct', Math.round(share));
  setViewText('gpu-detail-vram-used', `${groupedViewNumber(memUsed)} MB`);
  setViewText('gpu-detail-vram-total', `${groupedViewNumber(memTotal)} MB`);
  setViewWidth('gpu-detail-vram-bar', Math.min(100, share));

  // 10: fan tile.
  const fanPct = viewNum(gpu.fan_speed);
  const fanRpm = gpuFanRpm(gpu);
  setViewText('gpu-detail-fan-pct', fanPct);
  setViewText('gpu-detail-fan-rpm', fanRpm > 0 ? `${groupedViewNumber(fanRpm)} RPM` : '0 RPM (Silent)');
  setViewText('gpu-detail-min-fan', `${stats.minFanPct}% (${stats.minFanRpm} RPM)`);
  setViewText('gpu-detail-max-fan', `${stats.maxFanPct}% (${stats.maxFanRpm} RPM)`);
  setViewWidth('gpu-detail-fan-bar', Math.min(100, fanPct));
  setViewText('gpu-detail-fan-badge', fanPct > 0 ? 'Active Tachometer' : 'Zero-RPM Fan Stop');
}
