/* ---- Overview: rendering one telemetry payload ---- */

const GIB = 1024 * 1024 * 1024;

function isPresent(value) {
  return value !== null && value !== undefined;
}

/* Calls a renderer of another view part when that part is present; its failure stays inside. */
function callViewHook(name, fn, arg) {
  if (typeof fn !== 'function') return;
  try {
    fn(arg);
  } catch (err) {
    console.error('[Halvex] ' + name + ' error:', err);
  }
}

/* One telemetry payload. What is kept over time (chart points, session statistics) counts every
   payload at once, in order. The DOM is drawn from the latest payload only: once the script that
   delivered it has run (payloads held while the window was unseen arrive many to one script), and
   only while the page can be seen; a hidden page is drawn as soon as it is shown again. */
function updateFromBackendTelemetry(payload) {
  if (!payload || isFeedPaused) return;
  latestTelemetry = payload;
  appendTelemetryHistory(payload);
  requestTelemetryDraw();
}

let telemetryDrawQueued = false;

/* A microtask runs after the delivering script and before anything else sees the page, so each
   payload that arrives on its own is drawn as before, right after its event. */
function requestTelemetryDraw() {
  if (telemetryDrawQueued || document.hidden) return;
  telemetryDrawQueued = true;
  queueMicrotask(drawQueuedTelemetry);
}

/* A failure is reported, as the event's delivery did while the DOM was drawn inside it. */
function drawQueuedTelemetry() {
  telemetryDrawQueued = false;
  try {
    drawLatestTelemetry();
  } catch (err) {
    console.error('[Halvex] Telemetry draw error:', err);
  }
}

function drawLatestTelemetry() {
  if (!document.hidden && latestTelemetry) drawTelemetry(latestTelemetry);
}

function appendTelemetryHistory(payload) {
  if (payload.timestamp) {
    const cpu = payload.cpu || {};
    const memory = payload.memory || {};
    const network = payload.network || {};
    appendChartData(systemChart, payload.timestamp, [
      cpu.total_load, memory.used_pct, payload.gpu ? payload.gpu.utilization : 0,
    ]);
    const round2 = (v) => Math.round(v * 100) / 100;
    appendChartData(networkChart, payload.timestamp, [
      round2(convertNetworkSpeed(network.download_kb_s)),
      round2(convertNetworkSpeed(network.upload_kb_s)),
    ]);
  }
  callViewHook('feedDetailViewHistory',
    typeof feedDetailViewHistory === 'function' ? feedDetailViewHistory : null, payload);
}

/* The overview (and the header parts it feeds) and the detail view on screen. */
function drawTelemetry(payload) {
  if (payload.uptime_seconds) {
    const uptime = formatUptime(payload.uptime_seconds);
    setText('nav-uptime', uptime);
    setText('spec-uptime', uptime);
  }

  if (payload.cpu) renderCpuOverview(payload);
  if (payload.memory) renderMemoryOverview(payload.memory);
  if (payload.network) renderNetworkOverview(payload.network);
  renderGpuOverview(payload.gpu);
  if (Array.isArray(payload.storage) && payload.storage.length > 0) renderDrives(payload.storage);

  /* Fan tiles of the overview's fan card (the fans view part provides updateFansTelemetry). */
  if (isPresent(payload.fans)) {
    callViewHook('updateFansTelemetry',
      typeof updateFansTelemetry === 'function' ? updateFansTelemetry : null, payload.fans);
  }

  callViewHook('drawShownDetailView',
    typeof drawShownDetailView === 'function' ? drawShownDetailView : null, payload);
}

document.addEventListener('visibilitychange', drawLatestTelemetry);

function renderCpuOverview(payload) {
  const cpu = payload.cpu;
  setText('nav-cpu', cpu.brand ? cpu.brand : 'Processor');

  const load = Number(cpu.total_load) || 0;
  setText('cpu-total-load', load.toFixed(1));
  setWidth('cpu-total-bar', Math.min(100, load));
  setRadialProgress('cpu-radial-circle', load);

  setText('cpu-phys-cores', cpu.physical_cores + ' Cores');
  setText('cpu-threads-val', cpu.logical_threads + ' Threads');
  const ghz = Number(cpu.frequency_ghz) || 0;
  setText('cpu-freq', ghz.toFixed(2) + ' GHz');

  renderPumpIndicators(cpu, payload);
  renderCpuTempBadge(cpu);

  setText('spec-cpu', cpu.brand);
  setText('spec-cores', cpu.physical_cores + ' Cores / ' + cpu.logical_threads + ' Threads');
  setText('spec-clock', ghz.toFixed(2) + ' GHz');
  if (!cpu.bios_version || cpu.bios_version === 'Unknown BIOS') {
    setText('spec-bios', 'American Megatrends BIOS');
  } else {
    setText('spec-bios', cpu.bios_version + ' (' + (cpu.bios_vendor ? cpu.bios_vendor : 'AMI') + ')');
  }

  renderCoresOrThreadsMatrix(cpu);
}

