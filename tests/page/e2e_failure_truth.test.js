'use strict';
// End to end against the real halvex on its browser host: what the page shows when something
// fails or is missing on this machine. Fan commands against a sidecar that has stopped, the fans
// that no sensor reports, the storage view beside df, the update dialog after a 404, a malformed
// manifest and a server that cannot be reached, the local time of day, and the texts of a machine
// without a graphics card or temperature sensor. What the page shows is written to the test's
// diagnostics, so a run also documents it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser } = require('./harness/page_session');
const {
  startHalvex, browserHostUnavailableReason, openOnHalvex, scriptedSidecarPeer, scriptedSidecarSetup, until,
} = require('./harness/halvex_process');

const SIDECAR_PEER = scriptedSidecarPeer();

function unavailableReason() {
  const host = browserHostUnavailableReason();
  if (host) return host;
  if (!fs.existsSync(SIDECAR_PEER)) return `scripted sidecar peer not built at ${SIDECAR_PEER}`;
  return null;
}
const skipReason = unavailableReason();
if (skipReason) console.log(`# failure end-to-end tests skipped: ${skipReason}`);

const GIB = 2 ** 30;

/** Runs in the page before its scripts: every toast it shows, and every label the update pill
 *  takes, are noted (toasts leave after 2.9 s; the pill changes while nobody looks). */
function recordPage() {
  window.__toastLog = [];
  window.__pillLabels = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.nodeType === 1 && node.classList.contains('brimsen-toast')) {
          window.__toastLog.push({ kind: node.className.replace('brimsen-toast ', ''), text: node.textContent });
        }
      }
      const label = document.getElementById('update-btn-label');
      const pill = document.getElementById('btn-check-update');
      if (label && pill) {
        const seen = label.textContent + ' | ' + pill.className;
        if (window.__pillLabels[window.__pillLabels.length - 1] !== seen) window.__pillLabels.push(seen);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class'] });
}


const toastLog = (page) => page.evaluate(() => window.__toastLog);
const renderedFans = (page) => page.evaluate(() => (latestTelemetry && latestTelemetry.fans) || []);

// ---- fans: no fan sensor, then a sidecar that stops ----

// The sidecar reads a processor temperature and nothing of any fan, as on a machine without fan
// sensors; it stops (exit 0) when the test writes the file "stop".
const READING = '{"driver_loaded":true,"cpu_temp":51.5}';
const SIDECAR_SCRIPT = `print ${READING}\nprint_every 300 ${READING}\nwait_for stop\nexit 0\n`;

