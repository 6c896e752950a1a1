// The page-side half of the bridge, injected into the page before any of its
// own scripts runs. It defines the one global window.__TARNFELD_IPC__:
//
//   invoke(name, args)      -> Promise: resolves with the command's result,
//                              rejects with its failure value unchanged (a
//                              text, or a ServiceError object). Framework
//                              operations have the names "plugin:app|version",
//                              "plugin:dialog|open", "plugin:dialog|save",
//                              "plugin:dialog|ask", "plugin:dialog|message",
//                              "plugin:opener|reveal_item_in_dir",
//                              "plugin:opener|open_url".
//   channel(onMessage)      -> a channel value to pass as a command argument
//                              (`progress`, `onProgress`); each message the
//                              back end sends calls onMessage(message).
//   listen(event, handler)  -> a function that stops listening; the back
//                              end's events (`account-quota`) call
//                              handler({event, payload}).
//   onCloseRequested(fn)    -> a function that unregisters; before the window
//                              closes, every fn is called and awaited (at most
//                              3 s), so the page can save pending marks.
#include "internal.h"

namespace tarnfeld::shell {

namespace {

constexpr const char* kBridge = R"JS((() => {
  if (window.__TARNFELD_IPC__) return;
  const KEY = "@KEY@";
  const channels = new Map();
  const listeners = new Map();
  const closeHandlers = new Set();
  let nextChannel = 1;

  function channel(onMessage) {
    const id = nextChannel++;
    const ch = {
      id,
      onmessage: onMessage,
      close() { channels.delete(id); },
      toJSON() { return { __TARNFELD_CHANNEL__: id }; },
    };
    channels.set(id, ch);
    return ch;
  }

  async function invoke(name, args) {
    const body = JSON.stringify(args === undefined || args === null ? {} : args);
    let response;
    try {
      response = await fetch("app://localhost/ipc/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tarnfeld-Key": KEY },
        body,
      });
    } catch (e) {
      throw "连不上程序后台：" + String(e);
    }
    const text = await response.text();
    let value;
    try {
      value = text === "" ? null : JSON.parse(text);
    } catch (e) {
      value = text;
    }
    if (response.ok) return value;
    throw value;
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const set = listeners.get(event);
    set.add(handler);
    return () => set.delete(handler);
  }

  function onCloseRequested(fn) {
    closeHandlers.add(fn);
    return () => closeHandlers.delete(fn);
  }

  function __deliver(id, message) {
    const ch = channels.get(id);
    if (ch && typeof ch.onmessage === "function") {
      try { ch.onmessage(message); } catch (e) { console.error(e); }
    }
  }

  function __emit(event, payload) {
    for (const handler of [...(listeners.get(event) || [])]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }

  async function __beforeClose() {
    await Promise.allSettled([...closeHandlers].map((fn) => Promise.resolve().then(fn)));
    return true;
  }

  Object.defineProperty(window, "__TARNFELD_IPC__", {
    value: Object.freeze({ invoke, channel, listen, onCloseRequested, __deliver, __emit, __beforeClose }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& ipc_key) {
  std::string script = kBridge;
  script.replace(script.find("@KEY@"), 5, ipc_key);
  return script;
}

}  // namespace tarnfeld::shell
