// What the window tests share: the real app started under WebKitWebDriver with a laptop home
// of its own, the cloud API stand-in, waits and kept screenshots.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { Agent } from "node:http";
import net from "node:net";
import path from "node:path";
import { createInterface } from "node:readline";

import nodeTest from "node:test";

import { By, Capabilities, WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

import { inShare } from "../share.mjs";

const SOURCE = process.env.VORN_SOURCE_DIR;
const BUILD = process.env.VORN_BUILD_DIR;
const APP = path.join(BUILD, "app", "vorn-laptop-app");
export const ARTIFACTS = path.join(BUILD, "test-artifacts", "window");
const SIZES = [{ width: 520, height: 680 }, { width: 380, height: 520 }];

// A real part of these tests: missing, the run fails rather than skips.
for (const p of ["/usr/bin/WebKitWebDriver", APP]) if (!fs.existsSync(p)) throw new Error(p + " is missing");
if (!process.env.DISPLAY) throw new Error("no X display: run under xvfb-run");

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `port` on 127.0.0.1 takes connections, or `child` has ended.
async function listening(port, child, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const up = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.destroy();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (up) return;
    if (child.exitCode !== null || child.signalCode !== null) throw new Error("WebKitWebDriver ended before it listened");
    if (Date.now() > end) throw new Error(`WebKitWebDriver did not listen on port ${port} within ${limit} ms`);
    await pause(20);
  }
}

