/* ---- Lighting deck: colour calibration (target picker, wire-order wizard, gains, verify) ---- */

const CAL_ICONS = {
  select: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>',
  mobo: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><rect x="6" y="6" width="12" height="12" rx="1.5"/><path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4"/></svg>',
  ram: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><rect x="2" y="7" width="20" height="10" rx="1.5"/><path d="M6 17v3M10 17v3M14 17v3M18 17v3"/></svg>',
  gpu: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><rect x="2" y="6" width="20" height="12" rx="2"/><circle cx="8" cy="12" r="3"/><circle cx="16" cy="12" r="3"/></svg>',
  check: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"><polyline points="20 6 9 17 4 12"/></svg>',
};
const calIconTemplates = {};

function calIcon(name) {
  let tpl = calIconTemplates[name];
  if (!tpl) {
    tpl = document.createElement('template');
    tpl.innerHTML = CAL_ICONS[name]; // constant markup, no outside text
    calIconTemplates[name] = tpl;
  }
  return tpl.content.firstElementChild.cloneNode(true);
}

const CAL_ORDER_BY_ANSWERS = {
  'red/green': 'RGB', 'red/blue': 'RBG', 'green/red': 'GRB', 'green/blue': 'GBR', 'blue/red': 'BRG', 'blue/green': 'BGR',
};

function resolveCalOrder(first, second) {
  return CAL_ORDER_BY_ANSWERS[first + '/' + second] || 'RGB';
}

function calIsMotherboard(dev) {
  return dev && (dev.category === 'motherboard' || String(dev.id || '').startsWith('mobo'));
}

function calMotherboard(state) {
  const devices = state && Array.isArray(state.devices) ? state.devices : [];
  return devices.find((d) => calIsMotherboard(d)) || null;
}

/* The device a calibration target lies on in a state: the motherboard for one of its zones, else
 * the device with that id; null when the state has none. */
function calTargetDevice(state, value) {
  if (!state || !value) return null;
  if (value.startsWith('mobo-zone-')) return calMotherboard(state);
  const devices = Array.isArray(state.devices) ? state.devices : [];
  return devices.find((d) => d && String(d.id) === value) || null;
}

/* The name of that device, which a calibration names so that the back end calibrates no other
 * device that has taken the target's id meanwhile; undefined (not sent) without one. */
function calTargetDeviceName(state, value) {
  const dev = calTargetDevice(state, value);
  return dev ? String(dev.name || '') : undefined;
}

function calIconFor(value, text) {
  if (!value) return 'select';
  const t = (value + ' ' + text).toLowerCase();
  if (value.startsWith('mobo-zone-') || ['header', 'led', 'cover', 'accent'].some((k) => t.includes(k))) return 'mobo';
  if (['dram', 'ram', 'memory'].some((k) => t.includes(k))) return 'ram';
  if (['nvidia', 'gtx', 'rtx', 'geforce', 'radeon', 'gpu'].some((k) => t.includes(k))) return 'gpu';
  return 'mobo';
}

function calSplitDash(text) {
  const sep = text.includes(' — ') ? ' — ' : (text.includes(' - ') ? ' - ' : null);
  if (!sep) return null;
  const at = text.indexOf(sep);
  return { before: text.slice(0, at), after: text.slice(at + sep.length) };
}

function calSplitBracket(text, fallbackSub) {
  const at = text.indexOf('(');
  if (at < 0) return { title: text, sub: fallbackSub };
  return { title: text.slice(0, at).trim(), sub: text.slice(at + 1).replace(')', '').trim() };
}

function populateCalTargetSelect(state) {
  const select = document.getElementById('cal-target-select');
  if (!select || !state || !Array.isArray(state.devices)) return;
  const previous = select.value;
  const previousText = previous && select.selectedIndex >= 0 ? select.options[select.selectedIndex].textContent : '';
  select.textContent = '';
  const add = (value, text) => {
    const opt = document.createElement('option');
    opt.value = value;
    opt.textContent = text;
    select.appendChild(opt);
  };
  add('', 'Select');
  const board = calMotherboard(state);
  if (board && Array.isArray(board.zones)) {
    board.zones.forEach((z, i) => {
      const index = z && z.index !== undefined && z.index !== null ? z.index : i;
      add('mobo-zone-' + index, String(board.name || '') + ' — ' + String((z && z.name) || ''));
    });
  }
  for (const dev of state.devices) {
    if (!dev || calIsMotherboard(dev)) continue;
    add(String(dev.id), String(dev.name || '') + ' (' + (dev.vendor ? String(dev.vendor) : 'Hardware') + ')');
  }
  // The choice stays while its entry names the same device. A device's id is its place in the
  // server's list: when the chosen device leaves, another one may take its id.
  const again = previous ? Array.from(select.options).find((o) => o.value === previous) : undefined;
  const kept = Boolean(again) && again.textContent === previousText;
  select.value = kept ? previous : '';
  syncCustomTargetDropdown();
  // The wizard tested the device that is gone from the choice: it starts again on this list.
  if (previous && !kept && typeof window.startArgbCalibrationWizard === 'function') window.startArgbCalibrationWizard();
}

