/*
 * Builds the JavaScript that gives the page window.__SHELL__, with core.invoke for commands and
 * event.listen for events. It comes in two forms: one for the embedded web view, carried over a
 * WebKit message handler, and one for a plain browser, carried over HTTP. Both share LISTENERS_JS.
 * Delivery walks a copy of an event's listeners, so listeners added or removed during delivery do
 * not change who receives that event.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace halvex::shell {

namespace {

// Listener registry and delivery, shared by both hosts. A listener that throws is reported
// on the console and never keeps the event from the other listeners.
constexpr const char* LISTENERS_JS = R"JS(
  var listeners = new Map();
  var nextListenerId = 1;
  function deliver(name, payload) {
    var byId = listeners.get(name);
    if (!byId) return;
    Array.from(byId.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: name, id: entry[0], payload: payload });
      } catch (err) {
        try { console.error('[Shell] Event listener for "' + name + '" failed:', err); } catch (_) {}
      }
    });
  }
  function addListener(name, callback) {
    if (typeof name !== 'string' || name === '') throw 'event name must be a non-empty string';
    if (typeof callback !== 'function') throw 'event callback must be a function';
    var id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    return function unlisten() {
      var byId = listeners.get(name);
      if (byId) byId.delete(id);
    };
  }
  function encodeCall(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') throw 'command name must be a non-empty string';
    return JSON.stringify({ cmd: cmd, args: args === undefined ? {} : args });
  }
  function install(shell) {
    Object.defineProperty(window, '__SHELL__', {
      value: Object.freeze({ core: Object.freeze(shell.core), event: Object.freeze(shell.event) }),
      writable: false, enumerable: false, configurable: false
    });
  }
)JS";

}  // namespace

std::string window_bridge_script(const std::string& nonce, const std::string& internal_name) {
    // JSON-encoding turns the nonce and the internal name into quoted, escaped string literals
    // that JavaScript reads as they are.
    const std::string nonce_js = nlohmann::json(nonce).dump();
    const std::string internal_js = nlohmann::json(internal_name).dump();
    // The script does nothing when __SHELL__ already exists or when it runs inside a subframe. The
    // host answers through the frozen, non-configurable internal object: reply settles the pending
    // promise of that call id and ignores an unknown or already-answered id, and event parses the
    // payload text, dropping it when it is not JSON. Each invoke posts the nonce, a fresh id and
    // the encoded call; if posting throws, the pending entry is removed and the promise rejected.
    return std::string("(function () {\n  'use strict';\n  if (window.__SHELL__ || window.top !== window) return;\n") +
           LISTENERS_JS + R"JS(
  var NONCE = )JS" + nonce_js + R"JS(;
  var pending = new Map();
  var nextCallId = 1;
  Object.defineProperty(window, )JS" + internal_js + R"JS(, {
    value: Object.freeze({
      reply: function (id, ok, value) {
        var call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(value);
      },
      event: function (name, payloadText) {
        var payload;
        try { payload = JSON.parse(payloadText); } catch (_) { return; }
        deliver(name, payload);
      }
    }),
    writable: false, enumerable: false, configurable: false
  });
  install({
    core: {
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var message;
          try { message = encodeCall(cmd, args); } catch (err) { reject(String(err)); return; }
          var id = nextCallId++;
          pending.set(id, { resolve: resolve, reject: reject });
          try {
            window.webkit.messageHandlers.halvex.postMessage({ nonce: NONCE, id: id, message: message });
          } catch (err) {
            pending.delete(id);
            reject(String(err));
          }
        });
      }
    },
    event: {
      listen: function (name, callback) {
        try { return Promise.resolve(addListener(name, callback)); } catch (err) { return Promise.reject(String(err)); }
      }
    }
  });
})();
)JS";
}

// Takes the token from a token= entry in the URL fragment and keeps it in sessionStorage, so a
// reload without the fragment still finds it; storage errors are ignored, and a missing token is
// sent as empty.
std::string browser_bridge_script() {
    // openStream shares one EventSource promise among all listen calls. An error before opening,
    // or a closed stream, resets it so the next listen opens a new one, and only a stream that
    // never opened rejects. listen registers the listener first and removes it again if the stream
    // fails. invoke resolves with answer.ok when the JSON answer has that member, and otherwise
    // rejects with answer.err or with a text naming the HTTP status.
    return std::string("(function () {\n  'use strict';\n  if (window.__SHELL__ || window.top !== window) return;\n") +
           LISTENERS_JS + R"JS(
  var TOKEN_KEY = 'halvex-shell-token';
  var match = /(?:^#|&)token=([^&]+)/.exec(location.hash || '');
  var token = match ? decodeURIComponent(match[1]) : null;
  try {
    if (token) sessionStorage.setItem(TOKEN_KEY, token); else token = sessionStorage.getItem(TOKEN_KEY);
  } catch (_) {}
  var stream = null;
  var streamReady = null;
  function openStream() {
    if (streamReady) return streamReady;
    streamReady = new Promise(function (resolve, reject) {
      var source = new EventSource('/__shell/events?token=' + encodeURIComponent(token || ''));
      var opened = false;
      source.onopen = function () { opened = true; stream = source; resolve(); };
      source.onmessage = function (e) {
        var message;
        try { message = JSON.parse(e.data); } catch (err) { return; }
        if (message && typeof message.event === 'string') deliver(message.event, message.payload);
      };
      source.onerror = function () {
        if (!opened || source.readyState === EventSource.CLOSED) {
          source.close();
          stream = null;
          streamReady = null;
          if (!opened) reject('event stream refused');
        }
      };
    });
    return streamReady;
  }
  install({
    core: {
      invoke: function (cmd, args) {
        var body;
        try { body = encodeCall(cmd, args); } catch (err) { return Promise.reject(String(err)); }
        return fetch('/__shell/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Halvex-Token': token || '' },
          body: body
        }).then(function (response) {
          return response.text().then(function (text) {
            var answer;
            try { answer = JSON.parse(text); } catch (err) { throw 'bridge answered HTTP ' + response.status; }
            if (answer && Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
            throw (answer && answer.err !== undefined) ? answer.err : 'bridge answered HTTP ' + response.status;
          });
        }, function (err) { throw String(err); });
      }
    },
    event: {
      listen: function (name, callback) {
        var unlisten;
        try { unlisten = addListener(name, callback); } catch (err) { return Promise.reject(String(err)); }
        return openStream().then(function () { return unlisten; }, function (err) { unlisten(); throw err; });
      }
    }
  });
})();
)JS";
}

}  // namespace halvex::shell
