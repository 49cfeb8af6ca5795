// The page tests' harness: Debian's chromium (its headless shell) showing the app's built
// pages, answered from the app's own asset table with its real headers, behind the shell's real
// page interface whose transport ends in a stub backend whose argument checks are the
// dispatcher's own.
//
// Which shell's interface: the GTK one, or with VORN_PAGE_SHIM=win the Windows one, whose
// transport is WebView2's chrome.webview (a stand-in here) under the Windows origin.
import { execFileSync, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const TOOL = process.env.VORN_PAGE_TOOL;
if (!TOOL) throw new Error("VORN_PAGE_TOOL is not set; run the page tests through ctest");
export const SHIM = process.env.VORN_PAGE_SHIM || "gtk";
if (SHIM !== "gtk" && SHIM !== "win") throw new Error("VORN_PAGE_SHIM is gtk or win, not " + SHIM);

export const SERVICE = process.env.VORN_SERVICE_HOST || "vorn.example";
export const SUFFIX = process.env.VORN_DNS_SUFFIX || "vorn.internal";
export const TAILSCALE_DOWNLOAD = process.env.VORN_TAILSCALE_DOWNLOAD_URL || "https://tailscale.com/download";

// Debian's build of the browser's headless shell: the same engine as its full browser, without
// the desktop browser around it, which took two thirds of a page test's processor time.
const BROWSER = "/usr/bin/chromium-headless-shell";
const BROWSER_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// The GTK interface, pointed at the test origin (Chromium has no vorn: scheme to serve); its
// transport is the binding below instead of WebKit's script-message handler. Its calls are
// answered as the binding's result; batches carry the load count the shell wrote in, 1.
const gtkShim = {
  origin: "https://vorn.test",
  source(label) {
    const source = execFileSync(TOOL, ["shim", label], { encoding: "utf8" });
    if (!source.includes("'vorn://localhost'")) throw new Error("the page interface no longer checks its origin");
    const transport =
      "window.webkit = {messageHandlers: {vorn: {postMessage: (text) => window.__vornTestPost(text)}}};\n";
    return transport + source.replace("'vorn://localhost'", JSON.stringify(this.origin));
  },
  bind(page, slot, browser) {
    return page.exposeFunction("__vornTestPost", (text) => slot.backend.handle(text, slot.label, browser.reader));
  },
  hand(page, slot, written, tag = 1) {
    return page.evaluate(({ tag, text, chunks }) => window.__vornShell.deliver(tag, text, chunks), { tag, ...written });
  },
};

// WebView2's chrome.webview as the Windows interface uses it, in every frame: what the page
// posts goes to the binding, whose answer comes back as a web message (the parsed object is
// the message event's data). __vornTestWebview.receive is the backend's PostWebMessageAsJson.
function webviewStandIn() {
  const events = new EventTarget();
  const receive = (data) => events.dispatchEvent(new MessageEvent("message", { data }));
  const posted = (message, files) =>
    window.__vornTestWebviewPost(typeof message === "string" ? message : null, files).then((data) => data && receive(data));
  window.chrome = {
    webview: {
      postMessage: (message) => { posted(message, null); },
      postMessageWithAdditionalObjects: (message, objects) => {
        posted(message, Array.from(objects, (o) => (o instanceof File ? o.name : null)));
      },
      addEventListener: (...a) => events.addEventListener(...a),
      removeEventListener: (...a) => events.removeEventListener(...a),
    },
  };
  // An older runtime's: the methods it lacks (open's webviewLacks).
  for (const name of window.__vornTestWebviewLacks || []) delete window.chrome.webview[name];
  Object.defineProperty(window, "__vornTestWebview", { value: Object.freeze({ receive }) });
}

// Where the stand-in backend says dropped files were: the real one has each file's full path.
export const DROP_FOLDER = "C:\\Users\\dev\\Desktop\\";

// The Windows interface under the origin the Windows shell serves its pages at. Its backend
// side does what the Windows bridge does with a web message: the first tag a document sends
// binds it, a tag of an earlier document is stale and dropped; a call is answered by a batch
// ["r", id, envelope] and a drop by the drop event, both tagged for that document.
const winShim = {
  origin: "http://vorn.localhost",
  allowOrigin: "http://vorn.localhost",
  source(label) {
    const source = execFileSync(TOOL, ["shim-win", label], { encoding: "utf8" });
    if (!source.includes(`'${this.origin}'`)) throw new Error("the page interface no longer checks its origin");
    return `(${webviewStandIn})();\n` + source;
  },
  bind(page, slot, browser) {
    return page.exposeFunction("__vornTestWebviewPost", (text, files) => this.posted(slot, browser, text, files));
  },
  async posted(slot, browser, text, files) {
    if (text === null) throw new Error("the page interface posted a web message that is not text");
    const message = JSON.parse(text);
    slot.posted.push({ text, files });
    if (message.doc !== slot.doc) {
      if (slot.docs.has(message.doc)) return null;
      slot.docs.add(message.doc);
      slot.doc = message.doc;
    }
    let batch;
    if (message.drop === true) {
      batch = [["e", "vorn://drag-drop", { paths: (files || []).map((name) => DROP_FOLDER + name) }]];
    } else {
      // (the backend counts the call as busy while it answers; the batch is counted from the
      // same turn on, so that settle() never sees a moment with neither)
      const envelope = await slot.backend.handle(text, slot.label, browser.reader);
      batch = [["r", message.id, JSON.parse(envelope)]];
    }
    slot.writing++;
    try {
      const written = await browser.batches.ask(JSON.stringify(batch));
      return { d: message.doc, m: written.text, b: written.chunks };
    } finally {
      slot.writing--;
    }
  },
  hand(page, slot, written, tag = slot.doc) {
    if (tag === null) throw new Error("no document has posted yet: the backend has no tag to send to");
    return page.evaluate((data) => window.__vornTestWebview.receive(data), { d: tag, m: written.text, b: written.chunks });
  },
};

const shim = SHIM === "win" ? winShim : gtkShim;
export const ORIGIN = shim.origin;

// (the tool takes most of a second to start on a loaded machine, so each label's is read once)
const shims = new Map();
function shimFor(label) {
  if (!shims.has(label)) shims.set(label, shim.source(label));
  return shims.get(label);
}

// A `vorn_page_tool` child answering one line per request line, in order.
class ToolLines {
  constructor(mode) {
    this.child = spawn(TOOL, [mode], { stdio: ["pipe", "pipe", "inherit"] });
    this.waiting = [];
    createInterface({ input: this.child.stdout }).on("line", (line) => this.waiting.shift()(JSON.parse(line)));
  }
  ask(line) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(line + "\n");
    });
  }
  close() {
    this.child.stdin.end();
  }
}

