// ---------------------------------------------------------------------------
// The detail views (processor, graphics, fans, storage, specifications, lighting).
// Every snapshot is counted into their session statistics and the graphics
// timeline; only the view on screen draws its DOM, and only while the page can
// be seen. A view that comes into sight (its tab, the page shown again) is
// drawn from the last snapshot. Each view is guarded on its own, so a failure
// never blocks the statistics or another view.
// ---------------------------------------------------------------------------

const DETAIL_VIEWS = {
  'pane-cpu': { label: 'CPU Detail View', draw: (p) => updateCpuDetailView(p.cpu) },
  'pane-gpu': { label: 'GPU Detail View', draw: (p) => isPresent(p.gpu) && updateGpuDetailView(p.gpu) },
  'pane-fans': { label: 'Fans Detail View', draw: (p) => isPresent(p.fans) && updateFansDetailView(p.fans) },
  'pane-storage': { label: 'Storage Detail View', draw: (p) => updateStorageDetailView(p.physical_disks, p.storage) },
  'pane-specs': { label: 'Specs Detail View', draw: (p) => updateSpecsDetailView(p) },
  'pane-argb': { label: 'ARGB Live Preview', draw: (p) => isPresent(p.argb) && updateArgbLivePreview(p.argb) },
};

function guardedDetailStep(label, step) {
  try {
    step();
  } catch (err) {
    console.error('Error updating ' + label + ':', err);
  }
}

// Counts one snapshot into what the views keep over time: the session statistics, the graphics
// timeline and the latest lighting state.
function feedDetailViewHistory(payload) {
  if (!payload) return;
  guardedDetailStep('CPU Session Statistics', () => feedCpuSessionStats(payload.cpu));
  guardedDetailStep('GPU Session Statistics', () => feedGpuSessionStats(payload.gpu, payload.timestamp));
  if (isPresent(payload.argb) && typeof currentArgbState !== 'undefined') currentArgbState = payload.argb;
}

// The pane of the detail view on screen, or null (the overview, or a page nobody can see).
function shownDetailPaneId() {
  if (document.hidden) return null;
  for (const id of Object.keys(DETAIL_VIEWS)) {
    const pane = document.getElementById(id);
    if (pane && pane.classList.contains('active')) return id;
  }
  return null;
}

// Draws one detail view from a snapshot, seen or not.
function drawDetailView(paneId, payload) {
  const view = DETAIL_VIEWS[paneId];
  if (view && payload) guardedDetailStep(view.label, () => view.draw(payload));
}

// Draws the detail view on screen, if any, from a snapshot.
function drawShownDetailView(payload) {
  const paneId = shownDetailPaneId();
  if (paneId) drawDetailView(paneId, payload);
}
