// What only the Windows page interface does, behind WebView2's chrome.webview: the document's
// own tag on every call and batch, answers matched to their calls by id, the interface kept out
// of frames and other origins, and the view's drag events made in the page while a drop goes to
// the backend for its paths. (The other page files run behind it too: pages.*.win.)
import assert from "node:assert/strict";
import test from "node:test";

import { deferred } from "./backend.mjs";
import { DROP_FOLDER, SHIM } from "./harness.mjs";
import { connected, withBrowser, it } from "./scenarios.mjs";
import { openApp, waitNormal } from "./steps.mjs";

if (SHIM !== "win") throw new Error("these tests are the Windows interface's: run them with VORN_PAGE_SHIM=win");

const browser = withBrowser(test);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The page's web messages of document `doc`, parsed.
const callsOf = (app, doc) => app.posted.map((p) => JSON.parse(p.text)).filter((m) => m.doc === doc && !m.drop);

// A web message from the backend, as PostWebMessageAsJson hands it to the page.
const receive = (app, data) => app.page.evaluate((d) => window.__vornTestWebview.receive(d), data);

it("calls go out as {doc, id, cmd, args} with ids from 1; a new document draws its own tag and counts again", async () => {
  const app = await openApp(browser(), connected());
  await app.waitCalls("update_check");
  const first = app.doc;
  assert.match(first, UUID);
  const calls = callsOf(app, first);
  assert.ok(calls.length >= 10);
  assert.deepEqual(calls.map((c) => c.id), calls.map((_, i) => i + 1));
  assert.deepEqual(calls.map((c) => c.cmd), app.backend.names().slice(0, calls.length));
  for (const { text, files } of app.posted) {
    const { id, cmd, args } = JSON.parse(text);
    assert.equal(text, `{"doc":"${first}","id":${id},` + JSON.stringify({ cmd, args }).slice(1));
    assert.equal(files, null);
  }

  await app.page.reload();
  await app.waitCalls("update_check", 2);
  assert.match(app.doc, UUID);
  assert.notEqual(app.doc, first);
  const again = callsOf(app, app.doc);
  assert.deepEqual(again.slice(0, 3).map((c) => [c.id, c.cmd]), [[1, "set_tray_labels"], [2, "plugin:event|listen"], [3, "tray_icon"]]);
  // the page before it is gone: what was meant for it does not reach this one
  await app.deliver([["e", "closed-without-tray", null]], { tag: first });
  await app.settle();
  assert.equal(app.backend.calls("plugin:notification|notify").length, 0);
  await app.emit("closed-without-tray", null);
  await app.waitCalls("plugin:notification|notify");
  app.assertNoProblems(assert);
});

it("of the web messages only this document's {d, m, b} reaches the page", async () => {
  const app = await openApp(browser(), connected());
  await app.waitCalls("update_check");
  await app.page.evaluate(() => {
    window.__probes = [];
    return vornShell.event.listen("probe", (e) => window.__probes.push(e.payload)).then(() => true);
  });
  const doc = app.doc;
  const m = (name) => JSON.stringify([["e", "probe", name]]);
  const cases = [
    // [case, the message's data, whether its event reaches the listener]
    ["this document's batch", { d: doc, m: m("ours"), b: [] }, true],
    ["another document's tag", { d: "8c1e6a52-7f0e-4d3b-9a51-0f7d2c4b9e11", m: m("other"), b: [] }, false],
    ["the tag in other case", { d: doc.toUpperCase(), m: m("upper"), b: [] }, false],
    ["a tag that is a number", { d: 1, m: m("number"), b: [] }, false],
    ["no tag", { m: m("untagged"), b: [] }, false],
    ["no chunks", { d: doc, m: m("no chunks") }, false],
    ["chunks that are no list", { d: doc, m: m("chunk text"), b: "AAAA" }, false],
    ["the batch parsed already", { d: doc, m: [["e", "probe", "parsed"]], b: [] }, false],
    ["the whole message as text", JSON.stringify({ d: doc, m: m("text"), b: [] }), false],
    ["null", null, false],
    ["a list", [doc, m("list"), []], false],
    ["a batch that is no JSON", { d: doc, m: '[["e","probe","cut"]', b: [] }, false],
    ["this document's again", { d: doc, m: m("ours again"), b: [] }, true],
  ];
  for (const [, data] of cases) await receive(app, data);
  const names = { ours: "this document's batch", "ours again": "this document's again" };
  assert.deepEqual(
    (await app.page.evaluate(() => window.__probes)).map((p) => names[p] || p),
    cases.filter(([, , reaches]) => reaches).map(([name]) => name),
  );
  app.assertNoProblems(assert);
});

