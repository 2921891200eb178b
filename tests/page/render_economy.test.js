'use strict';
// What an update leaves alone: charts are drawn once per animation frame however many payloads
// arrived in it, charts out of sight are not drawn until they are shown (then at once, with every
// point), a hidden page draws nothing, a repeated value writes nothing, and reduced motion (asked by
// the window when it paints in software) leaves nothing moving.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { payloadSeries } = require('./harness/fixtures');

// The harness opens pages standing still (reduced motion); this file's pages open with motion on,
// since what moves and what stands still is what it checks.
let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

async function emitAll(s, payloads) {
  await s.page.evaluate((list) => { for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p); }, payloads);
}

// Resolves once the page has drawn the frame after the next one.
const twoFrames = (s) => s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// Counts each chart's draws from now on.
const countDraws = (s) => s.page.evaluate(() => {
  window.__draws = { system: 0, network: 0, gpu: 0 };
  const wrap = (chart, key) => {
    const draw = chart.draw.bind(chart);
    chart.draw = (...args) => { window.__draws[key] += 1; return draw(...args); };
  };
  wrap(systemChart, 'system');
  wrap(networkChart, 'network');
  wrap(gpuDetailChart, 'gpu');
});
const draws = (s) => s.global(() => Object.assign({}, window.__draws));

// Tall enough for both overview charts to be in the viewport.
const BOTH_CHARTS_IN_VIEW = { width: 1440, height: 1400 };

test('a chart out of sight is not drawn, and is drawn with every point once its view is shown', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', viewport: BOTH_CHARTS_IN_VIEW, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    await countDraws(s);
    await emitAll(s, payloadSeries('realistic', 5));
    await s.tick(20);
    assert.deepEqual(await draws(s), { system: 1, network: 1, gpu: 0 }, 'the overview is on screen, the GPU view is not');

    await s.page.click('#tab-gpu');
    assert.ok((await draws(s)).gpu >= 1, 'shown: drawn at once');
    await s.tick(20);
    const shown = await draws(s);
    const [length, last] = await s.global(() => [gpuDetailChart.data.labels.length, gpuDetailChart.data.labels.at(-1)]);
    assert.ok(length >= 5, 'every point kept while out of sight');
    assert.equal(last, await s.global(() => systemChart.data.labels.at(-1)), 'up to the latest');
    assert.equal(await s.global(() => gpuDetailChart.getDatasetMeta(0).data.length), length, 'drawn with every point');
    await emitAll(s, payloadSeries('realistic', 3, 100));
    await s.tick(20);
    const after = await draws(s);
    assert.equal(after.gpu - shown.gpu, 1);
    assert.equal(after.system - shown.system, 0, 'the overview is now the one out of sight');
  } finally {
    await s.close();
  }
});

// The position of the last drawn point of each dataset against where its last value belongs.
const lastPointPlacement = (s, chartName) => s.page.evaluate((name) => {
  const chart = window.eval(name);
  return chart.data.datasets.map((dataset, k) => {
    const points = chart.getDatasetMeta(k).data;
    const value = dataset.data.at(-1).y;
    return {
      points: points.length,
      x: Math.round(points.at(-1).x) === Math.round(chart.scales.x.getPixelForValue(dataset.data.length - 1)),
      y: Math.round(points.at(-1).y) === Math.round(chart.scales.y.getPixelForValue(value)),
    };
  });
}, chartName);

test('payloads arriving within one frame are drawn once, with the last of them', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', viewport: BOTH_CHARTS_IN_VIEW, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    await emitAll(s, payloadSeries('realistic', 2));
    await s.tick(20);
    await countDraws(s);
    const series = payloadSeries('realistic', 6, 3600).map((p, i) => {
      p.memory.used_pct = 10 + i * 12;
      p.network.download_kb_s = 500 * (i + 1);
      return p;
    });
    await emitAll(s, series);
    assert.deepEqual(await draws(s), { system: 0, network: 0, gpu: 0 }, 'nothing is drawn before the frame');
    await s.tick(20);
    assert.deepEqual(await draws(s), { system: 1, network: 1, gpu: 0 });
    for (const name of ['systemChart', 'networkChart']) {
      const placement = await lastPointPlacement(s, name);
      assert.ok(placement.every((p) => p.points === 8 && p.x && p.y), name + ': ' + JSON.stringify(placement));
    }
    await s.tick(100);
    assert.deepEqual(await draws(s), { system: 1, network: 1, gpu: 0 }, 'no frame draws without new points');
  } finally {
    await s.close();
  }
});

