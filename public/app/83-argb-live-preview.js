/* ---- Lighting deck: live preview ----
 * Runs for every lighting state that reaches the page (each snapshot, every command reply), so it
 * only writes: it reads no layout, touches only elements whose colour changed, and finds the cards
 * through the references the deck renderer keeps instead of searching the document. */

/* Elements of the rendered deck that the preview recolours; rebuilt by each render. */
const argbDeckRefs = {
  headers: new Map(), // "{device id}-{zone index}" -> { strip, pips[] }
  ram: new Map(), // device id -> { blocks[] }
  gpu: new Map(), // device id -> { card, bar }
  layout: null, // argbDeckLayout of the state the cards were built from
};

/* What the deck's cards are built from and the preview cannot redraw in place: each device's
 * identity and texts, its zones, their kinds, limits and LED counts, in list order, as one flat
 * list of values. Colours, modes and switches are left out: the preview and the replies draw those. */
function argbVisitDeckLayout(state, visit) {
  const devices = state && Array.isArray(state.devices) ? state.devices : [];
  const count = (list) => (Array.isArray(list) ? list.length : -1);
  visit(devices.length);
  for (const device of devices) {
    if (!device || typeof device !== 'object') {
      visit(null);
      continue;
    }
    visit(device.id); visit(device.category); visit(device.name); visit(device.vendor); visit(device.header_type);
    visit(device.led_count); visit(count(device.leds));
    const zones = Array.isArray(device.zones) ? device.zones : [];
    visit(zones.length);
    for (const zone of zones) {
      if (!zone || typeof zone !== 'object') {
        visit(null);
        continue;
      }
      visit(zone.index); visit(zone.name); visit(zone.zone_type); visit(zone.led_count); visit(count(zone.leds));
      visit(zone.leds_min); visit(zone.leds_max); visit(zone.is_resizable);
    }
  }
}

function argbDeckLayout(state) {
  const values = [];
  argbVisitDeckLayout(state, (v) => values.push(v));
  return values;
}

/* True when the cards on the page were built from a state of this layout. */
function argbDeckShowsLayoutOf(state) {
  const built = argbDeckRefs.layout;
  if (!built) return false;
  let at = 0;
  let same = true;
  argbVisitDeckLayout(state, (v) => {
    if (same && !(at < built.length && built[at] === v)) same = false;
    at += 1;
  });
  return same && at === built.length;
}

const ARGB_RAINBOW_RIBBON =
  'linear-gradient(90deg, #ff0055, #ff9900, #ffff00, #33ff00, #00ffff, #0066ff, #9900ff, #ff0055)';

function updateArgbLivePreview(state) {
  if (state === null || state === undefined) return;
  currentArgbState = state;
  if (!isArgbModuleInstalled) return;

  // The cards follow the device list: a state whose devices, zones or LED counts are not those
  // the cards were built from (a server back with another list) rebuilds the deck first.
  const devices = Array.isArray(state.devices) ? state.devices : null;
  if (devices && devices.length > 0
    && (argbDeckRefs.headers.size === 0 || argbDeckRefs.ram.size === 0 || !argbDeckShowsLayoutOf(state))) {
    renderArgbHardwareDeck(state);
  }

  drawArgbMasterPreview(state);

  const groups = argbGroupDevices(state);
  const mobo = groups.motherboard;
  if (mobo && Array.isArray(mobo.zones)) {
    for (const zone of mobo.zones) {
      if (!zone) continue;
      const refs = argbDeckRefs.headers.get(mobo.id + '-' + zone.index);
      if (!refs) continue;
      if (refs.strip) argbWriteColorVar(refs.strip, '--analog-color', zone.current_color);
      const leds = Array.isArray(zone.leds) ? zone.leds : [];
      const n = Math.min(leds.length, refs.pips.length);
      for (let i = 0; i < n; i += 1) {
        const led = leds[i];
        if (led) argbWriteColorVar(refs.pips[i], '--pip-color', led.color);
      }
    }
  }

  for (const device of groups.memory) {
    const refs = argbDeckRefs.ram.get(device.id);
    if (!refs) continue;
    const leds = argbMemoryLeds(device);
    const n = Math.min(leds.length, refs.blocks.length);
    for (let i = 0; i < n; i += 1) {
      const led = leds[i];
      if (led) argbWriteColorVar(refs.blocks[i], '--led-color', led.color);
    }
  }

  const gpu = groups.gpu;
  if (gpu) {
    const refs = argbDeckRefs.gpu.get(gpu.id);
    if (refs) {
      const color = gpu.current_color;
      argbWriteColorVar(refs.card, '--device-live-color', color);
      const css = argbCssColor(color);
      argbWriteStyle(refs.bar, 'background', css);
      argbWriteStyle(refs.bar, 'boxShadow', '0 0 10px ' + css);
    }
  }
}

/* The master card's readout and ribbon, the status text and dot. */
function drawArgbMasterPreview(state) {
  const thermal = state.current_thermal_color;
  if (thermal) {
    const css = argbCssColor(thermal);
    const hex = document.getElementById('argb-live-color-hex');
    writeViewText(hex, String(thermal));
    argbWriteStyle(hex, 'color', css);
    const ribbon = document.getElementById('argb-live-ribbon');
    argbWriteStyle(ribbon, 'boxShadow', '0 0 18px ' + css);
    const mode = state.global_mode;
    if (mode === 'thermal_aura' || mode === 'static') {
      argbWriteStyle(ribbon, 'background', 'linear-gradient(90deg, ' + css + ', rgba(255, 255, 255, 0.7), ' + css + ')');
    } else if (mode === 'rainbow_wave') {
      argbWriteStyle(ribbon, 'background', ARGB_RAINBOW_RIBBON);
    }
  }
  if (state.backend_status) setViewText('argb-backend-status-text', String(state.backend_status));
  const dot = document.getElementById('argb-status-dot');
  if (dot) dot.classList.toggle('active', state.openrgb_connected === true);
}
