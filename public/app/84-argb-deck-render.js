/* ---- Lighting deck: the renderer and the motherboard zone cards ---- */

/* Pip ribbons are drawn one pip per LED; a count beyond any real header is not drawn whole. */
const ARGB_MAX_DRAWN_PIPS = 1024;

function argbCount(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

/* "1 LED", "24 LEDs". */
function argbLedCountText(count) {
  return count === 1 ? '1 LED' : count + ' LEDs';
}

/* The LED counts a zone can be given: its own minimum to maximum (in either order), or nothing
 * when it cannot be resized. A zone that states no limits keeps the range of a typical header. */
function argbZoneLedRange(zone) {
  if (zone.is_resizable === false) return null;
  const limit = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Math.floor(Number(v)));
  let low = limit(zone.leds_min);
  let high = limit(zone.leds_max);
  if (low === null) low = 1;
  if (high === null) high = Math.max(low, 120);
  if (low > high) [low, high] = [high, low];
  low = Math.max(1, low);
  return high > low ? { low, high } : null;
}

/* The controls of a device card the keyboard can stand on. */
const ARGB_CARD_CONTROLS = 'button, input, select, [tabindex="0"]';

/* Where the keyboard focus stands inside a device card, told so that it can be found again in
 * the card rebuilt from the next state: the card's id, and the control's id or else its class
 * and its place among the card's controls of that class. Null when the focus is elsewhere. */
function argbDeckFocusSpot() {
  const el = document.activeElement;
  const card = el && el !== document.body ? el.closest('.argb-header-card, .argb-ram-card, .argb-device-card') : null;
  if (!card || !card.id) return null;
  if (el.id) return { cardId: card.id, id: el.id };
  const alike = Array.from(card.querySelectorAll(ARGB_CARD_CONTROLS)).filter((c) => c.className === el.className);
  return { cardId: card.id, className: el.className, at: alike.indexOf(el) };
}

/* After a rebuild that took the focused control away, the focus goes to the same control of the
 * rebuilt card, else to the card's first control, never to the page's body. */
function argbRestoreDeckFocus(spot) {
  if (!spot) return;
  const el = document.activeElement;
  if (el && el !== document.body && el.isConnected) return;
  const card = document.getElementById(spot.cardId);
  if (!card) return;
  const controls = Array.from(card.querySelectorAll(ARGB_CARD_CONTROLS));
  const same = spot.id
    ? controls.find((c) => c.id === spot.id)
    : controls.filter((c) => c.className === spot.className)[spot.at];
  const target = same && !same.disabled ? same : controls.find((c) => !c.disabled);
  if (target) target.focus({ preventScroll: true });
}

/* Rebuilds the device sections from a lighting state. */
function renderArgbHardwareDeck(state) {
  if (!state || !Array.isArray(state.devices) || !isArgbModuleInstalled) return;
  const focusSpot = argbDeckFocusSpot();
  try {
    buildArgbHardwareDeck(state);
  } finally {
    argbRestoreDeckFocus(focusSpot);
  }
}