// The page's viewport observers report only when the test says so: each observer created for a
// chart canvas is kept by chart name, to be handed entries by hand.
function holdViewportReports() {
  window.__viewportReports = {};
  window.IntersectionObserver = class {
    constructor(callback) { this.callback = callback; }
    observe(target) {
      const name = target.id === 'systemChart' ? 'system' : target.id === 'networkChart' ? 'network' : null;
      if (name) window.__viewportReports[name] = (inView) => this.callback([{
        target, isIntersecting: inView, boundingClientRect: { width: 300, height: 200 },
      }], this);
    }
    unobserve() {}
    disconnect() {}
  };
}

test('a viewport report for a chart already counted in view leaves its drawing to the frame; one coming back is drawn at once', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', viewport: BOTH_CHARTS_IN_VIEW, initScript: holdViewportReports });
  try {
    assert.equal(await s.page.evaluate(() => document.querySelector('canvas#systemChart') !== null), true);
    await s.settle();
    await emitAll(s, payloadSeries('realistic', 2));
    await s.tick(20);
    await countDraws(s);
    const report = (name, inView) => s.page.evaluate(([n, v]) => window.__viewportReports[n](v), [name, inView]);

    // The first report comes late, after payloads whose drawing waits for the frame.
    await emitAll(s, payloadSeries('realistic', 2, 9 * 3600 + 10));
    await report('system', true);
    await report('network', true);
    assert.deepEqual(await draws(s), { system: 0, network: 0, gpu: 0 }, 'nothing is drawn before the frame');
    await s.tick(20);
    assert.deepEqual(await draws(s), { system: 1, network: 1, gpu: 0 });

    // Out of the viewport, a payload draws nothing; coming back, the chart is drawn at once.
    await report('system', false);
    await emitAll(s, payloadSeries('realistic', 1, 9 * 3600 + 20));
    await s.tick(20);
    assert.deepEqual(await draws(s), { system: 1, network: 2, gpu: 0 });
    await report('system', true);
    assert.deepEqual(await draws(s), { system: 2, network: 2, gpu: 0 });
  } finally {
    await s.close();
  }
});

test('a chart scrolled out of the viewport is not drawn, and shows the latest points once scrolled into view', async () => {
  const s = await harness.openPage({ clock: false, viewport: { width: 1260, height: 480 }, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.page.waitForFunction(() => systemChart && systemChart.$halvexOutOfViewport === true, null, { polling: 50, timeout: 30000 });
    await countDraws(s);
    const frame = () => twoFrames(s);
    await emitAll(s, payloadSeries('realistic', 6));
    await frame();
    assert.deepEqual(await draws(s), { system: 0, network: 0, gpu: 0 }, 'both overview charts are below the fold');
    assert.equal(await s.global(() => systemChart.data.labels.length), 6, 'the data still arrives');

    await s.page.evaluate(() => document.getElementById('systemChart').scrollIntoView({ block: 'center' }));
    await s.page.waitForFunction(() => window.__draws.system > 0, null, { polling: 50, timeout: 30000 });
    const placement = await lastPointPlacement(s, 'systemChart');
    assert.ok(placement.every((p) => p.points === 6 && p.x && p.y), JSON.stringify(placement));

    const before = await draws(s);
    await emitAll(s, payloadSeries('realistic', 1, 3600));
    await frame();
    assert.equal((await draws(s)).system - before.system, 1, 'drawn with each payload while in view');
  } finally {
    await s.close();
  }
});

test('a hidden page draws no chart and catches up when it is visible again', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    await countDraws(s);
    await s.setHidden(true);
    await emitAll(s, payloadSeries('realistic', 4));
    assert.deepEqual(await draws(s), { system: 0, network: 0, gpu: 0 });
    assert.equal(await s.global(() => systemChart.data.labels.length), 4, 'the data still arrives');

    await s.setHidden(false);
    assert.deepEqual(await draws(s), { system: 1, network: 1, gpu: 0 });
  } finally {
    await s.close();
  }
});

test('a hidden page writes nothing to the document, keeps counting, and shows the latest payload once visible', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    await s.page.click('#tab-cpu');
    const series = payloadSeries('realistic', 5);
    await emitAll(s, series.slice(0, 1));
    await s.setHidden(true);
    const mutations = await s.page.evaluate((list) => {
      const observer = new MutationObserver(() => {});
      observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
      for (const p of list) window.__SHELL_TEST__.emit('telemetry-update', p);
      const records = observer.takeRecords();
      observer.disconnect();
      return records.map((m) => (m.target.id || m.target.nodeName) + ':' + m.type);
    }, series.slice(1));
    assert.deepEqual(mutations, []);
    assert.equal(await s.global(() => sessionStats.cpu.countLoad), 5, 'every payload counted');
    assert.equal(await s.global(() => gpuDetailChart.data.labels.length), 5);

    await s.setHidden(false);
    const last = series.at(-1);
    assert.equal(await s.text('#cpu-total-load'), last.cpu.total_load.toFixed(1));
    assert.equal(await s.text('#cpu-detail-load'), last.cpu.total_load.toFixed(1));
    assert.equal(await s.text('#nav-uptime'), await s.page.evaluate((u) => formatUptime(u), last.uptime_seconds));
  } finally {
    await s.close();
  }
});

