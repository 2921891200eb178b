'use strict';
// Still frames of the overview, one per accent, for a before/after look: headless Chromium on
// the page files of this checkout with a fixed payload series, the clock paused and every
// animation stopped at its start. Compare two runs with ImageMagick:
//   compare -fuzz 1% -metric AE before/overview-cyan.png after/overview-cyan.png diff.png
// Chromium does not raster the same page the same way every run: the composited cards below the
// first row (at fractional offsets) come out in one of two sub-pixel placements, about 25 000
// pixels apart at 1 % fuzz. Take two "before" runs and compare with the closer one.
//
//   node bench/overview_still_frames.js OUT_DIR [WIDTHxHEIGHT]       (default 1260x780, the window)
//   REDUCED_MOTION=1 node bench/overview_still_frames.js …   the page standing still (reduced motion,
//                                                              as the window asks when it paints in software)
const fs = require('node:fs');
const path = require('node:path');
const { startHarness } = require('../tests/page/harness/page_session');
const { payloadSeries } = require('../tests/page/harness/fixtures');

const ACCENTS = ['cyan', 'violet', 'emerald', 'amber', 'red'];

function series(count) {
  return payloadSeries('realistic', count).map((p, i) => {
    p.memory.used_pct = Math.round((58 + 6 * Math.sin(i / 5)) * 10) / 10;
    p.gpu.utilization = Math.round(30 + 25 * Math.abs(Math.sin(i / 4)));
    p.network.download_kb_s = Math.round((2500 + 2300 * Math.abs(Math.sin(i / 3))) * 10) / 10;
    p.network.upload_kb_s = Math.round((200 + 180 * Math.abs(Math.cos(i / 4))) * 10) / 10;
    return p;
  });
}

async function main() {
  const out = process.argv[2];
  if (!out) throw new Error('usage: overview_still_frames.js OUT_DIR [WIDTHxHEIGHT]');
  const [width, height] = (process.argv[3] || '1260x780').split('x').map(Number);
  fs.mkdirSync(out, { recursive: true });
  const harness = await startHarness();
  try {
    for (const accent of ACCENTS) {
      const s = await harness.openPage({ storage: { 'brimsen-accent': accent }, viewport: { width, height } });
      if (process.env.REDUCED_MOTION) await s.page.emulateMedia({ reducedMotion: 'reduce' });
      await s.page.evaluate((list) => { for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p); }, series(45));
      await s.tick(1000);
      await s.page.screenshot({ path: path.join(out, `overview-${accent}.png`), fullPage: true, animations: 'disabled' });
      await s.close();
    }
  } finally {
    await harness.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
