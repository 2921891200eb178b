/* ---- Motion out of sight stands still ---- */

/* A part of the page that is not on screen (scrolled out of the viewport, or in a view not shown)
   has its looping motions paused and its values change without a transition: nothing of it is
   painted, yet each running motion would make the page compute a new frame 60 times a second. The
   parts are the top bar, the footer and the rows of each view: few, as their sight is worked out
   again with every frame. The margin lets a part start moving just before it comes into view. */
const MOTION_PARTS = '.top-nav, .tab-pane > *, .app-footer';

function followMotionSight() {
  if (typeof IntersectionObserver !== 'function') return;
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) entry.target.classList.toggle('out-of-sight', !entry.isIntersecting);
  }, { rootMargin: '64px 0px' });
  for (const part of document.querySelectorAll(MOTION_PARTS)) observer.observe(part);
}

followMotionSight();
