// ---------------------------------------------------------------------------
// The five detail views are refreshed from every rendered snapshot, visible or
// not; each view is guarded on its own so one failure never blocks the rest.
// ---------------------------------------------------------------------------

function updateAllDetailViews(payload) {
  if (!payload) return;

  try {
    updateCpuDetailView(payload.cpu);
  } catch (err) {
    console.error('Error updating CPU Detail View:', err);
  }

  if (payload.gpu !== null && payload.gpu !== undefined) {
    try {
      updateGpuDetailView(payload.gpu, payload.timestamp);
    } catch (err) {
      console.error('Error updating GPU Detail View:', err);
    }
  }

  if (payload.fans !== null && payload.fans !== undefined) {
    try {
      updateFansDetailView(payload.fans);
    } catch (err) {
      console.error('Error updating Fans Detail View:', err);
    }
  }

  try {
    updateStorageDetailView(payload.physical_disks, payload.storage);
  } catch (err) {
    console.error('Error updating Storage Detail View:', err);
  }

  try {
    updateSpecsDetailView(payload);
  } catch (err) {
    console.error('Error updating Specs Detail View:', err);
  }

  if (payload.argb !== null && payload.argb !== undefined && typeof updateArgbLivePreview === 'function') {
    try {
      updateArgbLivePreview(payload.argb);
    } catch (err) {
      console.error('Error updating ARGB Live Preview:', err);
    }
  }
}
