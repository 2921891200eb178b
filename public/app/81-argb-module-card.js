/* ---- Lighting studio: module card, install flow and rescan ---- */

const ARGB_CARD_TEXTS = {
  missing: {
    title: 'ARGB Control Not Installed',
    desc: 'The ARGB controller module was omitted during installation to reduce resource footprint. You can download and activate it now without reinstalling Halvex.',
    button: 'Download & Install RGB Module (~45 MB)',
  },
  corrupted: {
    title: 'ARGB Control Files Missing or Corrupted',
    desc: 'The ARGB controller module files could not be located. You can repair and re-download the lighting module now to restore hardware lighting capability.',
    button: 'Repair & Reinstall RGB Module (~45 MB)',
  },
};

/* The deck face: card hidden, deck shown, progress hidden, actions row back. */
function showArgbDeckFace() {
  argbShow('argb-uninstalled-card', 'none');
  argbShow('argb-installed-deck', 'block');
  argbShow('argb-download-progress-wrap', 'none');
  argbShow('argb-download-actions-wrap', 'flex');
}

/* Asks for the module status and shows the card or the deck. */
async function checkAndRenderArgbModuleState() {
  const invoke = shellInvoke();
  if (!invoke) return;
  let status;
  try {
    status = await invoke('get_argb_module_status');
  } catch (err) {
    console.warn('[ARGB Module] Status check error:', err);
    return;
  }
  isArgbModuleInstalled = Boolean(status && status.installed === true);
  if (isArgbModuleInstalled) {
    showArgbDeckFace();
    if (!currentArgbState) {
      // The page's own first scan, not a user's request: nothing to announce.
      triggerRescan({ announce: false });
    } else {
      renderArgbHardwareDeck(currentArgbState);
      updateArgbLivePreview(currentArgbState);
    }
    return;
  }
  argbShow('argb-installed-deck', 'none');
  argbShow('argb-uninstalled-card', 'block');
  const texts = status && status.is_corrupted === true ? ARGB_CARD_TEXTS.corrupted : ARGB_CARD_TEXTS.missing;
  setViewText('argb-uninstalled-title', texts.title);
  setViewText('argb-uninstalled-desc', texts.desc);
  setViewText('btn-install-argb-text', texts.button);
  argbShow('argb-download-actions-wrap', 'flex');
  argbShow('argb-download-progress-wrap', 'none');
  const button = document.getElementById('btn-install-argb-module');
  if (button) button.disabled = false;
}
window.checkAndRenderArgbModuleState = checkAndRenderArgbModuleState;

/* The rescan flow: a fresh hardware scan, drawn when it answers. A rescan the user asked for
 * is announced with its toasts; the one the page runs by itself when it loads is not. */
async function triggerRescan({ announce = true } = {}) {
  if (announce) showToast('Synchronizing direct hardware channels...', 'info');
  const invoke = shellInvoke();
  if (!invoke) return;
  let state;
  try {
    state = await invoke('rescan_argb_hardware');
  } catch (err) {
    console.warn('[ARGB] rescan error:', err);
    return;
  }
  if (state !== null && state !== undefined) currentArgbState = state;
  renderArgbHardwareDeck(state);
  updateArgbLivePreview(state);
  if (announce) showToast('Physical hardware synchronized!', 'success');
}

/* One "argb-download-progress" event; a value the event does not carry keeps what is shown. */
function applyArgbDownloadProgress(payload) {
  if (payload === null || payload === undefined) return;
  const percent = Number(payload.percent);
  const pct = Number.isFinite(percent) ? percent : 0;
  setViewWidth('argb-progress-fill', Math.min(100, Math.max(0, pct)));
  setViewText('argb-progress-percent', Math.round(pct) + '%');
  setViewText('argb-progress-status-text', payload.message ? String(payload.message) : 'Processing...');
  const received = Number(payload.bytes_received);
  const total = Number(payload.total_bytes);
  if (received && total) {
    setViewText('argb-progress-bytes', (received / 1048576).toFixed(1) + ' MB / ' + (total / 1048576).toFixed(1) + ' MB');
  }
  const speed = Number(payload.speed_mbps);
  if (payload.speed_mbps !== null && payload.speed_mbps !== undefined && speed > 0) {
    setViewText('argb-progress-speed', speed.toFixed(1) + ' MB/s');
  }
}

/* The install flow, one attempt at a time (the flag lives in the closure of setupArgbStudio). */
function makeArgbInstallFlow() {
  let isInstallingModule = false;

  return async function performModuleDownload() {
    if (isInstallingModule) return;
    isInstallingModule = true;
    const invoke = shellInvoke();

    if (invoke) {
      try {
        const status = await invoke('get_argb_module_status');
        if (status && status.installed === true) {
          isArgbModuleInstalled = true;
          showArgbDeckFace();
          showToast('ARGB Lighting Module is already installed and activated!', 'success');
          try {
            await checkAndRenderArgbModuleState();
          } finally {
            isInstallingModule = false;
          }
          return;
        }
      } catch (err) {
        console.warn('Pre-download check error:', err);
      }
    }

    const button = document.getElementById('btn-install-argb-module');
    if (button) button.disabled = true;
    argbShow('argb-download-actions-wrap', 'none');
    argbShow('argb-download-progress-wrap', 'block');
    argbShow('btn-retry-argb-download', 'none');
    setViewWidth('argb-progress-fill', 0);
    setViewText('argb-progress-percent', '0%');
    setViewText('argb-progress-status-text', 'Connecting to download server...');
    setViewText('argb-progress-bytes', '0 MB / 48.9 MB');
    setViewText('argb-progress-speed', 'Initializing...');

    let unlisten = null;
    const dropSubscription = () => {
      if (typeof unlisten === 'function') {
        try {
          unlisten();
        } catch (_) {
          /* already gone */
        }
      }
      unlisten = null;
    };
    const listen = shellListen();
    if (listen) {
      try {
        unlisten = await listen('argb-download-progress', (event) => applyArgbDownloadProgress(event ? event.payload : null));
      } catch (err) {
        // The install still runs; only its live progress is missing.
        console.warn('[ARGB Module] Progress subscription failed:', err);
      }
    }

    showToast('Downloading and installing ARGB Lighting Module...', 'info');
    try {
      if (!invoke) throw new Error('Desktop shell bridge unavailable');
      const reply = await invoke('download_and_install_argb_module');
      if (!reply || reply.installed !== true) throw new Error('Module installation did not complete cleanly.');
      showToast('ARGB Lighting Module successfully installed and activated!', 'success');
      isInstallingModule = false;
      dropSubscription();
      showArgbDeckFace();
      await checkAndRenderArgbModuleState();
    } catch (err) {
      const text = String(err);
      console.error('[ARGB Module] Download failed:', err);
      showToast('Module install error: ' + text, 'warning');
      isInstallingModule = false;
      dropSubscription();
      setViewText('argb-progress-status-text', 'Error: ' + text);
      // Nothing is moving any more: the last size and speed would read as a download still going.
      setViewText('argb-progress-bytes', '');
      setViewText('argb-progress-speed', '');
      argbShow('btn-retry-argb-download', 'inline-flex');
    }
  };
}
