// ---------------------------------------------------------------------------
// Processor view: package power, frequency, thermals and load tiles with their
// session statistics, and one card per displayed core.
// ---------------------------------------------------------------------------

// Core label and architecture text from the brand; the first matching row wins.
function getCpuArchitectureLabels(brand) {
  const b = String(brand || '').toLowerCase();
  const has = (...words) => words.some((w) => b.includes(w));
  if (b.includes('intel')) {
    if (b.includes('ultra')) return { core: 'Lion Cove Core', arch: 'Intel Arrow Lake / Lunar Lake' };
    if (has('14th', '13th')) return { core: 'Raptor Lake Core', arch: 'Intel Raptor Lake' };
    if (b.includes('12th')) return { core: 'Golden Cove Core', arch: 'Intel Alder Lake' };
    return { core: 'Intel Core', arch: 'Intel Core Architecture' };
  }
  if (has('amd', 'ryzen')) {
    if (b.includes('9000')) return { core: 'Zen 5 Core', arch: 'AMD Zen 5 Architecture • Socket AM5' };
    if (has('7000', '8000')) return { core: 'Zen 4 Core', arch: 'AMD Zen 4 Architecture • Socket AM5' };
    if (has('5000', '5600', '5700', '5800', '5900', '5950')) return { core: 'Zen 3 Core', arch: 'AMD Zen 3 Architecture • Socket AM4' };
    if (has('3000', '4000')) return { core: 'Zen 2 Core', arch: 'AMD Zen 2 Architecture • Socket AM4' };
    return { core: 'Zen Core', arch: 'AMD Zen Architecture' };
  }
  return { core: 'CPU Core', arch: 'Architecture' };
}

function getCpuBoostLabel(brand) {
  const b = String(brand || '').toLowerCase();
  if (b.includes('intel')) return 'Intel Turbo Boost';
  if (b.includes('amd') || b.includes('ryzen')) return 'Precision Boost 2';
  return 'Dynamic Boost';
}

// A reading that is null, absent or zero counts as absent.
function presentReading(value) {
  const n = viewNum(value, 0);
  return n !== 0 ? n : null;
}

// The cores the view shows: the physical records, else one per logical processor.
function getDisplayedCpuCores(cpu) {
  if (Array.isArray(cpu.physical_cores_data) && cpu.physical_cores_data.length > 0) return cpu.physical_cores_data;
  const logical = Array.isArray(cpu.cores) ? cpu.cores : [];
  const clockGhz = presentReading(cpu.frequency_ghz) !== null ? viewNum(cpu.frequency_ghz) : 3.5;
  const temp = presentReading(cpu.cpu_temp) ?? presentReading(cpu.temperature_c) ?? 40.0;
  return logical.map((entry) => ({
    index: entry.index,
    name: `Core #${entry.index}`,
    load: entry.load,
    clock_ghz: clockGhz,
    clock_mhz: Math.round(clockGhz * 1000),
    temp_c: temp,
  }));
}

function tempAlertColor(temp, hot, warm) {
  if (temp >= hot) return '#ef4444';
  if (temp >= warm) return '#f59e0b';
  return '#00f0ff';
}

