/* ---- A still page keeps its surfaces' shadows as a bitmap ---- */

/* The cards and the top bar each cast a wide blurred shadow, and the engine blurs every shadow
   under a repaint again: with the whole box around an update's changes repainted each second, the
   shadows were a good part of what an update cost. While the page stands still, a surface's shadow
   is drawn once into a small bitmap in nine parts (corners kept, edges stretched: along an edge a
   blurred shadow does not change) and laid around the surface by its ::before box, which the
   engine copies instead of blurring. The shadow stays defined in the style (--surface-shadow); a
   surface it cannot be laid around as it is painted (a shadow it cannot read, a clipped or
   unpositioned surface, one too small for the corners, its ::before in use) keeps its own. */

const KEPT_SHADOW_SURFACES = '.top-nav, .card';

/* "<x> <y> [<blur> [<spread>]] <colour>" shadows as the style writes them, lengths in px (or a
   bare 0), the colour anywhere among them. Null for an inset shadow or anything else unread. */
function parseOuterShadows(text) {
  const shadows = [];
  for (const part of String(text).split(/,(?![^(]*\))/)) {
    const tokens = part.trim().match(/[a-z-]+\([^)]*\)|\S+/gi) || [];
    const lengths = [];
    const colour = [];
    for (const token of tokens) {
      const length = /^(-?[0-9.]+)(px)?$/.exec(token);
      if (length && (length[2] || Number(length[1]) === 0)) lengths.push(Number(length[1]));
      else if (token === 'inset' || /^-?[0-9.]/.test(token)) return null;
      else colour.push(token);
    }
    if (lengths.length < 2 || lengths.length > 4 || colour.length !== 1) return null;
    const [x, y, blur = 0, spread = 0] = lengths;
    if (!lengths.every(Number.isFinite) || blur < 0) return null;
    shadows.push({ x, y, blur, spread, colour: colour[0] });
  }
  return shadows.length > 0 ? shadows : null;
}

/* Where the bitmap's nine parts meet, in CSS px from each side of the box around the surface and
   its shadow: far enough in that a corner's curve and its blur have ended. */
function keptShadowMeasures(shadows, radius) {
  const reach = (s) => Math.ceil(s.blur * 1.5) + Math.max(0, s.spread);
  const margin = {
    top: Math.max(0, ...shadows.map((s) => reach(s) - s.y)),
    right: Math.max(0, ...shadows.map((s) => reach(s) + s.x)),
    bottom: Math.max(0, ...shadows.map((s) => reach(s) + s.y)),
    left: Math.max(0, ...shadows.map((s) => reach(s) - s.x)),
  };
  const inward = radius + Math.max(...shadows.map((s) => reach(s) + Math.abs(s.x) + Math.abs(s.y)));
  const slice = {};
  for (const side of ['top', 'right', 'bottom', 'left']) slice[side] = margin[side] + inward;
  return { margin, slice };
}

/* The shadows of a surface of the smallest size the nine parts cover (its middle 2 px wide and
   tall), with the surface itself cut out, as the style clips a shadow to outside its box. */
function drawKeptShadow(shadows, radius, measures, scale) {
  const { margin, slice } = measures;
  const width = slice.left + slice.right + 2;
  const height = slice.top + slice.bottom + 2;
  const box = { x: margin.left, y: margin.top, w: width - margin.left - margin.right, h: height - margin.top - margin.bottom };
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const ctx = canvas.getContext('2d');
  const roundedBox = (grow, dx) => {
    ctx.beginPath();
    ctx.roundRect((box.x - grow) * scale + dx, (box.y - grow) * scale, (box.w + 2 * grow) * scale,
      (box.h + 2 * grow) * scale, Math.max(0, radius + grow) * scale);
  };
  // Each shape is drawn off the canvas and only its shadow falls on it; a canvas shadow's offset
  // and blur are in canvas pixels, whatever the drawing's scale.
  const away = canvas.width + 100;
  for (const s of shadows) {
    ctx.shadowColor = s.colour;
    ctx.shadowBlur = s.blur * scale;
    ctx.shadowOffsetX = s.x * scale + away;
    ctx.shadowOffsetY = s.y * scale;
    ctx.fillStyle = '#000';
    roundedBox(s.spread, -away);
    ctx.fill();
  }
  ctx.shadowColor = 'transparent';
  ctx.globalCompositeOperation = 'destination-out';
  roundedBox(0, 0);
  ctx.fill();
  return canvas;
}

