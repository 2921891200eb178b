/* ---- Chart axes that size their labels with one font lookup ---- */

/* On every update Chart.js fits each axis to its tick labels, twice (before and after skipping
   labels that do not fit): per label it resolves the tick font through its option resolver (a
   context object and proxy lookups each time), sets it on the canvas and measures the text.
   The axes of these charts have one fixed, not scripted, tick font, so the axes below resolve it
   once per fitting and keep each label text's width while that text is on the chart. The sizes are
   the ones Chart.js 4.4 works out itself (Scale#_computeLabelSizes, which they stand in for). */

/* A typeface that finishes loading changes what every text in it measures: widths kept from
   before (measured in a fallback face) are measured again. */
let labelTypefaceLoads = 0;
if (document.fonts && typeof document.fonts.addEventListener === 'function') {
  document.fonts.addEventListener('loadingdone', () => { labelTypefaceLoads += 1; });
}

function steadyFontLabelSizes(scale, ticks, length, maxTicksLimit) {
  const font = scale._resolveTickFontOptions(0);
  let known = scale.$halvexLabelWidths;
  if (!known || known.font !== font.string || known.typefaceLoads !== labelTypefaceLoads) {
    known = scale.$halvexLabelWidths = { font: font.string, typefaceLoads: labelTypefaceLoads, widths: new Map() };
  }
  const ctx = scale.ctx;
  ctx.font = font.string;
  const measure = (text) => {
    let width = known.widths.get(text);
    if (width === undefined) {
      width = ctx.measureText(text).width;
      known.widths.set(text, width);
    }
    return width;
  };
  const isText = (label) => label !== null && label !== undefined && !Array.isArray(label);

  const widths = [];
  const heights = [];
  const increment = Math.floor(length / Math.min(maxTicksLimit || length, length));
  let widest = 0;
  let highest = 0;
  for (let i = 0; i < length; i += increment) {
    const label = ticks[i].label;
    let width = 0;
    let height = 0;
    if (isText(label)) {
      width = Math.max(0, measure(label));
      height = font.lineHeight;
    } else if (Array.isArray(label)) {
      for (const line of label) {
        if (!isText(line)) continue;
        width = Math.max(width, measure(line));
        height += font.lineHeight;
      }
    }
    widths.push(width);
    heights.push(height);
    widest = Math.max(width, widest);
    highest = Math.max(height, highest);
  }
  forgetOldLabelWidths(known.widths, Math.max(length, scale.chart.data.labels.length));

  const at = (index) => ({ width: widths[index] || 0, height: heights[index] || 0 });
  return {
    first: at(0),
    last: at(length - 1),
    widest: at(widths.indexOf(widest)),
    highest: at(heights.indexOf(highest)),
    widths,
    heights,
  };
}

/* Time labels scroll through their axis, each measured once while it is on the chart: once the
   kept widths are more than twice the chart's labels (or the labels measured at a time, if more),
   the older half goes. */
function forgetOldLabelWidths(widths, keep) {
  if (widths.size / 2 <= keep) return;
  let drop = Math.floor(widths.size / 2);
  for (const text of widths.keys()) {
    if (drop-- <= 0) break;
    widths.delete(text);
  }
}

const STEADY_FONT_AXES = { category: 'steadyFontCategory', linear: 'steadyFontLinear' };
let steadyFontAxesRegistered = false;

/* Registers the two axis types with Chart.js, once. */
function registerSteadyFontAxes() {
  if (steadyFontAxesRegistered) return;
  steadyFontAxesRegistered = true;
  const steady = (Base, id) => {
    const Axis = class extends Base {
      _computeLabelSizes(ticks, length, maxTicksLimit) {
        return steadyFontLabelSizes(this, ticks, length, maxTicksLimit);
      }
    };
    Axis.id = id;
    return Axis;
  };
  Chart.register(
    steady(Chart.CategoryScale, STEADY_FONT_AXES.category),
    steady(Chart.LinearScale, STEADY_FONT_AXES.linear));
}
