/*
 * Builds the script that gives a page its calls, channels and events, by filling three
 * placeholders in a JavaScript template. A call goes out through invoke, which serializes the
 * command and its arguments, hands the text to the transport's post and settles its promise from
 * the envelope that comes back: an err key rejects, otherwise ok resolves. Traffic the other way
 * enters through deliver, which drops a batch whose tag is not current and sorts the rest by their
 * first element: c to a channel, e to the event listeners, r to the transport's answered.
 */
#include "page_shim.h"

#include "bridge.h"
#include "delivery.h"

namespace vorn::shell {

namespace {

// window.vornShell is frozen and so are its parts; the backend reaches the shim through the
// hidden, non-writable window.__vornShell. Deliveries carry the tag of the document they are
// meant for; others are dropped, so a reloaded page never sees output meant for the page
// before it. The batches are shell/delivery.h's.
constexpr const char* shim = R"JS((() => {
  'use strict';
  if (location.origin !== __ORIGIN__ || window.vornShell) return;
  const LABEL = __LABEL__;
__TRANSPORT__
  let nextChannel = 1;
  const channels = new Map();
  const listeners = new Map();
  const errorText = (e) => (e && typeof e.message === 'string') ? e.message : String(e);

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!post) { reject('the shell bridge is not available'); return; }
      let text;
      try {
        text = JSON.stringify({cmd: String(cmd), args: args === undefined ? {} : args});
      } catch (e) {
        reject('the arguments cannot be sent: ' + errorText(e));
        return;
      }
      post(text).then((reply) => {
        let envelope;
        try { envelope = JSON.parse(reply); } catch (e) { envelope = null; }
        if (envelope === null || typeof envelope !== 'object') {
          reject('the shell gave no answer');
        } else if (Object.prototype.hasOwnProperty.call(envelope, 'err')) {
          reject(String(envelope.err));
        } else {
          resolve(envelope.ok);
        }
      }, (e) => reject(errorText(e)));
    });
  }

  class Channel {
    constructor() {
      const id = nextChannel++;
      Object.defineProperty(this, 'id', {value: id, enumerable: true});
      this.onmessage = null;
      channels.set(id, this);
    }
    toJSON() { return {__vornChannel: this.id}; }
    // Said by the page once it wants nothing more on the channel (its session has ended):
    // later messages are dropped, and the table lets go of the channel and all its handler
    // holds, which a page that opens a channel per session would otherwise keep for good.
    close() { channels.delete(this.id); }
  }
  Object.freeze(Channel.prototype);
  Object.freeze(Channel);

  function listen(name, fn) {
    name = String(name);
    if (typeof fn !== 'function') return Promise.reject('the event handler is not a function');
    const entry = {fn};
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    const drop = () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
    return invoke('plugin:event|listen', {event: name}).then((id) => () => {
      drop();
      invoke('plugin:event|unlisten', {event: name, eventId: id}).catch(() => {});
    }, (e) => { drop(); throw e; });
  }

  // Hoisted: the transport may raise events from its own listeners.
  function raise(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    try {
      for (const entry of [...set]) entry.fn({event: name, payload});
    } catch (e) {
      console.error(e);
    }
  }

  const dragEvents = ['enter', 'over', 'drop', 'leave'];
  function onDragDrop(fn) {
    if (typeof fn !== 'function') return Promise.reject('the drag-and-drop handler is not a function');
    return Promise.all(dragEvents.map((type) => listen('vorn://drag-' + type,
        (event) => fn({type, paths: (event.payload && event.payload.paths) || []}))))
        .then((unlistens) => () => unlistens.forEach((u) => u()));
  }
  // Files dropped on the page are the shell's to deliver; the view must not open them.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  // The engine's own decoder where it has one: a loop over the decoded text costs more than
  // the widget's parsing of plain text.
  const fromBase64 = typeof Uint8Array.fromBase64 === 'function' ?
      (b64) => Uint8Array.fromBase64(b64).buffer :
      (b64) => {
        const s = atob(b64);
        const out = new Uint8Array(s.length);
        for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
        return out.buffer;
      };

  // The batch comes as JSON text, each channel's bytes beside it as base64 under the index
  // that its element names; parsed with the parser this script found, whatever the page does
  // to its own later.
  const parse = JSON.parse;
  function deliver(tag, text, chunks) {
    if (!current(tag) || typeof text !== 'string') return;
    let batch;
    try { batch = parse(text); } catch (e) { return; }
    if (!Array.isArray(batch)) return;
    for (const m of batch) {
      try {
        if (m[0] === 'c') {
          const ch = channels.get(m[1]);
          if (!ch || typeof ch.onmessage !== 'function') continue;
          if (m[2] !== 'b') ch.onmessage(m[3]);
          else if (chunks && typeof chunks[m[3]] === 'string') ch.onmessage(fromBase64(chunks[m[3]]));
        } else if (m[0] === 'e') {
          raise(m[1], m[2]);
        } else if (m[0] === 'r') {
          if (answered) answered(m[1], m[2]);
        }
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__vornShell', {
    value: Object.freeze({deliver}),
    enumerable: false, writable: false, configurable: false,
  });
  Object.defineProperty(window, 'vornShell', {
    value: Object.freeze({
      invoke,
      Channel,
      event: Object.freeze({listen}),
      webview: Object.freeze({onDragDrop}),
      label: LABEL,
    }),
    enumerable: true, writable: false, configurable: false,
  });
})();
)JS";

}  // namespace

// In the template, listen stores the handler before it asks the backend, so an event that comes
// ahead of the answer still finds it, and takes it out again if the call is refused. An argument
// holding a Channel is serialized by toJSON as an object such as {"__vornChannel":1}; a batch
// element ["c",1,"b",0] then passes the decoded chunks[0] to that channel's onmessage as an
// ArrayBuffer. A null reply from post parses to null and rejects as no answer. A second run in the
// same page returns at once, because window.vornShell is already set.
std::string page_shim_source(const std::string& label, std::string_view transport,
                             std::string_view origin) {
    std::string src = shim;
    auto put = [&src](std::string_view placeholder, std::string_view value) {
        // Only the first match is replaced, which is enough because each placeholder stands once
        // in the template. If a name is missing there, find returns npos and replace throws
        // std::out_of_range.
        src.replace(src.find(placeholder), placeholder.size(), value);
    };
    // (an origin is a scheme, a host and a port: nothing to escape in quotes)
    put("__ORIGIN__", "'" + std::string(origin) + "'");
    // The template has no quotes around this placeholder, so script_json must yield a complete
    // JavaScript expression; the origin gets its quotes in the call above instead.
    put("__LABEL__", script_json(label));
    // Put in last, so the transport's text is not searched for the other placeholders. It lands
    // above the declaration of listeners, so it may call raise from later callbacks but not while
    // it first runs: raise is hoisted, yet reading listeners before its const line has run throws.
    put("__TRANSPORT__", transport);
    return src;
}

std::string page_shim_source(const std::string& label, std::string_view transport) {
    return page_shim_source(label, transport, app_origin());
}

}  // namespace vorn::shell
