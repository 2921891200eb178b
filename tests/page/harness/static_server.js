'use strict';
// A tiny loopback static server for the page files: index.html, style.css, fonts.css, the joined
// /app.js (public/app/*.js in file-name order, as the program's asset embedding joins them, with
// the build settings filled in), Chart.js and the typefaces under /fonts/ from their npm packages.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const PUBLIC_DIR = path.join(REPO_ROOT, 'public');
const CHART_JS = path.join(REPO_ROOT, 'node_modules', 'chart.js', 'dist', 'chart.umd.js');
const FONT_PACKAGES = path.join(REPO_ROOT, 'node_modules', '@fontsource-variable');
// The update server host these page files are "built" for; a program build fills in its own.
const PAGE_UPDATE_HOST = 'updates.page-harness.invalid';
// The program's own version, as the build fills it in: the project's version.
const PAGE_APP_VERSION = /project\(halvex VERSION ([0-9.]+)/.exec(
  fs.readFileSync(path.join(REPO_ROOT, 'CMakeLists.txt'), 'utf8'))[1];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

/** The page script as the program serves it: the parts of public/app/ joined in file-name order. */
function joinedAppScript() {
  const dir = path.join(PUBLIC_DIR, 'app');
  if (!fs.existsSync(dir)) return fs.readFileSync(path.join(PUBLIC_DIR, 'app.js'), 'utf8');
  return fs.readdirSync(dir)
    .filter((name) => name.endsWith('.js'))
    .sort()
    .map((name) => fs.readFileSync(path.join(dir, name), 'utf8'))
    .join('\n')
    .replaceAll('@HALVEX_UPDATE_HOST@', PAGE_UPDATE_HOST)
    .replaceAll('@HALVEX_APP_VERSION@', PAGE_APP_VERSION);
}

function resolveFile(urlPath) {
  if (urlPath === '/' || urlPath === '') return { file: path.join(PUBLIC_DIR, 'index.html') };
  if (urlPath === '/app.js') return { body: joinedAppScript(), type: CONTENT_TYPES['.js'] };
  if (urlPath === '/chart.umd.min.js') return { file: CHART_JS };
  if (urlPath === '/favicon.ico') return { file: path.join(REPO_ROOT, 'icons', 'icon.ico'), type: 'image/x-icon' };
  const font = /^\/fonts\/([a-z-]+)-(?:latin|latin-ext|cyrillic|cyrillic-ext|greek|vietnamese)-wght-normal\.woff2$/.exec(urlPath);
  if (font) {
    const family = font[1];
    return { file: path.join(FONT_PACKAGES, family, 'files', urlPath.slice('/fonts/'.length)) };
  }
  const file = path.normalize(path.join(PUBLIC_DIR, decodeURIComponent(urlPath)));
  if (!file.startsWith(PUBLIC_DIR + path.sep)) return null;
  return { file };
}

/** Starts the server on 127.0.0.1 with a free port; resolves to { url, close() }. */
function startStaticServer() {
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, 'http://127.0.0.1').pathname;
    const found = resolveFile(urlPath);
    try {
      if (!found) throw new Error('outside the page files');
      const body = found.body !== undefined ? found.body : fs.readFileSync(found.file);
      const type = found.type || CONTENT_TYPES[path.extname(found.file)] || 'application/octet-stream';
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    } catch (_) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

module.exports = { startStaticServer, joinedAppScript, REPO_ROOT, PUBLIC_DIR, PAGE_UPDATE_HOST, PAGE_APP_VERSION };
