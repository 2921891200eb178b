// ---------------------------------------------------------------------------
// Fan controls: the one sender of fan commands, the control panel of a fan
// tile (built, bound once per grid, refreshed per snapshot) and the batch
// buttons of the two fan cards.
// ---------------------------------------------------------------------------

const FAN_PRESET_SPEEDS = [
  { speed: 0, label: '0% Stop' },
  { speed: 35, label: '35% Quiet' },
  { speed: 60, label: '60% Bal' },
  { speed: 85, label: '85% Perf' },
  { speed: 100, label: '100% Max' },
];

const FAN_BATCH_ACTIONS = [
  { ids: ['btn-fan-ov-auto', 'btn-fan-all-auto'], mode: 'auto', speed: 100, toast: '✓ All fans reverted to BIOS automatic curve' },
  { ids: ['btn-fan-ov-silent', 'btn-fan-all-silent'], mode: 'manual', speed: 35, toast: '🌙 All fans set to Quiet Silent profile (35%)' },
  { ids: ['btn-fan-ov-max', 'btn-fan-all-max'], mode: 'manual', speed: 100, toast: '🚀 All fans ramped to 100% Full Speed' },
];

function getFanDisplayName(fanId) {
  const id = String(fanId);
  if (id === 'cpu-fan-header') return 'CPU Cooler Fan';
  if (id === 'pump-fan-1') return 'AIO Pump / CPU Opt';
  if (id === 'gpu-fan-1') return 'GPU Hardware Fan';
  if (id.startsWith('sys-fan-')) return 'Chassis Fan ' + id.slice('sys-fan-'.length);
  return 'Fan';
}

// The target a panel shows: the manual target, else the duty cycle, else 50.
function fanTargetValue(fan) {
  if (fan.target_percentage !== null && fan.target_percentage !== undefined) return Number(fan.target_percentage);
  if (fan.percentage !== null && fan.percentage !== undefined) return Number(fan.percentage);
  return 50;
}

// Sends one fan command; resolves to null once the back end has taken it, or to its error text.
async function sendFanSpeedCommand(fanId, mode, speed) {
  const shell = typeof window !== 'undefined' ? window.__SHELL__ : undefined;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') {
    console.log(`[DevMode] Mock invoke set_fan_speed: fanId=${fanId}, mode=${mode}, speed=${speed}`);
    return null;
  }
  try {
    await shell.core.invoke('set_fan_speed', { fanId: fanId, mode: mode, speed: Number(speed) });
    return null;
  } catch (err) {
    console.error('Failed to invoke set_fan_speed:', err);
    const text = err instanceof Error ? err.message : String(err);
    return text !== '' ? text : 'the fan command failed';
  }
}

// A fan command's outcome as a toast: its success text, or the back end's error and nothing else.
function toastFanCommandOutcome(error, name, successText) {
  if (error === null) showToast(successText);
  else showToast(`${name}: ${error}`, 'error');
}

// After a failed command the panel's slider shows again what the last snapshot reported.
function restoreFanSlider(prefix, fanId) {
  const fans = latestTelemetry && Array.isArray(latestTelemetry.fans) ? latestTelemetry.fans : [];
  const fan = fans.find((f) => String(f.id) === fanId);
  const slider = document.getElementById(`${prefix}-slider-${fanId}`);
  if (!fan || !slider) return;
  const target = fanTargetValue(fan);
  slider.value = String(target);
  writeViewProp(slider, 'disabled', fan.control_mode !== 'manual');
  setViewText(`${prefix}-slider-val-${fanId}`, `${target}%`);
}

