/* ---- Lighting studio set-up, once at boot ---- */

function setupArgbStudio() {
  // 1. The master settings start from their defaults.
  Object.assign(argbMaster, argbMasterDefaults());

  // 2. The module card's install and retry buttons.
  const performModuleDownload = makeArgbInstallFlow();
  for (const id of ['btn-install-argb-module', 'btn-retry-argb-download']) {
    const button = document.getElementById(id);
    if (button) button.addEventListener('click', () => performModuleDownload());
  }

  // 3. The module status check, not waited for.
  checkAndRenderArgbModuleState().catch((err) => console.warn('[ARGB Module] Status check error:', err));

  // 4. Header actions, master controls, memory quick actions.
  wireArgbHeaderActions();
  wireArgbMasterControls();
  wireArgbMemoryQuickActions();

  // 5. The first lighting state, not waited for.
  loadInitialArgbState().catch((err) => console.warn('[ARGB] get_argb_state error:', err));

  // 6. The calibration card, when this build has it.
  if (typeof setupArgbCalibrationDeck === 'function') {
    try {
      setupArgbCalibrationDeck();
    } catch (err) {
      console.error('[ARGB] calibration set-up error:', err);
    }
  }
}
