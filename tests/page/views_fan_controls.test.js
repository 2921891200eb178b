'use strict';
// Fan tiles and their control panels on the overview's fan card and in the fans view:
// ids, initial panel state, the commands sent by chips, mode buttons, slider and batch
// buttons, their toasts, the refresh from later snapshots and the empty state.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness/page_session');
const { viewsPayload, fanRecord, render, openViewsPage, toastTexts, idText, showView } = require('./views_support');

let harness;
test.before(async () => {
  harness = await startHarness();
});
test.after(async () => {
  await harness.stop();
});

function fansPayload(fans) {
  return viewsPayload({ fans });
}

/** The state of one fan's panel, read from the page. */
function panelState(session, prefix, fanId) {
  return session.page.evaluate(
    ([p, id]) => {
      const byId = (suffix) => document.getElementById(`${p}-${suffix}-${id}`);
      const slider = byId('slider');
      const chips = Array.from(byId('ctrl').querySelectorAll('.fan-preset-btn'));
      return {
        autoClass: byId('btn-auto').className,
        manualClass: byId('btn-manual').className,
        status: byId('mode-status').textContent,
        statusClass: byId('mode-status').className,
        sliderDisabled: slider.disabled,
        sliderAttr: slider.getAttribute('value'),
        sliderValue: slider.value,
        sliderText: byId('slider-val').textContent,
        activeChips: chips.filter((c) => c.classList.contains('active')).map((c) => c.textContent),
        chipLabels: chips.map((c) => c.textContent),
        chipSpeeds: chips.map((c) => c.dataset.speed),
      };
    },
    [prefix, fanId]
  );
}

test('an automatic fan at 42 % with no target starts disabled at 42 with the BIOS curve status', async () => {
  const s = await openViewsPage(harness, { view: 'fans' });
  await render(s, fansPayload([fanRecord('cpu-fan-header', { name: 'CPU Fan', percentage: 42, rpm: 1180 })]));

  for (const prefix of ['fan', 'fdetail']) {
    const panel = await panelState(s, prefix, 'cpu-fan-header');
    assert.equal(panel.sliderDisabled, true, prefix);
    assert.equal(panel.sliderAttr, '42', prefix);
    assert.equal(panel.sliderText, '42%', prefix);
    assert.equal(panel.status, 'BIOS Curve Active', prefix);
    assert.equal(panel.statusClass, 'fan-override-status auto-active', prefix);
    assert.equal(panel.autoClass, 'fan-mode-btn active auto', prefix);
    assert.equal(panel.manualClass, 'fan-mode-btn', prefix);
    assert.deepEqual(panel.activeChips, [], prefix);
    assert.deepEqual(panel.chipLabels, ['0% Stop', '35% Quiet', '60% Bal', '85% Perf', '100% Max']);
    assert.deepEqual(panel.chipSpeeds, ['0', '35', '60', '85', '100']);
  }

  // Every element of the tile carries its id.
  const ids = await s.page.evaluate(() =>
    ['tile', 'icon-wrap', 'status', 'speed', 'bar', 'ctrl', 'btn-auto', 'btn-manual', 'mode-status', 'slider', 'slider-val', 'source', 'mode-desc'].filter(
      (suffix) => !document.getElementById(`fan-${suffix}-cpu-fan-header`)
    )
  );
  assert.deepEqual(ids, []);

  // A later automatic snapshot at another duty cycle leaves the slider where it was.
  const sliderBefore = (await panelState(s, 'fan', 'cpu-fan-header')).sliderValue;
  await render(s, fansPayload([fanRecord('cpu-fan-header', { name: 'CPU Fan', percentage: 77, rpm: 1500 })]));
  const later = await panelState(s, 'fan', 'cpu-fan-header');
  assert.equal(later.sliderValue, sliderBefore);
  assert.equal(later.sliderText, '42%');
  assert.equal(later.sliderDisabled, true);
  assert.equal(await s.text('#fan-speed-cpu-fan-header'), '77');
  await s.close();
});

