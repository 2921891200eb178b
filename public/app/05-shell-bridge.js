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
  icon.innerHTML = TOAST_ICON_SVG; // constant markup, no outside text
  toast.appendChild(icon);
  toast.appendChild(createEl('span', null, message));
  container.appendChild(toast);
  setTimeout(() => {
    toast.classList.add('fade-out');
    setTimeout(() => toast.remove(), 300);
  }, 2600);
}

function formatPollRateLabel(ms) {
  if (ms < 1000) return ms + 'ms';
  return (ms / 1000) + 's';
}

function updateConnectionStatusText() {
  if (isFeedPaused) return;
  const status = document.getElementById('conn-status');
  if (status && status.className !== 'connection-status connected') status.className = 'connection-status connected';
  setText('conn-text', 'LIVE (' + formatPollRateLabel(currentPollRateMs) + ')');
}
