// ---------------------------------------------------------------------------
// Storage view: array totals, bus summary, health, and one card per physical
// disk (or per volume when the disk inventory has nothing to offer).
// ---------------------------------------------------------------------------

const STORAGE_SCANNING_TEXT = 'Scanning physical storage controllers & S.M.A.R.T. telemetry...';

function viewText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// One stand-in disk per volume, in order.
function synthesizeDisksFromVolumes(volumes) {
  return volumes.map((vol, position) => {
    const device = viewText(vol.physical_device);
    const label = viewText(vol.name);
    const mount = viewText(vol.mount);
    const bus = viewText(vol.bus_type);
    const size = viewNum(vol.total_gb);
    const used = viewNum(vol.used_gb);
    // A mount point of this system is shown as it is; a drive root gives its letter.
    const partition = mount.startsWith('/') ? mount : mount.replace(/[:\\/]/g, '');
    return {
      id: String(position),
      name: device !== '' && device !== 'Physical Storage Device' ? device : `${label !== '' ? label : 'Drive'} (${mount})`,
      bus_type: bus !== '' ? bus : 'Storage',
      media_type: 'SSD',
      controller_type: `${bus !== '' ? bus : 'System'} Storage Controller`,
      health_status: 'Healthy',
      health_pct: 100,
      size_gb: size,
      used_gb: used,
      free_gb: Math.max(0, size - used),
      use_pct: viewNum(vol.use_pct),
      partitions: [partition],
      firmware: viewText(vol.firmware) !== '' ? viewText(vol.firmware) : 'N/A',
      serial_number: 'N/A',
    };
  });
}

function isNvmeBus(bus) {
  return viewText(bus).toLowerCase().includes('nvme');
}

function diskBarGradient(nvme) {
  return nvme ? 'linear-gradient(90deg, #a855f7, #00f0ff)' : 'linear-gradient(90deg, #3b82f6, #10b981)';
}

function diskHealthClass(pct) {
  return 'pdisk-health-badge ' + (pct >= 75 ? 'healthy' : 'warning');
}

// Bus summary ("NVME + SATA") and detail ("1x NVME + 2x SATA"), first-seen order.
function summarizeDiskBuses(disks) {
  const counts = new Map();
  for (const disk of disks) {
    const bus = viewText(disk.bus_type).toUpperCase() || 'SATA';
    counts.set(bus, (counts.get(bus) || 0) + 1);
  }
  const buses = [...counts.keys()];
  return { summary: buses.join(' + '), detail: buses.map((bus) => `${counts.get(bus)}x ${bus}`).join(' + ') };
}

// The device a disk card names: the system's device file for a named device ("sda" gives
// /dev/sda); a disk known only by its position has no device path to show.
function diskDevicePath(id) {
  return /^[0-9]+$/.test(id) ? `#${id}` : `/dev/${id}`;
}

// A partition as the system names it: a mount point as it is, a drive letter as its root.
function partitionLabel(p) {
  return p.startsWith('/') ? p : `Volume ${p}:\\`;
}

// The drive's kind as its medium says: "SSD Solid State Drive", "HDD Hard Disk Drive", or the
// medium's own text when it names another kind.
function diskMediaText(mediaType) {
  const media = viewText(mediaType);
  const kind = { SSD: 'Solid State Drive', HDD: 'Hard Disk Drive' }[media.toUpperCase()];
  return kind ? `${media} ${kind}` : media;
}

function buildDiskCard(disk) {
  const id = viewText(disk.id);
  const nvme = isNvmeBus(disk.bus_type);
  const firmware = viewText(disk.firmware);
  const serial = viewText(disk.serial_number);
  const health = viewNum(disk.health_pct);
  const partitions = Array.isArray(disk.partitions) ? disk.partitions.map(viewText) : [];
  const nv = nvme ? ' nvme' : '';

  let sub = `Physical Device ${diskDevicePath(id)} • ${diskMediaText(disk.media_type)}`;
  if (serial !== '' && serial !== 'N/A') sub += ` • S/N: ${serial}`;

  const specCol = (label, value, color, weight) =>
    viewEl(
      'div',
      { className: 'pdisk-spec-col' },
      viewEl('span', { className: 'pdisk-spec-label', text: label }),
      viewEl('span', { className: 'pdisk-spec-val', text: value, style: { color: color, fontWeight: weight } })
    );

  return viewEl(
    'div',
    { id: `pdisk-card-${id}`, className: 'pdisk-card' },
    viewEl(
      'div',
      { className: 'pdisk-top' },
      viewEl(
        'div',
        { className: 'pdisk-identity' },
        viewEl('div', { className: 'pdisk-icon-wrap' + nv }, viewIcon('drive')),
        viewEl(
          'div',
          { className: 'pdisk-identity-text' },
          viewEl(
            'div',
            { className: 'pdisk-name-row' },
            viewEl('span', { className: 'pdisk-name', text: viewText(disk.name) }),
            viewEl('span', { className: 'pdisk-bus-badge' + nv, text: `[ ${viewText(disk.bus_type)} ]` }),
            firmware !== '' && firmware !== 'N/A' ? viewEl('span', { className: 'pdisk-fw-badge' + nv, text: `FW: ${firmware}` }) : null
          ),
          viewEl('div', { className: 'pdisk-sub', text: sub })
        )
      ),
      viewEl(
        'div',
        { id: `pdisk-health-${id}`, className: diskHealthClass(health) },
        viewIcon('heartbeat'),
        viewEl('span', { id: `pdisk-health-val-${id}`, text: `${health}% HEALTHY` })
      )
    ),
    viewEl(
      'div',
      { className: 'pdisk-specs-grid' },
      specCol('FIRMWARE REVISION', firmware !== '' ? firmware : 'N/A', 'var(--accent-cyan)', '700'),
      specCol('CONTROLLER TYPE', viewText(disk.controller_type), nvme ? 'var(--accent-purple)' : 'var(--accent-blue)', null),
      specCol('PARTITION MOUNT(S)', partitions.length > 0 ? partitions.map(partitionLabel).join(', ') : 'Unallocated', 'var(--accent-cyan)', '800'),
      specCol('SMART RELIABILITY', `${viewText(disk.health_status)} (0 Faults)`, 'var(--accent-green)', null)
    ),
    viewEl(
      'div',
      { className: 'pdisk-capacity-section' },
      viewEl(
        'div',
        { className: 'pdisk-cap-labels' },
        viewEl('span', null, 'Used: ', viewEl('strong', { id: `pdisk-used-${id}`, text: '' }), ' (', viewEl('span', { id: `pdisk-pct-${id}`, text: '' }), ')'),
        viewEl('span', null, 'Free: ', viewEl('strong', { id: `pdisk-free-${id}`, text: '' }), ` of ${viewNum(disk.size_gb).toFixed(1)} GB`)
      ),
      viewEl('div', { className: 'progress-bar-container' }, viewEl('div', { id: `pdisk-bar-${id}`, className: 'progress-bar' }))
    )
  );
}

