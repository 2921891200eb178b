// ---------------------------------------------------------------------------
// Specifications view: a copy of the overview's specifications grid. The copy
// is made by cloning nodes (never by re-parsing markup), only when it differs.
// ---------------------------------------------------------------------------

// The overview's specifications grid: by its id, else the grid inside the overview pane.
function overviewSpecsGrid() {
  const byId = document.getElementById('specs-grid');
  if (byId) return byId;
  const pane = document.getElementById('pane-overview');
  return pane ? pane.querySelector('.specs-grid') : null;
}

function updateSpecsDetailView(payload) {
  if (!payload) return;
  const source = overviewSpecsGrid();
  const copy = document.getElementById('specs-tab-grid');
  if (!source || !copy) return;
  if (copy.innerHTML === source.innerHTML) return;
  const clones = document.createDocumentFragment();
  for (const child of source.childNodes) clones.appendChild(child.cloneNode(true));
  copy.replaceChildren(clones);
}