test('a fan with neither target nor duty cycle starts its slider at 50; a manual one at its target', async () => {
  const s = await openViewsPage(harness);
  await render(
    s,
    fansPayload([
      fanRecord('sys-fan-1', { percentage: null }),
      fanRecord('sys-fan-2', { percentage: 30, control_mode: 'manual', target_percentage: 85 }),
    ])
  );
  const plain = await panelState(s, 'fan', 'sys-fan-1');
  assert.equal(plain.sliderAttr, '50');
  assert.equal(plain.sliderText, '50%');
  const manual = await panelState(s, 'fan', 'sys-fan-2');
  assert.equal(manual.sliderDisabled, false);
  assert.equal(manual.sliderValue, '85');
  assert.equal(manual.status, 'Manual: 85%');
  assert.equal(manual.statusClass, 'fan-override-status manual-active');
  assert.equal(manual.manualClass, 'fan-mode-btn active manual');
  assert.equal(manual.autoClass, 'fan-mode-btn');
  assert.deepEqual(manual.activeChips, ['85% Perf']);
  await s.close();
});

test('"60% Bal" sends set_fan_speed at once, moves the slider, toasts, and the mode follows only the next snapshot', async () => {
  const s = await openViewsPage(harness);
  const fan = fanRecord('cpu-fan-header', { name: 'CPU Fan', percentage: 42 });
  await render(s, fansPayload([fan]));

  await s.page.locator('#fan-ctrl-cpu-fan-header .fan-preset-btn', { hasText: '60% Bal' }).click();
  await s.settle();
  assert.deepEqual(
    (await s.calls('set_fan_speed')).map((c) => c.args),
    [{ fanId: 'cpu-fan-header', mode: 'manual', speed: 60 }]
  );
  assert.deepEqual(await toastTexts(s), ['⚡ CPU Cooler Fan: Set to 60% (Manual Override)']);
  const clicked = await panelState(s, 'fan', 'cpu-fan-header');
  assert.equal(clicked.sliderDisabled, false);
  assert.equal(clicked.sliderValue, '60');
  assert.equal(clicked.sliderText, '60%');
  assert.equal(clicked.autoClass, 'fan-mode-btn active auto', 'mode buttons wait for the snapshot');
  assert.equal(clicked.status, 'BIOS Curve Active');

  await render(s, fansPayload([{ ...fan, control_mode: 'manual', target_percentage: 60 }]));
  const mirrored = await panelState(s, 'fan', 'cpu-fan-header');
  assert.equal(mirrored.manualClass, 'fan-mode-btn active manual');
  assert.equal(mirrored.autoClass, 'fan-mode-btn');
  assert.equal(mirrored.status, 'Manual: 60%');
  assert.deepEqual(mirrored.activeChips, ['60% Bal']);

  // The toast leaves after 2.6 s plus its 0.3 s exit.
  await s.tick(2900);
  assert.deepEqual(await toastTexts(s), []);
  await s.close();
});