// Builds the control panel of one fan (id `{prefix}-ctrl-{fanId}`) as DOM nodes; the fan id
// only ever lands in ids and data attributes.
function createFanControlHtml(fan, prefix) {
  const fanId = String(fan.id);
  const manual = fan.control_mode === 'manual';
  const target = fanTargetValue(fan);
  const owner = fan.name ? String(fan.name) : fanId;

  const autoBtn = viewEl(
    'button',
    {
      type: 'button',
      id: `${prefix}-btn-auto-${fanId}`,
      className: manual ? 'fan-mode-btn' : 'fan-mode-btn active auto',
      title: 'Revert to motherboard/BIOS hardware automatic curve',
      dataset: { fanId: fanId, mode: 'auto' },
      attrs: { 'aria-label': ownedControlName(owner, 'Auto (BIOS)'), 'aria-pressed': String(!manual) },
    },
    viewIcon('lightning'),
    viewEl('span', { text: 'Auto (BIOS)' })
  );
  const manualBtn = viewEl(
    'button',
    {
      type: 'button',
      id: `${prefix}-btn-manual-${fanId}`,
      className: manual ? 'fan-mode-btn active manual' : 'fan-mode-btn',
      title: 'Set manual duty cycle override percentage',
      dataset: { fanId: fanId, mode: 'manual' },
      attrs: { 'aria-label': ownedControlName(owner, 'Manual'), 'aria-pressed': String(manual) },
    },
    viewIcon('gear'),
    viewEl('span', { text: 'Manual' })
  );
  const status = viewEl('span', {
    id: `${prefix}-mode-status-${fanId}`,
    className: manual ? 'fan-override-status manual-active' : 'fan-override-status auto-active',
    text: manual ? `Manual: ${target}%` : 'BIOS Curve Active',
  });

  const slider = viewEl('input', {
    type: 'range',
    id: `${prefix}-slider-${fanId}`,
    className: 'cyber-slider',
    attrs: { min: 0, max: 100, step: 5, value: target, 'aria-label': owner + ' manual duty cycle' },
    dataset: { fanId: fanId },
  });
  writeViewProp(slider, 'disabled', !manual);
  const sliderVal = viewEl('span', { id: `${prefix}-slider-val-${fanId}`, className: 'fan-slider-val', text: `${target}%` });

  const chips = viewEl('div', { className: 'fan-preset-chips' });
  for (const preset of FAN_PRESET_SPEEDS) {
    const chosen = manual && preset.speed === target;
    chips.appendChild(
      viewEl('button', {
        type: 'button',
        className: chosen ? 'fan-preset-btn active' : 'fan-preset-btn',
        dataset: { fanId: fanId, speed: String(preset.speed) },
        attrs: { 'aria-label': ownedControlName(owner, preset.label), 'aria-pressed': String(chosen) },
        text: preset.label,
      })
    );
  }

  return viewEl(
    'div',
    { id: `${prefix}-ctrl-${fanId}`, className: 'fan-control-panel' },
    viewEl('div', { className: 'fan-control-top' }, viewEl('div', { className: 'fan-mode-group' }, autoBtn, manualBtn), status),
    viewEl('div', { className: 'fan-slider-wrap' }, slider, sliderVal),
    chips
  );
}

