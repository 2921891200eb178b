'use strict';
// The storage view (disk cards, array totals, bus summary, health, disks made from volumes),
// the specifications view's copy of the overview grid, and outside drive texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { viewsPayload, diskRecord, render, openViewsPage, idText } = require('./views_support');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

const cls = (s, id) => s.page.evaluate((i) => document.getElementById(i).className, id);

test('a disk at 60 % health gives the warning badge and lowers the array; a disk at 0 does not', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  await render(
    s,
    viewsPayload({
      physical_disks: [diskRecord('0', { health_pct: 97 }), diskRecord('1', { health_pct: 60 }), diskRecord('2', { health_pct: 0 })],
    })
  );
  assert.equal(await s.text('#pdisk-health-val-1'), '60% HEALTHY');
  assert.equal(await cls(s, 'pdisk-health-1'), 'pdisk-health-badge warning');
  assert.equal(await cls(s, 'pdisk-health-0'), 'pdisk-health-badge healthy');
  assert.equal(await s.text('#storage-health-tag'), '60% Array Health');
  assert.equal(await s.text('#storage-overall-health'), '60');
  assert.equal(await s.text('#storage-health-sub'), 'Array Reliability: 60%');
  assert.equal(await s.page.evaluate(() => document.getElementById('storage-health-bar').style.width), '60%');

  await render(s, viewsPayload({ physical_disks: [diskRecord('0', { health_pct: 97 }), diskRecord('1', { health_pct: 92 }), diskRecord('2', { health_pct: 0 })] }));
  assert.equal(await s.text('#storage-health-sub'), 'All 3 Drives Optimal • 0 Sector Faults');
  assert.equal(await s.text('#storage-overall-health'), '92');
  assert.equal(await cls(s, 'pdisk-health-1'), 'pdisk-health-badge healthy', 'the badge follows in place');
  await s.close();
});

test('an NVMe and two SATA disks give the bus summary and detail, totals and card texts', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  await render(
    s,
    viewsPayload({
      physical_disks: [
        diskRecord('0', { name: 'Samsung SSD 980 PRO 1TB', bus_type: 'NVMe', size_gb: 931.5, used_gb: 400.0, free_gb: 531.5, use_pct: 42.9, firmware: '5B2QGXA7', partitions: ['C', 'E'] }),
        diskRecord('1', { bus_type: 'SATA', size_gb: 2000.0, used_gb: 1000.0, free_gb: 1000.0, use_pct: 50.0, firmware: 'N/A', serial_number: 'N/A', partitions: [] }),
        diskRecord('2', { bus_type: 'sata', size_gb: 1000.0, used_gb: 100.0, free_gb: 900.0, use_pct: 10.0 }),
      ],
    })
  );
  assert.equal(await s.text('#storage-controllers-val'), 'NVME + SATA');
  assert.equal(await s.text('#storage-controllers-sub'), '1x NVME + 2x SATA');
  assert.equal(await s.text('#storage-disks-summary'), '3 Connected Drives (1x NVME + 2x SATA)');
  assert.equal(await s.text('#storage-physical-count'), '3 Physical Drives');
  assert.equal(await s.text('#storage-detail-total'), '3 Physical Devices');
  assert.equal(await s.text('#storage-total-capacity'), '3,931.5');
  assert.equal(await s.text('#storage-total-used'), '1500.0');
  assert.equal(await s.text('#storage-usage-pill'), '38.2% Used');
  assert.equal(await s.text('#storage-total-free'), '2431.5 GB Available Free');

  // The NVMe card: purple accents, badges, partitions, capacity texts.
  const card = await s.page.evaluate(() => {
    const c = document.getElementById('pdisk-card-0');
    const q = (sel) => c.querySelector(sel);
    return {
      icon: q('.pdisk-icon-wrap').className,
      bus: q('.pdisk-bus-badge').textContent,
      busClass: q('.pdisk-bus-badge').className,
      fw: q('.pdisk-fw-badge').textContent,
      sub: q('.pdisk-sub').textContent,
      specs: Array.from(c.querySelectorAll('.pdisk-spec-col')).map((col) => [col.children[0].textContent, col.children[1].textContent]),
      labels: q('.pdisk-cap-labels').textContent,
      barBg: document.getElementById('pdisk-bar-0').style.background,
    };
  });
  assert.equal(card.icon, 'pdisk-icon-wrap nvme');
  assert.equal(card.bus, '[ NVMe ]');
  assert.equal(card.busClass, 'pdisk-bus-badge nvme');
  assert.equal(card.fw, 'FW: 5B2QGXA7');
  // A disk known only by its position names no device path.
  assert.equal(card.sub, 'Physical Device #0 • SSD Solid State Drive • S/N: SN-0');
  assert.deepEqual(card.specs, [
    ['FIRMWARE REVISION', '5B2QGXA7'],
    ['CONTROLLER TYPE', 'SATA AHCI Controller'],
    ['PARTITION MOUNT(S)', 'Volume C:\\, Volume E:\\'],
    ['SMART RELIABILITY', 'Healthy (0 Faults)'],
  ]);
  assert.equal(card.labels.replace(/\s+/g, ' '), 'Used: 400.0 GB (42.9%)Free: 531.5 GB of 931.5 GB');
  assert.match(card.barBg, /rgb\(168, 85, 247\).*rgb\(0, 240, 255\)/);

  // A SATA disk without firmware or serial: no firmware badge, no serial, "Unallocated".
  const plain = await s.page.evaluate(() => {
    const c = document.getElementById('pdisk-card-1');
    return {
      fw: c.querySelectorAll('.pdisk-fw-badge').length,
      sub: c.querySelector('.pdisk-sub').textContent,
      mounts: c.querySelectorAll('.pdisk-spec-val')[2].textContent,
      barBg: document.getElementById('pdisk-bar-1').style.background,
    };
  });
  assert.equal(plain.fw, 0);
  assert.equal(plain.sub, 'Physical Device #1 • SSD Solid State Drive');
  assert.equal(plain.mounts, 'Unallocated');
  assert.match(plain.barBg, /rgb\(59, 130, 246\).*rgb\(16, 185, 129\)/);
  await s.close();
});

