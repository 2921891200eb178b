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

// A series in which every value a live feed moves does move, up and down: each drawing of it
// writes. `phase` shifts the wave, so that consecutive series keep moving.
function movingPayloadSeries(count, startSeconds = 9 * 3600, phase = 0) {
  return payloadSeries('realistic', count, startSeconds).map((p, i) => {
    const wave = (span) => Math.round(Math.abs(Math.sin((phase + i) / 3)) * span * 10) / 10;
    p.memory.used_pct = 30 + wave(40);
    p.network.download_kb_s = 100 + wave(900);
    p.network.upload_kb_s = 20 + wave(80);
    p.cpu.power_w = 40 + wave(60);
    p.cpu.frequency_ghz = 3 + wave(2);
    p.cpu.cpu_temp = 50 + wave(30);
    p.cpu.cores.forEach((core, k) => { core.load = (k * 7 + wave(60)) % 100; });
    p.cpu.physical_cores_data.forEach((core, k) => { core.load = (k * 5 + wave(70)) % 100; });
    Object.assign(p.gpu, { utilization: Math.round(wave(90)), temp: 45 + Math.round(wave(35)),
      power_draw_w: 80 + wave(120), fan_speed: 30 + Math.round(wave(50)), fan_rpm: 900 + Math.round(wave(1500)) });
    p.fans.forEach((fan, k) => { fan.rpm = 600 + k * 100 + Math.round(wave(900)); fan.percentage = 20 + Math.round(wave(60)); });
    return p;
  });
}

module.exports = { loadFixture, fixtureWith, payloadSeries, movingPayloadSeries, FIXTURES_DIR };