test('a hidden page pauses every looping motion and resumes it at once when shown', async () => {
  // Tall enough for the whole overview, the top bar and the footer in view together.
  const s = await harness.openPage({ reducedMotion: 'no-preference', viewport: { width: 1440, height: 4000 }, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.page.waitForFunction(() => !document.querySelector('.top-nav.out-of-sight, .app-footer.out-of-sight'),
      null, { polling: 50, timeout: 30000 });
    await emitAll(s, payloadSeries('realistic', 2));
    const motions = () => s.page.evaluate(() => {
      const state = (selector, pseudo) => getComputedStyle(document.querySelector(selector), pseudo).animationPlayState;
      return {
        hiddenClass: document.documentElement.classList.contains('page-hidden'),
        liveDot: state('.status-indicator'),
        footerDot: state('.app-footer .status-pulse-dot'),
        running: document.getAnimations().filter((a) => a.playState === 'running').length,
        // Loops only: a one-off entrance animation may still be running at the first look and be
        // over at the next.
        loops: document.getAnimations().filter((a) => a instanceof CSSAnimation && a.playState === 'running'
          && a.effect.getComputedTiming().iterations === Infinity).length,
      };
    });

    const shown = await motions();
    assert.deepEqual([shown.hiddenClass, shown.liveDot, shown.footerDot], [false, 'running', 'running'], JSON.stringify(shown));
    assert.ok(shown.loops >= 2, 'the pulsing dots run while the page is seen');

    await s.setHidden(true);
    assert.deepEqual(await motions(), { hiddenClass: true, liveDot: 'paused', footerDot: 'paused', running: 0, loops: 0 },
      'no animation and no transition runs');

    await s.setHidden(false);
    const again = await motions();
    assert.deepEqual([again.hiddenClass, again.liveDot, again.footerDot], [false, 'running', 'running']);
    assert.equal(again.loops, shown.loops);
  } finally {
    await s.close();
  }
});

// Every running loop and transition, each with whether it is in sight (the page's own margin of
// 64px included).
function motionsBySight() {
  // A loop or transition is in sight when the part holding it is (the top bar, a row of the view,
  // the footer).
  const onScreen = (node) => {
    const r = (node.closest('.top-nav, .tab-pane > *, .app-footer') || node).getBoundingClientRect();
    return r.width > 0 && r.bottom > -64 && r.top < innerHeight + 64 && r.right > 0 && r.left < innerWidth;
  };
  const describe = (a) => {
    const node = a.effect.target;
    return (node.id ? '#' + node.id : String(node.getAttribute('class')).split(' ')[0]) + (a.effect.pseudoElement || '');
  };
  const running = document.getAnimations().filter((a) => a.playState === 'running');
  const loops = running.filter((a) => a instanceof CSSAnimation && a.effect.getComputedTiming().iterations === Infinity);
  const transitions = running.filter((a) => a instanceof CSSTransition);
  const split = (list) => ({
    seen: [...new Set(list.filter((a) => onScreen(a.effect.target)).map(describe))].sort(),
    unseen: [...new Set(list.filter((a) => !onScreen(a.effect.target)).map(describe))].sort(),
  });
  return { loops: split(loops), transitions: split(transitions) };
}

// Emits a reading and waits for the frame that shows it; with `look` (a page function), answers
// what `look` finds in that frame. The look runs in the frame itself: a transition of a few
// hundred milliseconds that starts there is still running then however slow the machine is,
// where a separate look a round trip later may find it over.
const moveValues = (s, payload, look) => s.page.evaluate(([p, lookSource]) => {
  window.__SHELL_TEST__.emit('telemetry-update', p);
  return new Promise((resolve) => requestAnimationFrame(() => resolve(lookSource ? (0, eval)('(' + lookSource + ')')() : null)));
}, [payload, look ? look.toString() : null]);
// A reading whose processor and graphics loads are `load`.
const shifted = (base, load) => Object.assign({}, base, {
  cpu: Object.assign({}, base.cpu, {
    total_load: load,
    physical_cores_data: base.cpu.physical_cores_data.map((c) => Object.assign({}, c, { load })),
  }),
  gpu: Object.assign({}, base.gpu, { utilization: Math.round(load), memory_used_mb: Math.round(load * 40) }),
});

test('a part of the page out of sight runs no loop and no transition, and moves again once scrolled into view', async () => {
  // The window's size: the top bar and the first row of cards are seen, the fan card and the footer are not.
  const s = await harness.openPage({ reducedMotion: 'no-preference', clock: false, viewport: { width: 1260, height: 780 }, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    const series = payloadSeries('realistic', 6);
    await emitAll(s, series.slice(0, 2));
    const sightKnown = () => s.page.waitForFunction(() => {
      const footer = document.querySelector('.app-footer').getBoundingClientRect();
      const top = document.querySelector('.top-nav').getBoundingClientRect();
      const marked = (selector) => document.querySelector(selector).classList.contains('out-of-sight');
      return marked('.app-footer') === (footer.top > innerHeight + 64) && marked('.top-nav') === (top.bottom < -64);
    }, null, { polling: 50, timeout: 30000 });
    await sightKnown();
    // A new reading moves values both in sight (the first row) and out of it (core cells, GPU card).
    const top = await moveValues(s, shifted(series[2], 12), motionsBySight);
    assert.ok(top.loops.seen.includes('status-indicator'), 'the LIVE dot pulses: ' + JSON.stringify(top.loops));
    assert.deepEqual(top.loops.unseen, [], 'no loop runs out of sight');
    assert.ok(top.transitions.seen.includes('#cpu-total-bar') && top.transitions.seen.includes('#cpu-radial-circle'),
      'the first row still moves to its new values: ' + JSON.stringify(top.transitions));
    assert.deepEqual(top.transitions.unseen, [], 'no transition runs out of sight');

    await s.page.evaluate(() => document.querySelector('.app-footer').scrollIntoView({ block: 'end' }));
    await sightKnown();
    const bottom = await moveValues(s, shifted(series[3], 87), motionsBySight);
    assert.ok(bottom.loops.seen.includes('status-pulse-dot'), 'the footer dot pulses once in view: ' + JSON.stringify(bottom.loops));
    assert.ok(!bottom.loops.seen.includes('status-indicator'), 'the LIVE dot is out of sight now');
    assert.deepEqual(bottom.loops.unseen, []);
    assert.deepEqual(bottom.transitions.unseen, []);
    assert.equal(await s.page.evaluate(() => document.getElementById('cpu-total-bar').style.width), '87%',
      'a value out of sight is still written');
  } finally {
    await s.close();
  }
});

test('a payload equal to the last one changes nothing in the document', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    const [first] = payloadSeries('realistic', 1);
    await emitAll(s, [first]);
    const mutations = await s.page.evaluate(async (payload) => {
      const seen = [];
      const observer = new MutationObserver((list) => {
        for (const m of list) {
          const node = m.target.nodeType === 1 ? m.target : m.target.parentElement;
          seen.push((node && (node.id || node.className)) + ':' + m.type + (m.attributeName ? ':' + m.attributeName : ''));
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      window.__SHELL_TEST__.emit('telemetry-update', payload);
      await Promise.resolve();
      const records = observer.takeRecords();
      observer.disconnect();
      for (const m of records) {
        const node = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        seen.push((node && (node.id || node.className)) + ':' + m.type + (m.attributeName ? ':' + m.attributeName : ''));
      }
      return seen.filter((entry) => !entry.startsWith('systemChart') && !entry.startsWith('networkChart'));
    }, first);
    assert.deepEqual(mutations, []);
  } finally {
    await s.close();
  }
});

test('reduced motion stops every looping motion of the page, the progress spinners too', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', storage: { 'brimsen-poll-rate': '1000' } });
  try {
    await s.settle();
    await emitAll(s, payloadSeries('realistic', 2));
    // States the page reaches only on some machines: an update on offer, the lighting deck's
    // analog header, the update check and the installer running.
    await s.page.evaluate(() => {
      document.getElementById('btn-check-update').className = 'pill update-pill-btn update-available';
      const stand = (className, inner) => {
        const node = document.createElement('span');
        node.className = className;
        if (inner) node.innerHTML = inner;
        document.body.appendChild(node);
      };
      stand('analog-pulse-dot');
      stand('update-pill-btn checking', '<span class="update-icon probe-progress"></span>');
      stand('update-pill-btn updating', '<span class="update-icon probe-progress"></span>');
    });
    // Every element and pseudo-element whose animation repeats for ever, by what it is.
    const loops = () => s.page.evaluate(() => {
      const found = new Set();
      const describe = (node, pseudo) => (node.id ? '#' + node.id : node.classList.contains('probe-progress')
        ? 'progress' : String(node.getAttribute('class')).split(' ')[0]) + (pseudo || '');
      for (const node of document.querySelectorAll('body, body *')) {
        for (const pseudo of [null, '::before', '::after']) {
          const { animationName, animationIterationCount } = getComputedStyle(node, pseudo);
          if (animationName !== 'none' && animationIterationCount === 'infinite') found.add(describe(node, pseudo));
        }
      }
      return [...found].sort();
    });
    const moving = await loops();
    const decorative = ['status-indicator', 'status-pulse-dot', 'spinning-fan-svg', 'fan-rotor-svg',
      '#cooling-mode-tag::before', '#fans-active-count::before', '#btn-check-update', 'argb-module-badge-icon',
      'analog-pulse-dot'];
    for (const loop of [...decorative, 'progress']) {
      assert.ok(moving.includes(loop), `${loop} loops by default (found: ${moving.join(', ')})`);
    }
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await loops(), []);
  } finally {
    await s.close();
  }
});

// The window asks for reduced motion when it paints in software (no GPU) or when the desktop has
// its animations off; the page then stands still. With motion, an update eases the first row's bar
// and ring to their new values and the LIVE dot pulses, at their own timings.
test('after an update, reduced motion leaves nothing running and no transition time; with motion the bars, rings and dots move', async () => {
  const series = payloadSeries('realistic', 4);
  for (const reduced of [false, true]) {
    const s = await harness.openPage({ reducedMotion: 'no-preference', clock: false, viewport: { width: 1260, height: 780 }, storage: { 'brimsen-poll-rate': '1000' } });
    try {
      if (reduced) await s.page.emulateMedia({ reducedMotion: 'reduce' });
      await emitAll(s, series.slice(0, 2));
      await moveValues(s, shifted(series[2], 12));
      // Looked at in the frame that shows the last reading, while its transitions run.
      const state = await moveValues(s, shifted(series[3], 87), () => {
        const motions = document.getAnimations().map((a) => {
          const node = a.effect.target;
          return {
            what: (node.id ? '#' + node.id : String(node.getAttribute('class')).split(' ')[0]) + (a.effect.pseudoElement || ''),
            name: a instanceof CSSTransition ? a.transitionProperty : a.animationName,
            ms: a.effect.getComputedTiming().duration,
          };
        });
        // Any element or pseudo-element that would still ease or loop.
        const timed = [];
        for (const node of document.querySelectorAll('html, html *')) {
          for (const pseudo of [null, '::before', '::after']) {
            const style = getComputedStyle(node, pseudo);
            const moves = style.transitionDuration.split(',').some((d) => parseFloat(d) > 0) || style.animationName !== 'none';
            if (moves) timed.push((node.id || node.tagName) + (pseudo || ''));
          }
        }
        return { motions, timed: timed.length, bar: document.getElementById('cpu-total-bar').style.width };
      });
      assert.equal(state.bar, '87%', 'the value is written either way');
      const has = (what, name, ms) => state.motions.some((m) => m.what === what && m.name === name && m.ms === ms);
      if (reduced) {
        assert.deepEqual(state.motions, [], 'no animation and no transition runs');
        assert.equal(state.timed, 0, 'no element has a transition time or an animation');
      } else {
        const found = JSON.stringify(state.motions);
        assert.ok(has('#cpu-total-bar', 'width', 350), 'the bar eases over 0.35 s: ' + found);
        assert.ok(has('#cpu-radial-circle', 'stroke-dashoffset', 400), 'the ring eases over 0.4 s: ' + found);
        assert.ok(has('status-indicator', 'pulse', 1500), 'the LIVE dot pulses every 1.5 s: ' + found);
        assert.ok(state.timed > 0);
      }
    } finally {
      await s.close();
    }
  }
});

test('a chart resting just below the fold is not drawn with each update', async () => {
  const s = await harness.openPage({ clock: false, viewport: { width: 1260, height: 480 }, storage: { 'brimsen-poll-rate': '1000' } });
  try {
    // The viewport ends a little above the system chart: its canvas is out of view, yet close.
    const top = await s.page.evaluate(() => document.getElementById('systemChart').getBoundingClientRect().top + scrollY);
    await s.page.setViewportSize({ width: 1260, height: Math.round(top) - 60 });
    await s.page.waitForFunction(() => systemChart && systemChart.$halvexOutOfViewport === true, null, { polling: 50, timeout: 30000 });
    await countDraws(s);
    const frame = () => twoFrames(s);
    await emitAll(s, payloadSeries('realistic', 3));
    await frame();
    assert.equal((await draws(s)).system, 0, 'not drawn while just out of view');
    assert.equal(await s.global(() => systemChart.data.labels.length), 3, 'the data still arrives');

    // The layout follows the viewport's height: bring the chart's top 60 px into view from
    // where it lies now.
    await s.page.evaluate(() => window.scrollBy(0, document.getElementById('systemChart').getBoundingClientRect().top - innerHeight + 60));
    await s.page.waitForFunction(() => window.__draws.system > 0, null, { polling: 50, timeout: 30000 });
    const placement = await lastPointPlacement(s, 'systemChart');
    assert.ok(placement.every((p) => p.points === 3 && p.x && p.y), JSON.stringify(placement));
  } finally {
    await s.close();
  }
});

// The largest difference of any colour channel between two screenshots, decoded by the page itself.
function largestChannelDifference(page, a, b) {
  return page.evaluate(async ([first, second]) => {
    const pixels = async (base64) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + base64;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return ctx.getImageData(0, 0, image.width, image.height).data;
    };
    const [x, y] = [await pixels(first), await pixels(second)];
    if (x.length !== y.length) return Infinity;
    let largest = 0;
    for (let i = 0; i < x.length; i++) largest = Math.max(largest, Math.abs(x[i] - y[i]));
    return largest;
  }, [a.toString('base64'), b.toString('base64')]);
}

