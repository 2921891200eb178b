// ---------------------------------------------------------------------------
// Small DOM helpers shared by the fan tiles and the detail views.
// Outside texts (fan ids and names, drive labels, device names) only ever go
// through textContent, attributes or dataset; the only markup parsed here is
// the constant icon artwork below.
// ---------------------------------------------------------------------------

// Builds an element: el('div', { className: 'a b', id: 'x', title: 't', dataset: {...}, style: {...} }, children...)
// Children may be nodes, strings (inserted as text) or null (skipped).
function viewEl(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) {
    for (const key of Object.keys(props)) {
      const value = props[key];
      if (value === undefined || value === null) continue;
      if (key === 'className') node.className = value;
      else if (key === 'text') node.textContent = String(value);
      else if (key === 'dataset') Object.assign(node.dataset, value);
      else if (key === 'style') Object.assign(node.style, value);
      else if (key === 'attrs') {
        for (const name of Object.keys(value)) node.setAttribute(name, String(value[name]));
      } else node[key] = value;
    }
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// Constant icon artwork, parsed once per kind and cloned afterwards.
const VIEW_ICON_SVGS = {
  fanRotor:
    '<svg class="fan-rotor-svg" viewBox="0 0 24 24" width="22" height="22" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="2.2"/><path d="M12 9.8c0-3.4 1.2-6.3 3.6-6.3 2 0 2.6 2.7.4 4.9L13.6 10.8"/><path d="M14.2 12c3.4 0 6.3 1.2 6.3 3.6 0 2-2.7 2.6-4.9.4L13.2 13.6"/><path d="M12 14.2c0 3.4-1.2 6.3-3.6 6.3-2 0-2.6-2.7-.4-4.9l2.4-2.4"/><path d="M9.8 12c-3.4 0-6.3-1.2-6.3-3.6 0-2 2.7-2.6 4.9-.4l2.4 2.4"/></svg>',
  lightning:
    '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"><path d="M13 2 4 14h7l-1 8 9-12h-7z"/></svg>',
  gear:
    '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/></svg>',
  info:
    '<svg viewBox="0 0 24 24" width="34" height="34" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="M12 16v-4"/><path d="M12 8h.01"/></svg>',
  thermometer:
    '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"><path d="M14 14.76V3.5a2.5 2.5 0 0 0-5 0v11.26a4.5 4.5 0 1 0 5 0z"/></svg>',
  drive:
    '<svg viewBox="0 0 24 24" width="22" height="22" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><ellipse cx="12" cy="5" rx="9" ry="3"/><path d="M21 12c0 1.66-4 3-9 3s-9-1.34-9-3"/><path d="M3 5v14c0 1.66 4 3 9 3s9-1.34 9-3V5"/></svg>',
  heartbeat:
    '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"><path d="M22 12h-4l-3 9L9 3l-3 9H2"/></svg>',
};
const viewIconTemplates = {};

function viewIcon(kind) {
  let tpl = viewIconTemplates[kind];
  if (!tpl) {
    tpl = document.createElement('template');
    tpl.innerHTML = VIEW_ICON_SVGS[kind];
    viewIconTemplates[kind] = tpl;
  }
  return tpl.content.firstElementChild.cloneNode(true);
}

// Writers that skip a missing element and leave an unchanged value alone (no mutation,
// no style work): most values of a snapshot equal the previous one.
function writeViewText(node, text) {
  if (!node) return node;
  const value = String(text);
  if (node.textContent !== value) node.textContent = value;
  return node;
}

function writeViewWidth(node, pct) {
  if (!node) return node;
  const value = pct + '%';
  if (node.style.width !== value) node.style.width = value;
  return node;
}

function writeViewClass(node, className) {
  if (node && node.className !== className) node.className = className;
  return node;
}

// A property that mirrors an attribute (title, disabled): set only when it differs.
function writeViewProp(node, key, value) {
  if (node && node[key] !== value) node[key] = value;
  return node;
}

function writeViewStyle(node, property, value) {
  if (node && node.style[property] !== value) node.style[property] = value;
  return node;
}

function setViewText(id, text) {
  return writeViewText(document.getElementById(id), text);
}

function setViewWidth(id, pct) {
  return writeViewWidth(document.getElementById(id), pct);
}

function clampViewPct(value, low, high) {
  const lo = low === undefined ? 0 : low;
  const hi = high === undefined ? 100 : high;
  if (!Number.isFinite(value)) return lo;
  return Math.min(hi, Math.max(lo, value));
}

// A number as a finite value, or the fallback for null, absent or non-numeric input.
function viewNum(value, fallback) {
  const n = typeof value === 'number' ? value : value === null || value === undefined || value === '' ? NaN : Number(value);
  return Number.isFinite(n) ? n : fallback === undefined ? 0 : fallback;
}

// Number formatters of the page's locale, made once: a toLocaleString call builds a new
// formatter every time, which costs more than the rest of a view update.
const VIEW_GROUPED_FORMAT = new Intl.NumberFormat();
const VIEW_ONE_DECIMAL_FORMAT = new Intl.NumberFormat(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

function groupedViewNumber(value) {
  return VIEW_GROUPED_FORMAT.format(Number(value));
}

// Feeds one sample into a min/max pair of a statistics record; the first sample sets both.
function feedMinMax(record, minKey, maxKey, value) {
  if (record[minKey] === null || record[minKey] === undefined || value < record[minKey]) record[minKey] = value;
  if (record[maxKey] === null || record[maxKey] === undefined || value > record[maxKey]) record[maxKey] = value;
}
