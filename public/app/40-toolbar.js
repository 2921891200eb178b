/* ---- Toolbar: view tabs, quick actions, accents, settings and the poll-rate picker ---- */

const PANE_BY_FILTER = {
  cpu: 'pane-cpu',
  gpu: 'pane-gpu',
  fans: 'pane-fans',
  storage: 'pane-storage',
  specs: 'pane-specs',
  argb: 'pane-argb',
};

/* Each tab names the pane it shows, and the pane the tab that shows it. */
function setupViewFilters() {
  const tabs = Array.from(document.querySelectorAll('.filter-btn'));
  tabs.forEach((tab) => {
    tab.setAttribute('role', 'tab');
    const pane = document.getElementById(PANE_BY_FILTER[tab.dataset.filter] || 'pane-overview');
    if (pane && tab.id) {
      tab.setAttribute('aria-controls', pane.id);
      pane.setAttribute('role', 'tabpanel');
      pane.setAttribute('aria-labelledby', tab.id);
    }
    markChosenTab(tab, tab.classList.contains('active'));
    tab.addEventListener('click', () => switchView(tab, tabs));
    tab.addEventListener('keydown', (event) => moveThroughTabs(event, tabs, (next) => next.click()));
  });
}

/* The chosen tab is marked, announced as selected and is the row's one Tab stop. */
function markChosenTab(tab, chosen) {
  tab.classList.toggle('active', chosen);
  tab.setAttribute('aria-selected', chosen ? 'true' : 'false');
  tab.tabIndex = chosen ? 0 : -1;
}

function switchView(tab, tabs) {
  tabs.forEach((t) => markChosenTab(t, t === tab));
  const filter = tab.dataset.filter;
  document.querySelectorAll('.tab-pane').forEach((pane) => pane.classList.remove('active'));
  const paneId = PANE_BY_FILTER[filter] || 'pane-overview';

  if (filter === 'argb') {
    if (typeof checkAndRenderArgbModuleState === 'function') {
      Promise.resolve()
        .then(() => checkAndRenderArgbModuleState())
        .catch((err) => console.error('[Halvex] checkAndRenderArgbModuleState error:', err));
    } else if (typeof currentArgbState !== 'undefined' && currentArgbState) {
      if (typeof renderArgbHardwareDeck === 'function') renderArgbHardwareDeck(currentArgbState);
      if (typeof updateArgbLivePreview === 'function') updateArgbLivePreview(currentArgbState);
    }
  }

  const pane = document.getElementById(paneId);
  if (pane) pane.classList.add('active');

  if (filter === 'gpu') {
    if (gpuDetailChart) gpuDetailChart.resize();
  } else if (!PANE_BY_FILTER[filter]) {
    if (systemChart) systemChart.resize();
    if (networkChart) networkChart.resize();
  }

  if (typeof redrawStaleCharts === 'function') redrawStaleCharts();

  if (latestTelemetry && typeof drawShownDetailView === 'function') {
    callViewHook('drawShownDetailView', drawShownDetailView, latestTelemetry);
  }
}

function togglePause() {
  isFeedPaused = !isFeedPaused;
  const button = document.getElementById('btn-pause-toggle');
  writePressed(button, isFeedPaused);
  const pauseIcon = button ? button.querySelector('.icon-pause') : null;
  const playIcon = button ? button.querySelector('.icon-play') : null;
  const status = document.getElementById('conn-status');
  if (isFeedPaused) {
    setText('btn-pause-label', 'Resume');
    if (pauseIcon) pauseIcon.style.display = 'none';
    if (playIcon) playIcon.style.display = '';
    if (status) status.classList.add('paused');
    setText('conn-text', 'PAUSED');
    showToast('Telemetry stream paused', 'info');
  } else {
    setText('btn-pause-label', 'Pause');
    if (pauseIcon) pauseIcon.style.display = '';
    if (playIcon) playIcon.style.display = 'none';
    if (status) status.classList.remove('paused');
    updateConnectionStatusText();
    showToast('Telemetry stream resumed', 'success');
  }
}

function buildSpecsReport(payload) {
  const rule = '='.repeat(42);
  const cpu = payload.cpu || {};
  const memory = payload.memory || {};
  const network = payload.network || {};
  return [
    rule,
    'HALVEX — HARDWARE SPECIFICATION REPORT',
    rule,
    'Processor: ' + cpu.brand,
    'Configuration: ' + cpu.physical_cores + ' Cores / ' + cpu.logical_threads + ' Threads (' +
      (Number(cpu.frequency_ghz) || 0).toFixed(2) + ' GHz)',
    'Total Installed Memory: ' + ((Number(memory.total_bytes) || 0) / GIB).toFixed(2) + ' GB System RAM',
    'Graphics Processor: ' + (payload.gpu ? payload.gpu.name : 'Integrated / Standard'),
    'Active Network Adapter: ' + (network.primary_interface ? network.primary_interface : 'Ethernet'),
    'System Uptime: ' + formatUptime(payload.uptime_seconds),
    rule,
  ].join('\n');
}