// Before two pictures are compared, the top bar must stand still: the page's silent update check,
// 3 s after the boot, has ended (its pill says how), and the feed's status stays as it is shown
// (on a slow machine the pictures may come more than the feed's silence limit after the last
// reading, and OFFLINE would reflow the top bar between them): the page forgets when the last
// reading came, so that a silence starts with the next one.
async function holdTopBar(s) {
  await s.page.waitForFunction(() => !document.getElementById('btn-check-update').classList.contains('not-checked'), null, { timeout: 30000 });
  await s.page.evaluate(() => {
    clearTimeout(feedSilenceTimer);
    feedSilenceTimer = null;
    lastTelemetryEventAt = null;
    updateConnectionStatusText();
  });
}

// Counts each fresh drawing of the kept backdrop (a drawing starts by taking the canvas's context).
function countBackdropDrawings() {
  window.__backdropDrawings = 0;
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...args) {
    if (this.id === 'kept-backdrop') window.__backdropDrawings += 1;
    return getContext.apply(this, args);
  };
}

test('a still page draws its glows once into a bitmap that looks as they do, and again only for a new accent or size', async () => {
  const s = await harness.openPage({ clock: false, viewport: { width: 1260, height: 780 }, initScript: countBackdropDrawings });
  try {
    await emitAll(s, payloadSeries('realistic', 2));
    const state = () => s.page.evaluate(() => {
      const canvas = document.getElementById('kept-backdrop');
      return {
        kept: document.documentElement.classList.contains('backdrop-kept'),
        shown: canvas ? getComputedStyle(canvas).display : 'none',
        size: canvas ? [canvas.width, canvas.height] : null,
        before: canvas ? canvas.nextElementSibling.className : null,
        glows: Array.from(document.querySelectorAll('.ambient-glow'), (g) => getComputedStyle(g).visibility),
        drawings: window.__backdropDrawings,
      };
    });
    const first = await state();
    assert.deepEqual(first, {
      kept: true, shown: 'block', size: [1260, 780], before: 'ambient-glow glow-1',
      glows: ['hidden', 'hidden', 'hidden'], drawings: 1,
    });

    // The same look as the glows painting themselves, within the rounding of another drawing path.
    await holdTopBar(s);
    await twoFrames(s);
    const kept = await s.page.screenshot();
    await s.page.evaluate(() => document.documentElement.classList.remove('backdrop-kept'));
    const painted = await s.page.screenshot();
    await s.page.evaluate(() => document.documentElement.classList.add('backdrop-kept'));
    const difference = await largestChannelDifference(s.page, kept, painted);
    assert.ok(difference <= 6, `the kept backdrop differs from the glows by ${difference} levels of 255`);
    const blank = await s.page.evaluate(() => {
      document.getElementById('kept-backdrop').style.visibility = 'hidden';
    }).then(() => s.page.screenshot());
    await s.page.evaluate(() => { document.getElementById('kept-backdrop').style.visibility = ''; });
    assert.ok(await largestChannelDifference(s.page, kept, blank) > 10, 'the glows are on the bitmap');

    // Updates leave it alone.
    await emitAll(s, payloadSeries('realistic', 6).slice(2));
    await twoFrames(s);
    assert.equal((await state()).drawings, 1, 'no drawing for the updates');

    // A new accent and a new size are drawn again.
    const pixelsBefore = await s.page.evaluate(() => document.getElementById('kept-backdrop').toDataURL());
    await s.page.click('.accent-dot-btn.violet');
    await twoFrames(s);
    assert.equal((await state()).drawings, 2, 'drawn again in the new accent');
    assert.notEqual(await s.page.evaluate(() => document.getElementById('kept-backdrop').toDataURL()), pixelsBefore);
    await s.page.setViewportSize({ width: 1000, height: 700 });
    await s.page.waitForFunction(() => window.__backdropDrawings === 3);
    assert.deepEqual((await state()).size, [1000, 700]);
  } finally {
    await s.close();
  }
});

