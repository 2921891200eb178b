'use strict';
// Screenshots of the overview with a realistic payload, one per accent theme, written to
// tests/page/screenshots/ (not committed) for a look by eye. The test asserts what each accent
// must change and what must stay fixed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('./harness/page_session');
const { payloadSeries } = require('./harness/fixtures');

const SHOT_DIR = path.join(__dirname, 'screenshots');
const ACCENTS = { cyan: '#00f0ff', violet: '#c084fc', emerald: '#34d399', amber: '#fbbf24', red: '#ff334b' };

let harness;
test.before(async () => {
  harness = await startHarness();
  fs.mkdirSync(SHOT_DIR, { recursive: true });
});
test.after(async () => { await harness.stop(); });

function livelySeries(count) {
  return payloadSeries('realistic', count).map((p, i) => {
    p.memory.used_pct = Math.round((58 + 6 * Math.sin(i / 5)) * 10) / 10;
    p.gpu.utilization = Math.round(30 + 25 * Math.abs(Math.sin(i / 4)));
    p.network.download_kb_s = Math.round((2500 + 2300 * Math.abs(Math.sin(i / 3))) * 10) / 10;
    p.network.upload_kb_s = Math.round((200 + 180 * Math.abs(Math.cos(i / 4))) * 10) / 10;
    return p;
  });
}

for (const [accent, primary] of Object.entries(ACCENTS)) {
  test(`overview in the ${accent} accent`, async () => {
    const s = await harness.openPage({ storage: { 'brimsen-accent': accent }, viewport: { width: 1440, height: 900 } });
    try {
      await s.page.evaluate((list) => { for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p); }, livelySeries(45));
      await s.tick(100);
      const look = await s.page.evaluate(() => {
        const css = (sel, prop) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop).trim();
        return {
          token: css('body', '--accent-primary'),
          logo: css('.logo-icon', 'background-image'),
          tab: css('.filter-btn.active', 'border-color'),
          glow2: css('.glow-2', 'background-color'),
          matrixActive: css('.matrix-toggle-btn.active', 'background-color'),
          toastBorder: null,
        };
      });
      assert.equal(look.token, primary);
      assert.equal(await s.attr('.accent-dot-btn.active', 'data-color'), accent);
      assert.equal(look.matrixActive, 'rgb(0, 240, 255)', 'the matrix switch stays cyan under every accent');
      assert.equal(look.glow2, accent === 'red' ? 'rgba(220, 38, 38, 0.35)' : 'rgb(168, 85, 247)');
      await s.page.screenshot({ path: path.join(SHOT_DIR, `overview-${accent}.png`), fullPage: true, animations: 'disabled' });
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });
}

test('at the window\'s minimum width the grids take their narrower forms', async () => {
  const s = await harness.openPage({ viewport: { width: 1000, height: 640 } });
  try {
    await s.page.evaluate((list) => { for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p); }, livelySeries(20));
    await s.tick(100);
    const columns = await s.page.evaluate(() => {
      const count = (sel) => getComputedStyle(document.querySelector(sel)).gridTemplateColumns.split(' ').length;
      return { kpi: count('.kpi-row'), row2: count('.row-2-grid'), row3: count('.row-3-grid'), row4: count('.row-4-grid'),
        cores: count('#cores-container'), gauges: count('.gauge-grid') };
    });
    assert.deepEqual(columns, { kpi: 2, row2: 1, row3: 1, row4: 1, cores: 2, gauges: 2 });
    assert.equal(await s.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no horizontal scrolling');
    await s.page.screenshot({ path: path.join(SHOT_DIR, 'overview-1000px.png'), fullPage: true, animations: 'disabled' });
  } finally {
    await s.close();
  }
});