function syncCustomTargetDropdown() {
  const select = document.getElementById('cal-target-select');
  const wrapper = document.getElementById('cal-custom-select-wrapper');
  const list = document.getElementById('cal-target-dropdown');
  if (!select || !list) return;
  const wasOpen = Boolean(wrapper && wrapper.classList.contains('open'));
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.value : undefined;
  list.textContent = '';

  const options = Array.from(select.options).filter((o) => o.value !== '');
  const isMemory = (o) => {
    const t = o.textContent.toLowerCase();
    return o.value.startsWith('ram') || o.value.includes('dram') || ['dram', 'ram', 'memory'].some((k) => t.includes(k));
  };
  const boards = options.filter((o) => o.value.startsWith('mobo-zone-'));
  const memory = options.filter((o) => isMemory(o));
  const rest = options.filter((o) => !o.value.startsWith('mobo-zone-') && !isMemory(o));

  const entry = (value, title, sub, icon, extraClass) => {
    const el = createEl('div', 'custom-select-option' + (extraClass ? ' ' + extraClass : ''));
    el.setAttribute('role', 'option');
    el.tabIndex = -1;
    el.dataset.value = value;
    const selected = value === select.value;
    if (selected) el.classList.add('selected');
    el.setAttribute('aria-selected', selected ? 'true' : 'false');
    const main = createEl('div', 'custom-select-option-main');
    const iconBox = createEl('span', 'custom-select-opt-icon');
    iconBox.appendChild(calIcon(icon));
    const labels = createEl('span', 'custom-select-opt-labels');
    labels.appendChild(createEl('span', 'custom-select-opt-title', title));
    if (sub) labels.appendChild(createEl('span', 'custom-select-opt-sub', sub));
    main.appendChild(iconBox);
    main.appendChild(labels);
    const check = createEl('span', 'custom-select-check');
    check.appendChild(calIcon('check'));
    el.appendChild(main);
    el.appendChild(check);
    el.addEventListener('click', (event) => {
      event.stopPropagation();
      const fromKeyboard = list.contains(document.activeElement) && event.detail === 0;
      select.value = value;
      select.dispatchEvent(new Event('change'));
      setCalTargetListOpen(false, fromKeyboard);
    });
    list.appendChild(el);
  };

  entry('', 'Select Target Component', 'Choose hardware device or header to calibrate', 'select', 'placeholder-option');
  if (boards.length) {
    list.appendChild(createEl('div', 'custom-select-group-header', 'Motherboard Headers & Onboard Lighting'));
    for (const o of boards) {
      const parts = calSplitDash(o.textContent);
      if (parts) entry(o.value, parts.after, parts.before, calIconFor(o.value, o.textContent));
      else entry(o.value, o.textContent, 'Motherboard Header', calIconFor(o.value, o.textContent));
    }
  }
  if (memory.length) {
    list.appendChild(createEl('div', 'custom-select-group-header', 'Memory Modules (DRAM)'));
    for (const o of memory) {
      const p = calSplitBracket(o.textContent, 'DIMM Slot · Addressable RGB Module');
      entry(o.value, p.title, p.sub, calIconFor(o.value, o.textContent));
    }
  }
  if (rest.length) {
    list.appendChild(createEl('div', 'custom-select-group-header', 'Graphics & Peripherals'));
    for (const o of rest) {
      const p = calSplitBracket(o.textContent, 'PCIe / USB Hardware Controller');
      entry(o.value, p.title, p.sub, calIconFor(o.value, o.textContent));
    }
  }
  if (wrapper && wasOpen) {
    wrapper.classList.add('open');
    const again = focused === undefined ? null : calTargetOptions().find((o) => o.dataset.value === focused);
    if (again) again.focus();
  }

  const trigger = document.getElementById('cal-target-trigger');
  const iconBox = document.getElementById('cal-target-icon');
  const chosen = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
  let icon = 'select';
  if (!select.value || !chosen) {
    setText('cal-target-trigger-text', 'Select');
    if (trigger) trigger.classList.add('is-placeholder');
  } else {
    const parts = calSplitDash(chosen.textContent);
    setText('cal-target-trigger-text', parts ? parts.after : chosen.textContent);
    icon = calIconFor(chosen.value, chosen.textContent) || 'mobo';
    if (trigger) trigger.classList.remove('is-placeholder');
  }
  if (iconBox) {
    iconBox.textContent = '';
    iconBox.appendChild(calIcon(icon));
  }
}