test('in motion the glows paint themselves; a page that comes to stand still keeps its backdrop, and a glow it cannot read leaves them to it', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', clock: false, viewport: { width: 1260, height: 780 } });
  try {
    const look = () => s.page.evaluate(() => ({
      kept: document.documentElement.classList.contains('backdrop-kept'),
      canvas: Boolean(document.getElementById('kept-backdrop')),
      glow: getComputedStyle(document.querySelector('.glow-1')).visibility,
    }));
    assert.deepEqual(await look(), { kept: false, canvas: false, glow: 'visible' });
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    await s.page.waitForFunction(() => document.documentElement.classList.contains('backdrop-kept'));
    assert.deepEqual(await look(), { kept: true, canvas: true, glow: 'hidden' });
    await s.page.emulateMedia({ reducedMotion: 'no-preference' });
    await s.page.waitForFunction(() => !document.documentElement.classList.contains('backdrop-kept'));
    assert.deepEqual(await look(), { kept: false, canvas: false, glow: 'visible' });

    // A mask of another shape than the glows have: they keep painting themselves.
    await s.page.evaluate(() => document.querySelector('.glow-2').style.setProperty('--glow-mask', 'linear-gradient(black, transparent)'));
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    await twoFrames(s);
    assert.deepEqual(await look(), { kept: false, canvas: true, glow: 'visible' });
  } finally {
    await s.close();
  }
});