it("an answer for an id the page is not waiting for is ignored, and each call takes one answer", async () => {
  const held = deferred();
  const app = await openApp(browser(), connected({ about: held }));
  await app.waitCalls("update_check");
  const answer = () => app.page.evaluate(() => window.__answer);
  await app.page.evaluate(() => {
    window.__answer = null;
    vornShell.invoke("about").then((v) => (window.__answer = ["ok", v]), (e) => (window.__answer = ["err", e]));
  });
  await app.waitCalls("about");
  const { id } = callsOf(app, app.doc).find((c) => c.cmd === "about");
  await app.deliver([["r", id + 1000, { ok: "not this one" }], ["r", 0, { err: "nor this" }]]);
  // (not a batch the shell writes: the id as text)
  await receive(app, { d: app.doc, m: JSON.stringify([["r", String(id), { ok: "nor this" }]]), b: [] });
  await app.settle();
  assert.equal(await answer(), null);
  await app.deliver([["r", id, { ok: "the first" }]]);
  await app.wait(answer, "the answer");
  assert.deepEqual(await answer(), ["ok", "the first"]);
  // the backend's own answer to the same id comes after it and changes nothing
  held.resolve({ version: "1.4.4" });
  await app.settle();
  assert.deepEqual(await answer(), ["ok", "the first"]);
  // later calls are answered as before
  app.backend.answer("about", { version: "2" });
  assert.deepEqual(await app.page.evaluate(() => vornShell.invoke("about")), { version: "2" });
  app.assertNoProblems(assert);
});

it("the interface is frozen, and posts through the functions it found whatever the page does to them", async () => {
  const app = await openApp(browser(), connected());
  await app.waitCalls("update_check");
  const attempts = [
    "window.vornShell = {}",
    "delete window.vornShell",
    "vornShell.invoke = () => 1",
    "vornShell.label = 'terminal-1'",
    "vornShell.event.listen = () => 1",
    "vornShell.webview.onDragDrop = () => 1",
    "vornShell.Channel.prototype.toJSON = () => 1",
    "vornShell.Channel.x = 1",
    "window.__vornShell = {}",
    "window.__vornShell.deliver = () => 1",
    "Object.defineProperty(window, '__vornShell', { value: {} })",
    "Object.defineProperty(window, 'vornShell', { get: () => ({}) })",
  ];
  for (const code of attempts) {
    const refused = await app.page.evaluate(
      `(() => { "use strict"; try { ${code}; return false; } catch (e) { return e instanceof TypeError; } })()`);
    assert.equal(refused, true, code);
  }
  assert.deepEqual(await app.page.evaluate(() => [vornShell.label, Object.keys(vornShell), Object.keys(__vornShell)]),
    ["main", ["invoke", "Channel", "event", "webview", "label"], ["deliver"]]);
  const spied = await app.page.evaluate(async () => {
    const spied = [];
    chrome.webview.postMessage = (m) => spied.push(m);
    chrome.webview.postMessageWithAdditionalObjects = (m) => spied.push(m);
    const version = await vornShell.invoke("about");
    return { version, spied };
  });
  assert.deepEqual(spied, { version: { version: "1.4.4", cli: "vorn 1.4.4 (laptop)" }, spied: [] });
  app.assertNoProblems(assert);
});

