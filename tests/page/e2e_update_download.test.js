'use strict';
// End to end: the real halvex asks a loopback HTTPS update server (its own test certificate) that
// offers a newer version whose package answers 404; the update dialog shows the back end's answer
// as it is: "Download & install error: `Download request failed with status: 404 Not Found`".
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser } = require('./harness/page_session');
const { startHalvex, browserHostUnavailableReason, openOnHalvex } = require('./harness/halvex_process');

const skipReason = browserHostUnavailableReason();
if (skipReason) console.log(`# end-to-end page tests skipped: ${skipReason}`);

let browser;
let app;
let server;
let dir;
const asked = [];
// The package address the manifest offers: one that answers 404 first, then one that answers.
let packagePath = '/missing.tar.gz';

/** A certificate for 127.0.0.1 and a signature in minisign form for the offer, made in dir. */
function makeCertificateAndSignature() {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  execFileSync('minisign', ['-G', '-f', '-W', '-p', path.join(dir, 'k.pub'), '-s', path.join(dir, 'k.key')], { stdio: 'ignore' });
  fs.writeFileSync(path.join(dir, 'pkg'), 'package');
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'k.key'), '-m', path.join(dir, 'pkg'), '-x', path.join(dir, 'pkg.minisig')], { stdio: 'ignore' });
  return fs.readFileSync(path.join(dir, 'pkg.minisig'), 'utf8');
}

test.before(async () => {
  if (skipReason) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvex-update-404-'));
  const signature = makeCertificateAndSignature();
  server = https.createServer({ key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) }, (req, res) => {
    asked.push(req.url);
    if (req.url === '/brimsen/update.json') {
      const { port } = server.address();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        version: '0.7.0',
        notes: 'A newer build.',
        platforms: { 'linux-x86_64': { url: `https://127.0.0.1:${port}${packagePath}`, signature } },
      }));
      return;
    }
    if (req.url === '/package.tar.gz') {
      // Bytes that no key of this build signed.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end('a package this build must not install');
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  browser = await launchBrowser();
  app = await startHalvex({
    env: {
      HALVEX_UPDATE_ENDPOINT: `https://127.0.0.1:${server.address().port}/brimsen/update.json`,
      HALVEX_UPDATE_CA_FILE: path.join(dir, 'cert.pem'),
    },
  });
});
test.after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
  if (server) await new Promise((resolve) => server.close(resolve));
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('a package answering 404: the dialog and the toast carry the back end text whole', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openOnHalvex(browser, app, { viewport: { width: 1400, height: 900 } });
  try {
    // The silent check after boot finds the offer.
    await page.waitForFunction(() => document.getElementById('btn-check-update').classList.contains('update-available'), null, { timeout: 30000 });
    await page.click('#btn-check-update');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Download & Install', null, { timeout: 30000 });
    await page.click('#btn-update-action');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Install', null, { timeout: 30000 });

    const answer = 'Download & install error: `Download request failed with status: 404 Not Found`';
    assert.equal(await page.locator('#update-progress-status').textContent(), 'Failed: ' + answer);
    const toasts = await page.locator('#toast-container .brimsen-toast span').allTextContents();
    assert.ok(toasts.includes('Update error: ' + answer), toasts.join('\n'));
    assert.ok(asked.includes('/missing.tar.gz'), asked.join(','));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a package whose signature fails: the program never says it goes to the installer', { skip: skipReason || false }, async () => {
  const { context, page, errors } = await openOnHalvex(browser, app, { viewport: { width: 1400, height: 900 } });
  try {
    packagePath = '/package.tar.gz';
    await page.waitForFunction(() => document.getElementById('btn-check-update').classList.contains('update-available'), null, { timeout: 30000 });
    await page.click('#btn-check-update');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Download & Install', null, { timeout: 30000 });
    await page.click('#btn-update-action');
    await page.waitForFunction(() => document.getElementById('btn-update-action').textContent === 'Retry Install', null, { timeout: 30000 });
    const status = await page.locator('#update-progress-status').textContent();
    assert.match(status, /^Failed: Download & install error: signature verification failed: /);
    assert.ok(asked.includes('/package.tar.gz'), asked.join(','));
    // Downloaded whole, refused by its signature: nothing was announced as installing.
    assert.ok(!app.output().stdout.includes('triggering installer'), app.output().stdout);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