// Counts each bitmap drawn for the surfaces' kept shadows (each is handed over as a data URL).
function countShadowBitmaps() {
  window.__shadowBitmaps = 0;
  const toDataURL = HTMLCanvasElement.prototype.toDataURL;
  HTMLCanvasElement.prototype.toDataURL = function (...args) {
    window.__shadowBitmaps += 1;
    return toDataURL.apply(this, args);
  };
}

const overviewCardsKept = () => Array.from(document.querySelectorAll('#pane-overview .card'))
  .filter((card) => card.getBoundingClientRect().height > 0)
  .every((card) => card.classList.contains('shadow-kept'));

test('a still page lays the cards\' shadows around them from one bitmap that looks as the shadows do; a hovered card casts its own', async () => {
  const s = await harness.openPage({ clock: false, viewport: { width: 1260, height: 780 }, initScript: countShadowBitmaps });
  try {
    assert.equal(await s.page.evaluate(overviewCardsKept), true, 'laid as the page starts');
    await emitAll(s, payloadSeries('realistic', 2));
    const card = () => s.page.evaluate(() => {
      const cpu = document.querySelector('.cpu-kpi');
      return {
        shadow: getComputedStyle(cpu).boxShadow,
        before: getComputedStyle(cpu, '::before').content,
        bitmaps: window.__shadowBitmaps,
      };
    });
    const kept = await card();
    assert.equal(kept.shadow, 'rgba(255, 255, 255, 0.06) 0px 1px 0px 0px inset', 'the card keeps only its highlight');
    assert.equal(kept.before, '""');
    assert.equal(kept.bitmaps, 1, 'one bitmap serves every card of one shadow');

    // The same look as the cards casting their shadows, within the rounding of another drawing path:
    // the top bar and the first row of cards, with their shadows over the gap below it. (Chromium
    // places the borders of lower rows a pixel apart from one repaint to another, whatever is drawn.)
    await holdTopBar(s);
    await twoFrames(s);
    const clip = await s.page.evaluate(() => {
      const bottom = document.querySelector('.cpu-kpi').getBoundingClientRect().bottom;
      return { x: 0, y: 0, width: 1260, height: Math.round(bottom + 20) };
    });
    const withBitmap = await s.page.screenshot({ clip });
    await s.page.evaluate(() => document.querySelectorAll('.shadow-kept').forEach((e) => e.classList.replace('shadow-kept', 'was-kept')));
    const cast = await s.page.screenshot({ clip });
    await s.page.evaluate(() => document.querySelectorAll('.was-kept').forEach((e) => e.classList.replace('was-kept', 'shadow-kept')));
    const difference = await largestChannelDifference(s.page, withBitmap, cast);
    assert.ok(difference <= 6, `the kept shadows differ from the cast ones by ${difference} levels of 255`);
    await s.page.addStyleTag({ content: '.shadow-kept::before { visibility: hidden; }' });
    const without = await s.page.screenshot({ clip });
    assert.ok(await largestChannelDifference(s.page, withBitmap, without) > 10, 'the shadows are on the bitmap');
    await s.page.evaluate(() => document.querySelector('style:last-of-type').remove());

    // A hovered card casts its hover shadow itself; updates and a new window size draw nothing again.
    await s.page.hover('.cpu-kpi');
    const hovered = await card();
    assert.match(hovered.shadow, /40px/);
    assert.equal(hovered.before, 'none');
    await s.page.mouse.move(5, 5);
    await emitAll(s, payloadSeries('realistic', 6).slice(2));
    await s.page.setViewportSize({ width: 1100, height: 760 });
    await twoFrames(s);
    await s.page.waitForFunction(overviewCardsKept);
    assert.equal((await card()).bitmaps, 1);
  } finally {
    await s.close();
  }
});