function buildCpuCoreCard(core, coreLabel) {
  const i = String(core.index);
  const name = core.name === null || core.name === undefined || core.name === '' ? `Core #${i}` : String(core.name);
  // The card keeps its live elements, so a snapshot updates it without a lookup per value.
  const refs = {};
  const keep = (key, node) => {
    refs[key] = node;
    return node;
  };
  const barRow = (tag, key, fillId, fillBg) =>
    viewEl(
      'div',
      { className: 'core-bar-row' },
      viewEl('span', { className: 'core-bar-tag', text: tag }),
      viewEl('div', { className: 'core-bar-track' }, keep(key, viewEl('div', { id: fillId, className: 'core-bar-fill', style: fillBg ? { background: fillBg, width: '0%' } : { width: '0%' } })))
    );
  const minmax = (label, minKey, minId, minText, sep, maxKey, maxId, maxText) =>
    viewEl(
      'div',
      { className: 'core-minmax-item' },
      viewEl('span', { className: 'core-minmax-label', text: label }),
      viewEl('span', { className: 'core-minmax-val' }, keep(minKey, viewEl('span', { id: minId, text: minText })), sep, keep(maxKey, viewEl('span', { id: maxId, text: maxText })))
    );
  const card = viewEl(
    'div',
    { id: `core-card-${i}`, className: 'physical-core-card' },
    viewEl(
      'div',
      { className: 'core-card-header' },
      viewEl('div', { className: 'core-card-id-block' }, viewEl('span', { className: 'core-card-name', text: name }), viewEl('span', { className: 'core-arch-pill', text: coreLabel })),
      keep('badge', viewEl('span', { id: `c-badge-temp-${i}`, className: 'core-temp-badge' }, viewIcon('thermometer'), keep('temp', viewEl('span', { id: `c-val-temp-${i}`, text: '-- °C' }))))
    ),
    viewEl(
      'div',
      { className: 'core-main-stats' },
      viewEl('div', { className: 'core-load-stat' }, keep('load', viewEl('span', { id: `c-val-load-${i}`, className: 'core-load-num', text: '0' })), viewEl('span', { className: 'core-load-unit', text: '%' })),
      viewEl(
        'div',
        { className: 'core-clock-stat' },
        keep('ghz', viewEl('span', { id: `c-val-ghz-${i}`, className: 'core-clock-val', text: '0.00 GHz' })),
        keep('mhz', viewEl('span', { id: `c-val-mhz-${i}`, className: 'core-clock-mhz', text: '0 MHz' }))
      )
    ),
    viewEl('div', { className: 'core-bars-wrap' }, barRow('LOAD', 'loadBar', `c-bar-load-${i}`, null), barRow('CLOCK', 'clockBar', `c-bar-clock-${i}`, 'linear-gradient(90deg, #a855f7, #ec4899)')),
    viewEl(
      'div',
      { className: 'core-minmax-grid' },
      minmax('Load Min / Max', 'minLoad', `c-min-load-${i}`, '0%', ' / ', 'maxLoad', `c-max-load-${i}`, '0%'),
      minmax('Clock Range', 'minClk', `c-min-clk-${i}`, '--', ' - ', 'maxClk', `c-max-clk-${i}`, '--'),
      minmax('Temp Range', 'minTmp', `c-min-tmp-${i}`, '--', ' / ', 'maxTmp', `c-max-tmp-${i}`, '--')
    )
  );
  card.viewRefs = refs;
  return card;
}

// The package power, estimated from the load when the snapshot has none.
function cpuPackagePower(cpu) {
  return cpu.power_w === null || cpu.power_w === undefined ? 28.5 + (viewNum(cpu.total_load) / 100) * 44.0 : viewNum(cpu.power_w);
}

// The package clock; a reading of 0.4 GHz or less counts as missing.
function cpuFrequencyGhz(cpu) {
  return viewNum(cpu.frequency_ghz) > 0.4 ? viewNum(cpu.frequency_ghz) : 3.5;
}

// The package temperature, or null when the snapshot has none.
function cpuPackageTemp(cpu) {
  if (cpu.cpu_temp !== null && cpu.cpu_temp !== undefined) return viewNum(cpu.cpu_temp);
  if (cpu.temperature_c !== null && cpu.temperature_c !== undefined) return viewNum(cpu.temperature_c);
  if (viewNum(cpu.package_temp_c) > 0) return viewNum(cpu.package_temp_c);
  return null;
}

// Counts one snapshot into the processor's session statistics, whether the view is shown or not.
function feedCpuSessionStats(cpu) {
  if (!cpu) return;
  const stats = sessionStats.cpu;
  const totalLoad = viewNum(cpu.total_load);
  feedMinMax(stats, 'minLoad', 'maxLoad', totalLoad);
  stats.sumLoad += totalLoad;
  stats.countLoad += 1;
  feedMinMax(stats, 'minPower', 'maxPower', cpuPackagePower(cpu));
  feedMinMax(stats, 'minFreq', 'maxFreq', cpuFrequencyGhz(cpu));
  const packageTemp = cpuPackageTemp(cpu);
  if (packageTemp !== null && packageTemp > 0) feedMinMax(stats, 'minPackageTemp', 'maxPackageTemp', packageTemp);
  // Core temperatures without a processor temperature reading are estimates: not counted.
  const tempsRead = cpuTemperatureReading(cpu) !== null;
  for (const core of getDisplayedCpuCores(cpu)) {
    const i = String(core.index);
    let rec = stats.cores[i];
    if (!rec) {
      rec = { minLoad: null, maxLoad: null, minClock: null, maxClock: null, minTemp: null, maxTemp: null };
      stats.cores[i] = rec;
    }
    feedMinMax(rec, 'minLoad', 'maxLoad', viewNum(core.load));
    feedMinMax(rec, 'minClock', 'maxClock', viewNum(core.clock_ghz));
    if (tempsRead) feedMinMax(rec, 'minTemp', 'maxTemp', viewNum(core.temp_c));
  }
}