it("a frame of the app's origin and pages of other origins get no interface", async () => {
  const html = (body) => ({ type: "text/html; charset=utf-8", body: "<!doctype html><title>x</title>" + body });
  const app = await openApp(browser(), connected(), {
    path: "/frames.html",
    extraAssets: { "/frames.html": html('<iframe src="/inner.html"></iframe>'), "/inner.html": html("<p>inner</p>") },
  });
  const seen = () => [typeof window.vornShell, typeof window.__vornShell, typeof window.chrome?.webview];
  const inner = await app.wait(() => app.page.frames().find((f) => f.url().endsWith("/inner.html")), "the frame");
  await inner.waitForLoadState();
  assert.deepEqual(await app.page.evaluate(seen), ["object", "object", "object"]);
  assert.deepEqual(await inner.evaluate(seen), ["undefined", "undefined", "object"]);

  for (const origin of ["http://vorn.localhost:8080", "https://vorn.localhost", "http://vorn.localhost.evil", "http://elsewhere.localhost"]) {
    await app.page.route((url) => url.origin === origin, (route) => route.fulfill({ status: 200, ...html("<p>elsewhere</p>") }));
    await app.page.goto(origin + "/");
    assert.equal(await app.page.evaluate(() => location.origin), origin);
    assert.deepEqual(await app.page.evaluate(seen), ["undefined", "undefined", "object"], origin);
  }
  assert.deepEqual(app.posted, []);
  app.assertNoProblems(assert);
});

// Drag events as the engine sends them to the page's elements: [event, selector] or
// ["remove", selector] for an element taken out of the page under the pointer.
const drags = [
  // [case, steps, the drag events the page gets]
  ["into the window and out", [["dragenter", "body"], ["dragover", "body"], ["dragleave", "body"]],
    ["enter", "over", "leave"]],
  ["across an element and back",
    [["dragenter", "body"], ["dragenter", "#probe"], ["dragleave", "body"], ["dragover", "#probe"],
      ["dragenter", "body"], ["dragleave", "#probe"], ["dragover", "body"], ["dragleave", "body"]],
    ["enter", "over", "over", "leave"]],
  ["out from an element that was taken out under the pointer",
    [["dragenter", "body"], ["dragenter", "#probe"], ["dragleave", "body"], ["remove", "#probe"],
      ["dragenter", "body"], ["dragleave", "body"]],
    ["enter", "leave"]],
  ["a drop of no files", [["dragenter", "body"], ["dragover", "#probe"], ["drop", "#probe"]],
    ["enter", "over", "drop"]],
];

it("the view's drag enter, over and leave reach onDragDrop without a call; a drop goes to the backend", async () => {
  const app = await openApp(browser(), connected());
  await waitNormal(app);
  await app.page.evaluate(() => {
    window.__drags = [];
    return vornShell.webview.onDragDrop((e) => window.__drags.push([e.type, e.paths])).then(() => true);
  });
  await app.settle();
  for (const [name, steps, types] of drags) {
    app.backend.clear();
    const posted = app.posted.length;
    await app.page.evaluate((steps) => {
      window.__drags = [];
      const probe = document.createElement("div");
      probe.id = "probe";
      document.body.append(probe);
      for (const [type, selector] of steps) {
        const target = document.querySelector(selector);
        if (type === "remove") target.remove();
        else target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
      }
      document.getElementById("probe")?.remove();
    }, steps);
    await app.wait(async () => (await app.page.evaluate(() => window.__drags.length)) >= types.length, `${name}: the events`);
    await app.settle();
    assert.deepEqual(await app.page.evaluate(() => window.__drags), types.map((t) => [t, []]), name);
    assert.equal(await app.visible("#drop-zone"), false, name);
    const sent = app.posted.slice(posted).map((p) => p.text);
    assert.deepEqual(sent, types.includes("drop") ? [`{"doc":"${app.doc}","drop":true}`] : [], name);
    assert.deepEqual(app.backend.names(), [], name);
  }
  app.assertNoProblems(assert);
});