let calDropdownBound = false;

function calTargetOptions() {
  const list = document.getElementById('cal-target-dropdown');
  return list ? Array.from(list.querySelectorAll('.custom-select-option')) : [];
}

/* Opens or closes the target list. While open, its card is lifted above the cards after it:
   each card is a stacking context of its own, so the list's own z-index counts only inside it. */
function setCalTargetListOpen(open, focusTrigger) {
  const wrapper = document.getElementById('cal-custom-select-wrapper');
  const trigger = document.getElementById('cal-target-trigger');
  if (!wrapper) return;
  wrapper.classList.toggle('open', open);
  const card = wrapper.closest('.card');
  if (card) card.classList.toggle('cal-target-list-open', open);
  if (trigger) {
    trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (!open && focusTrigger) trigger.focus();
  }
}

/* Keyboard focus onto the chosen entry (or the first), as a select opens on its choice. */
function focusCalTargetChoice() {
  const options = calTargetOptions();
  const chosen = options.find((o) => o.classList.contains('selected')) || options[0];
  if (chosen) chosen.focus();
}

function setupCustomTargetDropdown() {
  if (calDropdownBound) return;
  const wrapper = document.getElementById('cal-custom-select-wrapper');
  const trigger = document.getElementById('cal-target-trigger');
  const list = document.getElementById('cal-target-dropdown');
  if (!wrapper || !trigger) return;
  calDropdownBound = true;
  trigger.addEventListener('click', (event) => {
    event.stopPropagation();
    const open = !wrapper.classList.contains('open');
    setCalTargetListOpen(open, false);
    if (open && list) list.scrollTop = 0;
    // Enter or Space on the button (a click without a pointer) moves focus into the list.
    if (open && event.detail === 0) focusCalTargetChoice();
  });
  trigger.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    if (!wrapper.classList.contains('open')) setCalTargetListOpen(true, false);
    focusCalTargetChoice();
  });
  if (list) {
    list.addEventListener('keydown', (event) => {
      moveThroughListOptions(event, calTargetOptions(), () => setCalTargetListOpen(false, false));
    });
  }
  document.addEventListener('click', (event) => {
    if (!wrapper.contains(event.target)) setCalTargetListOpen(false, false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && wrapper.classList.contains('open')) setCalTargetListOpen(false, true);
  });
}

