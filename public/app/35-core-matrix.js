/* ---- Overview: the physical core / logical thread matrix ---- */

function getPhysicalCoresData(cpu) {
  if (Array.isArray(cpu.physical_cores_data) && cpu.physical_cores_data.length > 0) {
    return cpu.physical_cores_data;
  }
  const logical = Array.isArray(cpu.cores) ? cpu.cores : [];
  const logicalCount = logical.length || 1;
  const n = Number(cpu.physical_cores) || Math.ceil(logicalCount / 2);
  const per = Math.max(1, Math.floor(logicalCount / n));
  const ghz = Number(cpu.frequency_ghz) || 0;
  let temp = Number(cpu.package_temp_c) || 0;
  if (!temp) temp = Number(cpu.cpu_temp) || 0;
  if (!temp) temp = 45;
  const records = [];
  for (let i = 0; i < n; i++) {
    let sum = 0;
    for (let j = i * per; j < i * per + per; j++) {
      sum += logical[j] ? (Number(logical[j].load) || 0) : 0;
    }
    records.push({
      index: i,
      name: 'Core #' + i,
      load: Math.round((sum / per) * 10) / 10,
      clock_ghz: Math.round(ghz * 100) / 100,
      clock_mhz: Math.round(ghz * 1000),
      temp_c: Math.round(temp),
    });
  }
  return records;
}

function setMatrixButtons() {
  const cores = document.getElementById('btn-matrix-cores');
  const threads = document.getElementById('btn-matrix-threads');
  markPressed(cores, 'active', coreMatrixMode === 'cores');
  markPressed(threads, 'active', coreMatrixMode !== 'cores');
}

function buildPhysicalCell(record) {
  const index = record.index;
  const cell = createEl('div', 'core-cell physical');
  cell.id = 'core-phys-' + index;
  const header = createEl('div', 'core-cell-header');
  header.appendChild(createEl('span', 'core-idx', record.name || ('Core #' + index)));
  const pct = createEl('span', 'core-pct', '0%');
  pct.id = 'core-phys-val-' + index;
  header.appendChild(pct);
  cell.appendChild(header);
  const meta = createEl('div', 'core-meta-row');
  const clock = createEl('span', 'core-clock', '-- GHz');
  clock.id = 'core-phys-clk-' + index;
  const temp = createEl('span', 'core-temp-val', '-- °C');
  temp.id = 'core-phys-temp-' + index;
  meta.appendChild(clock);
  meta.appendChild(temp);
  cell.appendChild(meta);
  const bar = createEl('div', 'core-microbar');
  const fill = createEl('div', 'core-microfill');
  fill.id = 'core-phys-bar-' + index;
  fill.style.width = '0%';
  bar.appendChild(fill);
  cell.appendChild(bar);
  return cell;
}

function buildThreadCell(index) {
  const cell = createEl('div', 'core-cell');
  cell.id = 'core-cell-' + index;
  const header = createEl('div', 'core-cell-header');
  header.appendChild(createEl('span', 'core-idx', 'T' + index));
  const pct = createEl('span', 'core-pct', '0%');
  pct.id = 'core-val-' + index;
  header.appendChild(pct);
  cell.appendChild(header);
  const bar = createEl('div', 'core-microbar');
  const fill = createEl('div', 'core-microfill');
  fill.id = 'core-bar-' + index;
  bar.appendChild(fill);
  cell.appendChild(bar);
  return cell;
}

function renderCoresOrThreadsMatrix(cpu) {
  const grid = document.getElementById('cores-container');
  if (!grid || !cpu) return;
  setMatrixButtons();
  if (coreMatrixMode === 'cores') renderPhysicalMatrix(grid, cpu);
  else renderThreadMatrix(grid, cpu);
}

function renderPhysicalMatrix(grid, cpu) {
  setText('cores-card-title', 'Physical Core Matrix');
  setText('cores-card-subtitle', 'Real-time physical core utilization & telemetry');
  setText('threads-tag', (cpu.physical_cores || 6) + ' Cores');
  grid.classList.toggle('mode-cores', true);
  grid.classList.toggle('mode-threads', false);

  const records = getPhysicalCoresData(cpu);
  if (grid.children.length !== records.length || !grid.querySelector('.core-cell.physical')) {
    grid.replaceChildren(...records.map(buildPhysicalCell));
  }
  // Core temperatures are shown only beside a processor temperature reading; else they are estimates.
  const tempsRead = cpuTemperatureReading(cpu) !== null;
  records.forEach((record, position) => {
    const index = isPresent(record.index) ? record.index : position;
    const load = Number(record.load) || 0;
    const color = getLoadColor(load);
    const name = record.name || ('Core #' + index);
    const clockGhz = Number(record.clock_ghz) || 0;
    const tempC = tempsRead ? Number(record.temp_c) || 0 : 0;
    const cell = document.getElementById('core-phys-' + index);
    if (cell) {
      writeViewProp(cell, 'title', name + ': ' + load.toFixed(1) + '% Load | Boost ' +
        (clockGhz ? clockGhz.toFixed(2) + ' GHz' : '--') + ' | Temp ' +
        (tempC > 0 ? Math.round(tempC) + '°C' : '--'));
    }
    const val = setText('core-phys-val-' + index, Math.round(load) + '%');
    if (val) val.style.color = color;
    let clockText = '--';
    if (isPresent(record.clock_ghz)) clockText = clockGhz.toFixed(2);
    else if (isPresent(record.clock_mhz)) clockText = ((Number(record.clock_mhz) || 0) / 1000).toFixed(2);
    setText('core-phys-clk-' + index, clockText + ' GHz');
    const temp = document.getElementById('core-phys-temp-' + index);
    if (temp) {
      if (tempC > 0) {
        writeViewText(temp, Math.round(tempC) + ' °C');
        temp.style.color = getTempColor(tempC);
        temp.removeAttribute('title');
      } else {
        writeViewText(temp, '-- °C');
        temp.style.color = 'var(--text-dim)';
        writeViewProp(temp, 'title', 'Sensor unavailable');
      }
    }
    const bar = setWidth('core-phys-bar-' + index, Math.min(100, Math.max(0, load)));
    if (bar) bar.style.background = color;
  });
}

function renderThreadMatrix(grid, cpu) {
  const logical = Array.isArray(cpu.cores) ? cpu.cores : [];
  setText('cores-card-title', 'Logical Thread Matrix');
  setText('cores-card-subtitle', 'Individual thread load telemetry');
  setText('threads-tag', (cpu.logical_threads || logical.length) + ' Threads');
  grid.classList.toggle('mode-threads', true);
  grid.classList.toggle('mode-cores', false);

  if (grid.children.length !== logical.length || grid.querySelector('.core-cell.physical')) {
    grid.replaceChildren(...logical.map((entry, i) => buildThreadCell(isPresent(entry.index) ? entry.index : i)));
  }
  logical.forEach((entry, i) => {
    const index = isPresent(entry.index) ? entry.index : i;
    const load = Number(entry.load) || 0;
    const color = getLoadColor(load);
    const cell = document.getElementById('core-cell-' + index);
    if (cell) writeViewProp(cell, 'title', 'Thread #' + index + ': ' + load.toFixed(1) + '% Real CPU Load');
    const val = setText('core-val-' + index, load.toFixed(0) + '%');
    if (val) val.style.color = color;
    const bar = setWidth('core-bar-' + index, Math.min(100, load));
    if (bar) bar.style.background = color;
  });
}