test('fans without sensors are placeholders; a fan command against a stopped sidecar shows its error and nothing else',
  { skip: skipReason || false }, async (t) => {
    const browser = await launchBrowser();
    let sidecarDir;
    const app = await startHalvex({ setup: scriptedSidecarSetup(SIDECAR_SCRIPT, (folder) => { sidecarDir = folder; }) });
    const { context, page, errors } = await openOnHalvex(browser, app, { viewport: { width: 1440, height: 1000 }, locale: 'en-US' }, recordPage);
    try {
      await page.waitForFunction(() => !!document.getElementById('fan-tile-sys-fan-2') && latestTelemetry.daemon_connected, null, { timeout: 30000 });
      const fans = await renderedFans(page);
      assert.deepEqual(fans.map((f) => [f.id, f.is_connected]), [['cpu-fan-header', false], ['sys-fan-1', false], ['sys-fan-2', false]]);
      await page.click('#tab-fans');
      const shown = await page.evaluate(() => ({
        spec: document.getElementById('spec-fans').textContent,
        count: document.getElementById('fans-tab-count').textContent,
        notice: document.getElementById('fans-tab-notice-title').textContent,
        pill: document.getElementById('fdetail-status-cpu-fan-header').textContent,
        duty: document.getElementById('fdetail-speed-cpu-fan-header').textContent,
      }));
      t.diagnostic(`no fan sensor: ${JSON.stringify(shown)}`);
      assert.equal(shown.spec, '3 Placeholder Fans (CPU Cooler Fan, Chassis Fan 1, Chassis Fan 2)');
      assert.equal(shown.notice, 'Placeholder Fans: No Fan Sensor Exposed');
      assert.equal(shown.pill, 'No Sensor (Placeholder)');
      assert.equal(shown.duty, '--');
      assert.ok(!(await page.evaluate(() => document.body.innerText)).includes('Verified Hardware Sensor Telemetry'));

      // A fan id that the machine does not list is refused by the program.
      await assert.rejects(page.evaluate(() => window.__SHELL__.core.invoke('set_fan_speed', { fanId: 'sys-fan-9', mode: 'manual', speed: 40 })),
        (err) => /Unknown fan "sys-fan-9": no fan with this id is listed on this machine/.test(String(err)));

      // While the sidecar runs a command is taken.
      await page.click('#fdetail-ctrl-cpu-fan-header .fan-preset-btn >> text=60% Bal');
      await until(async () => (await toastLog(page)).some((x) => x.text === '⚡ CPU Cooler Fan: Set to 60% (Manual Override)'), 'the success toast');

      // The sidecar stops; the program reaps it.
      fs.writeFileSync(path.join(sidecarDir, 'stop'), '');
      await until(() => /has ended/.test(app.output().stderr), 'the program noticing the sidecar ended', 30000);
      const before = (await toastLog(page)).length;
      await page.click('#btn-fan-all-max');
      await page.click('#fdetail-ctrl-sys-fan-1 .fan-preset-btn >> text=35% Quiet');
      await until(async () => (await toastLog(page)).length >= before + 2, 'two answers');
      await page.waitForTimeout(300);
      const after = (await toastLog(page)).slice(before);
      t.diagnostic(`after the sidecar stopped: ${JSON.stringify(after)}`);
      assert.deepEqual(after, [
        { kind: 'error', text: 'All fans: Failed to write to Tarnvel stdin: the Tarnvel sidecar has ended' },
        { kind: 'error', text: 'Chassis Fan 1: Failed to write to Tarnvel stdin: the Tarnvel sidecar has ended' },
      ]);
      // The next snapshots show no change the failed commands did not make, and no duty asked for.
      const seenCycle = await page.evaluate(() => latestTelemetry.timestamp);
      await page.waitForFunction((ts) => latestTelemetry.timestamp !== ts, seenCycle, { timeout: 30000 });
      const now = await renderedFans(page);
      assert.equal(now.find((f) => f.id === 'sys-fan-1').control_mode, 'auto');
      assert.equal(now.find((f) => f.id === 'cpu-fan-header').target_percentage, 60, 'the choice taken while the sidecar ran');
      for (const f of now) assert.equal(f.percentage, 0, `${f.id}: no reading, no duty`);
      const tiles = await page.evaluate(() => Array.from(document.querySelectorAll('#fans-tab-container .fan-rpm-val')).map((e) => e.textContent));
      t.diagnostic(`fans view duty numbers: ${JSON.stringify(tiles)}`);
      assert.deepEqual(tiles, ['--', '--', '--']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await browser.close();
      await app.stop();
    }
  });

// ---- the storage view beside df, the local time of day, and the machine's own texts ----

/** df -B1 of a mount point: { size, used, avail } in bytes. */
function dfOf(mount) {
  const lines = execFileSync('df', ['-B1', '--output=size,used,avail', mount], { encoding: 'utf8' }).trim().split('\n');
  const [size, used, avail] = lines[1].trim().split(/\s+/).map(Number);
  return { size, used, avail };
}

/** The expected "HH:MM:SS" in a zone, for a moment. */
function timeIn(zone, when) {
  return new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' }).format(when);
}

test('this machine: the storage view beside df, local chart times, and no text that claims what is not there',
  { skip: skipReason || false }, async (t) => {
    const browser = await launchBrowser();
    const zone = 'Asia/Tokyo';
    const app = await startHalvex({ env: { TZ: zone } });
    const { context, page, errors } = await openOnHalvex(browser, app, { viewport: { width: 1440, height: 1000 }, locale: 'en-US' }, recordPage);
    try {
      await page.waitForFunction(() => latestTelemetry !== null, null, { timeout: 60000 });

      // The time of day is Tokyo's (UTC+9), in the payload and on the charts' axis.
      const before = new Date();
      await page.waitForFunction(() => systemChart && systemChart.data.labels.length > 1, null, { timeout: 30000 });
      const stamp = await page.evaluate(() => latestTelemetry.timestamp);
      const labels = await page.evaluate(() => systemChart.data.labels.slice());
      const after = new Date();
      t.diagnostic(`TZ=${zone}: telemetry timestamp ${stamp}; UTC now ${after.toISOString().slice(11, 19)}`);
      // Every second from a little before the wait to after it, as Tokyo's clock and as UTC's.
      const seconds = (z) => {
        const out = new Set();
        for (let ms = before.getTime() - 5000; ms <= after.getTime() + 1000; ms += 1000) out.add(timeIn(z, new Date(ms)));
        return out;
      };
      assert.ok(labels.includes(stamp), 'the chart axis carries the timestamps');
      assert.ok(seconds(zone).has(stamp), `${stamp} is Tokyo's time of day (${[...seconds(zone)].join(' ')})`);
      assert.ok(!seconds('UTC').has(stamp), `${stamp} is not UTC's`);

      // Storage beside df -B1.
      await page.click('#tab-storage');
      await page.waitForFunction(() => document.querySelectorAll('.pdisk-card').length > 0, null, { timeout: 60000 });
      const root = dfOf('/');
      const storage = await page.evaluate(() => ({
        free: document.getElementById('storage-total-free').textContent,
        share: document.getElementById('storage-usage-pill').textContent,
        used: document.getElementById('storage-total-used').textContent,
        capacity: document.getElementById('storage-total-capacity').textContent,
        disks: latestTelemetry.physical_disks.map((d) => ({ id: d.id, partitions: d.partitions, used: d.used_gb, free: d.free_gb, pct: d.use_pct, media: d.media_type })),
        cards: Array.from(document.querySelectorAll('.pdisk-sub')).map((e) => e.textContent),
        volumes: latestTelemetry.storage.map((v) => ({ mount: v.mount, used: v.used_gb, total: v.total_gb, pct: v.use_pct })),
      }));
      const dfShare = (root.used / (root.used + root.avail)) * 100;
      t.diagnostic(`df -B1 /: size ${(root.size / GIB).toFixed(1)} GiB, used ${(root.used / GIB).toFixed(1)}, available ${(root.avail / GIB).toFixed(1)}, ` +
        `${dfShare.toFixed(1)} % in use`);
      t.diagnostic(`storage view: ${storage.capacity} GB total, ${storage.used} GB used, "${storage.free}", "${storage.share}"; disks ${JSON.stringify(storage.disks)}`);
      const rootVolume = storage.volumes.find((v) => v.mount === '/');
      assert.ok(rootVolume, JSON.stringify(storage.volumes));
      // Other programs write to the disk meanwhile: a margin of 1 GiB, far below the reserve
      // that free blocks would add on a file system that keeps one.
      assert.ok(Math.abs(rootVolume.used - root.used / GIB) < 1, `used ${rootVolume.used} vs df ${root.used / GIB}`);
      assert.ok(Math.abs(rootVolume.pct - dfShare) < 1, `share ${rootVolume.pct} vs df ${dfShare}`);
      const rootDisk = storage.disks.find((d) => (d.partitions || []).includes('/'));
      if (rootDisk) {
        assert.ok(Math.abs(rootDisk.free - root.avail / GIB) < 1, `free ${rootDisk.free} vs df available ${root.avail / GIB}`);
        assert.ok(Math.abs(rootDisk.pct - dfShare) < 1, `disk share ${rootDisk.pct} vs df ${dfShare}`);
        if (storage.disks.length === 1) {
          assert.ok(Math.abs(parseFloat(storage.free) - root.avail / GIB) < 1, storage.free);
          assert.ok(Math.abs(parseFloat(storage.share) - dfShare) < 1, storage.share);
        }
      } else {
        t.diagnostic('no disk of the inventory holds "/": its free space is checked on the volume only');
      }
      // Each card names its medium as it is: a rotational drive is a hard disk.
      storage.disks.forEach((d, i) => {
        const media = String(d.media || '');
        if (media === 'HDD') assert.match(storage.cards[i], / • HDD Hard Disk Drive/);
        if (media === 'SSD') assert.match(storage.cards[i], / • SSD Solid State Drive/);
        assert.ok(!/HDD Solid State Drive/.test(storage.cards[i]), storage.cards[i]);
      });
      t.diagnostic(`disk cards: ${JSON.stringify(storage.cards)}`);

      // The specifications: volumes counted in the right number, and nothing "Detecting..." forever.
      const specs = await page.evaluate(() => ({
        storage: document.getElementById('spec-storage').textContent,
        gpu: document.getElementById('spec-gpu').textContent,
        vbios: document.getElementById('spec-vbios').textContent,
        count: latestTelemetry.storage.length,
        hasGpu: latestTelemetry.gpu !== null,
      }));
      t.diagnostic(`specifications: ${JSON.stringify(specs)}`);
      assert.match(specs.storage, specs.count === 1 ? /^1 Volume \(/ : new RegExp(`^${specs.count} Volumes \\(`));
      if (!specs.hasGpu) {
        assert.equal(specs.gpu, 'Integrated Graphics / Standard Display');
        assert.equal(specs.vbios, 'N/A (No Dedicated GPU)');
      }

      // Per-core temperatures: shown as readings only beside a processor temperature reading.
      const cpu = await page.evaluate(() => ({
        reading: latestTelemetry.cpu.cpu_temp,
        badge: document.getElementById('cpu-temp-badge').textContent,
        cores: Array.from(document.querySelectorAll('[id^="core-phys-temp-"]')).map((e) => e.textContent),
      }));
      t.diagnostic(`processor temperature ${cpu.reading}; badge "${cpu.badge}"; cores ${JSON.stringify(cpu.cores)}`);
      assert.ok(cpu.cores.length > 0);
      if (cpu.reading === null) {
        assert.equal(cpu.badge, '-- °C');
        for (const c of cpu.cores) assert.equal(c, '-- °C');
      } else {
        for (const c of cpu.cores) assert.match(c, /^\d+ °C$/);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await browser.close();
      await app.stop();
    }
  });

// ---- the update dialog after a 404, a malformed manifest and an unreachable server ----

test('the update dialog names what happened: 404, a malformed manifest, no server', { skip: skipReason || false }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvex-update-fail-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  let answer = '404';
  const server = https.createServer({ key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) }, (req, res) => {
    if (answer === '404') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
    } else {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"version": "0.9.0", "platforms": ');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const browser = await launchBrowser();
  const app = await startHalvex({
    env: { HALVEX_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/brimsen/update.json`, HALVEX_UPDATE_CA_FILE: path.join(dir, 'cert.pem') },
  });
  const { context, page, errors, consoleMessages } = await openOnHalvex(browser, app, { viewport: { width: 1400, height: 900 } }, recordPage);
  const dialog = () => page.evaluate(() => ({
    tag: document.getElementById('update-status-tag').textContent,
    heading: document.getElementById('update-info-heading').textContent,
    badge: document.getElementById('update-target-ver-text').textContent,
    badgeClass: document.getElementById('update-target-ver-text').className,
    notes: document.getElementById('update-notes-box').textContent,
    pill: document.getElementById('update-btn-label').textContent,
  }));
  const check = async () => {
    await page.evaluate(() => { document.getElementById('btn-update-action').textContent = ''; });
    await page.click('#btn-update-action');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Check', null, { timeout: 30000 });
    return dialog();
  };
  try {
    // The silent check fails on the 404; until it has ended, the pill never said "Up to date".
    await page.waitForFunction(() => document.getElementById('btn-check-update').classList.contains('check-failed'), null, { timeout: 30000 });
    const labels = await page.evaluate(() => window.__pillLabels);
    t.diagnostic(`pill until the silent check ended: ${JSON.stringify(labels)}`);
    assert.ok(labels.length > 0 && labels.every((l) => !l.startsWith('Up to date') && !l.includes('up-to-date')), JSON.stringify(labels));

    await page.click('#btn-check-update');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Check', null, { timeout: 30000 });
    const notFound = await dialog();
    t.diagnostic(`after a 404: ${JSON.stringify(notFound)}`);
    assert.equal(notFound.tag, 'Manifest Not Found');
    assert.equal(notFound.heading, 'Update Check Failed:');
    assert.equal(notFound.badge, 'HTTP 404');
    assert.equal(notFound.badgeClass, 'new-ver-badge check-failed');
    assert.equal(notFound.notes,
      'The update server has no update manifest at 127.0.0.1 (Check failed on 127.0.0.1: Manifest request failed with status: `404 Not Found`).');

    answer = 'malformed';
    const malformed = await check();
    t.diagnostic(`after a malformed manifest: ${JSON.stringify(malformed)}`);
    assert.equal(malformed.tag, 'Invalid Manifest');
    assert.equal(malformed.badge, 'Unreadable');
    assert.match(malformed.notes, /^The update manifest at 127\.0\.0\.1 could not be used \(Check failed on 127\.0\.0\.1: invalid update manifest: /);

    await new Promise((resolve) => server.close(resolve));
    const unreachable = await check();
    t.diagnostic(`with no server: ${JSON.stringify(unreachable)}`);
    assert.equal(unreachable.tag, 'Server Unreachable');
    assert.equal(unreachable.badge, 'Offline');
    assert.match(unreachable.notes, /^Unable to reach update manifest at 127\.0\.0\.1 \(Check failed on 127\.0\.0\.1: .+\)\. Please make sure that the update server is running and reachable\.$/);

    for (const d of [notFound, malformed, unreachable]) {
      assert.ok(!d.notes.includes('updates.halvex') && !d.notes.includes('/brimsen/update.json'), 'only the address asked is named');
      assert.notEqual(d.pill, 'Up to date');
    }
    // Four failed checks, three kinds of failure: one warning each, and no console error.
    const logged = consoleMessages.filter((m) => m.text.startsWith('[Auto-Updater] Check failed:'));
    assert.deepEqual(logged.map((m) => m.type), ['warning', 'warning', 'warning']);
    assert.equal(consoleMessages.filter((m) => m.type === 'error').length, 0, JSON.stringify(consoleMessages));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await browser.close();
    await app.stop();
    if (server.listening) await new Promise((resolve) => server.close(resolve));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
