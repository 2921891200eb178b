/* ---- States and names of controls, as assistive technology reads them ---- */

/* A toggle button's pressed state, written only when it changes. */
function writePressed(button, pressed) {
  if (!button) return button;
  const value = pressed ? 'true' : 'false';
  if (button.getAttribute('aria-pressed') !== value) button.setAttribute('aria-pressed', value);
  return button;
}

/* A toggle button's look (its state class) and its pressed state, set together. */
function markPressed(button, className, pressed) {
  if (!button) return;
  button.classList.toggle(className, pressed);
  writePressed(button, pressed);
}

/* The name of a control repeated once per fan, zone or module: its owner's name before its own
 * label ("CPU Fan: Manual"), so that a list of the page's controls tells them apart. */
function ownedControlName(owner, label) {
  const name = owner === null || owner === undefined ? '' : String(owner).trim();
  return name ? name + ': ' + label : label;
}

/* The keys of a row of tabs (roving focus: only the chosen tab is a Tab stop): the left and
 * right arrows move to the previous and next tab, round the ends, Home and End to the first and
 * last; the tab reached is chosen at once (choose). Keys pressed elsewhere are left alone. */
function moveThroughTabs(event, tabs, choose) {
  const at = tabs.indexOf(event.currentTarget);
  if (at < 0) return;
  let next = -1;
  if (event.key === 'ArrowRight') next = (at + 1) % tabs.length;
  else if (event.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = tabs.length - 1;
  if (next < 0) return;
  event.preventDefault();
  tabs[next].focus();
  choose(tabs[next]);
}
