// The real app set up from signed out against a real sshd: run by vorn_window_server_test,
// which starts the server (127.0.0.2, the `dev` account, stand-ins for Tailscale, Mutagen,
// pkexec, the keyring and the server's `vorn`) and checks the server's side afterwards.
// VORN_E2E_HOME is the laptop home the server's accounts give this user; VORN_E2E_SERVER_HOME
// the server user's home; VORN_E2E_SERVER_ID the id the server answers with, which the account
// must hold for the laptop's server to count as still on it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { By } from "selenium-webdriver";

import { account, screenshots, shown, startApi, startApp } from "./window.mjs";

const HOME = process.env.VORN_E2E_HOME;
const SERVER_HOME = process.env.VORN_E2E_SERVER_HOME;
const SERVER_ID = process.env.VORN_E2E_SERVER_ID;
if (!HOME || !SERVER_HOME || !SERVER_ID) throw new Error("run through vorn_window_server_test: it starts the server");
const SUFFIX = process.env.VORN_DNS_SUFFIX || "vorn.internal";

const text = (driver, id) => driver.findElement(By.id(id)).getText();
async function logSays(driver, pattern, timeout) {
  await driver.wait(async () => pattern.test(await text(driver, "log")), timeout).catch(() => {});
  assert.match(await text(driver, "log"), pattern);
}

test("set up from signed out to connected over real ssh, then Sites, Settings, a Sync save and an Env edit", { timeout: 400_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-window-server-"));
  const record = account({ enabled: true, synced_projects: ["blog", "shop"], active_defaults: ["vendor"], ignores: [] });
  record.servers[0].server_id = SERVER_ID;
  const api = await startApi(dir, record, [
    "--authorized-keys", path.join(SERVER_HOME, ".ssh/authorized_keys"),
    "--server-rules", path.join(SERVER_HOME, ".config/vorn/sync.json"),
  ]);
  const app = await startApp(dir, api, { home: HOME });
  const { driver } = app;
  try {
    await shown(driver, "#step-account");
    await screenshots(driver, "server-1-account");
    await (await driver.findElement(By.id("setup-sign-in"))).click();
    assert.equal(await (await shown(driver, "#setup-user-code")).getText(), "E2E-CODE");

    // Tailscale is running with `vorn` online, so its step passes on its own
    await shown(driver, "#step-server", 30000);
    const list = await driver.findElement(By.id("setup-servers"));
    await driver.wait(async () => /Main box/.test(await list.getText()), 10000);
    await screenshots(driver, "server-3-server");
    await (await driver.findElement(By.id("setup-server-continue"))).click();

    // The key goes to the service; the server lets it in, and a later check over ssh finds it
    await shown(driver, "#step-ssh");
    await screenshots(driver, "server-4-ssh");
    await shown(driver, "#step-folder", 150000);
    const keys = fs.readFileSync(path.join(SERVER_HOME, ".ssh/authorized_keys"), "utf8");
    assert.equal(keys.trim(), fs.readFileSync(path.join(HOME, ".ssh/id_ed25519.pub"), "utf8").trim());

    // The page has no text field for the folder: the wizard's default, in this laptop's home
    assert.equal(await driver.executeScript("return document.getElementById('folder-path').textContent"), "~/Code");
    await screenshots(driver, "server-5-folder");
    await (await driver.findElement(By.id("folder-continue"))).click();

    await shown(driver, "#step-connect");
    const done = await shown(driver, "#connect-open", 180000);
    assert.match(await text(driver, "connect-status"), /^All set\./);
    await screenshots(driver, "server-6-connect");
    await done.click();

    // The server's projects, as the connection status reports them
    await shown(driver, "#tab-sites #sites .site", 30000);
    const sites = () => driver.executeScript("return [...document.querySelectorAll('#sites .site a')].map((a) => a.innerText)");
    await driver.wait(async () => (await sites()).length === 2, 15000).catch(() => {});
    assert.deepEqual(await sites(), [`blog.${SUFFIX}`, `shop.${SUFFIX}`]);
    assert.equal(await text(driver, "server"), "vorn");
    assert.equal(await driver.findElement(By.id("server-lost")).isDisplayed(), false);
    // (DNS depends on this machine's resolver, which the test leaves alone)
    const report = await driver.executeScript("return document.getElementById('report').textContent");
    for (const line of [/^Server: +vorn \(127\.0\.0\.2, online\)$/m, /^SSH: +ok$/m, /^File sync: +Watching for changes$/m])
      assert.match(report, line);
    await screenshots(driver, "server-7-sites");

    await (await driver.findElement(By.css('nav.tabs .tab[data-tab="settings"]'))).click();
    await shown(driver, "#account-email");
    assert.equal(await text(driver, "account-email"), "dev@example.com");
    await screenshots(driver, "server-8-settings");

    // Sync: shop stays on the server from now on. The Settings tab's read drew the form
    // already, and the Sync tab's own read draws it again, dropping an edit made before its
    // answer: the labels drawn so far are marked, and the edit waits for unmarked ones.
    await driver.executeScript("for (const l of document.querySelectorAll('#sync-projects label')) l.dataset.drawnBefore = '1';");
    await (await driver.findElement(By.css('nav.tabs .tab[data-tab="sync"]'))).click();
    await shown(driver, "#sync-projects");
    await driver.wait(() => driver.executeScript(
      "return [...document.querySelectorAll('#sync-projects label')].some((l) => !l.dataset.drawnBefore && l.textContent.includes('shop'));"), 15000);
    const shop = await driver.findElement(By.xpath("//div[@id='sync-projects']//label[contains(., 'shop')]//input"));
    assert.equal(await shop.isSelected(), true);
    await shop.click();
    await (await driver.findElement(By.id("sync-save"))).click();
    await logSays(driver, /^Saved\./, 90000);

    // Env: one value changed, one variable added, on the server over ssh
    await (await driver.findElement(By.css('nav.tabs .tab[data-tab="env"]'))).click();
    await driver.wait(async () => (await driver.findElement(By.css("#env-rows .env-key")).getAttribute("value").catch(() => "")) === "GREETING", 30000);
    assert.equal(await driver.findElement(By.id("env-project")).getAttribute("value"), "blog");
    const greeting = await driver.findElement(By.css("#env-rows .env-value"));
    assert.equal(await greeting.getAttribute("value"), "hello");
    await greeting.clear();
    await greeting.sendKeys("hello again");
    await (await driver.findElement(By.id("env-add"))).click();
    const rows = await driver.findElements(By.css("#env-rows .env-row"));
    await rows[1].findElement(By.css(".env-key")).sendKeys("API_URL");
    await rows[1].findElement(By.css(".env-value")).sendKeys("https://api.example/v1?a=1&b='$(id)'");
    await (await driver.findElement(By.id("env-save"))).click();
    await logSays(driver, /^Saved blog\/\.env on the server\.$/, 60000);
  } finally {
    await app.stop();
    api.child.kill();
  }
});
