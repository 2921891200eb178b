'use strict';
// Starts the real halvex with its browser host for end-to-end page tests.
// The program is copied into a fresh temporary folder and started there with APPDATA, HOME and the
// XDG folders (its runtime folder too) inside it, no display, no session bus and a free sidecar
// port, so a run touches nothing outside it.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { REPO_ROOT } = require('./static_server');
const { freePort } = require('./loopback_port');

const DASHBOARD_LINE = /\[Halvex\] Dashboard: (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/;

function halvexBinary() {
  return process.env.HALVEX_BIN || path.join(REPO_ROOT, 'build', 'halvex');
}

/** The sanitizer settings of this process's environment, to hand on to the program. */
function sanitizerOptions() {
  const names = ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];
  return Object.fromEntries(names.filter((n) => process.env[n] !== undefined).map((n) => [n, process.env[n]]));
}

/** Why the end-to-end tests cannot run with this binary, or null when they can. */
function browserHostUnavailableReason(bin = halvexBinary()) {
  if (!fs.existsSync(bin)) return `halvex binary not found at ${bin} (build it, or set HALVEX_BIN)`;
  const image = fs.readFileSync(bin);
  if (!image.includes(Buffer.from('[Halvex] Dashboard:'))) {
    return `${bin} has no browser host yet (no "[Halvex] Dashboard:" line in the program)`;
  }
  return null;
}

/**
 * Starts halvex; resolves once its dashboard line appears, to
 * { url, root, appdata, output(), exited, stop() }.
 */
async function startHalvex(options = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'halvex-e2e-'));
  const appDir = path.join(root, 'app');
  const home = path.join(root, 'home');
  const appdata = path.join(root, 'appdata');
  for (const dir of [appDir, home, appdata, path.join(root, 'localappdata'), path.join(root, 'config'),
    path.join(root, 'data'), path.join(root, 'cache'), path.join(root, 'runtime')]) {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  const bin = path.join(appDir, 'halvex');
  fs.copyFileSync(halvexBinary(), bin);
  fs.chmodSync(bin, 0o755);

  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HALVEX_SHELL: 'browser',
    HALVEX_SIDECAR_PORT: String(await freePort()),
    HOME: home,
    APPDATA: appdata,
    LOCALAPPDATA: path.join(root, 'localappdata'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    // Its own runtime folder and no session bus: no two programs started here, nor the user's own
    // Halvex, ever find each other as the Halvex that already runs.
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'runtime', 'no-bus')}`,
    // The Conflict Guard gets an empty process list and a stand-in for systemctl.
    HALVEX_PROC_ROOT: path.join(root, 'runtime'),
    HALVEX_SYSTEMCTL: '/bin/true',
    // USB HID through a stand-in that lists no device: no test reaches real hardware.
    HALVEX_HID_DEVICES: path.join(root, 'hid-devices'),
    // No OpenRGB server: a port nothing listens on, no retries, no system-wide installation.
    HALVEX_OPENRGB_PORT: String(await freePort()),
    HALVEX_OPENRGB_RETRIES: '0',
    HALVEX_OPENRGB_SYSTEM_PATHS: '',
    HALVEX_MACHINE_REGISTRY: path.join(root, 'etc-halvex', 'registry.json'),
    // A program built with the sanitizers gets the caller's settings for them.
    ...sanitizerOptions(),
    ...(options.env || {}),
  };
  // options.setup(appDir) may place files beside the program before it starts (a sidecar in bin/).
  if (options.setup) await options.setup(appDir);
  const child = spawn(bin, [], { cwd: appDir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no dashboard line within 20 s; stdout:\n${stdout}\nstderr:\n${stderr}`)), 20000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = DASHBOARD_LINE.exec(stdout);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`halvex ended early (code ${code}, signal ${signal}); stderr:\n${stderr}`));
    });
  }).catch(async (err) => {
    child.kill('SIGKILL');
    await exited;
    fs.rmSync(root, { recursive: true, force: true });
    throw err;
  });

  return {
    url,
    root,
    appdata,
    pid: child.pid,
    output: () => ({ stdout, stderr }),
    exited,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const late = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(late);
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the program's dashboard in a fresh browser context in which only the program's own
 * loopback origin is reachable; page errors are collected in `errors`, console messages in
 * `consoleMessages`. `initScript` (a function) runs in the page before its own scripts.
 */
async function openOnHalvex(browser, app, contextOptions = {}, initScript = null) {
  const context = await browser.newContext(contextOptions);
  const origin = new URL(app.url).origin;
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort().catch(() => {}));
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const errors = [];
  const consoleMessages = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
  try {
    await page.goto(app.url, { waitUntil: 'domcontentloaded' });
  } catch (err) {
    await context.close();
    throw err;
  }
  return { context, page, errors, consoleMessages };
}

/** A test peer (tests/peers/NAME.cpp) of the build the program under test comes from. */
function peerProgram(name) {
  return path.join(path.dirname(halvexBinary()), 'peers', name);
}

/** The scripted sidecar peer of this build (tests/peers/scripted_sidecar.cpp). */
function scriptedSidecarPeer() {
  return peerProgram('scripted_sidecar');
}

/**
 * A setup for startHalvex that places the scripted sidecar beside the program as bin/Tarnvel with
 * the given script; placed(folder) learns the folder, where the sidecar keeps its records.
 */
function scriptedSidecarSetup(script, placed) {
  return (appDir) => {
    const folder = path.join(appDir, 'bin');
    fs.mkdirSync(folder, { recursive: true });
    fs.copyFileSync(scriptedSidecarPeer(), path.join(folder, 'Tarnvel'));
    fs.chmodSync(path.join(folder, 'Tarnvel'), 0o755);
    fs.writeFileSync(path.join(folder, 'sidecar_script.txt'), script);
    if (placed) placed(folder);
  };
}

/** Waits until cond() (which may be async) holds, looking every 50 ms; fails naming `what`. */
async function until(cond, what, limitMs = 60000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`not seen within ${limitMs} ms: ${what}`);
}

module.exports = {
  startHalvex, browserHostUnavailableReason, halvexBinary, freePort, openOnHalvex, peerProgram, scriptedSidecarPeer, scriptedSidecarSetup, until,
};
