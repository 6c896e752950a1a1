// The page-side half of the bridge, injected into the page before any of its
// own scripts runs. It defines the one global window.__TARNFELD_IPC__:
//
//   invoke(name, args)  -> Promise: resolves with the command's result, rejects
//                          with its failure value unchanged (a text, or a
//                          ServiceError object). The shell's own operations
//                          have the names "plugin:app|version",
//                          "plugin:event|listen" / "unlisten",
//                          "plugin:dialog|open" / "save" / "message" / "ask",
//                          "plugin:opener|reveal_item_in_dir" / "open_url".
//   channel(onMessage)  -> a channel value to pass as a command argument
//                          (`progress`, `onProgress`, an event listener's
//                          `handler`); each message the back end sends on it
//                          calls onMessage(message).
//
// Before the window closes, the shell awaits window.__TARNFELD_BEFORE_CLOSE__()
// when the page has set it (at most 3 s), so pending marks are saved.
#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

constexpr const char* kBridge = R"JS((() => {
  if (window.__TARNFELD_IPC__) return;
  const KEY = "@KEY@";
  const channels = new Map();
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

  // A large answer lists the stages of its making in @STAGES@ ("name=us",
  // wall-clock microseconds). They are kept with the page's own stages as
  // performance marks "ipc:<command>:<stage>", for the benchmarks.
  function markStages(name, header, pageStages) {
    const stages = header.split(",").map((item) => {
      const [stage, us] = item.split("=");
      return [stage, Number(us) / 1000 - performance.timeOrigin];
    });
    for (const [stage, at] of stages.concat(pageStages)) {
      const mark = "ipc:" + name + ":" + stage;
      performance.clearMarks(mark);
      performance.mark(mark, { startTime: Math.max(0, at) });
    }
  }

  // Inflates a raw deflate stream into its text. The stream is written in
  // slices of 64 KiB, each of which comes out as one piece of some 3 MB that
  // is decoded at once. Piped through the stream machinery into a Response
  // the same work takes about three times as long, and one write of the
  // whole stream makes one piece whose buffer is grown again and again. A
  // damaged stream rejects.
  const INFLATE_SLICE = 64 * 1024;
  async function inflateText(packed) {
    const inflater = new DecompressionStream("deflate-raw");
    const writer = inflater.writable.getWriter();
    const bytes = new Uint8Array(packed);
    (async () => {
      for (let at = 0; at < bytes.length; at += INFLATE_SLICE) {
        await writer.write(bytes.subarray(at, at + INFLATE_SLICE));
      }
      await writer.close();
    })().catch(() => {});
    const reader = inflater.readable.getReader();
    const decoder = new TextDecoder();
    const parts = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      parts.push(decoder.decode(value, { stream: true }));
    }
    parts.push(decoder.decode());
    return parts.join("");
  }

  async function invoke(name, args) {
    const sent = performance.now();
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
    const arrived = performance.now();
    let value;
    try {
      if (response.headers.get("@ENCODING@") === "deflate-raw") {
        // Large answers come compressed (@ENCODING@), always as JSON. The
        // compressed body is small and arrives in a few milliseconds; it is
        // taken whole, then inflated.
        const packed = await response.arrayBuffer();
        const got = performance.now();
        const text = await inflateText(packed);
        const read = performance.now();
        value = JSON.parse(text);
        const stages = response.headers.get("@STAGES@");
        if (stages) {
          markStages(name, stages, [
            ["sent", sent], ["arrived", arrived], ["got", got], ["read", read], ["parsed", performance.now()],
          ]);
        }
      } else {
        const text = await response.text();
        try {
          value = text === "" ? null : JSON.parse(text);
        } catch (e) {
          value = text;
        }
      }
    } catch (e) {
      throw "程序后台的回答没有读完：" + String(e);
    }
    if (response.ok) return value;
    throw value;
  }

  function __deliver(id, message) {
    const ch = channels.get(id);
    if (ch && typeof ch.onmessage === "function") {
      try { ch.onmessage(message); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, "__TARNFELD_IPC__", {
    value: Object.freeze({ invoke, channel, __deliver }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& ipc_key) {
  std::string script = kBridge;
  script.replace(script.find("@KEY@"), 5, ipc_key);
  for (size_t at; (at = script.find("@ENCODING@")) != std::string::npos;) script.replace(at, 10, kIpcEncodingHeader);
  for (size_t at; (at = script.find("@STAGES@")) != std::string::npos;) script.replace(at, 8, kIpcStagesHeader);
  return script;
}

}  // namespace tarnfeld::shell
