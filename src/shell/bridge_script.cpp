/*
 * Holds the page's half of the bridge as JavaScript text and fills in the launch key. invoke
 * stores a promise's callbacks under a new call id and posts the message; the core's later call of
 * s removes that id and settles the promise, so a second answer to it is ignored. Channels and
 * event handlers are callbacks kept by id: b decodes base64 before delivery, j and e pass the
 * value as it is, and a dropped id is skipped. ack sums consumed bytes until a zero-delay timer
 * posts them: 1000 and 500 for channel 3 go out as [[3,1500]].
 */
#include "shell/bridge_script.hpp"

namespace qv {
namespace {

// Every entry point the core calls (s, b, j, e) catches what a callback throws: the core sends
// many messages in one script, and an exception would drop the ones after it.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__QV__) return;
  const KEY = '@KEY@';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  let nextCall = 1, nextChannel = 1, nextHandler = 1;
  const calls = new Map(), channels = new Map(), handlers = new Map();
  const guard = (f, v) => { try { f(v); } catch (err) { console.error(err); } };
  // The engine's own decoder where it has one: several times faster than a loop over atob's
  // text, and terminal output passes here at megabytes a second.
  const bytes = typeof Uint8Array.fromBase64 === 'function' ? (b64) => Uint8Array.fromBase64(b64) : (b64) => {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };
  // Consumed channel bytes, summed per channel and sent in one message once the current task
  // is over, so that a burst of chunks costs one message back.
  let acks = null;
  const sendAcks = () => {
    const list = Array.from(acks);
    acks = null;
    try {
      handler.postMessage(JSON.stringify({ key: KEY, ack: list }));
    } catch (err) {
      console.error(err);
    }
  };
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const callId = nextCall++;
        calls.set(callId, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ key: KEY, cmd, callId, args: args === undefined ? {} : args }));
        } catch (err) {
          calls.delete(callId);
          reject(String(err && err.message ? err.message : err));
        }
      });
    },
    channel(onMessage) { const id = nextChannel++; channels.set(id, onMessage); return id; },
    dropChannel(id) { channels.delete(id); },
    handler(onEvent) { const id = nextHandler++; handlers.set(id, onEvent); return id; },
    dropHandler(id) { handlers.delete(id); },
    s(callId, ok, value) {
      const c = calls.get(callId);
      if (!c) return;
      calls.delete(callId);
      guard(ok ? c.resolve : c.reject, value);
    },
    ack(id, n) {
      if (!(n > 0)) return;
      if (!acks) {
        acks = new Map();
        setTimeout(sendAcks, 0);
      }
      acks.set(id, (acks.get(id) || 0) + n);
    },
    b(id, b64) { const f = channels.get(id); if (f) guard(f, bytes(b64)); },
    j(id, value) { const f = channels.get(id); if (f) guard(f, value); },
    e(id, evt) { const f = handlers.get(id); if (f) guard(f, evt); },
  };
  Object.defineProperty(window, '__QV__', { value: Object.freeze(api) });

  // Regions marked with data-drag-region move the window; a double click maximises.
  document.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || !(ev.target instanceof Element)) return;
    if (!ev.target.hasAttribute('data-drag-region')) return;
    ev.preventDefault();
    const cmd = ev.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    api.invoke(cmd).catch((err) => console.error(err));
  });
})();)JS";

}  // namespace

// The key is put into a single-quoted JavaScript string without escaping, so it must contain no
// quote, backslash or line break.
std::string bridge_script(std::string_view command_key) {
  std::string s(kScript);
  // The placeholder must stay in the script: without it find returns npos and replace throws. It
  // occurs once, as the value of KEY, which the script's closure keeps off window.__QV__ while
  // adding it to each message it posts.
  auto at = s.find("@KEY@");
  // 5 is the length of "@KEY@", so both change together. A key of ab12 turns '@KEY@' into 'ab12'.
  s.replace(at, 5, command_key);
  return s;
}

}  // namespace qv
