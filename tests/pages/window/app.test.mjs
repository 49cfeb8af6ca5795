// The real app under Xvfb, driven from outside through WebKitWebDriver as WebKitGTK programs
// are driven: the real shell, bridge, commands and pages, against stand-ins for Tailscale and
// the keyring and a stand-in of the cloud service's app API on 127.0.0.1. Screenshots of what
// the user sees are kept under build/test-artifacts/window/.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { By } from "selenium-webdriver";

import { account, screenshots, shown, startApi, startApp } from "./window.mjs";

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
