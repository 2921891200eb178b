// ---------------------------------------------------------------------------
// Fan tiles: built once per fan list length, then updated in place. Shared by
// the overview's fan card (prefix "fan") and the fans view (prefix "fdetail").
// ---------------------------------------------------------------------------

const FAN_EMPTY_TITLE = 'No Physical Fan Sensors Exposed via hwmon';
const FAN_EMPTY_DESC =
  'Motherboard Super I/O fan headers (CPU_FAN/CHA_FAN) require low-level ring-0 kernel driver permissions. No mock fans are simulated.';

// A fan that no sensor reports (the back end marks it not connected) only holds its header's
// place in the list: its numbers are no readings, and the tile says so.
const FAN_PLACEHOLDER_STATUS = 'No Sensor (Placeholder)';
const FAN_PLACEHOLDER_DESC = 'Placeholder: no fan sensor reports it';
const FAN_NOTICE_VERIFIED = {
  title: 'Verified Hardware Sensor Telemetry',
  text: 'Displaying verified physical cooling and thermal telemetry from native hardware subsystems and motherboard sensor controllers.',
};

function isPlaceholderFan(fan) {
  return fan.is_connected === false;
}

function fanNames(fans) {
  return fans.map((fan) => (fan.name === null || fan.name === undefined ? '' : String(fan.name))).join(', ');
}

// The notice under a fan grid: verified telemetry, or what the placeholders are.
function fanNoticeTexts(fans) {
  const placeholders = fans.filter(isPlaceholderFan).length;
  if (placeholders === 0) return FAN_NOTICE_VERIFIED;
  const all = placeholders === fans.length;
  return {
    title: all ? 'Placeholder Fans: No Fan Sensor Exposed' : 'Some Fans Are Placeholders',
    text: (all ? 'No fan speed or duty reading is exposed on this machine.' : `${placeholders} of the ${fans.length} fans listed report no reading.`) +
      ' The fans marked as placeholders only hold their headers\' places in the list: their values are not readings.',
  };
}

function writeFanNotice(titleId, textId, fans) {
  const notice = fanNoticeTexts(fans);
  setViewText(titleId, notice.title);
  setViewText(textId, notice.text);
}

// Status pill class: the overview counts a spinning tachometer as active, the
// fans view goes by the duty cycle alone.
function fanStatusPillClass(fan, detailRule) {
  if (isPlaceholderFan(fan)) return 'idle';
  const pct = viewNum(fan.percentage);
  const rpm = viewNum(fan.rpm);
  if (pct >= 80) return 'turbo';
  if (detailRule) return pct === 0 ? 'idle' : 'active';
  return rpm > 0 || pct > 0 ? 'active' : 'idle';
}

function fanStatusPillText(fan) {
  if (isPlaceholderFan(fan)) return FAN_PLACEHOLDER_STATUS;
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
  if (isPlaceholderFan(fan)) return FAN_PLACEHOLDER_DESC;
  return viewNum(fan.percentage) > 0 ? 'Active Fan Spin' : 'Zero-RPM Silent Mode';
}

// The duty-cycle number: a reading, or "--" for a placeholder.
function fanDutyText(fan) {
  return isPlaceholderFan(fan) ? '--' : String(viewNum(fan.percentage));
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
        viewEl('span', { id: `${prefix}-speed-${fanId}`, className: 'fan-rpm-val', text: fanDutyText(fan) }),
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

  setViewText(`${prefix}-speed-${fanId}`, fanDutyText(fan));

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
  const badges = fanCountBadges(fans, active);
  setViewText('fans-active-count', badges.count);
  setViewText('cooling-mode-tag', badges.mode);
  setViewText('spec-fans', fanSpecText(fans));
  writeFanNotice('fans-notice-title', 'fans-notice-text', fans);
}

// The count and mode badges of a fan card; a list of placeholders only claims no hardware.
function fanCountBadges(fans, active) {
  const noun = fanCountNoun(fans.length);
  if (fans.every(isPlaceholderFan)) return { count: `${fans.length} Placeholder ${noun}`, mode: 'No Fan Sensor' };
  return { count: `${active} / ${fans.length} Active Hardware ${noun}`, mode: active > 0 ? 'Hardware Active' : 'Zero-RPM Silent Mode' };
}

// The specifications row: the verified fans by name, and the placeholders named as such.
function fanSpecText(fans) {
  const verified = fans.filter((fan) => !isPlaceholderFan(fan));
  const placeholders = fans.filter(isPlaceholderFan);
  const parts = [];
  if (verified.length > 0) parts.push(`${verified.length} Verified Hardware ${fanCountNoun(verified.length)} (${fanNames(verified)})`);
  if (placeholders.length > 0) parts.push(`${placeholders.length} Placeholder ${fanCountNoun(placeholders.length)} (${fanNames(placeholders)})`);
  return parts.join(', ');
}
