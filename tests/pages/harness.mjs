// The page tests' harness: Debian's chromium (its headless shell) showing the app's built
// pages, answered from the app's own asset table with its real headers, behind the shell's real
// page interface whose transport ends in a stub backend whose argument checks are the
// dispatcher's own.
import { execFileSync, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";


export const ORIGIN = "https://vorn.test";
const TOOL = process.env.VORN_PAGE_TOOL;
if (!TOOL) throw new Error("VORN_PAGE_TOOL is not set; run the page tests through ctest");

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

// The page interface the shell injects, pointed at the test origin; its transport is the
// binding below instead of WebKit's script-message handler.
// (the tool takes most of a second to start on a loaded machine, so each label's is read once)
const shims = new Map();
function shimFor(label) {
  if (!shims.has(label)) shims.set(label, shimSource(label));
  return shims.get(label);
}
function shimSource(label) {
  const source = execFileSync(TOOL, ["shim", label], { encoding: "utf8" });
  if (!source.includes("'vorn://localhost'")) throw new Error("the page interface no longer checks its origin");
  const transport =
    "window.webkit = {messageHandlers: {vorn: {postMessage: (text) => window.__vornTestPost(text)}}};\n";
  return transport + source.replace("'vorn://localhost'", JSON.stringify(ORIGIN));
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
  }

  // A context with its first page, routed to the app's assets and bound to the stub backend
  // through `slot`, which open() fills in for the test that takes it.
  async fresh(options) {
    const context = await this.browser.newContext({ ...options, ignoreHTTPSErrors: true });
    const slot = { backend: null, label: null, extraAssets: {}, requests: [], routing: 0 };
    const page = await context.newPage();
    await context.route("**/*", async (route) => {
      slot.routing++;
      try {
        await this.answerRoute(route, slot);
      } finally {
        slot.routing--;
      }
    });
    await page.exposeFunction("__vornTestPost", (text) => slot.backend.handle(text, slot.label, this.reader));
    return { context, page, slot };
  }

  // The app's assets, and the files a test adds or takes away, for the page's requests.
  async answerRoute(route, slot) {
    const url = new URL(route.request().url());
    slot.requests.push(url.href);
    if (url.origin !== ORIGIN) return route.abort();
    // Files a test adds (a small dictionary) or takes away (null: not found).
    if (Object.hasOwn(slot.extraAssets, url.pathname)) {
      const body = slot.extraAssets[url.pathname];
      if (body === null) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body });
    }
    const a = await this.assets.get(url.pathname + url.search);
    if (a.status !== 200) return route.fulfill({ status: a.status, body: a.error });
    await route.fulfill({ status: 200, headers: { ...a.headers, "Content-Type": a.type }, body: a.bytes });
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
  // viewport, storage (localStorage entries set before the page runs), clock (false: real timers).
  async open(backend, { path = "/index.html", label = "main", userAgent, locale = "en-US", colorScheme = "light",
    viewport = { width: 520, height: 680 }, storage = {}, clock = true, languages, extraAssets = {}, initScript } = {}) {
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
    const app = new AppPage(page, backend, problems, requests, this.assets, () => backend.busy + slot.routing);
    await page.goto(ORIGIN + path);
    return app;
  }
}

// One open page and what the test reads of it.
export class AppPage {
  constructor(page, backend, problems, requests, assets, busy) {
    this.busy = busy;
    this.page = page;
    this.assets = assets;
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
  // Hands the page a batch as the shell's backend does: JSON text, with each channel's bytes
  // (written here as base64 in place) beside it under the index that its element names.
  async deliver(batch) {
    await this.page.evaluate((batch) => {
      const chunks = {};
      let next = 0;
      const text = JSON.stringify(batch.map((m) => {
        if (m[0] !== "c" || m[2] !== "b") return m;
        chunks[next] = m[3];
        return ["c", m[1], "b", next++];
      }));
      window.__vornShell.deliver(1, text, chunks);
    }, batch);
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