function renderPumpIndicators(cpu, payload) {
  let rpm = 0;
  if (isPresent(cpu.aio_pump_rpm)) rpm = Number(cpu.aio_pump_rpm) || 0;
  else if (isPresent(payload.aio_pump_rpm)) rpm = Number(payload.aio_pump_rpm) || 0;
  const row = document.getElementById('cpu-aio-pump-stat');
  const badge = document.getElementById('aio-pump-cooling-badge');
  if (rpm > 0) {
    const text = groupedViewNumber(Math.round(rpm)) + ' RPM';
    if (row) row.style.display = 'flex';
    setText('cpu-aio-pump-val', text);
    if (badge) {
      badge.style.display = 'inline-flex';
      writeViewText(badge, 'AIO Pump: ' + text);
    }
  } else {
    if (row) row.style.display = 'none';
    setText('cpu-aio-pump-val', '-- RPM');
    if (badge) {
      badge.style.display = 'none';
      writeViewText(badge, 'AIO Pump: -- RPM');
    }
  }
}

/* The processor's temperature reading, or null when no sensor gives one. Without it the per-core
   temperatures of the snapshot are estimates from the load, and the page does not show them as
   readings either. */
function cpuTemperatureReading(cpu) {
  const t = isPresent(cpu.cpu_temp) ? cpu.cpu_temp : cpu.temperature_c;
  return typeof t === 'number' && t > 0 ? t : null;
}

function renderCpuTempBadge(cpu) {
  const badge = document.getElementById('cpu-temp-badge');
  if (!badge) return;
  const t = cpuTemperatureReading(cpu);
  let colors;
  if (t !== null) {
    writeViewText(badge, Math.round(t) + ' °C');
    badge.removeAttribute('title');
    if (t >= 80) colors = ['#ef4444', 'rgba(239, 68, 68, 0.45)', 'rgba(239, 68, 68, 0.12)'];
    else if (t >= 60) colors = ['#f59e0b', 'rgba(245, 158, 11, 0.45)', 'rgba(245, 158, 11, 0.12)'];
    else colors = ['#00f0ff', 'rgba(0, 240, 255, 0.35)', 'rgba(0, 240, 255, 0.1)'];
  } else {
    writeViewText(badge, '-- °C');
    writeViewProp(badge, 'title', 'Sensor unavailable');
    colors = ['#94a3b8', 'rgba(148, 163, 184, 0.25)', 'rgba(148, 163, 184, 0.08)'];
  }
  badge.style.color = colors[0];
  badge.style.borderColor = colors[1];
  badge.style.background = colors[2];
}

function renderMemoryOverview(memory) {
  const used = (Number(memory.used_bytes) || 0) / GIB;
  const total = (Number(memory.total_bytes) || 0) / GIB;
  const free = Math.max(0, total - used);
  const pct = Number(memory.used_pct) || 0;
  setText('ram-pct', pct.toFixed(1));
  setWidth('ram-bar', Math.min(100, pct));
  setRadialProgress('ram-radial-circle', pct);
  setText('ram-used-text', used.toFixed(2) + ' GB');
  setText('ram-total-text', total.toFixed(2) + ' GB');
  setText('ram-free-text', free.toFixed(2) + ' GB');
  setText('spec-ram', total.toFixed(2) + ' GB Total System Memory');
}

function renderNetworkOverview(network) {
  const label = getNetworkUnitLabel();
  setText('net-down-val', formatNetworkSpeed(network.download_kb_s));
  setText('net-up-val', formatNetworkSpeed(network.upload_kb_s));
  setText('net-down-unit', label);
  setText('net-up-unit', label);
  if (network.primary_interface) {
    setText('net-adapter-name', network.primary_interface);
    setText('spec-net', network.primary_interface);
  }
}