// Delegated handlers for every panel inside a tile grid, bound once per grid.
function bindFanControlEvents(grid, prefix) {
  if (!grid || grid.dataset.fanControlsBound === '1') return;
  grid.dataset.fanControlsBound = '1';

  grid.addEventListener('click', async (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !grid.contains(target)) return;

    const modeBtn = target.closest('.fan-mode-btn');
    if (modeBtn && grid.contains(modeBtn)) {
      const fanId = modeBtn.dataset.fanId;
      if (fanId === undefined) return;
      const mode = modeBtn.dataset.mode;
      const slider = document.getElementById(`${prefix}-slider-${fanId}`);
      const speed = slider ? Number(slider.value) : 60;
      const error = await sendFanSpeedCommand(fanId, mode, speed);
      const name = getFanDisplayName(fanId);
      toastFanCommandOutcome(error, name,
        mode === 'auto' ? `⚡ ${name}: Reverted to BIOS automatic curve` : `⚙ ${name}: Manual override set to ${speed}%`);
      return;
    }

    const chip = target.closest('.fan-preset-btn');
    if (chip && grid.contains(chip)) {
      const fanId = chip.dataset.fanId;
      if (fanId === undefined) return;
      const speed = Number(chip.dataset.speed);
      const slider = document.getElementById(`${prefix}-slider-${fanId}`);
      if (slider) {
        slider.value = String(speed);
        writeViewProp(slider, 'disabled', false);
      }
      setViewText(`${prefix}-slider-val-${fanId}`, `${speed}%`);
      const error = await sendFanSpeedCommand(fanId, 'manual', speed);
      if (error !== null) restoreFanSlider(prefix, fanId);
      const name = getFanDisplayName(fanId);
      toastFanCommandOutcome(error, name, `⚡ ${name}: Set to ${speed}% (Manual Override)`);
    }
  });

  grid.addEventListener('input', (event) => {
    const slider = event.target;
    if (!(slider instanceof HTMLInputElement) || !slider.classList.contains('cyber-slider')) return;
    const fanId = slider.dataset.fanId;
    if (fanId === undefined) return;
    setViewText(`${prefix}-slider-val-${fanId}`, `${slider.value}%`);
  });

  grid.addEventListener('change', async (event) => {
    const slider = event.target;
    if (!(slider instanceof HTMLInputElement) || !slider.classList.contains('cyber-slider')) return;
    const fanId = slider.dataset.fanId;
    if (fanId === undefined) return;
    const value = Number(slider.value);
    const error = await sendFanSpeedCommand(fanId, 'manual', value);
    if (error !== null) restoreFanSlider(prefix, fanId);
    const name = getFanDisplayName(fanId);
    toastFanCommandOutcome(error, name, `⚙ ${name}: Adjusted to ${value}%`);
  });
}

// Mirrors the back end's mode and target for one fan into its panel.
function updateFanControlUI(fan, prefix) {
  const fanId = String(fan.id);
  const manual = fan.control_mode === 'manual';
  const target = fanTargetValue(fan);

  const autoBtn = document.getElementById(`${prefix}-btn-auto-${fanId}`);
  if (autoBtn) writePressed(writeViewClass(autoBtn, manual ? 'fan-mode-btn' : 'fan-mode-btn active auto'), !manual);
  const manualBtn = document.getElementById(`${prefix}-btn-manual-${fanId}`);
  if (manualBtn) writePressed(writeViewClass(manualBtn, manual ? 'fan-mode-btn active manual' : 'fan-mode-btn'), manual);

  const status = document.getElementById(`${prefix}-mode-status-${fanId}`);
  if (status) {
    writeViewClass(status, manual ? 'fan-override-status manual-active' : 'fan-override-status auto-active');
    writeViewText(status, manual ? `Manual: ${target}%` : 'BIOS Curve Active');
  }

  const slider = document.getElementById(`${prefix}-slider-${fanId}`);
  if (slider && document.activeElement !== slider) {
    writeViewProp(slider, 'disabled', !manual);
    if (fan.target_percentage !== null && fan.target_percentage !== undefined) {
      slider.value = String(fan.target_percentage);
      setViewText(`${prefix}-slider-val-${fanId}`, `${fan.target_percentage}%`);
    }
  }

  const panel = document.getElementById(`${prefix}-ctrl-${fanId}`);
  if (panel) {
    for (const chip of panel.querySelectorAll('.fan-preset-btn')) {
      markPressed(chip, 'active', manual && Number(chip.dataset.speed) === target);
    }
  }
}

function setupGlobalFanControls() {
  for (const action of FAN_BATCH_ACTIONS) {
    for (const id of action.ids) {
      const btn = document.getElementById(id);
      if (!btn || btn.dataset.fanBatchBound === '1') continue;
      btn.dataset.fanBatchBound = '1';
      btn.addEventListener('click', async () => {
        const error = await sendFanSpeedCommand('all', action.mode, action.speed);
        toastFanCommandOutcome(error, 'All fans', action.toast);
      });
    }
  }
}
