// ---------------------------------------------------------------------------
// Specifications view: a copy of the overview's specifications grid, made by
// cloning nodes (never by re-parsing markup) whenever the overview's markup
// changed since the last copy. The copy drops the element ids, so every id
// stays unique in the document and every write by id reaches the overview's row.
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
  const markup = source.innerHTML;
  if (copy.viewCopiedMarkup === markup) return;
  const clones = document.createDocumentFragment();
  for (const child of source.childNodes) clones.appendChild(child.cloneNode(true));
  for (const node of clones.querySelectorAll('[id]')) node.removeAttribute('id');
  copy.replaceChildren(clones);
  copy.viewCopiedMarkup = markup;
}