async function copySpecsToClipboard() {
  if (latestTelemetry === null) {
    showToast('Telemetry data still loading...', 'info');
    return;
  }
  const report = buildSpecsReport(latestTelemetry);
  try {
    await navigator.clipboard.writeText(report);
    showToast('System specs copied to clipboard!', 'success');
  } catch (_) {
    showToast('Failed to copy specs to clipboard', 'info');
  }
}

function setupNetworkUnitButtons() {
  const buttons = document.querySelectorAll('.unit-toggle-btn');
  buttons.forEach((b) => markPressed(b, 'active', b.dataset.unit === currentNetUnit));
  buttons.forEach((button) => {
    button.addEventListener('click', () => {
      const unit = button.dataset.unit;
      if (unit === currentNetUnit) return;
      currentNetUnit = unit;
      try { localStorage.setItem('brimsen-net-unit', unit); } catch (_) { /* storage unavailable */ }
      buttons.forEach((b) => markPressed(b, 'active', b === button));
      const label = getNetworkUnitLabel(unit);
      setText('net-chart-subtitle', 'Live throughput trendline (' + label + ')');
      if (networkChart) {
        networkChart.data.datasets[0].label = 'DL (' + label + ')';
        networkChart.data.datasets[1].label = 'UL (' + label + ')';
        networkChart.update('none');
        describeChart(networkChart, true);
      }
      if (latestTelemetry) updateFromBackendTelemetry(latestTelemetry);
      showToast('Network speed display set to ' + label, 'success');
    });
  });
}

function setupMatrixButtons() {
  const coresBtn = document.getElementById('btn-matrix-cores');
  const threadsBtn = document.getElementById('btn-matrix-threads');
  if (!coresBtn || !threadsBtn) return;
  // Until the first payload draws the matrix, the buttons show the markup's choice.
  [coresBtn, threadsBtn].forEach((b) => writePressed(b, b.classList.contains('active')));
  const bind = (button, mode, toast) => {
    button.addEventListener('click', () => {
      if (coreMatrixMode === mode) return;
      coreMatrixMode = mode;
      try { localStorage.setItem('brimsen-matrix-mode', mode); } catch (_) { /* storage unavailable */ }
      if (latestTelemetry && latestTelemetry.cpu) renderCoresOrThreadsMatrix(latestTelemetry.cpu);
      showToast(toast, 'info');
    });
  };
  bind(coresBtn, 'cores', 'Switched matrix to Physical Cores view');
  bind(threadsBtn, 'threads', 'Switched matrix to Logical Threads view');
}

function applyAccent(name, persistToDisk = true) {
  if (!name) return;
  document.body.setAttribute('data-accent', name);
  document.documentElement.setAttribute('data-accent', name);
  try { localStorage.setItem('brimsen-accent', name); } catch (_) { /* storage unavailable */ }
  document.querySelectorAll('.accent-dot-btn').forEach((b) => markPressed(b, 'active', b.dataset.color === name));
  const invoke = shellInvoke();
  if (persistToDisk && invoke) {
    Promise.resolve()
      .then(() => invoke('save_app_settings', { settings: { theme: name, poll_rate: currentPollRateMs } }))
      .catch((err) => console.error('[Settings] Save error:', err));
  }
}

function storedAccent() {
  return readStoredChoice('brimsen-accent', 'cyan');
}

function setupQuickActions() {
  const pauseBtn = document.getElementById('btn-pause-toggle');
  if (pauseBtn) {
    writePressed(pauseBtn, isFeedPaused);
    pauseBtn.addEventListener('click', togglePause);
  }

  ['btn-copy-specs', 'btn-copy-specs-tab'].forEach((id) => {
    const button = document.getElementById(id);
    if (button) button.addEventListener('click', copySpecsToClipboard);
  });

  setupNetworkUnitButtons();
  setupMatrixButtons();

  applyAccent(storedAccent(), false);

  const invoke = shellInvoke();
  if (invoke) {
    Promise.resolve()
      .then(() => invoke('load_app_settings'))
      .then(applyLoadedSettings)
      .catch((err) => console.error('[Settings] Failed to load disk settings:', err));
  }

  document.querySelectorAll('.accent-dot-btn').forEach((button) => {
    button.addEventListener('click', () => {
      const name = button.dataset.color;
      applyAccent(name, true);
      showToast('Accent theme set to ' + name.charAt(0).toUpperCase() + name.slice(1), 'info');
    });
  });
}

/* The settings file's accent is applied as it is; its poll rate, when it differs from the one
 * in force, is applied like a choice in the selector, so that the selector, the status text,
 * the chart window and the back end all follow the same rate. */
function applyLoadedSettings(settings) {
  if (!settings || typeof settings !== 'object') return;
  if (typeof settings.theme === 'string' && settings.theme) applyAccent(settings.theme, false);
  const rate = Number(settings.poll_rate);
  if (Number.isFinite(rate) && rate !== 0 && rate !== currentPollRateMs && pollRateControls) {
    pollRateControls.applyRate(String(rate));
  }
}

/* Set by setupPollRateSelector: { updateUI, applyRate }. */
let pollRateControls = null;

