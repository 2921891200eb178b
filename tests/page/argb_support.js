'use strict';
// Lighting-state builders and page helpers shared by the lighting studio page tests.

function led(i, color) {
  return { index: i, name: 'LED #' + (i + 1), color: color || '#00E6FF' };
}

function leds(count, color) {
  return Array.from({ length: count }, (_, i) => led(i, typeof color === 'function' ? color(i) : color));
}

function zone(index, overrides) {
  const o = overrides || {};
  const count = o.led_count === undefined ? 8 : o.led_count;
  return Object.assign({
    index,
    name: 'ARGB Header ' + (index + 1),
    zone_type: '5v_argb',
    led_count: count,
    leds_min: 1,
    leds_max: 120,
    current_color: '#00E6FF',
    target_color: '#00E6FF',
    mode: 'thermal_aura',
    is_enabled: true,
    channel_order: 'DEFAULT',
    r_gain: 1.0,
    g_gain: 1.0,
    b_gain: 1.0,
    leds: leds(count, o.ledColor),
  }, o);
}

function device(id, category, overrides) {
  return Object.assign({
    id,
    name: 'Device ' + id,
    category,
    vendor: 'Vendor ' + id,
    header_type: 'Controller',
    led_count: 8,
    current_color: '#00E6FF',
    mode: 'thermal_aura',
    is_enabled: true,
    channel_order: 'DEFAULT',
    r_gain: 1.0,
    g_gain: 1.0,
    b_gain: 1.0,
    zones: [],
    leds: [],
  }, overrides || {});
}

function motherboard(zones, overrides) {
  return device('mobo-main', 'motherboard', Object.assign({
    name: 'ROG STRIX B650-A',
    vendor: 'ASUSTeK',
    header_type: 'ITE 8297 USB Controller',
    zones,
    led_count: zones.reduce((n, z) => n + z.led_count, 0),
  }, overrides || {}));
}

function memory(n, overrides) {
  const list = leds(8);
  return device('ram-dimm-' + n, 'dram', Object.assign({
    name: 'DDR5 DIMM ' + n,
    vendor: 'G.Skill Trident Z5',
    zones: [zone(0, { name: 'DIMM ' + n + ' LEDs', zone_type: 'dram', leds: list, led_count: 8 })],
    leds: list,
  }, overrides || {}));
}

/** A whole ArgbState with the given devices. */
function argbState(devices, overrides) {
  return Object.assign({
    sync_all: true,
    global_mode: 'thermal_aura',
    global_color: '#00E6FF',
    global_brightness: 1.0,
    global_speed: 5,
    channel_order: 'GRB',
    r_gain: 1.0,
    g_gain: 1.0,
    b_gain: 1.0,
    devices,
    openrgb_connected: true,
    backend_status: 'Native Direct Hardware Engine Active',
    current_thermal_color: '#22D3EE',
    motherboard_name: 'ROG STRIX B650-A',
    ram_modules_count: 2,
    gpu_name: 'GeForce RTX 4070',
  }, overrides || {});
}

/** A typical machine: a board with a 5 V, a 12 V and an onboard zone, two DIMMs, a graphics card. */
function typicalState(overrides) {
  return argbState([
    motherboard([
      zone(0, { name: 'ARGB_HEADER_1', led_count: 8 }),
      zone(1, { name: '12V RGB Strip', zone_type: '12v_rgb', led_count: 1 }),
      zone(2, { name: 'IO Shield', zone_type: 'onboard', led_count: 6 }),
    ]),
    memory(1),
    memory(2),
    device('gpu-0', 'gpu', { name: 'GeForce RTX 4070', vendor: 'NVIDIA', header_type: 'PCIe RGB', current_color: '#FF5500', mode: 'rainbow_wave' }),
  ], overrides);
}

/** A fuller machine: a board with two 5 V headers, a 12 V and an onboard zone, two DIMMs, a
 *  graphics card and a USB peripheral. */
function fullMachineState() {
  return argbState([
    motherboard([
      zone(0, { name: 'ARGB_HEADER_1' }),
      zone(1, { name: 'ARGB_HEADER_2' }),
      zone(2, { name: '12V RGB Strip', zone_type: '12v_rgb', led_count: 1 }),
      zone(3, { name: 'IO Shield', zone_type: 'onboard', led_count: 6 }),
    ]),
    memory(1),
    memory(2),
    device('gpu-0', 'gpu', { name: 'GeForce RTX 4070', vendor: 'NVIDIA', header_type: 'PCIe RGB' }),
    device('hid-1b1c-0c1a', 'peripheral', { name: 'Lighting Node Core', vendor: 'USB HID', header_type: 'USB HID' }),
  ]);
}

const INSTALLED = { installed: true, install_type: 'module', module_path: '/m', package_size_mb: 48.9, version: '0.5.9', is_corrupted: false, error_message: null };
const NOT_INSTALLED = { installed: false, install_type: 'none', module_path: null, package_size_mb: 48.9, version: '0.5.9', is_corrupted: false, error_message: null };

/** Texts of the toasts currently shown. */
function toasts(session) {
  return session.page.$$eval('#toast-container .brimsen-toast', (els) => els.map((t) => ({ kind: t.className.replace('brimsen-toast ', ''), text: t.textContent })));
}

async function toastTexts(session) {
  return (await toasts(session)).map((t) => t.text);
}

/** Opens a page with the module installed and a state, and waits until the deck is drawn. */
async function openDeck(harness, state, options) {
  const o = options || {};
  const replies = Object.assign({
    get_argb_module_status: { value: INSTALLED },
    get_argb_state: { value: state },
    rescan_argb_hardware: { value: state },
  }, o.replies || {});
  const s = await harness.openPage(Object.assign({}, o, { replies }));
  await s.settle();
  await s.page.waitForFunction(() => document.getElementById('argb-installed-deck').style.display === 'block');
  await s.page.click('#tab-argb');
  await s.settle();
  return s;
}

/** Calls made so far of one command, as their argument objects. */
async function argsOf(session, cmd) {
  return (await session.calls(cmd)).map((c) => c.args);
}

module.exports = { led, leds, zone, device, motherboard, memory, argbState, typicalState, fullMachineState, INSTALLED, NOT_INSTALLED, toasts, toastTexts, openDeck, argsOf };