function updateCpuCoreCard(core, stats, freqBottomMhz, freqTopMhz, tempsRead) {
  const i = String(core.index);
  const load = viewNum(core.load);
  const clockGhz = viewNum(core.clock_ghz);
  const clockMhz = viewNum(core.clock_mhz, Math.round(clockGhz * 1000));
  const temp = viewNum(core.temp_c);

  const rec = stats.cores[i];
  const card = document.getElementById(`core-card-${i}`);
  const refs = card && card.viewRefs;
  if (!refs || !rec) return;
  const loadColor = getLoadColor(load);
  writeViewStyle(writeViewText(refs.load, load.toFixed(0)), 'color', loadColor);
  writeViewText(refs.ghz, `${clockGhz.toFixed(2)} GHz`);
  writeViewText(refs.mhz, `${groupedViewNumber(clockMhz)} MHz`);
  if (tempsRead) {
    writeViewText(refs.temp, `${Math.round(temp)} °C`);
    writeViewClass(refs.badge, 'core-temp-badge ' + (temp >= 70 ? 'hot' : temp >= 55 ? 'warm' : 'cool'));
    refs.badge.removeAttribute('title');
  } else {
    writeViewText(refs.temp, '-- °C');
    writeViewClass(refs.badge, 'core-temp-badge unavailable');
    writeViewProp(refs.badge, 'title', 'Sensor unavailable');
  }

  writeViewStyle(writeViewWidth(refs.loadBar, Math.min(100, load)), 'background', loadColor);
  writeViewWidth(refs.clockBar, clampViewPct(((clockMhz - freqBottomMhz) / Math.max(500, freqTopMhz - freqBottomMhz)) * 100, 5, 100));

  writeViewText(refs.minLoad, `${rec.minLoad.toFixed(0)}%`);
  writeViewText(refs.maxLoad, `${rec.maxLoad.toFixed(0)}%`);
  writeViewText(refs.minClk, rec.minClock.toFixed(2));
  writeViewText(refs.maxClk, `${rec.maxClock.toFixed(2)}G`);
  writeViewText(refs.minTmp, rec.minTemp === null ? '--' : `${Math.round(rec.minTemp)}°`);
  writeViewText(refs.maxTmp, rec.maxTemp === null ? '--' : `${Math.round(rec.maxTemp)}°C`);
}