test('cards are updated in place and rebuilt when the count changes', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  await render(s, viewsPayload());
  assert.equal(await s.page.locator('#storage-physical-drives-grid .pdisk-card').count(), 4);
  await s.page.evaluate(() => {
    document.getElementById('pdisk-card-2').__marker = 'kept';
  });
  const next = viewsPayload();
  Object.assign(next.physical_disks[2], { used_gb: 3000.5, free_gb: 725.5, use_pct: 80.5, size_gb: 9999.0, health_pct: 70 });
  await render(s, next);
  assert.equal(await s.page.evaluate(() => document.getElementById('pdisk-card-2').__marker), 'kept');
  assert.equal(await s.text('#pdisk-used-2'), '3000.5 GB');
  assert.equal(await s.text('#pdisk-free-2'), '725.5 GB');
  assert.equal(await s.text('#pdisk-pct-2'), '80.5%');
  assert.equal(await s.text('#pdisk-health-val-2'), '70% HEALTHY');
  assert.equal(await cls(s, 'pdisk-health-2'), 'pdisk-health-badge warning');
  assert.match(await s.page.evaluate(() => document.getElementById('pdisk-card-2').textContent), / of 3726\.0 GB/, 'size changes only on a rebuild');

  await render(s, viewsPayload({ physical_disks: viewsPayload().physical_disks.slice(0, 2) }));
  assert.equal(await s.page.locator('#storage-physical-drives-grid .pdisk-card').count(), 2);
  assert.equal(await s.text('#storage-physical-count'), '2 Physical Drives');
  await render(s, viewsPayload({ physical_disks: viewsPayload().physical_disks.slice(0, 1) }));
  assert.equal(await s.text('#storage-physical-count'), '1 Physical Drive');
  assert.equal(await s.text('#storage-detail-total'), '1 Physical Device');
  assert.equal(await s.text('#storage-disks-summary'), '1 Connected Drive (1x NVME)');
  await s.close();
});

test('without a disk inventory each volume becomes a disk', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  await render(
    s,
    viewsPayload({
      physical_disks: [],
      storage: [
        { mount: 'C:\\', name: 'Windows', used_gb: 120.5, total_gb: 476.9, use_pct: 25.3, physical_device: 'Physical Storage Device', firmware: '', bus_type: '' },
        { mount: '/home', name: '', used_gb: 10, total_gb: 100, use_pct: 10, physical_device: 'WD Blue SN570', firmware: '234110WD', bus_type: 'NVMe' },
      ],
    })
  );
  const first = await s.page.evaluate(() => {
    const c = document.getElementById('pdisk-card-0');
    return {
      name: c.querySelector('.pdisk-name').textContent,
      bus: c.querySelector('.pdisk-bus-badge').textContent,
      vals: Array.from(c.querySelectorAll('.pdisk-spec-val')).map((v) => v.textContent),
      health: document.getElementById('pdisk-health-val-0').textContent,
      free: document.getElementById('pdisk-free-0').textContent,
      fwBadges: c.querySelectorAll('.pdisk-fw-badge').length,
    };
  });
  assert.deepEqual(first, {
    name: 'Windows (C:\\)',
    bus: '[ Storage ]',
    vals: ['N/A', 'System Storage Controller', 'Volume C:\\', 'Healthy (0 Faults)'],
    health: '100% HEALTHY',
    free: '356.4 GB',
    fwBadges: 0,
  });
  assert.equal(await s.page.evaluate(() => document.querySelector('#pdisk-card-1 .pdisk-name').textContent), 'WD Blue SN570');
  assert.equal(await s.page.evaluate(() => document.querySelectorAll('#pdisk-card-1 .pdisk-spec-val')[2].textContent), '/home');
  assert.equal(await s.text('#storage-controllers-val'), 'STORAGE + NVME');
  await s.close();
});