it("files dropped on the window go with the drop as its objects, and their paths come back to the page", async () => {
  const app = await openApp(browser(), connected({ shots_send_files: "Sent." }));
  await waitNormal(app);
  await app.settle();
  const names = ["shot one.png", "Grüße.txt"];
  const cancelled = await app.page.evaluate((names) => {
    const dt = new DataTransfer();
    for (const n of names) dt.items.add(new File(["x"], n));
    document.body.dispatchEvent(new DragEvent("dragenter", { bubbles: true, cancelable: true, dataTransfer: dt }));
    return !document.querySelector("#tab-sites").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, names);
  assert.equal(cancelled, true, "the view never opens a dropped file itself");
  await app.waitCalls("shots_send_files");
  assert.deepEqual(app.backend.last("shots_send_files"), { paths: names.map((n) => DROP_FOLDER + n) });
  const drops = app.posted.filter((p) => p.files !== null);
  assert.deepEqual(drops, [{ text: `{"doc":"${app.doc}","drop":true}`, files: names }]);
  await app.waitText("#log", "Sent.");
  assert.equal(await app.visible("#drop-zone"), false);
  app.assertNoProblems(assert);
});

it("on a runtime without postMessageWithAdditionalObjects the interface works and a drop still ends the drag", async () => {
  const app = await openApp(browser(), connected(), { webviewLacks: ["postMessageWithAdditionalObjects"] });
  await waitNormal(app);
  assert.equal(await app.page.evaluate(() => typeof chrome.webview.postMessageWithAdditionalObjects), "undefined");
  await app.page.evaluate(() => {
    window.__drags = [];
    return vornShell.webview.onDragDrop((e) => window.__drags.push([e.type, e.paths])).then(() => true);
  });
  await app.settle();
  const posted = app.posted.length;
  await app.page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["x"], "shot.png"));
    document.body.dispatchEvent(new DragEvent("dragenter", { bubbles: true, cancelable: true, dataTransfer: dt }));
    document.body.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
  });
  await app.wait(async () => (await app.page.evaluate(() => window.__drags.length)) >= 2, "the drop's events");
  await app.settle();
  // The files cannot go with the message: the drop comes back with no paths and sends nothing.
  assert.deepEqual(app.posted.slice(posted), [{ text: `{"doc":"${app.doc}","drop":true}`, files: null }]);
  assert.deepEqual(await app.page.evaluate(() => window.__drags), [["enter", []], ["drop", []]]);
  assert.equal(app.backend.calls("shots_send_files").length, 0);
  assert.equal(await app.visible("#drop-zone"), false);
  app.assertNoProblems(assert);
});

it("a channel's bytes come as ArrayBuffers from their base64 chunks, its JSON as values, in order", async () => {
  const app = await openApp(browser(), connected());
  await app.waitCalls("update_check");
  const channel = await app.page.evaluate(() => {
    window.__got = [];
    const ch = new vornShell.Channel();
    ch.onmessage = (m) => window.__got.push(m instanceof ArrayBuffer ? [...new Uint8Array(m)] : m);
    return ch.id;
  });
  const sizes = [0, 1, 2, 3, 256, 16384];
  const bytes = (n) => Array.from({ length: n }, (_, i) => (i * 7 + n) & 255);
  const b64 = (n) => Buffer.from(bytes(n)).toString("base64");
  await app.deliver([...sizes.map((n) => ["c", channel, "b", b64(n)]), ["c", channel, "j", { exit: 0 }]]);
  await app.deliver([["c", channel, "b", b64(5)], ["c", channel + 1, "b", b64(3)]]);
  assert.deepEqual(await app.page.evaluate(() => window.__got), [...sizes.map(bytes), { exit: 0 }, bytes(5)]);
  app.assertNoProblems(assert);
});
