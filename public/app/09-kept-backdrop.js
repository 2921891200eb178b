/* ---- A still page keeps its backdrop as a bitmap ---- */

/* The three ambient glows cover the whole window, and each is a disc of colour cut by a gradient
   mask: the engine paints all three again under every value that changes. When the page stands
   still (reduced motion: the window paints in software, or the desktop has its animations off),
   nothing moves in the backdrop between a resize and an accent change, so it is drawn once into a
   canvas of the viewport's size that takes the glows' place in the stacking order; a repaint over
   it copies pixels instead of working out three masked gradients. The glows keep their boxes
   (hidden, not removed), which is where the drawing takes their places, colours and opacities
   from. In motion the glows paint themselves, with their accent transitions. */

const STILL_PAGE_QUERY = '(prefers-reduced-motion: reduce)';

/* A glow's mask as its style gives it: "radial-gradient(circle <R>px, <stop>, …)", each stop
   "rgb(0 0 0 / <alpha>) <offset>px" or "transparent <offset>px". Null for anything else. */
function parseGlowMask(text) {
  const whole = /^radial-gradient\(\s*circle\s+([0-9.]+)px\s*,(.*)\)$/.exec(String(text).trim());
  if (!whole) return null;
  const radius = Number(whole[1]);
  if (!(radius > 0)) return null;
  const stops = [];
  for (const part of whole[2].split(/,(?![^(]*\))/)) {
    const stop = part.trim();
    const black = /^rgb\(\s*0\s+0\s+0\s*\/\s*([0-9.]+)\s*\)\s+([0-9.]+)px$/.exec(stop);
    const clear = /^transparent\s+([0-9.]+)px$/.exec(stop);
    const alpha = black ? Number(black[1]) : clear ? 0 : NaN;
    const offset = Number(black ? black[2] : clear ? clear[1] : NaN) / radius;
    if (!(alpha >= 0 && alpha <= 1 && offset >= 0 && offset <= 1)) return null;
    stops.push({ offset, alpha });
  }
  return stops.length >= 2 ? { radius, stops } : null;
}

/* "rgb(r, g, b)" or "rgba(r, g, b, a)", as a computed style gives a colour: [r, g, b, a], or null. */
function parseComputedColour(text) {
  const m = /^rgba?\(\s*([0-9.]+),\s*([0-9.]+),\s*([0-9.]+)(?:,\s*([0-9.]+))?\s*\)$/.exec(String(text).trim());
  if (!m) return null;
  const [r, g, b] = [m[1], m[2], m[3]].map(Number);
  const a = m[4] === undefined ? 1 : Number(m[4]);
  return [r, g, b, a].every(Number.isFinite) ? [r, g, b, a] : null;
}

/* One glow as the engine paints it: its colour over its box, cut by its mask, at its opacity. The
   colour is one throughout, so the mask's stops carry it: one gradient over the part of the box
   that the canvas holds, instead of a layer of the whole box masked and then copied. */
function drawKeptGlow(ctx, glow) {
  const style = getComputedStyle(glow);
  const mask = parseGlowMask(style.getPropertyValue('--glow-mask'));
  const colour = parseComputedColour(style.backgroundColor);
  if (!mask || !colour) return false;
  const box = glow.getBoundingClientRect();
  const width = Math.round(box.width);
  const height = Math.round(box.height);
  if (width <= 0 || height <= 0) return true;
  const [r, g, b, a] = colour;
  const centreX = box.left + width / 2;
  const centreY = box.top + height / 2;
  const disc = ctx.createRadialGradient(centreX, centreY, 0, centreX, centreY, mask.radius);
  for (const stop of mask.stops) disc.addColorStop(stop.offset, `rgba(${r}, ${g}, ${b}, ${a * stop.alpha})`);
  ctx.globalAlpha = Number(style.opacity);
  ctx.fillStyle = disc;
  ctx.fillRect(box.left, box.top, width, height);
  return true;
}

function keepBackdropWhileStill() {
  const glows = Array.from(document.querySelectorAll('.ambient-glow'));
  if (glows.length === 0 || typeof matchMedia !== 'function') return;
  const still = matchMedia(STILL_PAGE_QUERY);
  const root = document.documentElement;
  let canvas = null;
  let drawnFor = '';
  let pending = 0;

  const draw = () => {
    pending = 0;
    if (!still.matches) return;
    const scale = window.devicePixelRatio || 1;
    const width = root.clientWidth;
    const height = root.clientHeight;
    // The accent is set again at each start, and resize events come without a new size.
    const drawingFor = [document.body.getAttribute('data-accent'), width, height, scale].join(' ');
    if (canvas && drawingFor === drawnFor) return;
    drawnFor = drawingFor;
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.id = 'kept-backdrop';
      canvas.setAttribute('aria-hidden', 'true');
      glows[0].before(canvas);
    }
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const ctx = canvas.getContext('2d');
    ctx.scale(scale, scale);
    // A glow that cannot be drawn leaves the glows to paint themselves.
    const drawn = glows.every((glow) => drawKeptGlow(ctx, glow));
    root.classList.toggle('backdrop-kept', drawn);
  };
  const drawSoon = () => {
    if (!pending) pending = requestAnimationFrame(draw);
  };
  const follow = () => {
    if (still.matches) {
      draw();
    } else {
      root.classList.remove('backdrop-kept');
      if (canvas) { canvas.remove(); canvas = null; }
    }
  };

  still.addEventListener('change', follow);
  window.addEventListener('resize', drawSoon);
  // A scrollbar that comes or goes narrows or widens the viewport without a resize event.
  if (typeof ResizeObserver === 'function') new ResizeObserver(drawSoon).observe(root);
  // An accent names the glows' colours.
  new MutationObserver(drawSoon).observe(document.body, { attributes: true, attributeFilter: ['data-accent'] });
  follow();
}

keepBackdropWhileStill();
