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

@INFLATE@
  // The pieces of a large answer (@PIECES@) are inflated by workers, apart
  // from the page's thread, each piece as a whole; the page parses one piece
  // while the next is being inflated. Without workers, or when one fails,
  // the page inflates a piece itself. The workers are stopped once no answer
  // needs them, which returns the memory of what they made (an idle worker
  // never collects its garbage), and started again for the next one; the
  // first ones are started with the page, ready for its library at start.
  const INFLATERS = 2;
  let inflaters = null;
  let reading = 0;  // answers being read in pieces
  const inflating = new Map();  // request -> { resolve, reject, worker }
  let nextInflate = 1;

  const STOPPED = "inflater stopped";
  function dropInflater(worker) {
    worker.terminate();
    if (inflaters) {
      const at = inflaters.indexOf(worker);
      if (at >= 0) inflaters.splice(at, 1);
    }
    for (const [id, waiting] of inflating) {
      if (waiting.worker !== worker) continue;
      inflating.delete(id);
      waiting.reject(STOPPED);
    }
  }

  function startInflaters() {
    inflaters = [];
    for (let i = 0; i < INFLATERS; i++) {
      try {
        const worker = new Worker("@WORKER@");
        worker.onmessage = (event) => {
          const { id, text, error } = event.data;
          const waiting = inflating.get(id);
          if (!waiting) return;
          inflating.delete(id);
          if (error === undefined) waiting.resolve(text);
          else waiting.reject(error);
        };
        worker.onerror = () => dropInflater(worker);
        inflaters.push(worker);
      } catch (e) {
        break;
      }
    }
  }

  function stopInflaters() {
    if (!inflaters) return;
    for (const worker of [...inflaters]) dropInflater(worker);
    inflaters = null;
  }

  function inflatePiece(bytes, index) {
    if (!inflaters || inflaters.length === 0) return inflateText(bytes);
    const worker = inflaters[index % inflaters.length];
    const id = nextInflate++;
    return new Promise((resolve, reject) => {
      inflating.set(id, { resolve, reject, worker });
      worker.postMessage({ id, bytes });
    }).catch((e) => (e === STOPPED && reading === 0 ? Promise.reject(e) : inflateText(bytes)));
  }

  startInflaters();

  // Reads an answer in pieces: "<length>" for the first piece, the answer
  // itself, then "<member>:<length>" for each piece that continues one of
  // its array members. A damaged list or piece rejects.
  async function readPieces(packed, list, stages) {
    let at = 0;
    const pieces = list.split(",").map((item, index) => {
      const colon = item.lastIndexOf(":");
      const member = colon < 0 ? null : item.slice(0, colon);
      const length = Number(item.slice(colon + 1));
      if ((index === 0) !== (member === null) || !Number.isSafeInteger(length) || length < 0 || at + length > packed.byteLength) {
        throw new Error("bad piece list");
      }
      const bytes = packed.slice(at, at + length);
      at += length;
      return { member, bytes };
    });
    if (at !== packed.byteLength) throw new Error("bytes after the last piece");
    if (reading++ === 0 && !inflaters) startInflaters();
    try {
      const texts = pieces.map((piece, index) => inflatePiece(piece.bytes, index));
      // After a failure the pieces left unread reject unheard.
      for (const text of texts) text.catch(() => {});
      // Each piece's text and bytes are let go once read: held to the end,
      // they would outlive the collector's young generation and stay in the
      // page's memory, tens of megabytes, until a full collection.
      const take = async (i) => {
        const text = await texts[i];
        texts[i] = null;
        pieces[i].bytes = null;
        return text;
      };
      const value = JSON.parse(await take(0));
      const members = new Map();
      for (let i = 1; i < pieces.length; i++) {
        const elements = JSON.parse(await take(i));
        const member = pieces[i].member;
        if (!Array.isArray(elements) || !Array.isArray(value[member])) throw new Error("bad piece " + i);
        if (!members.has(member)) members.set(member, [value[member]]);
        members.get(member).push(elements);
      }
      stages.push(["read", performance.now()]);
      for (const [member, arrays] of members) value[member] = [].concat(...arrays);
      return value;
    } finally {
      if (--reading === 0) stopInflaters();
    }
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
      const pieces = response.headers.get("@PIECES@");
      if (pieces !== null || response.headers.get("@ENCODING@") === "deflate-raw") {
        // Large answers come compressed (@ENCODING@ or @PIECES@), always as
        // JSON. The compressed body is small and arrives in a few
        // milliseconds; it is taken whole, then inflated.
        const packed = await response.arrayBuffer();
        const got = performance.now();
        const pageStages = [["sent", sent], ["arrived", arrived], ["got", got]];
        if (pieces !== null) {
          value = await readPieces(packed, pieces, pageStages);
        } else {
          const text = await inflateText(packed);
          pageStages.push(["read", performance.now()]);
          value = JSON.parse(text);
        }
        pageStages.push(["parsed", performance.now()]);
        const stages = response.headers.get("@STAGES@");
        if (stages) markStages(name, stages, pageStages);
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

// Inflates a raw deflate stream into its text, in the page and in the
// inflating workers alike. The stream is written in slices of 64 KiB, each
// of which comes out as one piece of some 3 MB that is decoded at once.
// Piped through the stream machinery into a Response the same work takes
// about three times as long, and one write of the whole stream makes one
// piece whose buffer is grown again and again. A damaged stream rejects.
constexpr const char* kInflate = R"JS(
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
)JS";

// An inflating worker: it inflates the pieces it is given one after the
// other, so that they come back in the order the page reads them.
constexpr const char* kInflateWorker = R"JS("use strict";
@INFLATE@
let queue = Promise.resolve();
self.onmessage = (event) => {
  const { id, bytes } = event.data;
  queue = queue.then(() => inflateText(bytes)).then(
    (text) => self.postMessage({ id, text }),
    (e) => self.postMessage({ id, error: String(e) }),
  );
};
)JS";

void replace_all(std::string& text, std::string_view name, std::string_view value) {
  for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size()) {
    text.replace(at, name.size(), value);
  }
}

}  // namespace

std::string bridge_script(const std::string& ipc_key) {
  std::string script = kBridge;
  replace_all(script, "@INFLATE@", kInflate);
  replace_all(script, "@KEY@", ipc_key);
  replace_all(script, "@WORKER@", std::string("app://localhost") + std::string(kInflateWorkerPath));
  replace_all(script, "@ENCODING@", kIpcEncodingHeader);
  replace_all(script, "@PIECES@", kIpcPiecesHeader);
  replace_all(script, "@STAGES@", kIpcStagesHeader);
  return script;
}

std::string inflate_worker_script() {
  std::string script = kInflateWorker;
  replace_all(script, "@INFLATE@", kInflate);
  return script;
}

}  // namespace tarnfeld::shell
