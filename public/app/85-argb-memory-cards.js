/* ---- Lighting deck: memory modules with the per-LED editor, and the memory quick actions ---- */

const ARGB_RAM_SWATCHES = [
  ['#00E6FF', 'Cyan'],
  ['#00FF88', 'Emerald'],
  ['#FFB700', 'Amber'],
  ['#FF0033', 'Crimson'],
  ['#A855F7', 'Purple'],
  ['#FFFFFF', 'White'],
];

const ARGB_RAINBOW_SPREAD = ['#FF0055', '#FF7700', '#FFCC00', '#33FF00', '#00FFFF', '#0088FF', '#8800FF', '#FF00AA'];

function argbDefaultLeds() {
  return Array.from({ length: 8 }, (_, i) => ({ index: i, name: 'LED #' + (i + 1), color: ARGB_DEFAULT_COLOR }));
}

/* The two modules drawn while the state holds no memory device; they exist only on the page. */
function argbPlaceholderModules() {
  return [1, 2].map((n) => {
    const leds = argbDefaultLeds();
    return {
      id: 'ram-dimm-' + n,
      name: 'RGB Memory Module ' + n + ' (DIMM ' + n + ' · 8GB DDR4)',
      category: 'dram',
      vendor: 'Physical SPD Bus RGB Module',
      is_enabled: true,
      led_count: 8,
      leds,
      zones: [{ index: 0, leds: leds.map((l) => Object.assign({}, l)) }],
    };
  });
}

function renderArgbMemorySection(memoryDevices) {
  const modules = memoryDevices.length > 0 ? memoryDevices : argbPlaceholderModules();
  argbDeckRefs.ram.clear();
  setViewText('argb-ram-badge', modules.length + ' DIMMs Detected');
  const grid = document.getElementById('argb-ram-grid');
  if (!grid) return;
  const fragment = document.createDocumentFragment();
  for (const device of modules) fragment.appendChild(buildArgbRamCard(device));
  grid.replaceChildren(fragment);
}

