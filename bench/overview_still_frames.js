'use strict';
// Still frames of the overview, one series per accent, for a before/after look: headless Chromium
// on the page files of this checkout with a fixed payload series, the clock paused and every
// animation stopped at its start. Each frame is what the window shows: the viewport, scrolled down
// one viewport at a time (the last frame ends at the bottom of the page), every part in view drawn
// before it is taken. Compare two runs bit for bit with ImageMagick:
//   for f in before/*.png; do compare -metric AE "$f" "after/${f#before/}" null:; echo " $f"; done
//
// The frames are not taken with a full-page capture: that one grows the viewport for the capture
// and shows the rows below the first viewport as the window never shows them (their charts not
// drawn, as parts out of sight wait until they are seen). Each frame here waits until every
// part's sight agrees with where it is and the charts in view
// have drawn. One variation is left: in about one accent in fifteen runs the cards of the third
// and fourth overview rows (borders, text, charts) come out shifted by a fraction of a pixel, the
// same two placements each time; the rows above and below never move. Until its cause is found,
// take two runs of each side and compare each frame with the run of the other side it matches.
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

// Lets the page settle at its scroll position: every part's sight (08-motion-sight.js) agrees with
// where it now is, the charts that came into view draw on their next animation frame (the page's
// clock), and a few real frames paint the result.
async function settle(s) {
  await s.page.waitForFunction(() => Array.from(document.querySelectorAll('.top-nav, .tab-pane > *, .app-footer'))
    .every((part) => {
      const box = part.getBoundingClientRect();
      const inSight = box.height > 0 && box.bottom > -64 && box.top < innerHeight + 64;
      return part.classList.contains('out-of-sight') !== inSight || box.height === 0;
    }), null, { polling: 50, timeout: 30000 });
  await s.tick(100);
  for (let k = 0; k < 3; k += 1) await s.page.waitForFunction(() => true, null, { polling: 'raf' });
  await s.page.waitForTimeout(200);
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
      await s.page.evaluate(() => document.fonts.ready.then(() => 0));
      await s.page.evaluate((list) => { for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p); }, series(45));
      await s.tick(1000);
      const pageHeight = await s.page.evaluate(() => document.documentElement.scrollHeight);
      const stops = [];
      for (let y = 0; y + height < pageHeight; y += height) stops.push(y);
      stops.push(Math.max(0, pageHeight - height));
      for (const [k, y] of stops.entries()) {
        await s.page.evaluate((top) => window.scrollTo(0, top), y);
        await settle(s);
        await s.page.screenshot({ path: path.join(out, `overview-${accent}-${k + 1}.png`), animations: 'disabled' });
      }
      await s.close();
    }
  } finally {
    await harness.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
