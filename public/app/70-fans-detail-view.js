// ---------------------------------------------------------------------------
// Fans view: the same fan tiles as the overview's fan card (prefix "fdetail"),
// with the header port in the source line and its own badges.
// ---------------------------------------------------------------------------

const FANS_SCANNING_TEXT = 'Scanning motherboard & GPU fan headers...';

function updateFansDetailView(fans) {
  if (!Array.isArray(fans)) return;
  const grid = document.getElementById('fans-tab-container');

  if (fans.length === 0) {
    if (grid && grid.children.length === 0) {
      grid.appendChild(viewEl('div', { className: 'detail-scanning-text', text: FANS_SCANNING_TEXT }));
    }
    setViewText('fans-tab-count', '0 Fans Detected');
    setViewText('fans-tab-mode', 'Hardware Scanning');
    return;
  }

  const active = fans.filter((fan) => viewNum(fan.percentage) > 0 || viewNum(fan.rpm) > 0).length;
  const badges = fanCountBadges(fans, active);
  setViewText('fans-tab-count', badges.count);
  setViewText('fans-tab-mode', badges.mode);
  writeFanNotice('fans-tab-notice-title', 'fans-tab-notice-text', fans);

  if (!grid) return;
  const options = { detailRule: true, withHeader: true };
  if (grid.children.length !== fans.length || grid.querySelector('.detail-scanning-text')) {
    rebuildFanTiles(grid, fans, 'fdetail', options);
  }
  for (const fan of fans) refreshFanTile(fan, 'fdetail', options);
}
