// The real app under Xvfb, driven from outside through WebKitWebDriver as WebKitGTK programs
// are driven: the real shell, bridge, commands and pages, against stand-ins for Tailscale and
// the keyring and a stand-in of the cloud service's app API on 127.0.0.1. Screenshots of what
// the user sees are kept under build/test-artifacts/window/.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import test from "node:test";

import { Builder, By, until } from "selenium-webdriver";

const SOURCE = process.env.VORN_SOURCE_DIR;
const BUILD = process.env.VORN_BUILD_DIR;
const APP = path.join(BUILD, "app", "vorn-laptop-app");
const ARTIFACTS = path.join(BUILD, "test-artifacts", "window");
const SIZES = [{ width: 520, height: 680 }, { width: 380, height: 520 }];

// A real part of this test: missing, the run fails rather than skips.
for (const p of ["/usr/bin/WebKitWebDriver", APP]) if (!fs.existsSync(p)) throw new Error(p + " is missing");
if (!process.env.DISPLAY) throw new Error("no X display: run under xvfb-run");

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function startApi(dir, account) {
  const accountFile = path.join(dir, "account.json");
  const log = path.join(dir, "api.log");
  fs.writeFileSync(accountFile, JSON.stringify(account));
  const child = spawn("/usr/bin/python3", [path.join(SOURCE, "tests/pages/window/api_standin.py"), accountFile, log],
    { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve) => {
    createInterface({ input: child.stdout }).once("line", (port) => resolve({
      child, base: "http://127.0.0.1:" + port.trim(),
      requests: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    }));
  });
}

// A laptop home of its own; stand-ins first on PATH; the browser the app opens is a recorder.
function laptop(dir) {
  const home = path.join(dir, "home");
  const bin = path.join(dir, "bin");
  const state = path.join(dir, "state");
  for (const d of [home, bin, state, path.join(home, ".local/share/applications"), path.join(home, ".config")])
    fs.mkdirSync(d, { recursive: true });
  for (const name of ["tailscale", "secret-tool", "pkexec"]) fs.symlinkSync(path.join(SOURCE, "tests/standins", name), path.join(bin, name));
  const opened = path.join(dir, "opened.txt");
  const recorder = path.join(bin, "record-browser");
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(home, ".local/share/applications/record-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=record-browser.desktop\nx-scheme-handler/http=record-browser.desktop\n");
  return { home, bin, state, opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").trim().split("\n") : []) };
}

async function startApp(dir, api, { dark = false } = {}) {
  const l = laptop(dir);
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: l.home,
    XDG_CONFIG_HOME: path.join(l.home, ".config"),
    XDG_DATA_HOME: path.join(l.home, ".local/share"),
    XDG_CACHE_HOME: path.join(l.home, ".cache"),
    PATH: l.bin + ":" + process.env.PATH,
    VORN_STANDIN_LOG: path.join(dir, "calls.log"),
    VORN_STANDIN_STATE: l.state,
    VORN_TEST_API_BASE: api.base,
    VORN_TEST_WEBDRIVER: "1",
    GTK_THEME: dark ? "Adwaita:dark" : "Adwaita",
    NO_AT_BRIDGE: "1",
  };
  const driverProcess = spawn("/usr/bin/WebKitWebDriver", ["--port=" + port], { env, stdio: ["ignore", "inherit", "inherit"] });
  await new Promise((r) => setTimeout(r, 300));
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ "webkitgtk:browserOptions": { binary: APP, args: [] } })
    .build();
  return {
    driver, laptop: l,
    async stop() {
      await driver.quit().catch(() => {});
      driverProcess.kill();
    },
  };
}

const account = (sync) => ({
  user: { email: "dev@example.com" },
  servers: [{ id: 7, server_id: "0123456789abcdef0123456789abcdef", name: "Main box", tailnet_name: "vorn", member: false,
    plan: "Pro", vorn_version: "1.4.4", projects: ["blog", "shop"], sync }],
  default_ignores: ["node_modules", "vendor"],
});

async function shown(driver, selector, timeout = 15000) {
  const e = await driver.wait(until.elementLocated(By.css(selector)), timeout);
  await driver.wait(until.elementIsVisible(e), timeout);
  return e;
}

async function screenshots(driver, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const size of SIZES) {
    await driver.manage().window().setRect(size);
    await driver.sleep(300);
    const png = await driver.takeScreenshot();
    fs.writeFileSync(path.join(ARTIFACTS, `${name}-${size.width}x${size.height}.png`), Buffer.from(png, "base64"));
  }
  await driver.manage().window().setRect(SIZES[0]);
}

test("the wizard in the real app: sign in with a device code, Tailscale, the server, letting the laptop in", { timeout: 120_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-window-"));
  const api = await startApi(dir, account({ enabled: true, synced_projects: ["blog"], active_defaults: [], ignores: [] }));
  const app = await startApp(dir, api);
  const { driver } = app;
  try {
    // signed out: the wizard opens at the account step
    await shown(driver, "#step-account");
    assert.equal(await driver.executeScript("return document.body.classList.contains('setup-mode')"), true);
    await screenshots(driver, "1-account");

    await (await driver.findElement(By.id("setup-sign-in"))).click();
    const code = await shown(driver, "#setup-user-code");
    assert.equal(await code.getText(), "E2E-CODE");
    await screenshots(driver, "1-account-code");
    // the service's verification page went to the browser
    await driver.wait(async () => app.laptop.opened().includes("https://vorn.example/device"), 10000);

    // approved after one pending poll; the tailscale stand-in runs with `vorn` online
    const server = await shown(driver, "#step-server", 20000);
    assert.ok(server);
    const choices = await driver.findElement(By.id("setup-servers")).getText();
    assert.match(choices, /Main box \(vorn · Pro\)/);
    await screenshots(driver, "3-server");
    const paths = api.requests().map((r) => r.method + " " + r.path);
    assert.deepEqual(paths.slice(0, 3), ["POST /api/v1/app/device", "POST /api/v1/app/token", "POST /api/v1/app/token"]);
    assert.ok(paths.includes("GET /api/v1/app/servers"));

    // no server answers on this machine, so the laptop waits to be let in
    await (await driver.findElement(By.id("setup-server-continue"))).click();
    await shown(driver, "#step-ssh");
    await driver.wait(async () => api.requests().some((r) => r.method === "POST" && r.path === "/api/v1/app/servers/7/ssh-keys"), 20000);
    const key = api.requests().find((r) => r.path === "/api/v1/app/servers/7/ssh-keys").body.key;
    assert.match(key, /^ssh-ed25519 /);
    await screenshots(driver, "4-ssh");
  } finally {
    await app.stop();
    api.child.kill();
  }
});

test("the wizard's first step in the dark", { timeout: 60_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-window-"));
  const api = await startApi(dir, account({ enabled: true, synced_projects: [], active_defaults: [], ignores: [] }));
  const app = await startApp(dir, api, { dark: true });
  try {
    await shown(app.driver, "#step-account");
    assert.equal(await app.driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches"), true);
    await screenshots(app.driver, "1-account-dark");
  } finally {
    await app.stop();
    api.child.kill();
  }
});
