/* ---- Program updates: the update pill and the update dialog ---- */

/* The manifest address of the program's own update channel, shown when a check fails; the host
   is the build's update server, filled in when the page files are built. */
const UPDATE_MANIFEST_URL = 'https://@HALVEX_UPDATE_HOST@/brimsen/update.json';
const UPDATE_FALLBACK_VERSION = '0.5.9';
const UPDATE_DEFAULT_NOTES = 'Performance enhancements, real-time CPU boost frequency parity, and hardware telemetry optimizations.';
const UPDATE_SILENT_CHECK_DELAY_MS = 3000;

function setupAutoUpdater() {
  /* "idle" | "checking" | "available" | "downloading" */
  let updateState = 'idle';

  const pill = document.getElementById('btn-check-update');
  const modal = document.getElementById('update-modal');
  const closeBtn = document.getElementById('btn-close-update-modal');
  const cancelBtn = document.getElementById('btn-update-cancel');
  const actionBtn = document.getElementById('btn-update-action');
  const statusTag = document.getElementById('update-status-tag');
  const infoCard = document.getElementById('update-info-card');
  const notesBox = document.getElementById('update-notes-box');
  const progressWrap = document.getElementById('update-progress-wrap');
  const badge = document.getElementById('update-badge');

  const asText = (v) => (v === null || v === undefined ? '' : String(v));
  const errorText = (err) => (err instanceof Error ? err.message : asText(err));

  function setPillState(state, version, currentVersion = UPDATE_FALLBACK_VERSION) {
    if (!pill) return;
    const offered = asText(version);
    let classes;
    let label;
    let tooltip;
    let showBadge = false;
    if (state === 'checking') {
      classes = 'pill update-pill-btn checking';
      label = 'Checking...';
      tooltip = 'Checking for updates...';
    } else if (state === 'available') {
      classes = 'pill update-pill-btn update-available';
      label = offered ? 'Update to v' + offered : 'Update Available';
      tooltip = '⚡ New version v' + offered + ' is available! Click to view and install.';
      showBadge = true;
    } else if (state === 'updating') {
      classes = 'pill update-pill-btn updating';
      label = 'Installing...';
      tooltip = 'Downloading and applying signed update package...';
    } else {
      classes = 'pill update-pill-btn up-to-date';
      label = 'Up to date';
      tooltip = 'Halvex is up to date (v' + asText(currentVersion) + ') • Click to check again';
    }
    pill.className = classes;
    pill.title = tooltip;
    setText('update-btn-label', label);
    if (badge) badge.style.display = showBadge ? '' : 'none';
  }

  function setStatusTag(text, classes) {
    if (!statusTag) return;
    statusTag.textContent = text;
    statusTag.className = classes;
  }

  function setActionButton(text, enabled) {
    if (!actionBtn) return;
    if (text !== null) actionBtn.textContent = text;
    actionBtn.disabled = !enabled;
  }

  function setCloseButtonsEnabled(enabled) {
    if (cancelBtn) cancelBtn.disabled = !enabled;
    if (closeBtn) closeBtn.disabled = !enabled;
  }

  function showProgress(pct, statusText) {
    if (progressWrap) progressWrap.style.display = 'flex';
    setWidth('update-progress-fill', pct);
    setText('update-progress-pct', pct + '%');
    setText('update-progress-status', statusText);
  }

  function openModal() {
    if (modal) modal.style.display = 'flex';
  }

  function closeModal() {
    if (updateState === 'downloading') return; // an installation cannot be walked away from
    if (modal) modal.style.display = 'none';
  }

  async function performUpdateCheck(silent = false) {
    if (updateState === 'checking' || updateState === 'downloading') return;
    updateState = 'checking';
    if (!silent) {
      setPillState('checking');
      setStatusTag('Checking server...', 'update-status-tag');
      setActionButton('Checking...', false);
    }

    const invoke = shellInvoke();
    if (!invoke) {
      if (!silent && statusTag) statusTag.textContent = 'Native API Ready';
      updateState = 'idle';
      setPillState('idle', undefined, UPDATE_FALLBACK_VERSION);
      setActionButton(null, true);
      return;
    }

    try {
      const info = (await invoke('check_app_update')) || {};
      const current = asText(info.current_version);
      if (current) setText('update-current-ver-text', 'v' + current);

      if (info.should_update === true) {
        const target = asText(info.target_version);
        updateState = 'available';
        setPillState('available', target, current);
        setStatusTag('New Release Available', 'update-status-tag available');
        if (infoCard) infoCard.style.display = 'flex';
        setText('update-target-ver-text', 'v' + target);
        const notes = asText(info.notes);
        if (notesBox) notesBox.textContent = notes ? notes : UPDATE_DEFAULT_NOTES;
        setActionButton('Download & Install', true);
        if (silent) showToast('Update v' + target + ' available!', 'info');
        return;
      }

      updateState = 'idle';
      setPillState('idle', undefined, current || UPDATE_FALLBACK_VERSION);
      if (!silent) {
        setStatusTag('Latest Version Installed', 'update-status-tag latest');
        if (infoCard) infoCard.style.display = 'none';
        setActionButton('Check Again', true);
        showToast('✓ You are on the latest version of Halvex!', 'success');
      }
    } catch (err) {
      console.error('[Auto-Updater] Check failed:', err);
      updateState = 'idle';
      setPillState('idle', undefined, UPDATE_FALLBACK_VERSION);
      if (!silent) {
        setStatusTag('Server Unreachable', 'update-status-tag');
        if (infoCard) infoCard.style.display = 'flex';
        setText('update-target-ver-text', 'Offline');
        if (notesBox) {
          notesBox.textContent = 'Unable to reach update manifest at ' + UPDATE_MANIFEST_URL + ' (' + errorText(err) +
            '). Please make sure that the update server is running and reachable.';
        }
        setActionButton('Retry Check', true);
      }
    }
  }

  async function performInstall() {
    if (updateState === 'downloading') return;
    updateState = 'downloading';
    setPillState('updating');
    setActionButton('Installing...', false);
    setCloseButtonsEnabled(false);
    showProgress(0, 'Connecting to update server...');

    const invoke = shellInvoke();
    try {
      if (!invoke) throw new Error('Native API unavailable');
      const reply = await invoke('download_and_install_update');
      const text = asText(reply);
      showToast(text ? text : 'Update downloaded successfully. Restarting...', 'success');
      setText('update-progress-status', 'Installation ready. Restarting application...');
      if (actionBtn) actionBtn.textContent = 'Restarting...';
    } catch (err) {
      const message = errorText(err);
      console.error('[Auto-Updater] Download/Install error:', err);
      showToast('Update error: ' + message, 'error');
      updateState = 'available';
      setPillState('available');
      setActionButton('Retry Install', true);
      setCloseButtonsEnabled(true);
      setText('update-progress-status', 'Failed: ' + message);
    }
  }

  if (pill) {
    pill.addEventListener('click', () => {
      openModal();
      if (updateState === 'idle') performUpdateCheck(false);
    });
  }
  if (closeBtn) closeBtn.addEventListener('click', closeModal);
  if (cancelBtn) cancelBtn.addEventListener('click', closeModal);
  if (modal) {
    modal.addEventListener('click', (event) => {
      if (event.target === modal) closeModal();
    });
  }
  if (actionBtn) {
    actionBtn.addEventListener('click', () => {
      if (updateState === 'available') performInstall();
      else performUpdateCheck(false);
    });
  }

  const listen = shellListen();
  if (listen) {
    const onProgress = (event) => {
      const raw = event ? Number(event.payload) : 0;
      const pct = Number.isFinite(raw) ? Math.round(raw) : 0;
      setWidth('update-progress-fill', pct);
      setText('update-progress-pct', pct + '%');
      setText('update-progress-status', 'Downloading update: ' + pct + '% complete...');
    };
    try {
      Promise.resolve(listen('update-download-progress', onProgress))
        .catch((err) => console.error('[Auto-Updater] Event listen error:', err));
    } catch (err) {
      console.error('[Auto-Updater] Event listen error:', err);
    }
  }

  setTimeout(() => performUpdateCheck(true), UPDATE_SILENT_CHECK_DELAY_MS);
}
