'use strict';
// The real halvex with the fake OpenRGB server (tests/peers/fake_openrgb.cpp) installed as its
// lighting module: the program starts the fake server as its own OpenRGB server.
const fs = require('node:fs');
const path = require('node:path');
const { startHalvex, browserHostUnavailableReason, freePort, peerProgram } = require('./halvex_process');
const { launchBrowser } = require('./page_session');

const FAKE_SERVER = peerProgram('fake_openrgb');

/** Why these tests cannot run with this build, or null when they can. */
function fakeOpenRgbUnavailableReason() {
  return browserHostUnavailableReason()
    || (fs.existsSync(FAKE_SERVER) ? null : `fake OpenRGB server not built at ${FAKE_SERVER}`);
}

/**
 * Starts halvex with the fake server as the module serving `config` (fake_openrgb.json);
 * resolves to { app, moduleDir }, moduleDir being the module folder, where the fake server
 * reads its config and keeps its records.
 */
async function startHalvexWithFakeOpenRgb(config) {
  let moduleDir;
  const app = await startHalvex({
    // Wide read time-outs: the server's replies may come late on a loaded machine.
    env: { HALVEX_OPENRGB_PORT: String(await freePort()), HALVEX_OPENRGB_RETRIES: '30', HALVEX_OPENRGB_IO_TIMEOUT_MS: '10000' },
    setup: (appDir) => {
      // The module folder of this run: <LOCALAPPDATA>/Halvex/modules/argb, with the fake server as openrgb.
      moduleDir = path.join(path.dirname(appDir), 'localappdata', 'Halvex', 'modules', 'argb');
      fs.mkdirSync(moduleDir, { recursive: true });
      fs.copyFileSync(FAKE_SERVER, path.join(moduleDir, 'openrgb'));
      fs.chmodSync(path.join(moduleDir, 'openrgb'), 0o755);
      fs.writeFileSync(path.join(moduleDir, 'fake_openrgb.json'), JSON.stringify(config));
      // As a completed module install leaves it.
      fs.writeFileSync(path.join(moduleDir, '.install-complete'), 'sha256 test\n');
    },
  });
  return { app, moduleDir };
}

/**
 * Registers the test file's hooks: before its tests a browser and halvex with the fake server
 * serving `config`, after them both stopped. Returns { browser, app, moduleDir }, filled in once
 * the tests run (left empty when `skipReason` is set).
 */
function useHalvexWithFakeOpenRgb(test, config, skipReason) {
  const run = { browser: null, app: null, moduleDir: null };
  test.before(async () => {
    if (skipReason) return;
    run.browser = await launchBrowser();
    Object.assign(run, await startHalvexWithFakeOpenRgb(config));
  });
  test.after(async () => {
    if (run.browser) await run.browser.close();
    if (run.app) await run.app.stop();
  });
  return run;
}

module.exports = { fakeOpenRgbUnavailableReason, useHalvexWithFakeOpenRgb };