function buildArgbRamCard(device) {
  const deviceId = String(device.id);
  const deviceName = String(device.name === undefined || device.name === null ? '' : device.name);
  // The card keeps its own copy of the LEDs: single-LED replies record their colour here.
  const places = argbMemoryLedPlaces(device);
  let leds = places.map(({ led: l }) => ({
    name: l && l.name ? String(l.name) : '',
    color: l && l.color ? String(l.color) : '',
  }));
  if (leds.length === 0) leds = argbDefaultLeds().map((l) => ({ name: l.name, color: l.color }));
  // LED i of the card as a single-LED change addresses it.
  const placeOf = (i) => (places[i] ? { zoneIdx: places[i].zoneIdx, ledIdx: places[i].ledIdx } : { zoneIdx: 0, ledIdx: i });
  const count = leds.length;
  let selected = Object.prototype.hasOwnProperty.call(selectedRamLeds, deviceId) ? selectedRamLeds[deviceId] : 0;
  const ledAt = (i) => leds[i] || { name: 'LED #1', color: ARGB_DEFAULT_COLOR };
  const colorOf = (led) => (led.color ? led.color : ARGB_DEFAULT_COLOR);

  const card = viewEl('div', { className: 'argb-ram-card', id: 'argb-ram-card-' + deviceId });

  const toggle = argbSwitch('ram-toggle-' + deviceId, device.is_enabled === true, async (checked) => {
    takeArgbSettingReply(await argbSend('set_argb_device_config',
      { deviceId, enabled: checked, mode: null, color: null, brightness: null }, '[ARGB] set_argb_device_config error:'));
  }, deviceName);
  card.appendChild(viewEl('div', { className: 'argb-ram-top' },
    viewEl('div', { className: 'ram-stick-title-wrap' },
      viewEl('span', { className: 'ram-stick-icon' }, argbIcon('ram')),
      viewEl('div', null,
        viewEl('div', { className: 'ram-stick-name', text: deviceName, title: deviceName }),
        viewEl('div', { className: 'ram-stick-spec', text: String(device.vendor) + ' • ' + count + ' Addressable Diffuser Zones' }))),
    toggle));

  // Visualiser: one block per LED, a group of choices the keyboard reaches as one stop (the
  // chosen block) and moves through with the arrow keys.
  const track = viewEl('div', { className: 'ram-lightbar-track' });
  track.setAttribute('role', 'radiogroup');
  track.setAttribute('aria-label', 'LED to customize on ' + (deviceName || 'this module'));
  const blocks = [];
  for (let i = 0; i < count; i += 1) {
    const led = leds[i];
    const block = viewEl('div', {
      className: 'ram-led-block' + (i === selected ? ' selected' : ''),
      title: (led.name || 'LED #' + (i + 1)) + ' - Click to customize color',
      dataset: { dev: deviceId, idx: String(i) },
    }, viewEl('span', { className: 'ram-led-number', text: String(i + 1) }));
    block.setAttribute('role', 'radio');
    block.setAttribute('aria-label', led.name || 'LED #' + (i + 1));
    block.setAttribute('aria-checked', i === selected ? 'true' : 'false');
    block.tabIndex = i === selected || (selected >= count && i === 0) ? 0 : -1;
    argbWriteColorVar(block, '--led-color', colorOf(led));
    track.appendChild(block);
    blocks.push(block);
  }
  argbDeckRefs.ram.set(deviceId, { blocks });
  card.appendChild(viewEl('div', { className: 'argb-ram-visualizer' },
    track,
    viewEl('div', { className: 'ram-pcb-bottom' },
      viewEl('span', { text: 'HIGH-SPEED SPD SMBUS' }),
      viewEl('span', { text: 'PHYSICAL DIMM' })),
    viewEl('div', { className: 'ram-gold-fingers' })));

  // Editor.
  const selectedLed = ledAt(selected);
  const label = viewEl('span', { className: 'ram-editing-label', id: 'ram-label-' + deviceId, text: 'Target: LED #' + (selected + 1) + ' (Zone ' + (selected + 1) + ')' });
  const hex = viewEl('span', { className: 'ram-selected-hex', id: 'ram-hex-' + deviceId, text: colorOf(selectedLed) });
  const input = viewEl('input', {
    type: 'color',
    id: 'ram-single-color-' + deviceId,
    className: 'ram-single-color-input',
    title: 'Pick custom color for selected LED',
    value: argbInputColor(colorOf(selectedLed)),
  });
  input.setAttribute('aria-label', ownedControlName(deviceName || deviceId, 'Pick custom color for selected LED'));

  const setLedColor = async (color) => {
    const index = selected;
    hex.textContent = color;
    if (blocks[index]) argbWriteColorVar(blocks[index], '--led-color', color);
    const { zoneIdx, ledIdx } = placeOf(index);
    const state = await argbSendLatest('led:' + deviceId + ':' + index,
      () => argbSend('set_argb_single_led', { deviceId, zoneIdx, ledIdx, color }, '[ARGB] set_argb_single_led error:'));
    if (state === null || state === undefined) return;
    currentArgbState = state;
    if (leds[index]) leds[index].color = color;
  };

  const pickLed = (index) => {
    selected = index;
    selectedRamLeds[deviceId] = index;
    blocks.forEach((b, i) => {
      b.classList.toggle('selected', i === index);
      b.setAttribute('aria-checked', i === index ? 'true' : 'false');
      b.tabIndex = i === index ? 0 : -1;
    });
    const led = ledAt(index);
    label.textContent = 'Target: LED #' + (index + 1) + ' (Zone ' + (index + 1) + ')';
    hex.textContent = colorOf(led);
    input.value = argbInputColor(colorOf(led), input.value);
  };

  track.addEventListener('click', (event) => {
    const block = event.target.closest('.ram-led-block');
    if (!block || !track.contains(block)) return;
    pickLed(Number(block.dataset.idx));
  });

  // Arrows pick the next or previous LED, Home and End the first and last; Enter or Space
  // picks the focused one.
  track.addEventListener('keydown', (event) => {
    const at = blocks.indexOf(document.activeElement);
    if (at < 0) return;
    let next = -1;
    if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = Math.min(blocks.length - 1, at + 1);
    else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = blocks.length - 1;
    else if (event.key === 'Enter' || event.key === ' ') next = at;
    if (next < 0) return;
    event.preventDefault();
    pickLed(next);
    blocks[next].focus();
  });

  input.addEventListener('input', () => setLedColor(String(input.value).toUpperCase()));

  const swatches = viewEl('div', { className: 'ram-mini-swatches' });
  for (const [color, name] of ARGB_RAM_SWATCHES) {
    const swatch = viewEl('button', { type: 'button', className: 'ram-swatch', title: name, dataset: { color } });
    swatch.setAttribute('aria-label', ownedControlName(deviceName || deviceId, name));
    swatch.style.setProperty('--swatch-color', color);
    swatch.addEventListener('click', () => {
      input.value = argbInputColor(color, input.value);
      setLedColor(color);
    });
    swatches.appendChild(swatch);
  }

  const applyAll = viewEl('button', {
    type: 'button',
    className: 'btn-ram-apply-all',
    id: 'btn-apply-all-' + deviceId,
    title: 'Set all ' + count + ' LEDs of this RAM module to this color',
    text: 'Apply to All',
  });
  applyAll.setAttribute('aria-label', ownedControlName(deviceName || deviceId, 'Apply to All'));
  applyAll.addEventListener('click', async () => {
    const color = String(hex.textContent || input.value || colorOf(ledAt(selected)) || ARGB_DEFAULT_COLOR).trim();
    const colors = Array.from({ length: count }, () => color);
    for (const block of blocks) argbWriteColorVar(block, '--led-color', color);
    const state = await argbSend('set_argb_ram_leds', { deviceId, colors }, '[ARGB] apply all error:');
    if (state === null || state === undefined) return;
    currentArgbState = state;
    updateArgbLivePreview(state);
    showToast('Applied ' + color + ' to all ' + count + ' LEDs on ' + deviceName, 'success');
  });

  card.appendChild(viewEl('div', { className: 'ram-led-editor-panel' },
    viewEl('div', { className: 'ram-editor-header' }, label, hex),
    viewEl('div', { className: 'ram-editor-controls' }, swatches, input),
    viewEl('div', { className: 'ram-editor-actions' }, applyAll)));
  return card;
}

