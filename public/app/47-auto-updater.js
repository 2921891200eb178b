/* ---- Program updates: the update pill and the update dialog ---- */

/* The manifest address of the program's own update channel, shown when a check fails; the host
   is the build's update server, filled in when the page files are built. */
const UPDATE_MANIFEST_URL = 'https://@HALVEX_UPDATE_HOST@/brimsen/update.json';
/* The program's own version, filled in when the page files are built. */
const UPDATE_OWN_VERSION = '@HALVEX_APP_VERSION@';
const UPDATE_DEFAULT_NOTES = 'Performance enhancements, real-time CPU boost frequency parity, and hardware telemetry optimizations.';
const UPDATE_SILENT_CHECK_DELAY_MS = 3000;

/* What a failed check says, by what the back end's error text tells of it: the server was not
   reached, it has no manifest there (or answered another error status), it answered something
   that is no usable manifest, or the updater could not be set up. The failure note names the
   server the back end asked: the build's address when the error names that host (or none), else
   the host the error names. */
function describeUpdateCheckFailure(errorText) {
  const text = String(errorText);
  const asked = /^Check failed on (\S+?): /.exec(text);
  const built = /^https:\/\/([^/:]+)/.exec(UPDATE_MANIFEST_URL);
  const builtHost = built ? built[1] : '';
  const address = asked && asked[1] !== builtHost ? asked[1] : UPDATE_MANIFEST_URL;
  const status = /failed with status: `(\d{3})([^`]*)`/.exec(text);
  if (status && status[1] === '404') {
    return {
      tag: 'Manifest Not Found', badge: 'HTTP 404',
      note: 'The update server has no update manifest at ' + address + ' (' + text + ').',
    };
  }
  if (status) {
    return {
      tag: 'Server Error', badge: 'HTTP ' + status[1],
      note: 'The update server answered ' + status[1] + status[2] + ' for ' + address + ' (' + text + ').',
    };
  }
  if (/invalid update manifest|the update manifest (lists|offers|is larger)/.test(text)) {
    return {
      tag: 'Invalid Manifest', badge: 'Unreadable',
      note: 'The update manifest at ' + address + ' could not be used (' + text + ').',
    };
  }
  if (text.startsWith('Updater initialization error')) {
    return { tag: 'Updater Not Set Up', badge: 'Not Checked', note: 'No update check was made (' + text + ').' };
  }
  return {
    tag: 'Server Unreachable', badge: 'Offline',
    note: 'Unable to reach update manifest at ' + address + ' (' + text +
      '). Please make sure that the update server is running and reachable.',
  };
}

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
  const infoHeading = document.getElementById('update-info-heading');
  const versionBadge = document.getElementById('update-target-ver-text');
  const badge = document.getElementById('update-badge');
  const modalCard = modal ? modal.querySelector('.modal-card') : null;
  /* The version the last check offered, kept for the pill after a failed installation. */
  let offeredVersion = '';
  /* Where the keyboard focus was when the dialog opened; it goes back there on close. */
  let focusBeforeOpen = null;
  /* The last failure written to the console: the same one again is not repeated there. */
  let lastLoggedFailure = null;

  const asText = (v) => (v === null || v === undefined ? '' : String(v));
  const errorText = (err) => (err instanceof Error ? err.message : asText(err));

  function setPillState(state, version, currentVersion = UPDATE_OWN_VERSION) {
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
      const named = offered || offeredVersion;
      tooltip = named
        ? '⚡ New version v' + named + ' is available! Click to view and install.'
        : '⚡ A new version is available! Click to view and install.';
      showBadge = true;
    } else if (state === 'updating') {
      classes = 'pill update-pill-btn updating';
      label = 'Installing...';
      tooltip = 'Downloading and applying signed update package...';
    } else if (state === 'failed') {
      /* Nothing was checked: no claim to be up to date, and no error colour either. */
      classes = 'pill update-pill-btn check-failed';
      label = 'Check for updates';
      tooltip = 'The update check failed (Halvex v' + UPDATE_OWN_VERSION + ') • Click to check again';
    } else if (state === 'unchecked') {
      /* No check has ended yet: nothing is claimed either way. */
      classes = 'pill update-pill-btn not-checked';
      label = 'Check for updates';
      tooltip = 'Not checked yet (Halvex v' + UPDATE_OWN_VERSION + ') • Click to check for updates';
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

  /* The release card's heading and version badge: an offered version, or what a failed check found. */
  function setReleaseCard(heading, badgeText, failed) {
    if (infoHeading) infoHeading.textContent = heading;
    if (versionBadge) {
      versionBadge.textContent = badgeText;
      versionBadge.classList.toggle('check-failed', failed);
    }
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

  const isModalOpen = () => Boolean(modal) && modal.style.display !== 'none';

  /* The dialog's controls that take the keyboard focus now, in document order. */
  function modalFocusables() {
    if (!modalCard) return [];
    return Array.from(modalCard.querySelectorAll('button, [href], input, select, textarea, [tabindex]'))
      .filter((el) => el !== modalCard && !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
  }

  function openModal() {
    if (!modal) return;
    if (!isModalOpen()) focusBeforeOpen = document.activeElement;
    modal.style.display = 'flex';
    if (modalCard && !modalCard.contains(document.activeElement)) modalCard.focus();
  }

  function closeModal() {
    if (updateState === 'downloading') return; // an installation cannot be walked away from
    if (!modal) return;
    const wasOpen = isModalOpen();
    modal.style.display = 'none';
    if (wasOpen && focusBeforeOpen && document.contains(focusBeforeOpen)) focusBeforeOpen.focus();
    focusBeforeOpen = null;
  }

  /* While the dialog is open the keyboard stays inside it: Tab and Shift+Tab go round its
     controls, and Escape closes it (not while an installation runs). */
  function onModalKeydown(event) {
    if (!isModalOpen()) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeModal();
      return;
    }
    if (event.key !== 'Tab') return;
    const focusables = modalFocusables();
    const active = document.activeElement;
    const inside = modalCard && modalCard.contains(active) && active !== modalCard;
    if (focusables.length === 0) {
      event.preventDefault();
      if (modalCard) modalCard.focus();
      return;
    }
    const first = focusables[0];
    const last = focusables[focusables.length - 1];
    if (event.shiftKey && (!inside || active === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || active === last)) {
      event.preventDefault();
      first.focus();
    }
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
      setPillState('failed');
      setActionButton(null, true);
      return;
    }

    try {
      const info = (await invoke('check_app_update')) || {};
      const current = asText(info.current_version);
      if (current) setText('update-current-ver-text', 'v' + current);

      if (info.should_update === true) {
        const target = asText(info.target_version);
        offeredVersion = target;
        updateState = 'available';
        setPillState('available', target, current);
        setStatusTag('New Release Available', 'update-status-tag available');
        if (infoCard) infoCard.style.display = 'flex';
        setReleaseCard('New Release Available:', 'v' + target, false);
        const notes = asText(info.notes);
        if (notesBox) notesBox.textContent = notes ? notes : UPDATE_DEFAULT_NOTES;
        setActionButton('Download & Install', true);
        if (silent) showToast('Update v' + target + ' available!', 'info');
        return;
      }

      updateState = 'idle';
      setPillState('idle', undefined, current || UPDATE_OWN_VERSION);
      if (!silent) {
        setStatusTag('Latest Version Installed', 'update-status-tag latest');
        if (infoCard) infoCard.style.display = 'none';
        setActionButton('Check Again', true);
        showToast('✓ You are on the latest version of Halvex!', 'success');
      }
    } catch (err) {
      const failure = describeUpdateCheckFailure(errorText(err));
      if (errorText(err) !== lastLoggedFailure) {
        lastLoggedFailure = errorText(err);
        console.warn('[Auto-Updater] Check failed:', err);
      }
      updateState = 'idle';
      setPillState('failed');
      if (!silent) {
        setStatusTag(failure.tag, 'update-status-tag');
        if (infoCard) infoCard.style.display = 'flex';
        setReleaseCard('Update Check Failed:', failure.badge, true);
        if (notesBox) notesBox.textContent = failure.note;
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
  setText('update-current-ver-text', 'v' + UPDATE_OWN_VERSION);
  setPillState('unchecked');
  if (closeBtn) closeBtn.addEventListener('click', closeModal);
  document.addEventListener('keydown', onModalKeydown);
  /* Focus that lands outside the open dialog (a click on the backdrop) goes back into it. */
  document.addEventListener('focusin', (event) => {
    if (isModalOpen() && modalCard && !modalCard.contains(event.target)) modalCard.focus();
  });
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
