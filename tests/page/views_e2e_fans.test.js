'use strict';
// End to end: the real halvex (browser host) with the scripted sidecar as its Tarnvel. A fan
// switched to manual on the page reaches the sidecar as a command line and shows as manual in
// the next snapshot, on the overview's tile and in the fans view.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('./harness/page_session');
const {
  startHalvex, browserHostUnavailableReason, halvexBinary, openOnHalvex, scriptedSidecarPeer, scriptedSidecarSetup,
} = require('./harness/halvex_process');

const SIDECAR_PEER = scriptedSidecarPeer();

// A text of the fan list (the processor fan's kind); the program holds it once its telemetry
// loop builds the fan list from the sidecar's readings and the stored fan modes.
const FAN_LIST_MARK = 'Motherboard CPU_FAN Header';

function unavailableReason() {
  const host = browserHostUnavailableReason();
  if (host) return host;
  if (!fs.readFileSync(halvexBinary()).includes(Buffer.from(FAN_LIST_MARK))) {
    return `${halvexBinary()} does not build the fan list in its telemetry loop yet (no "${FAN_LIST_MARK}" in the program)`;
  }
  if (!fs.existsSync(SIDECAR_PEER)) return `scripted sidecar peer not built at ${SIDECAR_PEER}`;
  return null;
}

const skipReason = unavailableReason();
if (skipReason) console.log(`# fan end-to-end test skipped: ${skipReason}`);

// The sidecar reports a driver, the processor fan and one chassis fan every 300 ms, then
// records every command line it reads.
const READING =
  '{"driver_loaded":true,"cpu_temp":58.5,"cpu_fan_rpm":1180,' +
  '"fans":[{"id":"sys-fan-1","name":"Front Intake","rpm":840,"percent":42,"header_port":"SYS_FAN1 (4-Pin PWM)"}]}';
const SIDECAR_SCRIPT = `print ${READING}\nprint_every 300 ${READING}\n`;

let browser;
let app;
let sidecarDir;
test.before(async () => {
  if (skipReason) return;
  browser = await launchBrowser();
  app = await startHalvex({ setup: scriptedSidecarSetup(SIDECAR_SCRIPT, (folder) => { sidecarDir = folder; }) });
});
test.after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
});

/** The fan record of the last snapshot the page rendered. */
function renderedFan(page, fanId) {
  return page.evaluate((id) => {
    const fans = latestTelemetry && Array.isArray(latestTelemetry.fans) ? latestTelemetry.fans : [];
    return fans.find((f) => f.id === id) || null;
  }, fanId);
}

test('a fan switched to manual on the page shows as manual in the next snapshot', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openOnHalvex(browser, app, { viewport: { width: 1440, height: 1000 }, locale: 'en-US' });
  try {
    // The sidecar's chassis fan arrives with the driver, in automatic mode.
    await page.waitForFunction(() => !!document.getElementById('fan-tile-sys-fan-1'), null, { timeout: 20000 });
    const before = await renderedFan(page, 'sys-fan-1');
    assert.equal(before.control_mode, 'auto');
    assert.equal(before.target_percentage, null);
    assert.equal(await page.locator('#fan-mode-status-sys-fan-1').textContent(), 'BIOS Curve Active');
    assert.equal(await page.locator('#fan-slider-sys-fan-1').isDisabled(), true);

    await page.locator('#fan-ctrl-sys-fan-1 .fan-preset-btn', { hasText: '60% Bal' }).click();
    await page.waitForFunction(
      () => (latestTelemetry.fans || []).some((f) => f.id === 'sys-fan-1' && f.control_mode === 'manual'),
      null,
      { timeout: 30000 }
    );
    const after = await renderedFan(page, 'sys-fan-1');
    assert.equal(after.target_percentage, 60);
    assert.equal(await page.locator('#fan-mode-status-sys-fan-1').textContent(), 'Manual: 60%');
    assert.equal(await page.locator('#fan-btn-manual-sys-fan-1').getAttribute('class'), 'fan-mode-btn active manual');
    assert.equal(await page.locator('#fan-slider-sys-fan-1').isDisabled(), false);
    await page.click('#tab-fans');
    assert.equal(await page.locator('#fdetail-mode-status-sys-fan-1').textContent(), 'Manual: 60%');
    // The processor fan stays automatic.
    assert.equal((await renderedFan(page, 'cpu-fan-header')).control_mode, 'auto');

    // The command went on to the sidecar as one line.
    const stdinLog = path.join(sidecarDir, 'record_stdin.txt');
    const deadline = Date.now() + 30000;
    while (!(fs.existsSync(stdinLog) && fs.readFileSync(stdinLog, 'utf8').includes('sys-fan-1')) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.match(fs.readFileSync(stdinLog, 'utf8'), /^\{"action":"set_fan","id":"sys-fan-1","mode":"manual","speed":60\}$/m);

    // Back to the board's curve: the next snapshot reports automatic mode without a target.
    await page.click('#fdetail-btn-auto-sys-fan-1');
    await page.waitForFunction(
      () => (latestTelemetry.fans || []).some((f) => f.id === 'sys-fan-1' && f.control_mode === 'auto' && f.target_percentage === null),
      null,
      { timeout: 30000 }
    );
    assert.equal(await page.locator('#fdetail-mode-status-sys-fan-1').textContent(), 'BIOS Curve Active');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