// The asset answers, one `vorn_page_tool serve` child per browser. The app's asset table is
// fixed when it is built, so each address is asked once and its answer kept (with its body
// decoded) for every page load after it.
class AssetServer extends ToolLines {
  constructor() {
    super("serve");
    this.answers = new Map();
  }
  get(path) {
    if (!this.answers.has(path))
      this.answers.set(path, this.ask("vorn://localhost" + path).then(
        (a) => ({ ...a, bytes: a.status === 200 ? Buffer.from(a.body, "base64") : null })));
    return this.answers.get(path);
  }
}

export class Browser {
  static async launch() {
    const b = new Browser();
    b.browser = await chromium.launch({
      executablePath: BROWSER,
      headless: true,
      args: BROWSER_FLAGS,
    });
    b.assets = new AssetServer();
    // The dispatcher's own reading of each call's arguments.
    b.reader = new ToolLines("check");
    // The batches as the shell writes them.
    b.batches = new ToolLines("deliver");
    return b;
  }
  constructor() {
    this.contexts = new Set();
    this.spare = null;
  }
  // Ends the pages a test opened, so that they draw and run no more beside the next test's.
  async closePages() {
    await Promise.all([...this.contexts].map((c) => c.close()));
  }
  async close() {
    await this.closePages();
    if (this.spare) await (await this.spare.ready).context.close();
    await this.browser.close();
    this.assets.close();
    this.reader.close();
    this.batches.close();
  }