test('in motion the surfaces cast their own shadows; one the bitmap cannot be laid around as it is cast keeps its own', async () => {
  const s = await harness.openPage({ reducedMotion: 'no-preference', clock: false, viewport: { width: 1260, height: 780 } });
  try {
    assert.equal(await s.page.evaluate(() => document.querySelectorAll('.shadow-kept').length), 0);
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    await s.page.waitForFunction(overviewCardsKept);

    // Shadows as the style writes them, read or left alone.
    const read = await s.page.evaluate(() => [
      '0 10px 32px rgba(0, 0, 0, 0.4)',
      '0 16px 40px rgba(0, 0, 0, 0.5), 0 0 24px rgba(0, 240, 255, 0.05)',
      '#000 2px -3px',
      '0 0 8px 2px red',
      'inset 0 1px 0 rgba(255, 255, 255, 0.06)',
      '0 1em 2em black',
      '0 0 8px',
      '0 0 -4px red',
      'none',
      '',
    ].map((text) => parseOuterShadows(text)));
    assert.deepEqual(read, [
      [{ x: 0, y: 10, blur: 32, spread: 0, colour: 'rgba(0, 0, 0, 0.4)' }],
      [{ x: 0, y: 16, blur: 40, spread: 0, colour: 'rgba(0, 0, 0, 0.5)' }, { x: 0, y: 0, blur: 24, spread: 0, colour: 'rgba(0, 240, 255, 0.05)' }],
      [{ x: 2, y: -3, blur: 0, spread: 0, colour: '#000' }],
      [{ x: 0, y: 0, blur: 8, spread: 2, colour: 'red' }],
      null, null, null, null, null, null,
    ]);

    // A clipped surface, one with a ::before of its own, one too small for the corners, one whose
    // shadow is not read: each keeps its own shadow.
    const fits = await s.page.evaluate(() => {
      const card = document.querySelector('.ram-kpi');
      const tried = (change) => {
        const probe = card.cloneNode(true);
        probe.classList.remove('shadow-kept');
        probe.removeAttribute('style');
        card.after(probe);
        change(probe);
        const fit = keptShadowFit(probe);
        probe.remove();
        return fit === null ? null : 'fits';
      };
      const style = document.createElement('style');
      style.textContent = '.own-before::before { content: "x"; }';
      document.head.append(style);
      return {
        asIs: tried(() => {}),
        clipped: tried((p) => { p.style.overflow = 'hidden'; }),
        ownBefore: tried((p) => p.classList.add('own-before')),
        tooSmall: tried((p) => { p.style.minHeight = '0'; p.style.height = '120px'; }),
        unread: tried((p) => p.style.setProperty('--surface-shadow', '0 1em 2em black')),
        unpositioned: tried((p) => { p.style.position = 'static'; }),
      };
    });
    assert.deepEqual(fits, { asIs: 'fits', clipped: null, ownBefore: null, tooSmall: null, unread: null, unpositioned: null });

    // A card that becomes too small casts its own shadow again, and is laid around once it fits.
    const kept = () => s.page.evaluate(() => document.querySelector('.cpu-kpi').classList.contains('shadow-kept'));
    await s.page.evaluate(() => { const c = document.querySelector('.cpu-kpi'); c.style.minHeight = '0'; c.style.height = '120px'; });
    await s.page.waitForFunction(() => !document.querySelector('.cpu-kpi').classList.contains('shadow-kept'));
    await s.page.evaluate(() => { const c = document.querySelector('.cpu-kpi'); c.style.minHeight = ''; c.style.height = ''; });
    await s.page.waitForFunction(() => document.querySelector('.cpu-kpi').classList.contains('shadow-kept'));
    assert.equal(await kept(), true);

    await s.page.emulateMedia({ reducedMotion: 'no-preference' });
    await s.page.waitForFunction(() => document.querySelectorAll('.shadow-kept').length === 0);
    assert.match(await s.page.evaluate(() => getComputedStyle(document.querySelector('.cpu-kpi')).boxShadow), /32px/);
  } finally {
    await s.close();
  }
});
