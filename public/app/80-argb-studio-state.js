/* ---- Lighting studio: shared page state and helpers ----
 * The studio's parts (module card, master controls, live preview, device cards) share the
 * globals below. Every text that comes from the back end (device, zone and LED names, vendors,
 * error texts) enters the page through textContent or attributes only. */

/* The last module status answer: true only when it was present and said installed. */
let isArgbModuleInstalled = false;
/* The last lighting state that reached the page, from any source. */
let currentArgbState = null;
/* Memory device id -> index of the LED chosen for editing; survives every re-render. */
const selectedRamLeds = {};

/* The master settings and the push coalescing, reset by setupArgbStudio. */
function argbMasterDefaults() {
  return {
    activeMode: 'thermal_aura',
    activeColor: '#00E6FF',
    activeBrightness: 1.0,
    activeSpeed: 5,
    syncAll: true,
    // Until the first state load is answered the master settings the page holds are only its
    // defaults: a push then waits for it, and the settings the user chose meanwhile (their
    // argbMaster keys) keep the user's value over the loaded one.
    firstStateLoaded: false,
    chosenBeforeLoad: new Set(),
    pushConfigInFlight: false,
    pushConfigPending: false,
    pickerFrameScheduled: false,
  };
}
const argbMaster = argbMasterDefaults();

/* The effect modes the page offers, in the order of the master buttons and zone selects. */
const ARGB_EFFECT_MODES = [
  ['thermal_aura', 'Thermal Reactive Aura'],
  ['rainbow_wave', 'Rainbow Wave'],
  ['breathing', 'Breathing Pulse'],
  ['color_cycle', 'Color Cycle'],
  ['static', 'Static Solid'],
  ['strobe', 'Strobe Flare'],
];

const ARGB_DEFAULT_COLOR = '#00E6FF';

/* A colour text from the back end, accepted for a style only in a plain colour form. */
const ARGB_CSS_COLOR_RE = /^(#[0-9a-fA-F]{3,8}|(rgb|rgba|hsl|hsla)\([0-9.,%\s]+\)|[a-zA-Z]{3,20})$/;

function argbCssColor(value, fallback) {
  if (typeof value === 'string' && ARGB_CSS_COLOR_RE.test(value)) return value;
  return fallback === undefined ? ARGB_DEFAULT_COLOR : fallback;
}

/* A colour as a colour input accepts it (#rrggbb), else the fallback. */
function argbInputColor(value, fallback) {
  if (typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value)) return value.toLowerCase();
  return fallback === undefined ? '#00e6ff' : fallback;
}

/* Writes a custom colour property, leaving an unchanged one alone. The last value written is
 * kept on the element, so an unchanged snapshot costs a comparison and no style work. */
function argbWriteColorVar(node, property, color) {
  if (!node) return;
  const key = '__argb' + property;
  if (node[key] === color) return;
  node[key] = color;
  node.style.setProperty(property, argbCssColor(color));
}

function argbWriteStyle(node, property, value) {
  if (!node) return;
  const key = '__argbs' + property;
  if (node[key] === value) return;
  node[key] = value;
  node.style[property] = value;
}

function argbShow(id, display) {
  const el = document.getElementById(id);
  if (el && el.style.display !== display) el.style.display = display;
  return el;
}

function argbModeLabel(mode) {
  return String(mode === null || mode === undefined ? '' : mode).replace(/_/g, ' ');
}

/* The devices of a state sorted into the deck's groups, in list order. */
function argbGroupDevices(state) {
  const devices = state && Array.isArray(state.devices) ? state.devices : [];
  const groups = { motherboard: null, memory: [], gpu: null, peripherals: [] };
  for (const device of devices) {
    if (!device || typeof device !== 'object') continue;
    const category = device.category;
    const id = typeof device.id === 'string' ? device.id : '';
    if (category === 'motherboard' && !groups.motherboard) groups.motherboard = device;
    if (category === 'dram' || id.startsWith('ram')) groups.memory.push(device);
    if (category === 'gpu' && !groups.gpu) groups.gpu = device;
    if (category !== 'motherboard' && category !== 'dram' && category !== 'gpu') groups.peripherals.push(device);
  }
  return groups;
}

/* The LEDs that a memory module shows, in its controller's order, each with its place for a
 * single-LED change (the zone's index, the LED's index within that zone): a stick of one zone
 * shows that zone's LEDs (zone 0); a stick the server divides into several zones shows theirs,
 * zone after zone, as the back end keeps the stick's colours across them (its zones are what
 * the hardware is sent; the device's own list can lag behind them); a stick without zones shows
 * its own list (zone 0). */
