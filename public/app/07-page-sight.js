/* ---- A page nobody can see stands still ---- */

/* While the page is hidden (the window minimised, hidden to the tray or covered) its looping
   motions are paused by a class on <html>; charts skip their drawing on their own (20-charts.js)
   and both catch up as soon as the page is shown again. */
function followPageSight() {
  document.documentElement.classList.toggle('page-hidden', document.hidden);
}

document.addEventListener('visibilitychange', followPageSight);
followPageSight();