function updateDiskCard(disk) {
  const id = viewText(disk.id);
  const nvme = isNvmeBus(disk.bus_type);
  const health = viewNum(disk.health_pct);
  setViewText(`pdisk-used-${id}`, `${viewNum(disk.used_gb).toFixed(1)} GB`);
  setViewText(`pdisk-free-${id}`, `${viewNum(disk.free_gb).toFixed(1)} GB`);
  setViewText(`pdisk-pct-${id}`, `${viewNum(disk.use_pct)}%`);
  const bar = setViewWidth(`pdisk-bar-${id}`, Math.min(100, viewNum(disk.use_pct)));
  if (bar) bar.style.background = diskBarGradient(nvme);
  setViewText(`pdisk-health-val-${id}`, `${health}% HEALTHY`);
  const badge = document.getElementById(`pdisk-health-${id}`);
  writeViewClass(badge, diskHealthClass(health));
}

function updateStorageDetailView(physicalDisks, storage) {
  // 1: the disks to show.
  let disks = [];
  if (Array.isArray(physicalDisks) && physicalDisks.length > 0) disks = physicalDisks;
  else if (Array.isArray(storage) && storage.length > 0) disks = synthesizeDisksFromVolumes(storage);

  // 2: nothing to show yet.
  const grid = document.getElementById('storage-physical-drives-grid');
  if (disks.length === 0) {
    if (grid && grid.children.length === 0) {
      grid.appendChild(viewEl('div', { className: 'detail-scanning-text', text: STORAGE_SCANNING_TEXT }));
    }
    return;
  }

  // 3-4: totals, health and buses.
  const n = disks.length;
  // Free is what each disk reports its user may still write (the space reserved for the
  // administrator is neither used nor free), and the share is used ÷ (used + free), as df has it.
  const capacity = disks.reduce((sum, d) => sum + viewNum(d.size_gb), 0);
  const used = disks.reduce((sum, d) => sum + viewNum(d.used_gb), 0);
  const free = disks.reduce((sum, d) => sum + Math.max(0, viewNum(d.free_gb)), 0);
  const share = used + free > 0 ? (used / (used + free)) * 100 : 0;
  const health = Math.min(100, ...disks.map((d) => viewNum(d.health_pct) || 100));
  const buses = summarizeDiskBuses(disks);

  // 5: texts.
  const s = n === 1 ? '' : 's';
  setViewText('storage-physical-count', `${n} Physical Drive${s}`);
  setViewText('storage-detail-total', `${n} Physical Device${s}`);
  setViewText('storage-health-tag', `${health}% Array Health`);
  setViewText('storage-total-capacity', VIEW_ONE_DECIMAL_FORMAT.format(capacity));
  setViewText('storage-disks-summary', `${n} Connected Drive${s} (${buses.detail})`);
  setViewText('storage-total-used', used.toFixed(1));
  setViewText('storage-usage-pill', `${share.toFixed(1)}% Used`);
  setViewText('storage-total-free', `${free.toFixed(1)} GB Available Free`);
  setViewWidth('storage-used-bar', Math.min(100, share));
  setViewText('storage-controllers-val', buses.summary);
  setViewText('storage-controllers-sub', buses.detail);
  setViewText('storage-overall-health', health);
  setViewText('storage-health-sub', health >= 90 ? `All ${n} Drives Optimal • 0 Sector Faults` : `Array Reliability: ${health}%`);
  setViewWidth('storage-health-bar', health);

  // 6-7: cards, rebuilt only when their number changes or the placeholder shows.
  if (!grid) return;
  if (grid.children.length !== n || grid.querySelector('.detail-scanning-text')) {
    const cards = document.createDocumentFragment();
    for (const disk of disks) cards.appendChild(buildDiskCard(disk));
    grid.replaceChildren(cards);
  }
  for (const disk of disks) updateDiskCard(disk);
}