  // A context with its first page, routed to the app's assets and bound to the stub backend
  // through `slot`, which open() fills in for the test that takes it.
  async fresh(options) {
    const context = await this.browser.newContext({ ...options, ignoreHTTPSErrors: true });
    // (doc, docs, posted: the Windows interface's tags and web messages)
    const slot = { backend: null, label: null, extraAssets: {}, requests: [], routing: 0, writing: 0,
      doc: null, docs: new Set(), posted: [] };
    const page = await context.newPage();
    await context.route("**/*", async (route) => {
      slot.routing++;
      try {
        await this.answerRoute(route, slot);
      } finally {
        slot.routing--;
      }
    });
    await shim.bind(page, slot, this);
    return { context, page, slot };
  }

  // The app's assets, and the files a test adds or takes away, for the page's requests.
  async answerRoute(route, slot) {
    const url = new URL(route.request().url());
    slot.requests.push(url.href);
    if (url.origin !== ORIGIN) return route.abort();
    // Files a test adds (a small dictionary, or {type, body}) or takes away (null: not found).
    if (Object.hasOwn(slot.extraAssets, url.pathname)) {
      const extra = slot.extraAssets[url.pathname];
      if (extra === null) return route.fulfill({ status: 404, body: "" });
      if (typeof extra === "string")
        return route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body: extra });
      return route.fulfill({ status: 200, contentType: extra.type, body: extra.body });
    }
    const a = await this.assets.get(url.pathname + url.search);
    if (a.status !== 200) return route.fulfill({ status: a.status, body: a.error });
    // (the tool answers as the GTK scheme does; the Windows shell names its own origin)
    const allow = shim.allowOrigin ? { "Access-Control-Allow-Origin": shim.allowOrigin } : {};
    await route.fulfill({ status: 200, headers: { ...a.headers, ...allow, "Content-Type": a.type }, body: a.bytes });
  }

  // The context for `options`: the one made beside the previous test when it was made for the
  // same options, else a new one; either way the next test's is started now. (A context's first
  // page starts a renderer, seconds of a loaded machine that the test then need not wait for.)
  async take(options) {
    const key = JSON.stringify(options);
    const spare = this.spare;
    this.spare = null;
    let made;
    if (spare && spare.key === key) made = await spare.ready;
    else {
      if (spare) spare.ready.then(({ context }) => context.close(), () => {});
      made = await this.fresh(options);
    }
    const ready = this.fresh(options);
    ready.catch(() => {});
    this.spare = { key, ready };
    return made;
  }

  // A page of the app in a fresh context: `options` may set userAgent, locale, colorScheme,
  // viewport, storage (localStorage entries set before the page runs), clock (false: real timers),
  // webviewLacks (the Windows interface's chrome.webview methods an older runtime lacks).
  async open(backend, { path = "/index.html", label = "main", userAgent, locale = "en-US", colorScheme = "light",
    viewport = { width: 520, height: 680 }, storage = {}, clock = true, languages, extraAssets = {}, initScript,
    webviewLacks = [] } = {}) {
    const { context, page, slot } = await this.take({ userAgent, locale, colorScheme, viewport });
    Object.assign(slot, { backend, label, extraAssets });
    const requests = slot.requests;
    this.contexts.add(context);
    context.on("close", () => this.contexts.delete(context));
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => {
      if (m.type() === "error") problems.push("console: " + m.text());
    });
    page.on("dialog", (d) => {
      problems.push("dialog: " + d.message());
      d.dismiss();
    });
    if (Object.keys(storage).length)
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem("__vornSeeded")) return;
        sessionStorage.setItem("__vornSeeded", "1");
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, storage);
    if (languages)
      await page.addInitScript((list) => {
        Object.defineProperty(navigator, "languages", { get: () => list });
        Object.defineProperty(navigator, "language", { get: () => list[0] });
      }, languages);
    if (webviewLacks.length)
      await page.addInitScript((names) => { window.__vornTestWebviewLacks = names; }, webviewLacks);
    await page.addInitScript(shimFor(label));
    // A test's own change to the page's world before it runs (a missing browser feature).
    if (initScript) await page.addInitScript(initScript);
    // The page's time stands still; only the test moves it (tick). Between the two calls the
    // installed clock runs in real time, which on a loaded machine can take seconds: it starts
    // an hour early, so that the pause is never in its past. (No page has run yet, so no
    // timer is due.)
    if (clock) {
      await page.clock.install({ time: new Date("2026-03-02T08:00:01Z") });
      await page.clock.pauseAt(new Date("2026-03-02T09:00:01Z"));
    }
    backend.page = page;
    const app = new AppPage(page, backend, problems, requests, this.assets, this.batches, slot,
      () => backend.busy + slot.routing + slot.writing);
    await page.goto(ORIGIN + path);
    return app;
  }
}