test('mode buttons send the slider value and toast by display name; the slider sends on release only', async () => {
  const s = await openViewsPage(harness);
  await render(
    s,
    fansPayload([
      fanRecord('sys-fan-7', { percentage: 40, control_mode: 'manual', target_percentage: 40 }),
      fanRecord('odd-header', { percentage: 40 }),
    ])
  );

  await s.page.click('#fan-btn-manual-sys-fan-7');
  await s.settle();
  await showView(s, 'fans');
  await s.page.click('#fdetail-btn-auto-odd-header');
  await s.settle();
  assert.deepEqual(
    (await s.calls('set_fan_speed')).map((c) => c.args),
    [
      { fanId: 'sys-fan-7', mode: 'manual', speed: 40 },
      { fanId: 'odd-header', mode: 'auto', speed: 40 },
    ]
  );
  assert.deepEqual(await toastTexts(s), ['⚙ Chassis Fan 7: Manual override set to 40%', '⚡ Fan: Reverted to BIOS automatic curve']);

  // Dragging: the value text follows, nothing is sent until the change event.
  await showView(s, 'overview');
  const slider = s.page.locator('#fan-slider-sys-fan-7');
  await slider.focus();
  await slider.evaluate((el) => {
    el.value = '75';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await s.text('#fan-slider-val-sys-fan-7'), '75%');
  assert.equal((await s.calls('set_fan_speed')).length, 2);

  // A snapshot while the slider holds the focus leaves it alone.
  await render(s, fansPayload([fanRecord('sys-fan-7', { percentage: 40, control_mode: 'manual', target_percentage: 40 }), fanRecord('odd-header')]));
  assert.equal(await slider.inputValue(), '75');

  await slider.evaluate((el) => el.dispatchEvent(new Event('change', { bubbles: true })));
  await s.settle();
  assert.deepEqual((await s.calls('set_fan_speed')).at(-1).args, { fanId: 'sys-fan-7', mode: 'manual', speed: 75 });
  assert.equal((await toastTexts(s)).at(-1), '⚙ Chassis Fan 7: Adjusted to 75%');
  await s.close();
});

test('the batch buttons send "all" with their mode and speed; a failed command shows its error, not the success', async () => {
  const s = await openViewsPage(harness);
  await render(s, viewsPayload());
  const table = [
    ['#btn-fan-ov-silent', { fanId: 'all', mode: 'manual', speed: 35 }, '🌙 All fans set to Quiet Silent profile (35%)'],
    ['#btn-fan-all-silent', { fanId: 'all', mode: 'manual', speed: 35 }, '🌙 All fans set to Quiet Silent profile (35%)'],
    ['#btn-fan-ov-auto', { fanId: 'all', mode: 'auto', speed: 100 }, '✓ All fans reverted to BIOS automatic curve'],
    ['#btn-fan-all-auto', { fanId: 'all', mode: 'auto', speed: 100 }, '✓ All fans reverted to BIOS automatic curve'],
    ['#btn-fan-ov-max', { fanId: 'all', mode: 'manual', speed: 100 }, '🚀 All fans ramped to 100% Full Speed'],
    ['#btn-fan-all-max', { fanId: 'all', mode: 'manual', speed: 100 }, '🚀 All fans ramped to 100% Full Speed'],
  ];
  for (const [index, [selector, args, toast]] of table.entries()) {
    await showView(s, selector.startsWith('#btn-fan-all') ? 'fans' : 'overview');
    await s.page.evaluate(() => window.__SHELL_TEST__.clearCalls());
    await s.page.click(selector);
    await s.settle();
    assert.deepEqual((await s.calls('set_fan_speed')).map((c) => c.args), [args], selector);
    const toasts = await toastTexts(s);
    assert.equal(toasts.length, index + 1, selector);
    assert.equal(toasts.at(-1), toast, selector);
  }
  // Labels and hover texts of the markup.
  assert.equal(await s.text('#btn-fan-all-silent span'), 'Quiet (35%)');
  assert.equal(await s.attr('#btn-fan-ov-max', 'title'), 'Ramp all fans to 100% full speed');

  await s.setReply('set_fan_speed', { reject: 'Sidecar pipe closed' });
  await s.tick(3000); // the earlier toasts leave
  await showView(s, 'overview');
  await s.page.click('#btn-fan-ov-max');
  await s.settle();
  assert.deepEqual(await toastTexts(s), ['All fans: Sidecar pipe closed']);
  assert.ok(s.consoleMessages.some((m) => m.type === 'error' && m.text.startsWith('Failed to invoke set_fan_speed:') && m.text.includes('Sidecar pipe closed')));
  await s.close();
});

test('rebuilt tiles keep exactly one delegated binding per grid', async () => {
  const s = await openViewsPage(harness);
  await render(s, fansPayload([fanRecord('sys-fan-1')]));
  await render(s, fansPayload([fanRecord('sys-fan-1'), fanRecord('sys-fan-2')]));
  await render(s, fansPayload([fanRecord('sys-fan-1')]));
  assert.equal(await s.page.locator('#fans-container .fan-tile').count(), 1);
  await s.page.locator('#fan-ctrl-sys-fan-1 .fan-preset-btn', { hasText: '35% Quiet' }).click();
  await s.settle();
  assert.deepEqual((await s.calls('set_fan_speed')).map((c) => c.args), [{ fanId: 'sys-fan-1', mode: 'manual', speed: 35 }]);
  await s.close();
});

test('status pill, rotor, bar and badges follow the duty cycle and tachometer', async () => {
  const s = await openViewsPage(harness, { view: 'fans' });
  await render(
    s,
    fansPayload([
      fanRecord('sys-fan-1', { name: 'Front', percentage: 0, rpm: 1500 }),
      fanRecord('sys-fan-2', { name: 'Rear', percentage: 0, rpm: 0, status: '' }),
      fanRecord('sys-fan-3', { name: 'Top', percentage: 50, rpm: 900 }),
      fanRecord('sys-fan-4', { name: 'Radiator', percentage: 100, rpm: 2100 }),
    ])
  );
  const tile = (id) =>
    s.page.evaluate((fanId) => {
      const wrap = document.getElementById(`fan-icon-wrap-${fanId}`);
      const rotor = wrap.querySelector('.fan-rotor-svg');
      return {
        pill: document.getElementById(`fan-status-${fanId}`).textContent,
        pillClass: document.getElementById(`fan-status-${fanId}`).className,
        desc: document.getElementById(`fan-mode-desc-${fanId}`).textContent,
        wrapClass: wrap.className,
        animation: `${rotor.style.animationName} ${rotor.style.animationDuration}`,
        bar: document.getElementById(`fan-bar-${fanId}`).style.width,
        barBg: document.getElementById(`fan-bar-${fanId}`).style.background,
      };
    }, id);

  const front = await tile('sys-fan-1');
  assert.equal(front.pill, '1,500 RPM Active');
  assert.equal(front.pillClass, 'fan-status-pill active');
  assert.equal(front.desc, 'Zero-RPM Silent Mode');
  assert.equal(front.wrapClass, 'fan-icon-wrap');
  assert.match(front.animation, /^none /);

  const rear = await tile('sys-fan-2');
  assert.equal(rear.pill, '0 RPM (Silent)');
  assert.equal(rear.pillClass, 'fan-status-pill idle');

  const top = await tile('sys-fan-3');
  assert.equal(top.desc, 'Active Fan Spin');
  assert.equal(top.wrapClass, 'fan-icon-wrap active normal');
  assert.equal(top.animation, 'spin 1.25s');
  assert.match(top.barBg, /rgb\(0, 240, 255\).*rgb\(59, 130, 246\)/);

  const radiator = await tile('sys-fan-4');
  assert.equal(radiator.pillClass, 'fan-status-pill turbo');
  assert.equal(radiator.wrapClass, 'fan-icon-wrap active turbo');
  assert.equal(radiator.animation, 'spin 0.5s');
  assert.equal(radiator.bar, '100%');

  // Overview counts only a turning duty cycle; the fans view counts the tachometer too.
  assert.equal(await s.text('#fans-active-count'), '2 / 4 Active Hardware Fans');
  assert.equal(await s.text('#cooling-mode-tag'), 'Hardware Active');
  assert.equal(await s.text('#fans-tab-count'), '3 / 4 Active Hardware Fans');
  assert.equal(await idText(s, 'spec-fans'), '4 Verified Hardware Fans (Front, Rear, Top, Radiator)');
  // In the fans view a stopped duty cycle is idle even with a tachometer reading.
  assert.equal(await s.attr('#fdetail-status-sys-fan-1', 'class'), 'fan-status-pill idle');
  assert.equal(await s.text('#fdetail-source-sys-fan-1'), 'nct6798 Super I/O • SYS_FAN1');
  assert.equal(await s.text('#fan-source-sys-fan-1'), 'nct6798 Super I/O');

  await render(s, fansPayload([fanRecord('sys-fan-9', { name: 'Solo', percentage: 30 })]));
  assert.equal(await s.text('#fans-active-count'), '1 / 1 Active Hardware Fan');
  assert.equal(await idText(s, 'spec-fans'), '1 Verified Hardware Fan (Solo)');
  await s.close();
});

test('an empty fan list shows the empty state on the overview and the scanning text in the fans view', async () => {
  const s = await openViewsPage(harness, { view: 'fans' });
  await render(s, fansPayload([]));
  assert.equal(await s.text('#fans-container .fan-empty-state .empty-state-title'), 'No Physical Fan Sensors Exposed via hwmon');
  assert.equal(
    await s.text('#fans-container .fan-empty-state .empty-state-desc'),
    'Motherboard Super I/O fan headers (CPU_FAN/CHA_FAN) require low-level ring-0 kernel driver permissions. No mock fans are simulated.'
  );
  assert.equal(await s.text('#fans-active-count'), '0 Fans Exposed');
  assert.equal(await s.text('#cooling-mode-tag'), 'Kernel Driver Required');
  assert.equal(await idText(s, 'spec-fans'), 'No user-mode fan tachometer exposed');
  assert.equal(await s.text('#fans-tab-container'), 'Scanning motherboard & GPU fan headers...');
  assert.equal(await s.text('#fans-tab-count'), '0 Fans Detected');
  assert.equal(await s.text('#fans-tab-mode'), 'Hardware Scanning');

  // The first list with one fan replaces both placeholders with its tile.
  await render(s, fansPayload([fanRecord('cpu-fan-header')]));
  assert.equal(await s.page.locator('#fans-container > *').count(), 1);
  assert.equal(await s.page.locator('#fan-tile-cpu-fan-header').count(), 1);
  assert.equal(await s.page.locator('#fans-tab-container > *').count(), 1);
  assert.equal(await s.page.locator('#fdetail-tile-cpu-fan-header').count(), 1);

  // An empty list after tiles: the overview shows the empty state, the fans view keeps its tiles.
  await render(s, fansPayload([]));
  assert.equal(await s.page.locator('#fans-container .fan-empty-state').count(), 1);
  assert.equal(await s.page.locator('#fdetail-tile-cpu-fan-header').count(), 1);
  await s.close();
});

test('fan ids and names from outside stay text', async () => {
  const s = await openViewsPage(harness);
  const hostileId = '"><img src=x onerror="window.__pwned=1">';
  const hostileName = '<img src=x onerror="window.__pwned=2"><b>Loud</b>';
  await render(s, fansPayload([fanRecord(hostileId, { name: hostileName, fan_type: '<i>t</i>', hardware_source: '<script>x</script>' })]));
  await s.tick(100);
  assert.equal(await s.global(() => window.__pwned), undefined);
  assert.equal(await s.page.locator('#fans-container img, #fans-tab-container img, #fans-container b').count(), 0);
  const name = await s.page.evaluate((id) => document.getElementById(`fan-tile-${id}`).querySelector('.fan-name').textContent, hostileId);
  assert.equal(name, hostileName);
  // The id still drives the commands.
  await s.page.evaluate((id) => document.getElementById(`fan-ctrl-${id}`).querySelector('.fan-preset-btn[data-speed="100"]').click(), hostileId);
  await s.settle();
  assert.deepEqual((await s.calls('set_fan_speed')).map((c) => c.args), [{ fanId: hostileId, mode: 'manual', speed: 100 }]);
  await s.close();
});

test('without the shell a fan command is only logged', async () => {
  const s = await harness.openPage({ noShell: true });
  await s.page.evaluate(() => updateFansTelemetry([{ id: 'cpu-fan-header', name: 'CPU', percentage: 42, rpm: 900, control_mode: 'auto', target_percentage: null }]));
  await s.page.locator('#fan-ctrl-cpu-fan-header .fan-preset-btn', { hasText: '60% Bal' }).click();
  await s.settle();
  assert.ok(s.consoleMessages.some((m) => m.text === '[DevMode] Mock invoke set_fan_speed: fanId=cpu-fan-header, mode=manual, speed=60'));
  assert.deepEqual(await toastTexts(s), ['⚡ CPU Cooler Fan: Set to 60% (Manual Override)']);
  await s.close();
});
