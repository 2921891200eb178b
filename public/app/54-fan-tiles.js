// ---------------------------------------------------------------------------
// Fan tiles: built once per fan list length, then updated in place. Shared by
// the overview's fan card (prefix "fan") and the fans view (prefix "fdetail").
// ---------------------------------------------------------------------------

const FAN_EMPTY_TITLE = 'No Physical Fan Sensors Exposed via hwmon';
const FAN_EMPTY_DESC =
  'Motherboard Super I/O fan headers (CPU_FAN/CHA_FAN) require low-level ring-0 kernel driver permissions. No mock fans are simulated.';

// Status pill class: the overview counts a spinning tachometer as active, the
// fans view goes by the duty cycle alone.
function fanStatusPillClass(fan, detailRule) {
  const pct = viewNum(fan.percentage);
  const rpm = viewNum(fan.rpm);
  if (pct >= 80) return 'turbo';
  if (detailRule) return pct === 0 ? 'idle' : 'active';
  return rpm > 0 || pct > 0 ? 'active' : 'idle';
}

function fanStatusPillText(fan) {
  const rpm = viewNum(fan.rpm);
  if (rpm > 0) return `${groupedViewNumber(rpm)} RPM Active`;
  const status = fan.status === null || fan.status === undefined ? '' : String(fan.status);
  return status !== '' ? status : '0 RPM (Silent)';
}

function fanBarGradient(pct) {
  if (pct >= 80) return 'linear-gradient(90deg, #f59e0b, #ef4444)';
  if (pct >= 50) return 'linear-gradient(90deg, #00f0ff, #3b82f6)';
  return 'linear-gradient(90deg, #10b981, #00f0ff)';
}

function fanModeDescription(fan) {
  return viewNum(fan.percentage) > 0 ? 'Active Fan Spin' : 'Zero-RPM Silent Mode';
}

function fanSourceText(fan, withHeader) {
  const source = fan.hardware_source === null || fan.hardware_source === undefined ? '' : String(fan.hardware_source);
  const header = fan.header_port === null || fan.header_port === undefined ? '' : String(fan.header_port);
  return withHeader && header !== '' ? `${source} • ${header}` : source;
}

function buildFanTile(fan, prefix, options) {
  const fanId = String(fan.id);
  const pct = viewNum(fan.percentage);
  return viewEl(
    'div',
    { id: `${prefix}-tile-${fanId}`, className: 'fan-tile', dataset: { fanId: fanId } },
    viewEl(
      'div',
      { className: 'fan-tile-top' },
      viewEl(
        'div',
        { className: 'fan-identity' },
        viewEl('div', { id: `${prefix}-icon-wrap-${fanId}`, className: 'fan-icon-wrap' }, viewIcon('fanRotor')),
        viewEl(
          'div',
          { className: 'fan-identity-text' },
          viewEl('span', { className: 'fan-name', text: fan.name === null || fan.name === undefined ? '' : fan.name }),
          viewEl('span', { className: 'fan-type-pill', text: fan.fan_type === null || fan.fan_type === undefined ? '' : fan.fan_type })
        )
      ),
      viewEl('span', {
        id: `${prefix}-status-${fanId}`,
        className: 'fan-status-pill ' + fanStatusPillClass(fan, options.detailRule),
        text: fanStatusPillText(fan),
      })
    ),
    viewEl(
      'div',
      { className: 'fan-speed-hero' },
      viewEl(
        'div',
        { className: 'fan-rpm-wrap' },
        viewEl('span', { id: `${prefix}-speed-${fanId}`, className: 'fan-rpm-val', text: String(pct) }),
        viewEl('span', { className: 'fan-rpm-unit', text: '% Duty Cycle' })
      )
    ),
    viewEl(
      'div',
      { className: 'fan-bar-track' },
      viewEl('div', {
        id: `${prefix}-bar-${fanId}`,
        className: 'fan-bar-fill',
        style: { width: Math.min(100, pct) + '%', background: fanBarGradient(pct) },
      })
    ),
    createFanControlHtml(fan, prefix),
    viewEl(
      'div',
      { className: 'fan-tile-meta' },
      viewEl('span', { id: `${prefix}-source-${fanId}`, className: 'fan-meta-mode', text: fanSourceText(fan, options.withHeader) }),
      viewEl('span', { id: `${prefix}-mode-desc-${fanId}`, className: 'fan-meta-limit', text: fanModeDescription(fan) })
    )
  );
}