// One open page and what the test reads of it.
export class AppPage {
  constructor(page, backend, problems, requests, assets, batches, slot, busy) {
    this.busy = busy;
    this.slot = slot;
    this.page = page;
    this.assets = assets;
    this.batches = batches;
    this.backend = backend;
    this.problems = problems;
    this.requests = requests;
  }
  // An asset as the app serves it.
  async assetText(path) {
    return (await this.assets.get(path)).bytes.toString("utf8");
  }
  // What the user sees of an element: its rendered text, or null when it is hidden.
  async seen(selector) {
    const loc = this.page.locator(selector);
    if ((await loc.count()) === 0) return null;
    if (!(await loc.first().isVisible())) return null;
    return (await loc.first().innerText()).trim();
  }
  async visible(selector) {
    const loc = this.page.locator(selector);
    return (await loc.count()) > 0 && (await loc.first().isVisible());
  }
  // Lets the page's promise chains settle without moving its clock: each round runs the
  // page's pending reactions, then waits until the backend has answered every call they made
  // (but those the test holds back) and every asset asked for has been served. Four rounds:
  // a call's answer may lead to another call, and that to a third.
  async settle() {
    for (let i = 0; i < 4; i++) {
      await this.page.evaluate(() => Promise.resolve());
      const end = Date.now() + 15000;
      do {
        await new Promise((r) => setImmediate(r));
        if (Date.now() > end) throw new Error("timed out waiting for the backend's answers");
      } while (this.busy() > 0);
    }
  }
  async wait(fn, what, timeout = 15000) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  // Waits until the backend has seen `count` calls of `name` (answered or not).
  async waitCalls(name, count = 1) {
    return this.wait(() => this.backend.calls(name).length >= count && this.backend.calls(name),
      `${count} call(s) of ${name}; calls so far: ${this.backend.names().join(", ")}`);
  }
  async waitText(selector, expected) {
    let last;
    return this.wait(async () => {
      last = await this.seen(selector);
      return typeof expected === "string" ? last === expected : expected.test(last || "");
    }, `${selector} to show ${expected} (it shows ${JSON.stringify(last)})`);
  }
  async emit(event, payload) {
    await this.deliver([["e", event, payload]]);
  }
  // Hands the page a batch as the shell's backend does, written by the shell: `batch` lists
  // what it carries, each as ["e", event, payload], ["c", channel, "j", value] or
  // ["c", channel, "b", bytes in base64]. `tag`: another document's than the page's own.
  async deliver(batch, { tag } = {}) {
    const written = await this.batches.ask(JSON.stringify(batch));
    if (written.error) throw new Error(written.error);
    await shim.hand(this.page, this.slot, written, tag);
  }
  // The Windows interface's web messages so far, {text, files} each, and its document's tag.
  get posted() {
    return this.slot.posted;
  }
  get doc() {
    return this.slot.doc;
  }
  // Moves the page's clock, running the timers due, then lets the answers settle.
  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }
  assertNoProblems(assert) {
    assert.deepEqual(this.problems, []);
  }
}
