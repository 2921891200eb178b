'use strict';
// TelemetryPayload fixtures (tests/page/fixtures/*.json), each returned as a fresh copy.
const fs = require('node:fs');
const path = require('node:path');

const FIXTURES_DIR = path.resolve(__dirname, '..', 'fixtures');

function loadFixture(name) {
  return JSON.parse(fs.readFileSync(path.join(FIXTURES_DIR, name + '.json'), 'utf8'));
}

/** A fixture with some members replaced (a shallow merge per top-level record). */
function fixtureWith(name, changes) {
  const payload = loadFixture(name);
  for (const [key, value] of Object.entries(changes || {})) {
    if (value && typeof value === 'object' && !Array.isArray(value) && payload[key] && typeof payload[key] === 'object') {
      payload[key] = Object.assign(payload[key], value);
    } else {
      payload[key] = value;
    }
  }
  return payload;
}

/** A sequence of payloads with successive time-of-day stamps, starting from a fixture. */
function payloadSeries(name, count, startSeconds = 9 * 3600) {
  const base = loadFixture(name);
  const two = (n) => String(n).padStart(2, '0');
  return Array.from({ length: count }, (_, i) => {
    const p = JSON.parse(JSON.stringify(base));
    const t = startSeconds + i;
    p.timestamp = `${two(Math.floor(t / 3600) % 24)}:${two(Math.floor(t / 60) % 60)}:${two(t % 60)}`;
    p.uptime_seconds = base.uptime_seconds + i;
    p.cpu.total_load = Math.round((20 + 30 * Math.abs(Math.sin(i / 7))) * 10) / 10;
    return p;
  });
}

module.exports = { loadFixture, fixtureWith, payloadSeries, FIXTURES_DIR };
