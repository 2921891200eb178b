'use strict';
// What the page claims matches what is so: per-core loads and volume use as the back end now
// counts them on any Linux machine, the rate in force after a refused poll-rate change, and a
// badge that stops saying LIVE when the telemetry has stopped.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { loadFixture } = require('./harness/fixtures');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.stop(); });

const toastTexts = (s) => s.page.locator('#toast-container .brimsen-toast span').allTextContents();
const badge = (s) => s.page.evaluate(() => ({
  cls: document.getElementById('conn-status').className,
  text: document.getElementById('conn-text').textContent,
}));

// A snapshot of an eight-core machine with one thread per core, all eight busy, and a root
// volume of 252 GiB of which df counts 28 GiB used (13 GiB more are reserved for root).
function oneThreadPerCoreMachine() {
  const p = loadFixture('views_realistic');
  const loads = [11, 22, 33, 44, 55, 66, 77, 88];
  p.cpu.physical_cores = 8;
  p.cpu.logical_threads = 8;
  p.cpu.cores = loads.map((load, index) => ({ index, load }));
  p.cpu.physical_cores_data = loads.map((load, index) => ({
    index, name: 'Core #' + index, load, clock_mhz: 4000, clock_ghz: 4, temp_c: 55,
  }));
  p.storage = [{ mount: '/', name: '/dev/nvme0n1p2', used_gb: 28, total_gb: 252, use_pct: 11.1,
    physical_device: 'Samsung SSD 980 PRO 1TB', firmware: '5B2QGXA7', bus_type: 'NVMe' }];
  return p;
}

test('an eight-core machine with one thread per core shows every core\'s load, and a volume its df use', async () => {
  const s = await harness.openPage();
  try {
    await s.emit('telemetry-update', oneThreadPerCoreMachine());
    await s.tick(50);
    const matrix = await s.page.$$eval('[id^="core-phys-val-"]', (els) => els.map((e) => e.textContent));
    assert.deepEqual(matrix, ['11%', '22%', '33%', '44%', '55%', '66%', '77%', '88%'], 'eight busy cores in the overview');
    await s.page.click('#tab-cpu');
    await s.tick(50);
    const cards = await s.page.$$eval('[id^="c-val-load-"]', (els) => els.map((e) => e.textContent));
    assert.deepEqual(cards, ['11', '22', '33', '44', '55', '66', '77', '88'], 'eight busy core cards');
    assert.match(await s.text('#pane-overview .drive-capacity'), /^28 GB used of 252 GB \(11\.1%\)$/);
  } finally {
    await s.close();
  }
});

test('a refused poll-rate change leaves the rate in force shown and stored, and says it was refused', async () => {
  const s = await harness.openPage({
    replies: { set_poll_rate: [{ reject: 'busy' }, { value: 2000 }, { reject: 'busy' }] },
  });
  const choose = async (value) => {
    await s.page.click('#poll-rate-trigger');
    await s.page.click(`#poll-rate-dropdown .custom-select-option[data-value="${value}"]`);
    await s.settle();
  };
  const shown = () => s.page.evaluate(() => ({
    trigger: document.getElementById('poll-rate-current-text').textContent,
    status: document.getElementById('conn-text').textContent,
    stored: localStorage.getItem('brimsen-poll-rate'),
    rate: currentPollRateMs,
    marked: Array.from(document.querySelectorAll('#poll-rate-dropdown .custom-select-option.active')).map((o) => o.dataset.value),
  }));
  try {
    await choose('5000');  // refused: the back end keeps 1000 ms
    assert.deepEqual(await shown(), { trigger: '1000 ms (1s)', status: 'LIVE (1s)', stored: '1000', rate: 1000, marked: ['1000'] });
    assert.deepEqual(await toastTexts(s), ['Polling interval not changed to 5s: busy (still 1s)']);
    assert.deepEqual(await s.calls('save_app_settings'), []);
    await choose('2000');  // accepted
    assert.deepEqual(await shown(), { trigger: '2000 ms (2s)', status: 'LIVE (2s)', stored: '2000', rate: 2000, marked: ['2000'] });
    await choose('500');   // refused: 2000 ms stays in force
    assert.deepEqual(await shown(), { trigger: '2000 ms (2s)', status: 'LIVE (2s)', stored: '2000', rate: 2000, marked: ['2000'] });
    assert.deepEqual((await s.calls('set_poll_rate')).map((c) => c.args.rateMs), [5000, 2000, 500]);
    assert.equal(s.consoleMessages.filter((m) => m.text.startsWith('[Halvex] Failed to set poll rate:')).length, 2);
  } finally {
    await s.close();
  }
});

test('the badge stops saying LIVE when no telemetry event came for several poll intervals, and says it again with the next', async () => {
  const s = await harness.openPage();
  try {
    assert.deepEqual(await badge(s), { cls: 'connection-status connected', text: 'LIVE (1s)' });
    // Before the first event nothing is judged: the first cycle may take seconds.
    await s.tick(20000);
    assert.deepEqual(await badge(s), { cls: 'connection-status connected', text: 'LIVE (1s)' });

    const payload = loadFixture('views_realistic');
    for (let i = 0; i < 4; i += 1) {
      await s.emit('telemetry-update', payload);
      await s.tick(1000);
    }
    assert.equal((await badge(s)).text, 'LIVE (1s)');
    await s.tick(4500);  // 5.5 s since the last event: five intervals of 1 s, and the 5 s floor, have passed
    assert.deepEqual(await badge(s), { cls: 'connection-status offline', text: 'OFFLINE' });
    const dot = await s.page.$eval('#conn-status .status-indicator', (d) => getComputedStyle(d).animationName);
    assert.equal(dot, 'none', 'the dot stops pulsing');

    await s.emit('telemetry-update', payload);
    assert.deepEqual(await badge(s), { cls: 'connection-status connected', text: 'LIVE (1s)' });

    // Paused, the badge keeps PAUSED whatever the feed does; resumed, it tells the truth again.
    await s.page.click('#btn-pause-toggle');
    await s.tick(10000);
    assert.equal((await badge(s)).text, 'PAUSED');
    await s.page.click('#btn-pause-toggle');
    assert.deepEqual(await badge(s), { cls: 'connection-status offline', text: 'OFFLINE' });
  } finally {
    await s.close();
  }
});

test('at a slow poll rate the badge waits five intervals before it stops saying LIVE', async () => {
  const s = await harness.openPage({ storage: { 'brimsen-poll-rate': '5000' }, replies: { set_poll_rate: { value: 5000 } } });
  try {
    await s.settle();
    await s.emit('telemetry-update', loadFixture('views_realistic'));
    await s.tick(20000);
    assert.equal((await badge(s)).text, 'LIVE (5s)');
    await s.tick(5500);
    assert.equal((await badge(s)).text, 'OFFLINE');
  } finally {
    await s.close();
  }
});