test('a disk named by the system shows its device file and its mount points as they are', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  await render(s, viewsPayload({ physical_disks: [diskRecord('nvme0n1', { partitions: ['/', '/home', 'D'] })] }));
  const card = await s.page.evaluate(() => {
    const c = document.getElementById('pdisk-card-nvme0n1');
    return { sub: c.querySelector('.pdisk-sub').textContent, mounts: c.querySelectorAll('.pdisk-spec-val')[2].textContent };
  });
  assert.match(card.sub, /^Physical Device \/dev\/nvme0n1 • /);
  assert.equal(card.mounts, '/, /home, Volume D:\\');
  assert.equal(await s.text('#pdisk-health-val-nvme0n1'), '100% HEALTHY');
  await s.close();
});

test('no disks and no volumes show the scanning text and leave the rest as it was', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  await render(s, viewsPayload({ physical_disks: [], storage: [] }));
  assert.equal(await s.text('#storage-physical-drives-grid'), 'Scanning physical storage controllers & S.M.A.R.T. telemetry...');
  assert.equal(await s.text('#storage-physical-count'), '-- Physical Drives');
  assert.equal(await s.text('#storage-controllers-val'), '--');
  await render(s, viewsPayload());
  assert.equal(await s.page.locator('#storage-physical-drives-grid .pdisk-card').count(), 4);
  assert.equal(await s.page.locator('#storage-physical-drives-grid .detail-scanning-text').count(), 0);
  // Later an empty inventory keeps the cards.
  await render(s, viewsPayload({ physical_disks: [], storage: [] }));
  assert.equal(await s.page.locator('#storage-physical-drives-grid .pdisk-card').count(), 4);
  await s.close();
});

test('drive texts from outside stay text', async () => {
  const s = await openViewsPage(harness, { view: 'storage' });
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await render(s, viewsPayload({ physical_disks: [diskRecord('x"><b>1', { name: hostile, firmware: hostile, serial_number: hostile, partitions: [hostile], controller_type: hostile })] }));
  await s.tick(50);
  assert.equal(await s.global(() => window.__pwned), undefined);
  assert.equal(await s.page.locator('#pane-storage img, #pane-storage b').count(), 0);
  assert.equal(await s.page.evaluate(() => document.querySelector('#storage-physical-drives-grid .pdisk-name').textContent), hostile);
  await s.close();
});

test('the specifications view copies the overview grid and follows it', async () => {
  const s = await openViewsPage(harness, { view: 'specs' });
  assert.equal(await s.page.locator('#specs-tab-grid .spec-row').count(), 0);
  await render(s, viewsPayload());
  const rows = (root) =>
    s.page.evaluate((r) => Array.from(document.querySelectorAll(`${r} .spec-row`)).map((row) => Array.from(row.children, (c) => c.textContent).join(' ')), root);
  const overview = await rows('#pane-overview .specs-grid');
  assert.equal(overview.length, 13);
  assert.deepEqual(await rows('#specs-tab-grid'), overview);
  assert.ok(overview.some((r) => r === 'Processor: AMD Ryzen 9 5950X 16-Core Processor'));

  await render(s, viewsPayload({ cpu: { ...viewsPayload().cpu, brand: 'Intel(R) Core(TM) i9-14900K' } }));
  assert.equal(await idText(s, 'spec-cpu'), 'Intel(R) Core(TM) i9-14900K');
  assert.ok((await rows('#specs-tab-grid')).includes('Processor: Intel(R) Core(TM) i9-14900K'));
  assert.equal(await s.text('#btn-copy-specs-tab span'), 'Copy Full Report');
  // Ids stay unique: the copy carries none of the overview's ids.
  assert.equal(await s.page.locator('#specs-tab-grid [id]').count(), 0);
  assert.equal(await s.page.locator('[id="spec-cpu"]').count(), 1);
  await s.close();
});
