/* ---- The back-end bridge and small DOM helpers ---- */

/* The shell's invoke function, or null when the page runs without a back end. */
function shellInvoke() {
  const shell = window.__SHELL__;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') return null;
  return shell.core.invoke.bind(shell.core);
}

/* The shell's event subscription function, or null. */
function shellListen() {
  const shell = window.__SHELL__;
  if (!shell || !shell.event || typeof shell.event.listen !== 'function') return null;
  return shell.event.listen.bind(shell.event);
}

/* Writes a text into an element when the element exists. Texts always enter the page as text. */
/* Both writers leave an unchanged value alone: most values of a snapshot equal the last one,
   and an untouched node costs no style or layout work. */
function setText(id, text) {
  const el = document.getElementById(id);
  const value = String(text);
  if (el && el.textContent !== value) el.textContent = value;
  return el;
}

function setWidth(id, pct) {
  const el = document.getElementById(id);
  const value = pct + '%';
  if (el && el.style.width !== value) el.style.width = value;
  return el;
}

function createEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}

const TOAST_ICON_SVG = '<svg viewBox="0 0 24 24" width="12" height="12" fill="currentColor">' +
  '<path d="M13 2L4 14h7l-1 8 9-12h-7z"/></svg>';

function showToast(message, type = 'info') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const toast = document.createElement('div');
  toast.className = 'brimsen-toast ' + type;
  const icon = createEl('div', 'brimsen-toast-icon');
  icon.setAttribute('aria-hidden', 'true');
  icon.innerHTML = TOAST_ICON_SVG; // constant markup, no outside text
  toast.appendChild(icon);
  toast.appendChild(createEl('span', null, message));
  container.appendChild(toast);
  setTimeout(() => {
    toast.classList.add('fade-out');
    setTimeout(() => toast.remove(), 300);
  }, 2600);
}

/* The keys of an open drop-down list whose options hold the focus: the arrows, Home and End
   move it, Enter or Space picks the focused option (as its click), Tab leaves the list
   (onLeave). Keys pressed elsewhere are left alone. */
function moveThroughListOptions(event, options, onLeave) {
  const at = options.indexOf(document.activeElement);
  if (at < 0) return;
  let next = -1;
  if (event.key === 'ArrowDown') next = Math.min(options.length - 1, at + 1);
  else if (event.key === 'ArrowUp') next = Math.max(0, at - 1);
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = options.length - 1;
  else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    options[at].click();
    return;
  } else if (event.key === 'Tab') {
    onLeave();
    return;
  }
  if (next < 0) return;
  event.preventDefault();
  options[next].focus();
}

function formatPollRateLabel(ms) {
  if (ms < 1000) return ms + 'ms';
  return (ms / 1000) + 's';
}

/* The feed counts as silent (the program stopped, or its telemetry did) when no telemetry event
   has arrived for this many poll intervals, and never sooner than the floor. */
const FEED_SILENCE_INTERVALS = 5;
const FEED_SILENCE_FLOOR_MS = 5000;
/* When the last telemetry event arrived (performance.now()), or null before the first. */
let lastTelemetryEventAt = null;
let feedSilenceTimer = null;

function feedSilenceLimitMs() {
  return Math.max(FEED_SILENCE_INTERVALS * (Number(currentPollRateMs) || 1000), FEED_SILENCE_FLOOR_MS);
}

function isFeedSilent() {
  return lastTelemetryEventAt !== null && performance.now() - lastTelemetryEventAt > feedSilenceLimitMs();
}

/* One timer, set for the moment the feed would fall silent; an event that comes first only
   moves that moment, and the timer sets itself again for it when it fires. */
function watchFeedSilence() {
  if (feedSilenceTimer !== null || lastTelemetryEventAt === null) return;
  const due = lastTelemetryEventAt + feedSilenceLimitMs() - performance.now();
  feedSilenceTimer = setTimeout(() => {
    feedSilenceTimer = null;
    if (isFeedSilent()) updateConnectionStatusText();
    else watchFeedSilence();
  }, Math.max(0, due) + 1);
}

/* A telemetry event arrived: the feed is live again. */
function noteTelemetryEvent() {
  lastTelemetryEventAt = performance.now();
  watchFeedSilence();
}

function updateConnectionStatusText() {
  if (isFeedPaused) return;
  const status = document.getElementById('conn-status');
  const silent = isFeedSilent();
  const classes = silent ? 'connection-status offline' : 'connection-status connected';
  if (status && status.className !== classes) status.className = classes;
  setText('conn-text', silent ? 'OFFLINE' : 'LIVE (' + formatPollRateLabel(currentPollRateMs) + ')');
}