// Draws the view from one snapshot and the statistics counted so far; it counts nothing itself,
// so it may draw the same snapshot again.
function updateCpuDetailView(cpu) {
  if (!cpu) return;
  const stats = sessionStats.cpu;
  const brand = cpu.brand === null || cpu.brand === undefined ? '' : String(cpu.brand);
  const totalLoad = viewNum(cpu.total_load);

  // 1-2: displayed cores and counts.
  const cores = getDisplayedCpuCores(cpu);
  const coreCount = cores.length || viewNum(cpu.physical_cores) || 1;
  const threadCount = viewNum(cpu.logical_threads) || 2 * viewNum(cpu.physical_cores) || 2 * coreCount;

  // 3-7: the statistics (fed by feedCpuSessionStats), power, boost label, frequency, package temperature.
  if (stats.countLoad === 0) return;
  const avgLoad = stats.sumLoad / stats.countLoad;
  const power = cpuPackagePower(cpu);
  setViewText('cpu-detail-boost-pill', getCpuBoostLabel(brand));
  const freqGhz = cpuFrequencyGhz(cpu);
  const packageTemp = cpuPackageTemp(cpu);
  const hasPackageTemp = packageTemp !== null && packageTemp > 0;

  // 8: texts.
  const labels = getCpuArchitectureLabels(brand);
  setViewText('cpu-detail-brand', brand !== '' ? brand : 'Processor Core Architecture');
  setViewText('cpu-detail-meta', `${labels.arch} • ${coreCount} Physical Cores • ${threadCount} Logical Threads • Live Telemetry`);
  setViewText('cpu-detail-notice-title', `${brand !== '' ? brand : 'Processor'} Dynamic Frequency & Core Telemetry`);
  setViewText(
    'cpu-detail-notice',
    `Displaying live dynamic boost clocks, adaptive core voltages, and per-core temperature telemetry for all ${coreCount} physical cores of your ${
      brand !== '' ? brand : 'processor'
    }. Values fluctuate live with Linux kernel scheduling and active core boost demands.`
  );
  setViewText('cpu-detail-cores-pill', `${coreCount}C / ${threadCount}T Active`);
  setViewText('cpu-detail-cores-subtitle', `Real-time load utilization, dynamic clock frequency, and core temperature for all ${coreCount} physical cores`);
  setViewText('cpu-detail-threads-badge', `${coreCount} Physical Cores (${labels.core})`);
  setViewText('cpu-detail-threads-tag', `${threadCount} Logical Threads`);

  // 9: power tile.
  setViewText('cpu-detail-power', power.toFixed(1));
  setViewText('cpu-detail-min-power', `${stats.minPower.toFixed(1)} W`);
  setViewText('cpu-detail-max-power', `${stats.maxPower.toFixed(1)} W`);
  const powerRef = stats.maxPower === 0 ? 105 : Math.max(stats.maxPower, 85);
  setViewWidth('cpu-detail-power-bar', clampViewPct((power / powerRef) * 100));

  // 10: frequency tile.
  setViewText('cpu-detail-freq', freqGhz.toFixed(2));
  setViewText('cpu-detail-min-freq', `${stats.minFreq.toFixed(2)} GHz`);
  setViewText('cpu-detail-max-freq', `${stats.maxFreq.toFixed(2)} GHz`);
  const freqTop = Math.max(stats.maxFreq, 4.5);
  const freqBottom = Math.min(stats.minFreq, 2.0);
  setViewWidth('cpu-detail-freq-bar', clampViewPct(((freqGhz - freqBottom) / Math.max(1.0, freqTop - freqBottom)) * 100, 5, 100));

  // 11: package thermals tile.
  const tempNode = document.getElementById('cpu-detail-package-temp');
  if (tempNode) {
    writeViewText(tempNode, hasPackageTemp ? String(Math.round(packageTemp)) : '--');
    tempNode.style.color = hasPackageTemp ? tempAlertColor(packageTemp, 80, 60) : '#94a3b8';
  }
  setViewText('cpu-detail-min-package-temp', stats.minPackageTemp === null ? '-- °C' : `${Math.round(stats.minPackageTemp)} °C`);
  setViewText('cpu-detail-max-package-temp', stats.maxPackageTemp === null ? '-- °C' : `${Math.round(stats.maxPackageTemp)} °C`);
  setViewWidth('cpu-detail-temp-bar', hasPackageTemp ? clampViewPct((packageTemp / 90) * 100) : 0);

  // 12: load tile.
  const loadNode = setViewText('cpu-detail-load', totalLoad.toFixed(1));
  if (loadNode) loadNode.style.color = getLoadColor(totalLoad);
  setViewText('cpu-detail-min-load', `${stats.minLoad.toFixed(1)}%`);
  setViewText('cpu-detail-max-load', `${stats.maxLoad.toFixed(1)}%`);
  setViewText('cpu-detail-avg-load', `${avgLoad.toFixed(1)}%`);
  setViewWidth('cpu-detail-load-bar', Math.min(100, totalLoad));

  // 13: core cards.
  const grid = document.getElementById('cpu-detail-cores-grid');
  if (!grid || cores.length === 0) return;
  if (grid.children.length !== cores.length) {
    const cards = document.createDocumentFragment();
    for (const core of cores) cards.appendChild(buildCpuCoreCard(core, labels.core));
    grid.replaceChildren(cards);
  }
  const bottomMhz = stats.minFreq * 1000;
  const topMhz = stats.maxFreq * 1000;
  const tempsRead = cpuTemperatureReading(cpu) !== null;
  for (const core of cores) updateCpuCoreCard(core, stats, bottomMhz, topMhz, tempsRead);
}