function setupPollRateSelector() {
  const select = document.getElementById('poll-rate-select');
  if (!select) return;
  const container = document.getElementById('poll-rate-container');
  const trigger = document.getElementById('poll-rate-trigger');
  const options = Array.from(document.querySelectorAll('#poll-rate-dropdown .custom-select-option'));

  const updateUI = (rate) => {
    const wanted = String(rate);
    let match = null;
    options.forEach((opt) => {
      const isMatch = opt.dataset.value === wanted;
      opt.classList.toggle('active', isMatch);
      opt.setAttribute('aria-selected', isMatch ? 'true' : 'false');
      if (isMatch) match = opt;
    });
    if (match) {
      const label = match.querySelector('.opt-label');
      const sub = match.querySelector('.opt-sub');
      setText('poll-rate-current-text',
        (label ? label.textContent : '') + ' ' + (sub ? sub.textContent : ''));
    } else {
      setText('poll-rate-current-text', formatPollRateLabel(rate));
    }
  };

  /* The rate the back end runs at: it starts at 1000 ms and follows each accepted choice. */
  let rateInForce = 1000;
  let rateRequests = 0;

  /* Shows a rate as the page's own: the selector, the status text and the stored choice. */
  const showRate = (rate) => {
    currentPollRateMs = rate;
    select.value = String(rate);
    updateUI(rate);
    try { localStorage.setItem('brimsen-poll-rate', String(rate)); } catch (_) { /* storage unavailable */ }
    updateConnectionStatusText();
  };

  const applyRate = async (value) => {
    const rate = parseInt(value, 10) || 1000;
    showRate(rate);

    const invoke = shellInvoke();
    if (!invoke) return;
    const request = ++rateRequests;
    try {
      await invoke('set_poll_rate', { rateMs: rate, rate_ms: rate });
    } catch (err) {
      console.error('[Halvex] Failed to set poll rate:', err);
      // The back end keeps its interval: the page goes back to showing the rate in force,
      // unless a later choice is already on its way, and says why.
      if (request === rateRequests) {
        showRate(rateInForce);
        const reason = err instanceof Error ? err.message : String(err);
        showToast('Polling interval not changed to ' + formatPollRateLabel(rate) + ': ' + reason +
          ' (still ' + formatPollRateLabel(rateInForce) + ')', 'error');
      }
      return;
    }
    rateInForce = rate;
    Promise.resolve()
      .then(() => invoke('save_app_settings', { settings: { theme: storedAccent(), poll_rate: rate } }))
      .catch(() => { /* a failed save leaves the choice in force */ });
    console.log('[Halvex] Polling interval updated to ' + rate + 'ms');
    showToast('Polling interval set to ' + formatPollRateLabel(rate), 'info');
  };
  pollRateControls = { updateUI, applyRate };

  let stored = null;
  try { stored = localStorage.getItem('brimsen-poll-rate'); } catch (_) { stored = null; }
  if (stored !== null) {
    select.value = stored;
    currentPollRateMs = parseInt(stored, 10) || 1000;
  }
  updateUI(select.value || currentPollRateMs);

  const closeList = () => {
    if (container) container.classList.remove('open');
    if (trigger) trigger.setAttribute('aria-expanded', 'false');
  };
  const openList = () => {
    if (container) container.classList.add('open');
    if (trigger) trigger.setAttribute('aria-expanded', 'true');
  };
  /* Keyboard focus onto the rate in force (or the first entry), as a select opens on its choice. */
  const focusChoice = () => {
    const chosen = options.find((o) => o.classList.contains('active')) || options[0];
    if (chosen) chosen.focus();
  };

  if (trigger && container) {
    trigger.addEventListener('click', (event) => {
      event.stopPropagation();
      const open = container.classList.toggle('open');
      trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
      // Enter or Space on the button (a click without a pointer) moves focus into the list.
      if (open && event.detail === 0) focusChoice();
    });
    trigger.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      openList();
      focusChoice();
    });
    document.addEventListener('click', (event) => {
      if (!container.contains(event.target)) closeList();
    });
    // The focus moving on to a control outside (Tab or Shift+Tab away) closes the list.
    container.addEventListener('focusout', (event) => {
      const next = event.relatedTarget;
      if (next instanceof Node && !container.contains(next)) closeList();
    });
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && container.classList.contains('open')) {
        closeList();
        trigger.focus();
      }
    });
  }

  const dropdown = document.getElementById('poll-rate-dropdown');
  if (dropdown) {
    dropdown.addEventListener('keydown', (event) => moveThroughListOptions(event, options, closeList));
  }

  options.forEach((opt) => {
    opt.tabIndex = -1;
    opt.addEventListener('click', (event) => {
      event.stopPropagation();
      const fromKeyboard = opt === document.activeElement && event.detail === 0;
      if (container && trigger) closeList();
      if (fromKeyboard && trigger) trigger.focus();
      applyRate(opt.dataset.value);
    });
  });

  select.addEventListener('change', () => applyRate(select.value));

  if (stored !== null && stored !== '1000') applyRate(stored);
}
