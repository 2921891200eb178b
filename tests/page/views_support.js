'use strict';
// Shared bits of the fan, detail-view and storage page tests: fixtures built from
// views_realistic.json and small readers of the rendered page.
const { loadFixture } = require('./harness/fixtures');

/** The realistic payload of the views tests (32 threads, 8 fans, 4 disks). */
function viewsPayload(changes) {
  const payload = loadFixture('views_realistic');
  return Object.assign(payload, changes || {});
}

/** One FanTelemetry record with sensible defaults. */
function fanRecord(id, overrides) {
  return Object.assign(
    {
      id,
      name: 'Fan ' + id,
      fan_type: 'Chassis',
      percentage: 40,
      rpm: 900,
      status: 'Spinning',
      hardware_source: 'nct6798 Super I/O',
      header_port: 'SYS_FAN1',
      is_connected: true,
      pin_type: '4-pin PWM',
      voltage_v: 12.0,
      max_power_w: 3.6,
      control_mode: 'auto',
      target_percentage: null,
      is_adjustable: true,
    },
    overrides || {}
  );
}

/** One PhysicalDiskTelemetry record with sensible defaults. */
function diskRecord(id, overrides) {
  return Object.assign(
    {
      id,
      name: 'Disk ' + id,
      bus_type: 'SATA',
      media_type: 'SSD',
      controller_type: 'SATA AHCI Controller',
      health_status: 'Healthy',
      health_pct: 100,
      size_gb: 1000.0,
      used_gb: 250.0,
      free_gb: 750.0,
      use_pct: 25.0,
      partitions: ['D'],
      firmware: 'FW01',
      serial_number: 'SN-' + id,
    },
    overrides || {}
  );
}

/** Renders one payload through the telemetry event and lets the page settle. */
async function render(session, payload) {
  const delivered = await session.emit('telemetry-update', payload);
  if (delivered !== 1) throw new Error(`telemetry-update reached ${delivered} subscriptions`);
  await session.settle();
}

/** Opens a page whose telemetry subscription stands, ready for render(); with `view` set
 *  ("cpu", "gpu", "fans", "storage", "specs") that view is shown first, since only the view on
 *  screen draws its DOM. */
async function openViewsPage(harness, options) {
  const { view, ...pageOptions } = options || {};
  const session = await harness.openPage(pageOptions);
  // Let the boot attach its listener (the first attempt runs before any timer).
  for (let i = 0; i < 20; i += 1) {
    if ((await session.activeSubscriptions('telemetry-update')).length === 1) {
      if (view) await showView(session, view);
      return session;
    }
    await session.tick(50);
  }
  throw new Error('the page never subscribed to telemetry-update');
}

/** Texts of the toasts currently shown. */
function toastTexts(session) {
  return session.page.$$eval('#toast-container .brimsen-toast span', (spans) => spans.map((s) => s.textContent));
}

/** Text of the first element with that id (the specifications view copies the overview's ids). */
function idText(session, id) {
  return session.page.evaluate((i) => {
    const el = document.getElementById(i);
    return el ? el.textContent : null;
  }, id);
}

/** Shows a view pane through its tab, as the user does. */
async function showView(session, filter) {
  await session.page.click(`#tab-${filter}`);
  await session.settle();
}

module.exports = { viewsPayload, fanRecord, diskRecord, render, openViewsPage, toastTexts, idText, showView };
