/* ---- Lighting deck: master controls, first state load and header actions ---- */

/* Sends the master settings with one request in flight; changes made meanwhile produce one
 * follow-up on the next animation frame carrying the settings as they then stand. Before the
 * first state load is answered nothing goes out: the load sends the settings then. */
async function pushGlobalConfig() {
  if (argbMaster.pushConfigInFlight || !argbMaster.firstStateLoaded) {
    argbMaster.pushConfigPending = true;
    return;
  }
  argbMaster.pushConfigInFlight = true;
  try {
    const invoke = shellInvoke();
    if (invoke) {
      try {
        const state = await invoke('set_argb_global_config', {
          syncAll: argbMaster.syncAll,
          mode: argbMaster.activeMode,
          color: argbMaster.activeColor,
          brightness: argbMaster.activeBrightness,
          speed: argbMaster.activeSpeed,
        });
        if (state !== null && state !== undefined) {
          currentArgbState = state;
          argbFollowSyncAll(state);
          renderArgbHardwareDeck(state);
          updateArgbLivePreview(state);
        }
      } catch (err) {
        console.warn('[ARGB] set_argb_global_config error:', err);
      }
    }
  } finally {
    argbMaster.pushConfigInFlight = false;
    if (argbMaster.pushConfigPending) {
      argbMaster.pushConfigPending = false;
      requestAnimationFrame(() => pushGlobalConfig());
    }
  }
}

/* A master setting the user chose (argbMaster keys and values); before the first state load is
 * answered it is also noted, so that the load does not take it back. */
function chooseArgbMaster(changes) {
  Object.assign(argbMaster, changes);
  if (!argbMaster.firstStateLoaded) for (const key of Object.keys(changes)) argbMaster.chosenBeforeLoad.add(key);
}

function markArgbEffect(mode) {
  document.querySelectorAll('.argb-effect-btn').forEach((b) => markPressed(b, 'active', b.dataset.mode === mode));
}

function markArgbSwatch(color) {
  document.querySelectorAll('.argb-color-swatch').forEach((s) => markPressed(s, 'active', s.dataset.color === color));
}

function setArgbSliders() {
  const pct = Math.round(argbMaster.activeBrightness * 100);
  const brightness = document.getElementById('argb-brightness-slider');
  if (brightness) brightness.value = String(pct);
  setViewText('argb-brightness-label', pct + '%');
  const speed = document.getElementById('argb-speed-slider');
  if (speed) speed.value = String(argbMaster.activeSpeed);
  setViewText('argb-speed-label', argbMaster.activeSpeed + 'x');
}

function wireArgbMasterControls() {
  const sync = document.getElementById('argb-sync-all-switch');
  if (sync) {
    sync.addEventListener('change', () => {
      chooseArgbMaster({ syncAll: sync.checked });
      pushGlobalConfig();
      showToast(sync.checked ? 'ARGB synchronized across all hardware channels' : 'Per-channel independent control enabled', 'info');
    });
  }

  document.querySelectorAll('.argb-effect-btn').forEach((button) => {
    writePressed(button, button.classList.contains('active'));
    button.addEventListener('click', () => {
      chooseArgbMaster({ activeMode: button.dataset.mode || 'thermal_aura' });
      markArgbEffect(argbMaster.activeMode);
      pushGlobalConfig();
      const nameEl = button.querySelector('.effect-name');
      const name = nameEl && nameEl.textContent ? nameEl.textContent : argbMaster.activeMode;
      showToast('ARGB lighting effect: ' + name, 'success');
    });
  });

  const brightness = document.getElementById('argb-brightness-slider');
  if (brightness) {
    brightness.addEventListener('input', () => {
      const value = Math.round(Number(brightness.value));
      chooseArgbMaster({ activeBrightness: value / 100 });
      setViewText('argb-brightness-label', value + '%');
      pushGlobalConfig();
    });
  }

  const speed = document.getElementById('argb-speed-slider');
  if (speed) {
    speed.addEventListener('input', () => {
      const value = Math.round(Number(speed.value));
      chooseArgbMaster({ activeSpeed: value });
      setViewText('argb-speed-label', value + 'x');
      pushGlobalConfig();
    });
  }

  const custom = document.getElementById('argb-custom-color-input');
  document.querySelectorAll('.argb-color-swatch').forEach((swatch) => {
    writePressed(swatch, swatch.classList.contains('active'));
    // Named apart from the accent buttons of the toolbar, which share some of their tooltips.
    if (swatch.title) swatch.setAttribute('aria-label', swatch.title + ' lighting color');
    swatch.addEventListener('click', () => {
      document.querySelectorAll('.argb-color-swatch').forEach((s) => markPressed(s, 'active', s === swatch));
      chooseArgbMaster({ activeColor: swatch.dataset.color || '#00E6FF', activeMode: 'static' });
      if (custom) custom.value = argbInputColor(argbMaster.activeColor, custom.value);
      markArgbEffect('static');
      pushGlobalConfig();
    });
  });

  if (custom) {
    custom.addEventListener('input', () => {
      chooseArgbMaster({ activeColor: String(custom.value).toUpperCase(), activeMode: 'static' });
      markArgbSwatch(null);
      markArgbEffect('static');
      if (argbMaster.pickerFrameScheduled) return;
      argbMaster.pickerFrameScheduled = true;
      requestAnimationFrame(() => {
        argbMaster.pickerFrameScheduled = false;
        pushGlobalConfig();
      });
    });
  }
}