function rebuildFanTiles(grid, fans, prefix, options) {
  const tiles = document.createDocumentFragment();
  for (const fan of fans) tiles.appendChild(buildFanTile(fan, prefix, options));
  grid.replaceChildren(tiles);
  bindFanControlEvents(grid, prefix);
}

// Updates one tile in place; elements that a tile lacks are skipped.
function refreshFanTile(fan, prefix, options) {
  const fanId = String(fan.id);
  const pct = viewNum(fan.percentage);

  setViewText(`${prefix}-speed-${fanId}`, pct);

  const bar = document.getElementById(`${prefix}-bar-${fanId}`);
  if (bar) {
    bar.style.width = Math.min(100, pct) + '%';
    bar.style.background = fanBarGradient(pct);
  }

  const pill = document.getElementById(`${prefix}-status-${fanId}`);
  if (pill) {
    writeViewText(pill, fanStatusPillText(fan));
    writeViewClass(pill, 'fan-status-pill ' + fanStatusPillClass(fan, options.detailRule));
  }

  setViewText(`${prefix}-mode-desc-${fanId}`, fanModeDescription(fan));
  if (options.withHeader) setViewText(`${prefix}-source-${fanId}`, fanSourceText(fan, true));

  const wrap = document.getElementById(`${prefix}-icon-wrap-${fanId}`);
  if (wrap) {
    const rotor = wrap.querySelector('.fan-rotor-svg');
    if (pct > 0) {
      const seconds = Math.max(0.3, 2.0 - (pct / 100) * 1.5);
      const turbo = pct >= 80;
      if (rotor) {
        rotor.style.animation = `spin ${seconds.toFixed(2)}s linear infinite`;
        rotor.style.color = turbo ? 'var(--accent-amber)' : 'var(--accent-primary)';
      }
      wrap.classList.toggle('active', true);
      wrap.classList.toggle('turbo', turbo);
      wrap.classList.toggle('normal', !turbo);
    } else {
      if (rotor) {
        rotor.style.animation = 'none';
        rotor.style.color = 'var(--text-dim)';
      }
      ['active', 'turbo', 'normal'].forEach((name) => wrap.classList.toggle(name, false));
    }
  }

  updateFanControlUI(fan, prefix);
}

function fanCountNoun(count) {
  return count === 1 ? 'Fan' : 'Fans';
}

// The overview's fan card.
function updateFansTelemetry(fans) {
  const grid = document.getElementById('fans-container');
  if (!grid) return;

  if (!Array.isArray(fans) || fans.length === 0) {
    grid.replaceChildren(
      viewEl(
        'div',
        { className: 'fan-empty-state' },
        viewEl('div', { className: 'empty-icon' }, viewIcon('info')),
        viewEl('div', { className: 'empty-state-title', text: FAN_EMPTY_TITLE }),
        viewEl('div', { className: 'empty-state-desc', text: FAN_EMPTY_DESC })
      )
    );
    setViewText('fans-active-count', '0 Fans Exposed');
    setViewText('cooling-mode-tag', 'Kernel Driver Required');
    setViewText('spec-fans', 'No user-mode fan tachometer exposed');
    return;
  }

  const options = { detailRule: false, withHeader: false };
  if (grid.children.length !== fans.length || grid.querySelector('.fan-empty-state')) {
    rebuildFanTiles(grid, fans, 'fan', options);
  }
  for (const fan of fans) refreshFanTile(fan, 'fan', options);

  const active = fans.filter((fan) => viewNum(fan.percentage) > 0).length;
  const noun = fanCountNoun(fans.length);
  setViewText('fans-active-count', `${active} / ${fans.length} Active Hardware ${noun}`);
  setViewText('cooling-mode-tag', active > 0 ? 'Hardware Active' : 'Zero-RPM Silent Mode');
  const names = fans.map((fan) => (fan.name === null || fan.name === undefined ? '' : String(fan.name))).join(', ');
  setViewText('spec-fans', `${fans.length} Verified Hardware ${noun} (${names})`);
}