// Whether any process of the group led by `pid` is left.
function groupLeft(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A window test, where it is one of this entry's (ctest deals a file's window tests over several
// entries, each with a display and session bus of its own).
const mine = inShare();
export function test(name, options, fn) {
  return mine() ? nodeTest(name, options, fn) : undefined;
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// `extra` are further arguments of the stand-in (see its usage).
export function startApi(dir, account, extra = []) {
  const accountFile = path.join(dir, "account.json");
  const log = path.join(dir, "api.log");
  fs.writeFileSync(accountFile, JSON.stringify(account));
  const child = spawn("/usr/bin/python3", [path.join(SOURCE, "tests/pages/window/api_standin.py"), accountFile, log, ...extra],
    { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve) => {
    createInterface({ input: child.stdout }).once("line", (port) => resolve({
      child, base: "http://127.0.0.1:" + port.trim(),
      requests: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    }));
  });
}

// A laptop home (its own, or `home` as given); the browser the app opens is a recorder. Without
// `home`, the stand-ins are linked first on PATH here; with it, the caller put them on PATH.
function laptop(dir, home) {
  const own = !home;
  home = home || path.join(dir, "home");
  const bin = path.join(dir, "bin");
  const state = own ? path.join(dir, "state") : process.env.VORN_STANDIN_STATE;
  for (const d of [home, bin, state, path.join(home, ".local/share/applications"), path.join(home, ".config")])
    fs.mkdirSync(d, { recursive: true });
  if (own) for (const name of ["tailscale", "secret-tool", "pkexec"]) fs.symlinkSync(path.join(SOURCE, "tests/standins", name), path.join(bin, name));
  const opened = path.join(dir, "opened.txt");
  const recorder = path.join(bin, "record-browser");
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(home, ".local/share/applications/record-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=record-browser.desktop\nx-scheme-handler/http=record-browser.desktop\n");
  return {
    home, bin, state, own,
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").trim().split("\n") : []),
  };
}

// A laptop that connected before: its record, two project folders and a stored app token.
function seedConnected(l) {
  const cfg = path.join(l.home, ".config", "vorn");
  fs.mkdirSync(cfg, { recursive: true });
  for (const p of ["blog", "shop"]) fs.mkdirSync(path.join(l.home, "Code", p), { recursive: true });
  fs.writeFileSync(path.join(cfg, "laptop.json"), JSON.stringify({ server: "vorn", address: "127.0.0.2", code_dir: path.join(l.home, "Code") }));
  fs.writeFileSync(path.join(l.state, "secret-tool-items.json"), JSON.stringify([
    { label: "vorn", attributes: { service: process.env.VORN_SERVICE_HOST || "vorn.example", account: "app-token" }, secret: "vorn_app_E2EtestToken0123" },
  ]));
}

export async function startApp(dir, api, { dark = false, connected = false, home = null } = {}) {
  const l = laptop(dir, home);
  if (connected) seedConnected(l);
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: l.home,
    XDG_CONFIG_HOME: path.join(l.home, ".config"),
    XDG_DATA_HOME: path.join(l.home, ".local/share"),
    XDG_CACHE_HOME: path.join(l.home, ".cache"),
    PATH: l.bin + ":" + process.env.PATH,
    VORN_TEST_API_BASE: api.base,
    VORN_TEST_WEBDRIVER: "1",
    GTK_THEME: dark ? "Adwaita:dark" : "Adwaita",
    NO_AT_BRIDGE: "1",
    // The status command looks up a name under the DNS suffix, which no resolver here knows; a
    // resolver that drops the odd query would hold each look-up for its five-second retry.
    RES_OPTIONS: "timeout:1 attempts:1",
  };
  if (l.own) Object.assign(env, { VORN_STANDIN_LOG: path.join(dir, "calls.log"), VORN_STANDIN_STATE: l.state });
  // A process group of its own, so that stopping it also ends the app it started, which
  // would otherwise hold the test runner's output open.
  const driverProcess = spawn("/usr/bin/WebKitWebDriver", ["--port=" + port], { env, stdio: ["ignore", "inherit", "inherit"], detached: true });
  await listening(port, driverProcess);
  // A plain W3C session: the app is no browser that selenium knows by name.
  // (no kept-alive sockets, which would hold the test process open after its last test)
  const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`, new Agent({ keepAlive: false })));
  const driver = await WebDriver.createSession(executor,
    new Capabilities({ "webkitgtk:browserOptions": { binary: APP, args: [] } }));
  return {
    driver, laptop: l,
    async stop() {
      // (the limit's timer is cleared once the session has ended: left pending, it held the
      // test process open for the rest of its 15 s)
      let limit;
      await Promise.race([driver.quit().catch(() => {}), new Promise((r) => { limit = setTimeout(r, 15000); })]);
      clearTimeout(limit);
      // each signal gets a second for the group to end
      for (const signal of ["SIGTERM", "SIGKILL"]) {
        try {
          process.kill(-driverProcess.pid, signal);
        } catch {
          break;  // the group has ended
        }
        const end = Date.now() + 1000;
        while (groupLeft(driverProcess.pid) && Date.now() < end) await pause(20);
      }
    },
  };
}

export const account = (sync) => ({
  user: { email: "dev@example.com" },
  servers: [{ id: 7, server_id: "0123456789abcdef0123456789abcdef", name: "Main box", tailnet_name: "vorn", member: false,
    plan: "Pro", vorn_version: "1.4.4", projects: ["blog", "shop"], sync }],
  default_ignores: ["node_modules", "vendor"],
});

// While a page is being replaced, a lookup can meet the old document going away (no frame, a
// stale element, a script cut off by the unload); that is a moment to wait through, not an answer.
const BETWEEN_PAGES = new Set(["NoSuchFrameError", "StaleElementReferenceError", "NoSuchElementError", "JavascriptError"]);

export async function shown(driver, selector, timeout = 30000) {
  let last = null;
  const found = await driver.wait(async () => {
    try {
      const e = await driver.findElement(By.css(selector));
      return (await e.isDisplayed()) ? e : null;
    } catch (error) {
      if (!BETWEEN_PAGES.has(error.name)) throw error;
      last = error;
      return null;
    }
  }, timeout).catch(async (error) => {
    if (error.name !== "TimeoutError") throw error;
    // what the window showed instead, so that a failure on a loaded machine can be read afterwards
    const page = await driver.executeScript("return location.href + '\\n' + document.body.innerText").catch((e) => e.message);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const png = await driver.takeScreenshot().catch(() => null);
    if (png) fs.writeFileSync(path.join(ARTIFACTS, "never-shown.png"), Buffer.from(png, "base64"));
    throw new Error(`${selector} never shown within ${timeout} ms${last ? " (" + last.name + ")" : ""}; the window showed:\n${String(page).slice(0, 2000)}`);
  });
  return found;
}

// Opens another of the app's pages in the same window and returns once it has loaded.
export async function openPage(driver, page) {
  await driver.get(new URL(page, await driver.getCurrentUrl()).href);
}

export async function screenshots(driver, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const size of SIZES) {
    await driver.manage().window().setRect(size);
    // let the new size reach the page and two frames be drawn before the snapshot
    await driver.wait(async () => (await driver.executeScript("return innerWidth")) === size.width, 5000).catch(() => {});
    // and the transitions under way (a switch sliding) to end first
    await driver.executeAsyncScript(`const done = arguments[0];
      const ending = document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      Promise.all(ending.map((a) => a.finished.catch(() => {}))).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
    const png = await driver.takeScreenshot();
    fs.writeFileSync(path.join(ARTIFACTS, `${name}-${size.width}x${size.height}.png`), Buffer.from(png, "base64"));
  }
  await driver.manage().window().setRect(SIZES[0]);
}