function buildArgbHardwareDeck(state) {
  argbDeckRefs.layout = argbDeckLayout(state);
  if (typeof populateCalTargetSelect === 'function') {
    try {
      populateCalTargetSelect(state);
    } catch (err) {
      console.error('[ARGB] calibration target list error:', err);
    }
  }

  const groups = argbGroupDevices(state);
  argbDeckRefs.gpu.clear();

  const mobo = groups.motherboard;
  if (mobo) {
    argbDeckRefs.headers.clear();
    const zones = Array.isArray(mobo.zones) ? mobo.zones.filter((z) => z && typeof z === 'object') : [];
    setViewText('argb-mobo-title', String(mobo.name) + ' Headers');
    setViewText('argb-mobo-subtitle', String(mobo.vendor) + ' • ' + String(mobo.header_type));
    setViewText('argb-mobo-badge', zones.length + ' Headers Configured');
    const grid = document.getElementById('argb-mobo-headers-grid');
    if (grid) {
      const fragment = document.createDocumentFragment();
      for (const zone of zones) fragment.appendChild(buildArgbZoneCard(mobo, zone));
      grid.replaceChildren(fragment);
    }
  }

  renderArgbMemorySection(groups.memory);

  const gpuGrid = document.getElementById('argb-gpu-grid');
  if (groups.gpu) {
    argbShow('argb-gpu-section', 'flex');
    if (gpuGrid) gpuGrid.replaceChildren(buildArgbGpuCard(groups.gpu));
  } else {
    argbShow('argb-gpu-section', 'none');
  }

  const periphGrid = document.getElementById('argb-peripherals-grid');
  if (groups.peripherals.length > 0) {
    argbShow('argb-peripherals-section', 'flex');
    setViewText('argb-peripherals-badge', groups.peripherals.length + (groups.peripherals.length === 1 ? ' Device' : ' Devices'));
    if (periphGrid) {
      const fragment = document.createDocumentFragment();
      for (const device of groups.peripherals) fragment.appendChild(buildArgbPeripheralCard(device));
      periphGrid.replaceChildren(fragment);
    }
  } else {
    argbShow('argb-peripherals-section', 'none');
  }
}

/* Sends one zone change with every setting not being changed as null. */
function sendArgbZoneConfig(deviceId, zoneIdx, changes, errorPrefix) {
  return argbSend('set_argb_zone_config', Object.assign({
    deviceId,
    zoneIdx,
    enabled: null,
    mode: null,
    color: null,
    brightness: null,
    ledCount: null,
  }, changes), errorPrefix || '[ARGB] set_argb_zone_config error:');
}

/* The LED count a lighting state holds for one zone of one device, or null when it has none. */
function argbKeptZoneLedCount(state, deviceId, zoneIdx) {
  const devices = state && Array.isArray(state.devices) ? state.devices : [];
  const device = devices.find((d) => d && String(d.id) === deviceId);
  const zones = device && Array.isArray(device.zones) ? device.zones : [];
  const zone = zones.find((z) => z && z.index === zoneIdx);
  return zone ? argbCount(zone.led_count) : null;
}

/* A reply of a zone or device change: stored, the master switch follows, the preview draws. */
function takeArgbSettingReply(state) {
  if (state === null || state === undefined) return false;
  currentArgbState = state;
  argbFollowSyncAll(state);
  updateArgbLivePreview(state);
  return true;
}

function argbZoneKind(zoneType) {
  if (zoneType === '5v_argb') return { key: '5v', cls: '', icon: 'header5v', tag: '3-Pin 5V Addressable (ARGB)' };
  if (zoneType === '12v_rgb') return { key: '12v', cls: 'tag-12v', icon: 'header12v', tag: '4-Pin 12V RGB' };
  return { key: 'onboard', cls: 'tag-onboard', icon: 'onboard', tag: 'Onboard Lighting' };
}

function buildArgbPipRibbon(count, color, extraClass, title) {
  const ribbon = viewEl('div', { className: 'argb-header-ribbon' + (extraClass ? ' ' + extraClass : ''), title });
  const pips = [];
  const n = Math.min(count, ARGB_MAX_DRAWN_PIPS);
  for (let i = 0; i < n; i += 1) {
    const pip = document.createElement('span');
    pip.className = 'argb-header-pip';
    argbWriteColorVar(pip, '--pip-color', color);
    ribbon.appendChild(pip);
    pips.push(pip);
  }
  return { ribbon, pips };
}