function renderGpuOverview(gpu) {
  if (!gpu) {
    const specGpu = document.getElementById('spec-gpu');
    if (specGpu && specGpu.textContent === 'Detecting...') {
      writeViewText(specGpu, 'Integrated Graphics / Standard Display');
    }
    const specVram = document.getElementById('spec-vram');
    if (specVram && specVram.textContent === '-- MB') writeViewText(specVram, 'Shared System Memory');
    // Without a graphics card there is no video firmware to detect.
    const specVbios = document.getElementById('spec-vbios');
    if (specVbios && specVbios.textContent === 'Detecting...') writeViewText(specVbios, 'N/A (No Dedicated GPU)');
    return;
  }
  const util = Number(gpu.utilization) || 0;
  setText('gpu-load', gpu.utilization);
  setWidth('gpu-bar', Math.min(100, util));
  setRadialProgress('gpu-radial-circle', util);

  setText('gpu-name-kpi', gpu.name);
  setText('gpu-fullname', gpu.name);
  setText('gpu-temp-badge', gpu.temp + ' °C');
  setText('gpu-temp-kpi-sub', gpu.temp + ' °C');
  const tempLarge = setText('gpu-temp-large', gpu.temp);
  const temp = Number(gpu.temp) || 0;
  if (tempLarge) tempLarge.style.color = temp >= 75 ? '#ef4444' : (temp >= 60 ? '#f59e0b' : '#00f0ff');
  setText('gpu-fan-kpi-sub', gpu.fan_speed + ' %');
  setText('gpu-fan-large', gpu.fan_speed);
  setText('gpu-vram-large', gpu.memory_used_mb);
  setText('gpu-vram-text', gpu.memory_total_mb + ' MB');

  setWidth('temp-mini-fill', Math.min(100, temp / 90 * 100));
  setWidth('fan-mini-fill', Number(gpu.fan_speed) || 0);

  const usedMb = Number(gpu.memory_used_mb) || 0;
  const totalMb = Number(gpu.memory_total_mb) || 0;
  const share = totalMb > 0 ? usedMb / totalMb * 100 : 0;
  setText('gpu-memload-large', Math.round(share));
  setWidth('vram-mini-fill', Math.min(100, share));
  setWidth('memload-mini-fill', Math.min(100, share));
  setWidth('vram-progress', Math.min(100, share));
  setText('vram-ratio-text', gpu.memory_used_mb + ' / ' + gpu.memory_total_mb + ' MB (' + Math.round(share) + '%)');

  setText('spec-gpu', gpu.name);
  setText('spec-vram', groupedViewNumber(totalMb) + ' MB Dedicated VRAM');
  const vbios = (!gpu.vbios || gpu.vbios === 'N/A') ? 'UEFI VBIOS' : gpu.vbios;
  const driver = gpu.driver_version ? gpu.driver_version : 'NVIDIA Kernel';
  setText('spec-vbios', vbios + ' (Driver: ' + driver + ')');
}

let renderedDrivesKey = '';

function renderDrives(storage) {
  /* The volumes change seldom: the list is rebuilt only when what it shows has changed. */
  const key = JSON.stringify(storage);
  if (key === renderedDrivesKey && document.getElementById('drives-container')) return;
  renderedDrivesKey = key;
  const container = document.getElementById('drives-container');
  if (container) {
    const items = storage.map((part) => {
      const isNvme = String(part.bus_type || '').toLowerCase().includes('nvme');
      const item = createEl('div', 'drive-item');
      const top = createEl('div', 'drive-top');
      const left = createEl('div', 'drive-identity-left');
      left.appendChild(createEl('span', 'drive-mount', part.mount));
      if (part.physical_device && part.physical_device !== 'Physical Storage Device') {
        left.appendChild(createEl('span', 'drive-hw-name', part.physical_device));
      }
      const fw = part.firmware;
      if (fw && fw !== 'Standard Firmware' && fw !== 'N/A') {
        left.appendChild(createEl('span', isNvme ? 'drive-fw-pill nvme' : 'drive-fw-pill', 'FW: ' + fw));
      }
      top.appendChild(left);
      top.appendChild(createEl('span', 'drive-capacity',
        part.used_gb + ' GB used of ' + part.total_gb + ' GB (' + part.use_pct + '%)'));
      item.appendChild(top);
      const barTrack = createEl('div', 'progress-bar-container');
      const bar = createEl('div', 'progress-bar drive-bar-fill');
      bar.style.width = Math.min(100, Number(part.use_pct) || 0) + '%';
      if (isNvme) bar.style.background = 'linear-gradient(90deg, #a855f7, #00f0ff)';
      barTrack.appendChild(bar);
      item.appendChild(barTrack);
      return item;
    });
    container.replaceChildren(...items);
  }
  const totalGb = storage.reduce((sum, part) => sum + (Number(part.total_gb) || 0), 0);
  setText('spec-storage', storage.length + (storage.length === 1 ? ' Volume (' : ' Volumes (') +
    groupedViewNumber(Math.round(totalGb)) + ' GB Total)');
}
