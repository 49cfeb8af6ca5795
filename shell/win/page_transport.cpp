#include "page_transport.h"

#include "page_shim.h"

namespace vorn::shell::win {

namespace {

// The script is registered once for the view and runs in every document and frame, so the
// backend cannot number the loads in it: each document draws its own tag, sends it with every
// call and gets it back on every batch. Only the top document has the web messages that the
// backend reads; a frame gets no interface.
//
// Calls go out as the shim's {"cmd","args"} text with the tag and the call's id spliced in
// front; their answers come back in batches like everything else, as ["r", id, envelope].
// The posting functions are taken now, before any page script runs.
//
// Drags are the view's own business, as they are for the other engines: the page's drag
// events come for every element the pointer crosses (the next one's enter before the last
// one's leave), so only the first enter and the leave of the last element entered count.
// Their events stay in the page, raised through the shim; a drop goes to the backend, which alone
// sees the files' paths and answers with the drop event. A runtime older than
// postMessageWithAdditionalObjects cannot send the files: its drop goes as a plain message, and
// comes back with no paths.
constexpr const char* transport =
    R"JS(  if (window !== window.top || !(window.chrome && window.chrome.webview)) return;
  const webview = window.chrome.webview;
  const send = webview.postMessage.bind(webview);
  const sendWith = typeof webview.postMessageWithAdditionalObjects === 'function'
    ? webview.postMessageWithAdditionalObjects.bind(webview) : (text) => send(text);
  const DOC = crypto.randomUUID();
  const head = '{"doc":' + JSON.stringify(DOC);
  let lastId = 0;
  const pending = new Map();
  const post = (text) => new Promise((resolve, reject) => {
    const id = ++lastId;
    pending.set(id, resolve);
    try {
      send(head + ',"id":' + id + ',' + text.slice(1));
    } catch (e) {
      pending.delete(id);
      reject(e);
    }
  });
  const current = (tag) => tag === DOC;
  const answered = (id, envelope) => {
    const resolve = pending.get(id);
    if (resolve === undefined) return;
    pending.delete(id);
    resolve(JSON.stringify(envelope));
  };
  webview.addEventListener('message', (e) => {
    const data = e.data;
    if (data === null || typeof data !== 'object' || typeof data.d !== 'string' ||
        typeof data.m !== 'string' || !Array.isArray(data.b)) return;
    window.__vornShell.deliver(data.d, data.m, data.b);
  });
  const dragged = (type) => raise('vorn://drag-' + type, {paths: []});
  const entered = new Set();
  window.addEventListener('dragenter', (e) => {
    if (entered.size === 0) dragged('enter');
    entered.add(e.target);
  });
  window.addEventListener('dragover', () => dragged('over'));
  window.addEventListener('dragleave', (e) => {
    entered.delete(e.target);
    // (an element taken out of the page while the pointer was on it sends no leave)
    for (const t of entered) if (!t.isConnected) entered.delete(t);
    if (entered.size === 0) dragged('leave');
  });
  window.addEventListener('drop', (e) => {
    entered.clear();
    sendWith(head + ',"drop":true}', e.dataTransfer ? e.dataTransfer.files : []);
  });)JS";

}  // namespace

std::string page_script(const std::string& label) {
    return page_shim_source(label, transport, page_origin);
}

}  // namespace vorn::shell::win