/* The first load of the lighting state, at set-up. The master settings follow it, but for those
 * the user chose while it was out; then the settings the page holds go out if the user changed
 * any meanwhile. */
async function loadInitialArgbState() {
  try {
    await loadFirstArgbState();
  } finally {
    argbMaster.firstStateLoaded = true;
    argbMaster.chosenBeforeLoad.clear();
    if (argbMaster.pushConfigPending) {
      argbMaster.pushConfigPending = false;
      pushGlobalConfig();
    }
  }
}

async function loadFirstArgbState() {
  const invoke = shellInvoke();
  if (!invoke) return;
  let state;
  try {
    state = await invoke('get_argb_state');
  } catch (err) {
    console.warn('[ARGB] get_argb_state error:', err);
    return;
  }
  if (state === null || state === undefined) return;
  currentArgbState = state;
  const chosen = argbMaster.chosenBeforeLoad;
  if (!chosen.has('syncAll')) argbFollowSyncAll(state);
  const loaded = {
    activeMode: state.global_mode ? String(state.global_mode) : 'thermal_aura',
    activeColor: state.global_color ? String(state.global_color) : '#00E6FF',
    activeBrightness: typeof state.global_brightness === 'number' ? state.global_brightness : 1.0,
    activeSpeed: typeof state.global_speed === 'number' ? state.global_speed : 5,
  };
  for (const [key, value] of Object.entries(loaded)) if (!chosen.has(key)) argbMaster[key] = value;
  setArgbSliders();
  markArgbEffect(argbMaster.activeMode);
  markArgbSwatch(argbMaster.activeColor);
  renderArgbHardwareDeck(state);
  updateArgbLivePreview(state);
  if (typeof window.syncArgbCalibrationUi === 'function') window.syncArgbCalibrationUi(state);
  if (typeof window.startArgbCalibrationWizard === 'function') window.startArgbCalibrationWizard();
}

function wireArgbHeaderActions() {
  const rescan = document.getElementById('btn-argb-rescan');
  if (rescan) rescan.addEventListener('click', () => triggerRescan());

  const conflicts = document.getElementById('btn-close-conflicts');
  if (conflicts) {
    conflicts.addEventListener('click', async () => {
      showToast('Scanning & suppressing conflicting background RGB apps...', 'info');
      const invoke = shellInvoke();
      if (!invoke) return;
      let closed;
      try {
        closed = await invoke('close_conflicting_rgb_apps');
      } catch (err) {
        showToast('Conflict Shield: ' + String(err), 'warning');
        return;
      }
      const names = Array.isArray(closed) ? closed.map((n) => String(n)) : [];
      if (names.length > 0) showToast('Suppressed ' + names.length + ' background app(s): ' + names.join(', '), 'success');
      else showToast('No conflicting RGB apps found. Hardware bus is clear!', 'success');
      setTimeout(() => triggerRescan(), 800);
    });
  }
}