/* What a surface needs for its shadow to be laid around it, or null when it keeps its own. */
function keptShadowFit(surface) {
  const style = getComputedStyle(surface);
  if (style.position === 'static' || style.overflow !== 'visible') return null;
  // Its ::before is the page's own once its shadow is laid.
  const before = getComputedStyle(surface, '::before').content;
  if (!surface.classList.contains('shadow-kept') && before && before !== 'none' && before !== 'normal') return null;
  const radii = ['TopLeft', 'TopRight', 'BottomRight', 'BottomLeft'].map((c) => style[`border${c}Radius`]);
  if (!radii.every((r) => r === radii[0]) || !/^[0-9.]+px$/.test(radii[0])) return null;
  const shadows = parseOuterShadows(style.getPropertyValue('--surface-shadow'));
  if (!shadows) return null;
  const radius = parseFloat(radii[0]);
  const measures = keptShadowMeasures(shadows, radius);
  const { margin, slice } = measures;
  const size = surface.getBoundingClientRect();
  if (size.width < slice.left + slice.right - margin.left - margin.right ||
      size.height < slice.top + slice.bottom - margin.top - margin.bottom) return null;
  const border = ['Top', 'Right', 'Bottom', 'Left'].map((s) => parseFloat(style[`border${s}Width`]) || 0);
  // Surfaces with the same shadow, corners and border share one bitmap and rule.
  return { shadows, radius, measures, border, key: `${style.getPropertyValue('--surface-shadow')}|${radius}|${border.join(' ')}` };
}

function keepSurfaceShadowsWhileStill() {
  if (typeof matchMedia !== 'function' || typeof ResizeObserver !== 'function' ||
      typeof CanvasRenderingContext2D !== 'function' || !CanvasRenderingContext2D.prototype.roundRect) return;
  const still = matchMedia(STILL_PAGE_QUERY);
  const surfaces = Array.from(document.querySelectorAll(KEPT_SHADOW_SURFACES));
  if (surfaces.length === 0) return;
  // One rule for each fit's key and pixel ratio, "kept-shadow-<n>": its bitmap and measures.
  let rules = null;
  const variants = new Map(); // fit's key -> the rule's class name
  let variantScale = 0;

  const variantFor = (fit) => {
    const scale = window.devicePixelRatio || 1;
    if (scale !== variantScale) {
      if (rules) rules.remove();
      rules = null;
      variants.clear();
      variantScale = scale;
    }
    if (variants.has(fit.key)) return variants.get(fit.key);
    if (!rules) {
      rules = document.createElement('style');
      rules.id = 'kept-shadows';
      document.head.append(rules);
    }
    const name = `kept-shadow-${variants.size}`;
    const bitmap = drawKeptShadow(fit.shadows, fit.radius, fit.measures, scale).toDataURL('image/png');
    const { margin, slice } = fit.measures;
    const [bt, br, bb, bl] = fit.border;
    const sides = [slice.top, slice.right, slice.bottom, slice.left];
    const inset = [margin.top + bt, margin.right + br, margin.bottom + bb, margin.left + bl];
    rules.sheet.insertRule(`.${name}:not(:hover)::before {
      inset: ${inset.map((v) => `${-v}px`).join(' ')};
      border-width: ${sides.map((v) => `${v}px`).join(' ')};
      border-image-source: url("${bitmap}");
      border-image-slice: ${sides.map((v) => Math.round(v * scale)).join(' ')};
    }`, rules.sheet.cssRules.length);
    variants.set(fit.key, name);
    return name;
  };

  // Lays the surface's shadow from its bitmap, or gives it back its own.
  const settle = (surface) => {
    const fit = still.matches ? keptShadowFit(surface) : null;
    const name = fit ? variantFor(fit) : null;
    for (const old of Array.from(surface.classList)) {
      if (old.startsWith('kept-shadow-') && old !== name) surface.classList.remove(old);
    }
    if (name) surface.classList.add('shadow-kept', name);
    else surface.classList.remove('shadow-kept');
  };

  // Laid at once, so that the page shows them from its first frame; then read again when a surface
  // changes size (its tab shown, the window resized) or the page starts or stops standing still.
  surfaces.forEach(settle);
  const sizes = new ResizeObserver((entries) => {
    for (const entry of entries) settle(entry.target);
  });
  for (const surface of surfaces) sizes.observe(surface);
  still.addEventListener('change', () => surfaces.forEach(settle));
  // A new pixel ratio (the window moved to another screen) needs bitmaps of its own.
  window.addEventListener('resize', () => {
    if (variantScale && (window.devicePixelRatio || 1) !== variantScale) surfaces.forEach(settle);
  });
}

keepSurfaceShadowsWhileStill();