function setupArgbCalibrationDeck() {
  const select = document.getElementById('cal-target-select');
  const questionWrap = document.getElementById('cal-wizard-question-wrap');
  const successWrap = document.getElementById('cal-wizard-success-wrap');
  const dot = document.getElementById('cal-signal-dot');
  const answerButtons = {
    red: document.getElementById('cal-opt-red'),
    green: document.getElementById('cal-opt-green'),
    blue: document.getElementById('cal-opt-blue'),
  };
  const gainInputs = ['r', 'g', 'b'].map((k) => document.getElementById('cal-gain-' + k));
  let wizardStep = 1;
  let wizardSeenColor1 = null;
  let wizardRun = 0; // counts the wizard's starts
  let wizardDeviceName; // the name of the device the running wizard tests
  let pushCalInFlight = false;
  let pushCalPending = false;

  const target = () => (select ? select.value : '');
  const targetLabel = () => {
    const opt = select && select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
    return opt && opt.value && opt.textContent ? opt.textContent : 'Selected Device';
  };
  const gains = () => gainInputs.map((g) => (g ? Math.round(Number(g.value)) / 100 : 1));
  const activeOrder = () => {
    const b = document.querySelector('.cal-order-btn.active');
    return b && b.dataset.order ? b.dataset.order : 'RGB';
  };
  const markOrder = (order) => {
    document.querySelectorAll('.cal-order-btn').forEach((b) => markPressed(b, 'active', b.dataset.order === order));
  };
  const setGain = (i, value) => {
    const input = gainInputs[i];
    if (input) input.value = String(value);
    setText('cal-gain-' + ['r', 'g', 'b'][i] + '-val', value + '%');
  };
  const storeState = (state) => {
    if (state === null || state === undefined) return;
    currentArgbState = state;
    updateArgbLivePreview(state);
  };
  const setDot = (color) => {
    if (!dot) return;
    dot.style.background = color;
    dot.style.boxShadow = color === '#64748b' ? 'none' : '0 0 12px ' + color;
  };
  const sendTestSignal = (hexColor) => {
    if (!target()) return;
    argbSend('test_argb_calibration_signal', { target: target(), hexColor }, '[ARGB] test signal error:');
  };

  function syncArgbCalibrationUi() {
    const state = currentArgbState;
    const value = target();
    if (!state || !value) return;
    let order = 'RGB';
    let g = [1, 1, 1];
    const fromItem = (item) => {
      const own = item.channel_order ? String(item.channel_order) : '';
      order = own && own !== 'DEFAULT' ? own : (state.channel_order ? String(state.channel_order) : 'RGB');
      g = [item.r_gain, item.g_gain, item.b_gain].map((x) => (typeof x === 'number' ? x : 1));
    };
    const devices = Array.isArray(state.devices) ? state.devices : [];
    if (value.startsWith('mobo-zone-')) {
      const n = Number(value.slice('mobo-zone-'.length));
      const board = calMotherboard(state);
      const z = board && Array.isArray(board.zones) ? board.zones.find((x) => x && x.index === n) : null;
      if (z) fromItem(z);
    } else {
      const dev = devices.find((d) => d && String(d.id) === value);
      if (dev) fromItem(dev);
    }
    markOrder(order);
    g.forEach((x, i) => setGain(i, Math.round(x * 100)));
  }

  function startArgbCalibrationWizard() {
    wizardRun += 1;
    wizardSeenColor1 = null;
    wizardDeviceName = calTargetDeviceName(currentArgbState, target());
    if (questionWrap) questionWrap.style.display = '';
    if (successWrap) successWrap.style.display = 'none';
    if (!target()) {
      wizardStep = 0;
      setText('cal-step-pill', 'Select Target');
      setDot('#64748b');
      setText('cal-signal-text', 'Calibration Idle — Choose a target above');
      setText('cal-question-title', 'Select a Component to Calibrate');
      setText('cal-question-hint', 'Choose an addressable motherboard header, RAM module, or GPU from the dropdown above to begin color calibration.');
      Object.values(answerButtons).forEach((b) => { if (b) b.style.display = 'none'; });
      return;
    }
    wizardStep = 1;
    setText('cal-step-pill', 'Step 1 of 2');
    setDot('#ef4444');
    setText('cal-signal-text', 'Emitting Pure Red Test Signal to ' + targetLabel());
    setText('cal-question-title', 'Look at your physical device: What color is actually glowing right now?');
    setText('cal-question-hint', 'If your LEDs are glowing Green instead of Red, click Green below so we fix the inverted wire order!');
    Object.values(answerButtons).forEach((b) => { if (b) b.style.display = ''; });
    sendTestSignal('#FF0000');
  }

  function goToStep2(seen) {
    wizardSeenColor1 = seen;
    wizardStep = 2;
    setText('cal-step-pill', 'Step 2 of 2');
    setDot('#10b981');
    setText('cal-signal-text', 'Emitting Pure Green Test Signal to ' + targetLabel());
    setText('cal-question-title', 'Now look at your physical device again: What color is it glowing now?');
    setText('cal-question-hint', 'Confirm the secondary color so we can mathematically resolve the exact channel pinout.');
    if (answerButtons[seen]) answerButtons[seen].style.display = 'none';
    sendTestSignal('#00FF00');
  }

  async function completeWizard(seen) {
    const order = resolveCalOrder(wizardSeenColor1, seen);
    const value = target();
    if (!value) return;
    const run = wizardRun;
    const label = targetLabel();
    const [rGain, gGain, bGain] = gains();
    const reply = await argbSend('set_argb_calibration',
      { target: value, channelOrder: order, rGain, gGain, bGain, deviceName: wizardDeviceName },
      '[ARGB] wizard set_argb_calibration error:');
    // A refusal may say that the tested device has left the target: the state as it stands then
    // shows another list, on which the wizard starts again.
    storeState(reply === undefined ? await argbSend('get_argb_state', {}, '[ARGB] get_argb_state error:') : reply);
    if (run !== wizardRun) return;
    markOrder(order);
    if (questionWrap) questionWrap.style.display = 'none';
    if (successWrap) successWrap.style.display = '';
    setText('cal-resolved-order-badge', order);
    setText('cal-success-sub', 'Successfully calibrated ' + label + ' to ' + order + '. All RGB colors and dynamic animations now map accurately!');
    showToast('✓ Calibration Complete: ' + order + ' applied to ' + label + '!', 'success');
  }

  async function pushCalibration() {
    if (pushCalInFlight) {
      pushCalPending = true;
      return;
    }
    pushCalInFlight = true;
    try {
      const value = target();
      if (!value) return;
      const [rGain, gGain, bGain] = gains();
      const reply = await argbSend('set_argb_calibration',
        { target: value, channelOrder: activeOrder(), rGain, gGain, bGain, deviceName: calTargetDeviceName(currentArgbState, value) },
        '[ARGB] set_argb_calibration error:');
      storeState(reply);
    } finally {
      pushCalInFlight = false;
      if (pushCalPending) {
        pushCalPending = false;
        requestAnimationFrame(() => pushCalibration());
      }
    }
  }

  for (const [color, button] of Object.entries(answerButtons)) {
    if (!button) continue;
    button.addEventListener('click', () => {
      if (wizardStep === 1 && wizardSeenColor1 === null) goToStep2(color);
      else if (wizardStep === 2 && wizardSeenColor1 !== null) completeWizard(color);
    });
  }

  if (select) {
    select.addEventListener('change', () => {
      syncCustomTargetDropdown();
      syncArgbCalibrationUi();
      startArgbCalibrationWizard();
      if (select.value) {
        const opt = select.options[select.selectedIndex];
        showToast('Ready to calibrate: ' + (opt && opt.textContent ? opt.textContent : 'Device'), 'info');
      }
    });
  }

  const retest = document.getElementById('btn-wizard-retest');
  if (retest) retest.addEventListener('click', () => startArgbCalibrationWizard());

  const toggle = document.getElementById('btn-toggle-advanced-cal');
  const drawer = document.getElementById('cal-advanced-drawer');
  const arrow = document.getElementById('advanced-toggle-arrow');
  if (toggle && drawer) {
    toggle.setAttribute('aria-controls', drawer.id);
    toggle.setAttribute('aria-expanded', drawer.style.display === 'none' ? 'false' : 'true');
    if (arrow) arrow.setAttribute('aria-hidden', 'true');
    toggle.addEventListener('click', () => {
      const show = drawer.style.display === 'none';
      drawer.style.display = show ? '' : 'none';
      toggle.setAttribute('aria-expanded', show ? 'true' : 'false');
      if (arrow) arrow.classList.toggle('open', show);
    });
  }

  document.querySelectorAll('.cal-order-btn').forEach((b) => {
    writePressed(b, b.classList.contains('active'));
    b.addEventListener('click', () => {
      markOrder(b.dataset.order);
      pushCalibration();
      const desc = b.querySelector('.order-desc');
      showToast('Channel mapping set to ' + b.dataset.order + ' (' + (desc ? desc.textContent : '') + ')', 'success');
    });
  });

  gainInputs.forEach((input, i) => {
    if (!input) return;
    input.addEventListener('input', () => {
      setText('cal-gain-' + ['r', 'g', 'b'][i] + '-val', input.value + '%');
      pushCalibration();
    });
  });

  const reset = document.getElementById('btn-reset-calibration');
  if (reset) {
    reset.addEventListener('click', () => {
      if (!target()) {
        showToast('Please select a component first to reset its calibration.', 'info');
        return;
      }
      markOrder('RGB');
      [0, 1, 2].forEach((i) => setGain(i, 100));
      pushCalibration();
      startArgbCalibrationWizard();
      showToast('Reset calibration gains to 100% and wire order to RGB', 'info');
    });
  }

  document.querySelectorAll('.btn-cal-test').forEach((b) => {
    b.addEventListener('click', async () => {
      const color = b.dataset.testColor || '#FFFFFF';
      const labelEl = b.querySelector('.cal-test-label');
      const name = labelEl && labelEl.textContent ? labelEl.textContent : color;
      const custom = document.getElementById('argb-custom-color-input');
      if (custom) custom.value = argbInputColor(color, custom.value);
      markArgbSwatch(color);
      markArgbEffect('static');
      const reply = await argbSend('set_argb_global_config',
        { syncAll: true, mode: 'static', color, brightness: 1.0, speed: 5 }, '[ARGB] diagnostic error:');
      if (reply === undefined) return;
      storeState(reply);
      showToast('Diagnostic: Sent ' + name + ' (' + color + ') to hardware. Verify diode colors!', 'success');
    });
  });

  setupCustomTargetDropdown();
  if (currentArgbState) {
    populateCalTargetSelect(currentArgbState);
    syncArgbCalibrationUi();
    startArgbCalibrationWizard();
  } else {
    syncCustomTargetDropdown();
    startArgbCalibrationWizard();
  }
  window.syncArgbCalibrationUi = syncArgbCalibrationUi;
  window.startArgbCalibrationWizard = startArgbCalibrationWizard;
  window.syncCustomTargetDropdown = syncCustomTargetDropdown;
}