/* The memory devices of the held state (never the page's placeholders). */
function argbHeldMemoryDevices() {
  return currentArgbState ? argbGroupDevices(currentArgbState).memory : [];
}

async function argbRainbowSpread() {
  const invoke = shellInvoke();
  let last;
  for (const device of argbHeldMemoryDevices()) {
    if (!invoke) break;
    try {
      last = await invoke('set_argb_ram_leds', { deviceId: device.id, colors: ARGB_RAINBOW_SPREAD.slice() });
    } catch (err) {
      console.warn('[ARGB] rainbow spread error:', err);
    }
  }
  if (last !== null && last !== undefined) {
    currentArgbState = last;
    renderArgbHardwareDeck(last);
    updateArgbLivePreview(last);
  }
  showToast('Rainbow chromatic spectrum applied across RAM modules', 'success');
}

async function argbSyncRamSticks() {
  const devices = argbHeldMemoryDevices();
  if (devices.length === 0) {
    showToast('No active RAM modules detected', 'info');
    return;
  }
  const colors = argbMemoryLeds(devices[0]).map((l) => (l && l.color ? String(l.color) : ARGB_DEFAULT_COLOR));
  while (colors.length < 8) colors.push(colors.length > 0 ? colors[colors.length - 1] : ARGB_DEFAULT_COLOR);
  const invoke = shellInvoke();
  let last;
  for (const device of devices) {
    if (!invoke) break;
    try {
      last = await invoke('set_argb_ram_leds', { deviceId: device.id, colors: colors.slice() });
    } catch (err) {
      console.warn('[ARGB] sync ram sticks error:', err);
      return;
    }
  }
  if (last !== null && last !== undefined) {
    currentArgbState = last;
    renderArgbHardwareDeck(last);
    updateArgbLivePreview(last);
  }
  showToast('Synchronized both RAM modules to match Module 1!', 'success');
}

function wireArgbMemoryQuickActions() {
  const spread = document.getElementById('btn-ram-rainbow-spread');
  if (spread) spread.addEventListener('click', () => argbRainbowSpread());
  const sync = document.getElementById('btn-ram-sync-both');
  if (sync) sync.addEventListener('click', () => argbSyncRamSticks());
}
