'use strict';
// A loopback port for a test to hand to a program that will listen on it later.
// A port found by listening on port 0 and closing again can be given to any other socket
// before the program binds it: the kernel hands that range to every automatic choice. So the
// port comes from below the kernel's ephemeral range (and below the band the C++ tests use),
// and is claimed by a file named after it, created exclusively and removed when this process
// ends; a claim left by a process that is gone is taken over.
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const CLAIMS = path.join(os.tmpdir(), 'halvex-test-port-claims-js');
const mine = new Set();

function ephemeralRangeStart() {
  try {
    const low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    if (Number.isInteger(low) && low > 0) return low;
  } catch {
    // no such file: the kernel's default
  }
  return 32768;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

function claim(port) {
  const file = path.join(CLAIMS, String(port));
  for (let attempt = 0; attempt < 2; attempt += 1) {
    try {
      fs.writeFileSync(file, String(process.pid), { flag: 'wx' });
      return true;
    } catch (e) {
      if (e.code !== 'EEXIST') return false;
      const owner = Number(fs.readFileSync(file, 'utf8'));
      if (Number.isInteger(owner) && owner > 0 && alive(owner)) return false;
      fs.rmSync(file, { force: true });
    }
  }
  return false;
}

function release(port) {
  fs.rmSync(path.join(CLAIMS, String(port)), { force: true });
}

process.on('exit', () => {
  for (const port of mine) release(port);
});

function listenable(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

async function freePort() {
  fs.mkdirSync(CLAIMS, { recursive: true });
  const top = ephemeralRangeStart() - 8192;  // the C++ tests take the band above
  const bottom = top > 9216 ? top - 8192 : 1024;
  const count = top - bottom;
  const start = Math.floor(Math.random() * count);
  for (let i = 0; i < count; i += 1) {
    const port = bottom + ((start + i) % count);
    if (mine.has(port) || !claim(port)) continue;
    if (await listenable(port)) {
      mine.add(port);
      return port;
    }
    release(port);
  }
  throw new Error('no free loopback port below the ephemeral range');
}

module.exports = { freePort };
