/* ---- Telemetry feed and boot ---- */

function initTelemetryEventListener() {
  let listenerAttached = false;
  let pendingAttach = null;

  /* One subscription for the life of the page: an attempt still in flight is shared, not repeated. */
  const attachListener = () => {
    if (listenerAttached) return Promise.resolve();
    if (pendingAttach) return pendingAttach;
    const listen = shellListen();
    if (!listen) return Promise.resolve();
    pendingAttach = (async () => {
      try {
        await listen('telemetry-update', (event) => {
          noteTelemetryEvent();
          updateConnectionStatusText();
          updateFromBackendTelemetry(event ? event.payload : null);
        });
        listenerAttached = true;
        updateConnectionStatusText();
      } catch (err) {
        console.error('[Halvex] Event listen attempt failed:', err);
      } finally {
        pendingAttach = null;
      }
    })();
    return pendingAttach;
  };

  const tryInvokeTelemetry = async () => {
    const invoke = shellInvoke();
    if (!invoke) return;
    try {
      const payload = await invoke('get_latest_telemetry');
      if (payload !== null && payload !== undefined) {
        updateConnectionStatusText();
        updateFromBackendTelemetry(payload);
      }
    } catch (_) {
      /* retried on the next tick */
    }
  };

  return (async () => {
    await attachListener();
    await tryInvokeTelemetry();
    let ticks = 0;
    const timer = setInterval(async () => {
      ticks += 1;
      if (!listenerAttached) await attachListener();
      if (latestTelemetry === null) await tryInvokeTelemetry();
      if (listenerAttached && latestTelemetry !== null && ticks > 10) clearInterval(timer);
    }, 400);
  })();
}

const BOOT_STEPS = [
  'initCharts',
  'setupViewFilters',
  'setupQuickActions',
  'setupGlobalFanControls',
  'setupPollRateSelector',
  'setupAutoUpdater',
  'setupArgbStudio',
];

function requestWindowReveal() {
  requestAnimationFrame(() => {
    requestAnimationFrame(() => {
      const shell = window.__SHELL__;
      if (!shell || !shell.core) return;
      try {
        Promise.resolve(shell.core.invoke('app_ready')).catch(() => {});
      } catch (_) {
        /* the back end reveals the window by itself */
      }
    });
  });
}

window.addEventListener('DOMContentLoaded', () => {
  for (const name of BOOT_STEPS) {
    const step = window[name];
    if (typeof step !== 'function') continue; // that part of the page is not part of this build
    try {
      step();
    } catch (err) {
      console.error('[Halvex] ' + name + ' error:', err);
    }
  }
  try {
    initTelemetryEventListener().catch((err) => console.error('[Halvex] initTelemetryEventListener error:', err));
  } catch (err) {
    console.error('[Halvex] initTelemetryEventListener error:', err);
  }
  requestWindowReveal();
});