function argbMemoryLedPlaces(device) {
  const zones = Array.isArray(device.zones) ? device.zones : [];
  const listOf = (owner) => (owner && Array.isArray(owner.leds) ? owner.leds : []);
  if (zones.length > 1) {
    const places = [];
    zones.forEach((zone, position) => {
      const zoneIdx = zone && typeof zone.index === 'number' ? zone.index : position;
      listOf(zone).forEach((led, ledIdx) => places.push({ led, zoneIdx, ledIdx }));
    });
    return places;
  }
  const list = zones.length > 0 && zones[0] ? listOf(zones[0]) : listOf(device);
  return list.map((led, ledIdx) => ({ led, zoneIdx: 0, ledIdx }));
}

/* The LEDs that a memory module shows (argbMemoryLedPlaces). */
function argbMemoryLeds(device) {
  return argbMemoryLedPlaces(device).map((place) => place.led);
}

/* The master switch and the master sync flag follow a reply's sync_all. */
function argbFollowSyncAll(state) {
  if (!state || typeof state.sync_all !== 'boolean') return;
  argbMaster.syncAll = state.sync_all;
  const sw = document.getElementById('argb-sync-all-switch');
  if (sw && sw.checked !== state.sync_all) sw.checked = state.sync_all;
}

/* Sends one lighting command; resolves to the reply, or to undefined after logging a rejection
 * (and when the shell is missing). */
async function argbSend(command, args, errorPrefix) {
  const invoke = shellInvoke();
  if (!invoke) return undefined;
  try {
    return await invoke(command, args);
  } catch (err) {
    console.warn(errorPrefix, err);
    return undefined;
  }
}

/* The latest value of a control's stream (a colour picker sends one input event per move):
 * one request per key in flight; values given meanwhile replace one another, and the last is
 * sent once the request in flight is answered. A call resolves with the reply to its own value,
 * or with undefined when a later value took its place before it was sent. */
const argbLatestSends = new Map();

function argbSendLatest(key, send) {
  return new Promise((resolve) => {
    const slot = argbLatestSends.get(key);
    if (slot) {
      if (slot.next) slot.next.resolve(undefined);
      slot.next = { send, resolve };
      return;
    }
    const fresh = { next: null };
    argbLatestSends.set(key, fresh);
    argbRunLatest(key, fresh, send, resolve);
  });
}

async function argbRunLatest(key, slot, send, resolve) {
  let reply;
  try {
    reply = await send();
  } catch (err) {
    console.warn('[ARGB] request failed:', err);
  }
  resolve(reply);
  const next = slot.next;
  slot.next = null;
  if (next) argbRunLatest(key, slot, next.send, next.resolve);
  else argbLatestSends.delete(key);
}

/* Constant icon artwork of the studio's cards, parsed once per kind and cloned afterwards. */
const ARGB_ICON_SVGS = {
  header5v: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M7 4v16M12 4v16M17 4v16M4 8h16M4 16h16"/></svg>',
  header12v: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M13 2 4 14h7l-1 8 9-12h-7z"/></svg>',
  onboard: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="4" width="16" height="16" rx="2"/><circle cx="9" cy="9" r="1.5"/><circle cx="15" cy="15" r="1.5"/></svg>',
  ram: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="2" y="7" width="20" height="10" rx="1.5"/><path d="M6 17v3M10 17v3M14 17v3M18 17v3M6 10h2M11 10h2M16 10h2"/></svg>',
  gpu: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="2" y="6" width="20" height="12" rx="2"/><circle cx="9" cy="12" r="3"/><path d="M15 10h4M15 14h4"/></svg>',
  usb: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2v14M8 6l4-4 4 4M7 12v2a5 5 0 0 0 10 0v-2"/><circle cx="12" cy="20" r="2"/></svg>',
};
const argbIconTemplates = {};

function argbIcon(kind) {
  let tpl = argbIconTemplates[kind];
  if (!tpl) {
    tpl = document.createElement('template');
    tpl.innerHTML = ARGB_ICON_SVGS[kind]; // constant markup, no outside text
    argbIconTemplates[kind] = tpl;
  }
  return tpl.content.firstElementChild.cloneNode(true);
}

/* A lighting switch: label.argb-switch > input[type=checkbox] + span.argb-slider.round, named
 * for assistive technology by `name` (the switch itself shows no text). */
function argbSwitch(id, checked, onChange, name) {
  const input = viewEl('input', { type: 'checkbox', id, checked: Boolean(checked) });
  input.setAttribute('aria-label', (name ? String(name) : 'Device') + ' lighting');
  input.addEventListener('change', () => onChange(input.checked));
  return viewEl('label', { className: 'argb-switch' }, input, viewEl('span', { className: 'argb-slider round' }));
}