function buildArgbZoneCard(device, zone) {
  const deviceId = String(device.id);
  const zoneIdx = zone.index;
  const suffix = deviceId + '-' + zoneIdx;
  const kind = argbZoneKind(zone.zone_type);
  const zoneName = String(zone.name === undefined || zone.name === null ? '' : zone.name);
  // The name its repeated controls carry: the zone's, or its place for a zone without one.
  const zoneOwner = zoneName || 'Zone ' + zoneIdx;
  const ledCount = argbCount(zone.led_count);
  const liveColor = zone.current_color ? String(zone.current_color) : ARGB_DEFAULT_COLOR;
  const targetColor = zone.target_color ? String(zone.target_color) : ARGB_DEFAULT_COLOR;

  const card = viewEl('div', { className: 'argb-header-card', id: 'argb-header-' + suffix });

  // Top: icon, name, tag, switch.
  const toggle = argbSwitch('header-toggle-' + suffix, zone.is_enabled === true, async (checked) => {
    takeArgbSettingReply(await sendArgbZoneConfig(deviceId, zoneIdx, { enabled: checked }));
  }, zoneName);
  const icon = viewEl('div', { className: 'argb-header-icon' + (kind.cls ? ' ' + kind.cls : '') }, argbIcon(kind.icon));
  card.appendChild(viewEl('div', { className: 'argb-header-top' },
    viewEl('div', { className: 'argb-header-info' },
      icon,
      viewEl('div', null,
        viewEl('div', { className: 'argb-header-name', text: zoneName, title: zoneName }),
        viewEl('span', { className: 'argb-header-tag' + (kind.cls ? ' ' + kind.cls : ''), text: kind.tag }))),
    toggle));

  // Specification row.
  const spec = viewEl('div', { className: 'argb-header-spec-row' });
  const range = kind.key === '5v' ? argbZoneLedRange(zone) : null;
  if (kind.key === '5v' && !range) {
    // A zone of one fixed length: its count, and nothing to change.
    spec.append(viewEl('span', { className: 'spec-desc', text: 'Addressable LEDs Length' }),
      viewEl('div', { className: 'argb-led-stepper' },
        viewEl('span', { className: 'stepper-val', id: 'stepper-val-' + zoneIdx, text: argbLedCountText(ledCount) })));
  } else if (kind.key === '5v') {
    // The count steps within the zone's own limits, starting from the count it holds.
    let count = Math.min(range.high, Math.max(range.low, ledCount));
    const value = viewEl('span', { className: 'stepper-val', id: 'stepper-val-' + zoneIdx, text: argbLedCountText(count) });
    const minus = viewEl('button', { type: 'button', className: 'stepper-btn', title: 'Decrease LED count', text: '−' });
    const plus = viewEl('button', { type: 'button', className: 'stepper-btn', title: 'Increase LED count', text: '+' });
    minus.setAttribute('aria-label', ownedControlName(zoneOwner, 'Decrease LED count'));
    plus.setAttribute('aria-label', ownedControlName(zoneOwner, 'Increase LED count'));
    const apply = viewEl('button', { type: 'button', className: 'stepper-btn stepper-apply', text: 'Apply' });
    apply.setAttribute('aria-label', ownedControlName(zoneOwner, 'Apply'));
    // At a limit of the zone its button is disabled; the focus it held moves to the other one.
    const show = () => {
      value.textContent = argbLedCountText(count);
      const hadFocus = document.activeElement;
      minus.disabled = count <= range.low;
      plus.disabled = count >= range.high;
      if (hadFocus === minus && minus.disabled) plus.focus();
      else if (hadFocus === plus && plus.disabled) minus.focus();
    };
    show();
    minus.addEventListener('click', () => {
      if (count <= range.low) return;
      count = Math.max(range.low, count - (count > 10 ? 6 : 1));
      show();
    });
    plus.addEventListener('click', () => {
      if (count >= range.high) return;
      count = Math.min(range.high, count + 6);
      show();
    });
    apply.addEventListener('click', async () => {
      const requested = count;
      showToast('Resizing ' + zoneName + ' to ' + argbLedCountText(requested) + '...', 'info');
      const state = await sendArgbZoneConfig(deviceId, zoneIdx, { ledCount: requested }, '[ARGB] resize zone error:');
      if (state === null || state === undefined) return;
      currentArgbState = state;
      renderArgbHardwareDeck(state);
      updateArgbLivePreview(state);
      // The back end may keep fewer LEDs than asked (the controller's limit): name what it kept.
      const kept = argbKeptZoneLedCount(state, deviceId, zoneIdx);
      const shown = kept === null ? requested : kept;
      showToast(zoneName + ' resized to ' + shown + (shown === 1 ? ' addressable LED' : ' addressable LEDs'), 'success');
    });
    spec.append(viewEl('span', { className: 'spec-desc', text: 'Addressable LEDs Length' }),
      viewEl('div', { className: 'argb-led-stepper' }, minus, value, plus, apply));
  } else if (kind.key === '12v') {
    spec.append(viewEl('span', { className: 'spec-desc', text: 'Hardware Architecture' }),
      viewEl('div', { className: 'spec-static-badge' },
        viewEl('span', { className: 'spec-chip chip-12v', text: '4-Pin 12V Analog Bus' }),
        viewEl('span', { className: 'spec-desc', text: 'Single-Zone Synchronized' })));
  } else {
    spec.append(viewEl('span', { className: 'spec-desc', text: 'Integrated Illumination' }),
      viewEl('div', { className: 'spec-static-badge' },
        viewEl('span', { className: 'spec-chip chip-onboard', text: ledCount + ' SMD LEDs' }),
        viewEl('span', { className: 'spec-desc', text: 'IO Armor & Audio Trace' })));
  }
  card.appendChild(spec);

  // Preview.
  const preview = viewEl('div', { className: 'argb-header-preview-container' });
  const refs = { strip: null, pips: [] };
  if (kind.key === '12v') {
    const strip = viewEl('div', { className: 'argb-header-analog-strip', title: 'Synchronized 12V Analog RGB Strip' },
      viewEl('div', { className: 'analog-strip-glow' }),
      viewEl('div', { className: 'analog-pulse-indicator' }, viewEl('span', { className: 'analog-pulse-dot' })),
      viewEl('span', { className: 'analog-strip-label', text: 'Synchronized 12V Strip Array' }));
    argbWriteColorVar(strip, '--analog-color', liveColor);
    refs.strip = strip;
    preview.appendChild(strip);
  } else {
    const onboard = kind.key === 'onboard';
    const built = buildArgbPipRibbon(ledCount, liveColor, onboard ? 'onboard-ribbon' : '',
      onboard ? 'Onboard LED Array Preview' : 'Addressable LED Header Array Preview');
    refs.pips = built.pips;
    preview.appendChild(built.ribbon);
  }
  card.appendChild(preview);
  argbDeckRefs.headers.set(suffix, refs);

  // Controls: mode select and colour picker.
  const select = viewEl('select', { className: 'header-mode-select', id: 'header-mode-' + suffix });
  select.setAttribute('aria-label', (zoneName || 'Zone') + ' effect');
  for (const [mode, name] of ARGB_EFFECT_MODES) {
    const option = viewEl('option', { value: mode, text: name });
    if (mode === zone.mode) option.selected = true;
    select.appendChild(option);
  }
  select.addEventListener('change', async () => {
    const mode = select.value;
    const state = await sendArgbZoneConfig(deviceId, zoneIdx, { mode });
    if (!takeArgbSettingReply(state)) return;
    showToast(zoneName + ' mode: ' + argbModeLabel(mode), 'info');
  });

  const colorTag = viewEl('span', { className: 'color-hex-tag', id: 'header-color-tag-' + suffix, text: targetColor });
  const colorInput = viewEl('input', {
    type: 'color',
    className: 'header-color-input',
    id: 'header-color-' + suffix,
    title: 'Customize Zone Color',
    value: argbInputColor(targetColor),
  });
  colorInput.setAttribute('aria-label', ownedControlName(zoneOwner, 'Customize Zone Color'));
  colorInput.addEventListener('input', async () => {
    const color = String(colorInput.value).toUpperCase();
    colorTag.textContent = color;
    const state = await argbSendLatest('zone:' + deviceId + ':' + zoneIdx,
      () => sendArgbZoneConfig(deviceId, zoneIdx, { mode: 'static', color }));
    if (state === null || state === undefined) return;
    currentArgbState = state;
    argbFollowSyncAll(state);
    select.value = 'static';
    updateArgbLivePreview(state);
  });
  card.appendChild(viewEl('div', { className: 'argb-header-controls-row' },
    select,
    viewEl('div', { className: 'header-color-picker-wrap' }, colorInput, colorTag)));
  return card;
}
