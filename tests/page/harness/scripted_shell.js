'use strict';
// The scripted desktop-shell bridge installed into the page before any page script runs.
// It stands in for the shell's __SHELL__ object: core.invoke with a call log and scripted replies,
// event.listen with subscription and unlisten tracking, and a test-side emit(event, payload).
//
// Reply scripts, per command name (config.replies[cmd]):
//   { value: v }                 resolve with v
//   { reject: 'text' }           reject with that error text
//   { delayMs: n, value|reject } the same after n ms of the page's (fake) clock
//   [spec, spec, ...]            one spec per call; the last one repeats
// Commands without a script resolve with DEFAULT_REPLIES[cmd] or null.
// config.listen: { rejectTimes: n, delayMs: n } makes the first n subscriptions fail / resolve late;
// with event: 'name' only the subscriptions to that event are affected.
// The test side reaches the controls through window.__SHELL_TEST__.

function installScriptedShell(config) {
  const DEFAULT_REPLIES = { get_latest_telemetry: null, load_app_settings: {} };
  const cfg = config || {};
  const state = {
    calls: [],
    listenCalls: [],
    subscriptions: [],
    unlistened: [],
    replies: Object.assign({}, cfg.replies || {}),
    listenRejectsLeft: (cfg.listen && cfg.listen.rejectTimes) || 0,
    listenDelayMs: (cfg.listen && cfg.listen.delayMs) || 0,
    listenEvent: (cfg.listen && cfg.listen.event) || null,
  };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function nextSpec(cmd) {
    const script = state.replies[cmd];
    if (Array.isArray(script)) return script.length > 1 ? script.shift() : script[0];
    return script;
  }

  function settle(spec, resolve, reject) {
    if (spec && Object.prototype.hasOwnProperty.call(spec, 'reject')) reject(spec.reject);
    else resolve(spec ? clone(spec.value) : null);
  }

  function invoke(cmd, args) {
    state.calls.push({ cmd, args: clone(args), hasArgs: args !== undefined, at: Date.now() });
    let spec = nextSpec(cmd);
    if (spec === undefined) spec = { value: Object.prototype.hasOwnProperty.call(DEFAULT_REPLIES, cmd) ? DEFAULT_REPLIES[cmd] : null };
    return new Promise((resolve, reject) => {
      if (spec && spec.delayMs) setTimeout(() => settle(spec, resolve, reject), spec.delayMs);
      else settle(spec, resolve, reject);
    });
  }

  function listen(event, handler) {
    state.listenCalls.push({ event, at: Date.now() });
    const scripted = state.listenEvent === null || state.listenEvent === event;
    return new Promise((resolve, reject) => {
      const finish = () => {
        if (scripted && state.listenRejectsLeft > 0) {
          state.listenRejectsLeft -= 1;
          reject('listen refused by the test script');
          return;
        }
        const id = state.subscriptions.length;
        state.subscriptions.push({ id, event, handler, active: true });
        resolve(() => {
          state.subscriptions[id].active = false;
          state.unlistened.push({ id, event });
        });
      };
      if (scripted && state.listenDelayMs) setTimeout(finish, state.listenDelayMs);
      else finish();
    });
  }

  const control = {
    calls: (cmd) => state.calls.filter((c) => cmd === undefined || c.cmd === cmd),
    listenCalls: () => state.listenCalls.slice(),
    activeSubscriptions: (event) => state.subscriptions
      .filter((s) => s.active && (event === undefined || s.event === event))
      .map((s) => ({ id: s.id, event: s.event })),
    unlistened: () => state.unlistened.slice(),
    setReply: (cmd, script) => { state.replies[cmd] = script; },
    clearCalls: () => { state.calls.length = 0; },
    /* Delivers an event to every live subscription; answers how many handlers ran. */
    emit: (event, payload) => {
      let delivered = 0;
      for (const s of state.subscriptions) {
        if (s.active && s.event === event) {
          s.handler({ event, id: s.id, payload: clone(payload) });
          delivered += 1;
        }
      }
      return delivered;
    },
  };

  Object.defineProperty(window, '__SHELL_TEST__', { value: control, enumerable: false });
  if (cfg.noShell) return;
  window.__SHELL__ = { core: { invoke }, event: { listen } };
}

module.exports = { installScriptedShell };
