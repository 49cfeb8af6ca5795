// The real app under Xvfb, driven from outside through WebKitWebDriver as WebKitGTK programs
// are driven: the real shell, bridge, commands and pages, against stand-ins for Tailscale and
// the keyring and a stand-in of the cloud service's app API on 127.0.0.1. Screenshots of what
// the user sees are kept under build/test-artifacts/window/.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

import { By } from "selenium-webdriver";

import { account, screenshots, shown, startApi, startApp, test } from "./window.mjs";

const SOURCE = process.env.VORN_SOURCE_DIR;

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
    const list = await driver.findElement(By.id("setup-servers"));
    await driver.wait(async () => /Main box \(vorn · Pro\)/.test(await list.getText()), 10000);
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

test("a connected laptop in the real app: Sites lists its projects, a Sync save reaches the service, Settings", { timeout: 120_000 }, async () => {
  for (const dark of [false, true]) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-window-"));
    const api = await startApi(dir, account({ enabled: true, synced_projects: ["blog"], active_defaults: ["vendor"], ignores: [], extra: "kept" }));
    const app = await startApp(dir, api, { dark, connected: true });
    const { driver } = app;
    const theme = dark ? "-dark" : "";
    try {
      await shown(driver, "#tab-sites #sites .site");
      const suffix = process.env.VORN_DNS_SUFFIX || "vorn.internal";
      const siteTexts = () => driver.executeScript("return [...document.querySelectorAll('#sites .site a')].map((a) => a.innerText)");
      await driver.wait(async () => (await siteTexts()).join() !== ",", 10000).catch(() => {});
      assert.deepEqual(await siteTexts(), [`blog.${suffix}`, `shop.${suffix}`]);
      assert.equal(await (await driver.findElement(By.id("server"))).getText(), "vorn");
      await screenshots(driver, "5-sites" + theme);

      await (await driver.findElement(By.css('nav.tabs .tab[data-tab="settings"]'))).click();
      await shown(driver, "#account-email");
      assert.equal(await (await driver.findElement(By.id("account-email"))).getText(), "dev@example.com");
      await screenshots(driver, "6-settings" + theme);
      if (dark) continue;

      // the tab reads the account again and draws the form from it; edit after that
      const reads = () => api.requests().filter((r) => r.path === "/api/v1/app/servers").length;
      const before = reads();
      await (await driver.findElement(By.css('nav.tabs .tab[data-tab="sync"]'))).click();
      await driver.wait(async () => reads() > before, 10000);
      const shop = await shown(driver, "#sync-projects");
      await driver.wait(async () => (await shop.getText()).includes("shop"), 10000);
      await driver.sleep(1000);
      await (await driver.findElement(By.xpath("//div[@id='sync-projects']//label[contains(., 'shop')]//input"))).click();
      await screenshots(driver, "7-sync");
      await (await driver.findElement(By.id("sync-save"))).click();
      await driver.wait(async () => api.requests().some((r) => r.method === "PUT"), 15000);
      const put = api.requests().find((r) => r.method === "PUT");
      assert.equal(put.path, "/api/v1/app/servers/7/sync");
      assert.deepEqual(put.body, { enabled: true, synced_projects: ["blog", "shop"], active_defaults: ["vendor"], ignores: [], extra: "kept" });
      // whatever applying the rules on this laptop answers, it lands in the log box
      await shown(driver, "#log", 30000);
    } finally {
      await app.stop();
      api.child.kill();
    }
  }
});

// A test server of its own: the script in `script`, its state folder, the port it prints.
function startPython(script, dir, files) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const child = spawn("/usr/bin/python3", [path.join(SOURCE, script), dir], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve) => {
    createInterface({ input: child.stdout }).once("line", (port) => resolve({ child, base: "http://127.0.0.1:" + port.trim() }));
  });
}

function jsonLines(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
}

test("the Gotify tab in the real app: the listener connects after a save, and the test message is posted", { timeout: 120_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-window-"));
  const api = await startApi(dir, account({ enabled: true, synced_projects: [], active_defaults: [], ignores: [] }));
  const plan = [{ frames: [], then: "hold" }];
  const gotify = await startPython("app/gotify/testdata/gotify_server.py", path.join(dir, "gotify"), { "plan.json": JSON.stringify(plan) });
  const stub = await startPython("tests/http_stub.py", path.join(dir, "stub"), { "replies.json": JSON.stringify([{ status: 200, body: "{}" }]) });
  const app = await startApp(dir, api, { connected: true });
  const { driver } = app;
  try {
    await shown(driver, "#tab-sites #sites .site");
    await (await shown(driver, 'nav.tabs button.tab[data-tab="gotify"]')).click();
    await shown(driver, "#gotify-server");
    assert.equal(await driver.findElement(By.id("gotify-status")).getText(), "Off");

    await (await driver.findElement(By.id("gotify-server"))).sendKeys(gotify.base + "/");
    await (await driver.findElement(By.id("gotify-client"))).sendKeys("C-window");
    await (await driver.findElement(By.css('label.switch[title="Listen for messages"]'))).click();
    await driver.wait(async () => (await driver.findElement(By.id("log")).getText()) ===
      "Saved. The app reconnects to Gotify with the new settings.", 10000);
    // The listener thread that the app started at its start-up reads the new settings at once.
    await driver.wait(async () => (await driver.findElement(By.id("gotify-status")).getText()) === "Connected to " + gotify.base, 20000);
    const requests = jsonLines(path.join(dir, "gotify", "log.jsonl")).filter((e) => e.path);
    assert.deepEqual(requests.map((r) => [r.path, r.key]), [["/stream", "C-window"]]);
    const stored = JSON.parse(fs.readFileSync(path.join(app.laptop.home, ".config/vorn/gotify.json"), "utf8"));
    assert.equal(stored.server, gotify.base);
    assert.equal(fs.statSync(path.join(app.laptop.home, ".config/vorn/gotify.json")).mode & 0o777, 0o600);
    await screenshots(driver, "gotify-connected");

    // The test message goes with the form as it stands, to another address, never saved.
    const server = await driver.findElement(By.id("gotify-server"));
    await server.clear();
    await server.sendKeys(stub.base);
    await (await driver.findElement(By.id("gotify-app"))).sendKeys("A-window");
    await (await driver.findElement(By.id("gotify-test"))).click();
    await driver.wait(async () => (await driver.findElement(By.id("log")).getText()).startsWith("Test message sent."), 20000);
    const posted = jsonLines(path.join(dir, "stub", "requests.jsonl"));
    assert.equal(posted.length, 1);
    assert.equal(posted[0].target, "/message");
    assert.deepEqual(posted[0].headers.filter(([n]) => n.toLowerCase() === "x-gotify-key").map(([, v]) => v), ["A-window"]);
    await screenshots(driver, "gotify-tested");
  } finally {
    await app.stop();
    api.child.kill();
    gotify.child.kill();
    stub.child.kill();
  }
});
