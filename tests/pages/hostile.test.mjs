// Texts from the backend, the service and the server are shown as text: markup or a script in
// a site name, an error, an e-mail address or a version never runs and never becomes markup.
// And commands a backend lacks answer "Command … not found" in the log box while
// the page goes on working.
import assert from "node:assert/strict";
import test from "node:test";

import { fail } from "./backend.mjs";
import { SUFFIX } from "./harness.mjs";
import { connected, connectedStatus, server, signedInAccount, signedOut, withBrowser, it } from "./scenarios.mjs";
import { openApp, openTab, waitNormal, waitStep } from "./steps.mjs";

const browser = withBrowser(test);

const IMG = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';
const SCRIPT = "<script>window.__pwned=(window.__pwned||0)+1</script>";
const HOSTILE = IMG + SCRIPT + "<b>bold</b>";

async function nothingRan(app) {
  assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
  // nothing the backend said became an element
  const made = await app.page.evaluate(() => [...document.querySelectorAll("img, script, b")]
    .filter((e) => e.getAttribute("src") === "x" || e.textContent.includes("__pwned") || e.textContent === "bold").length);
  assert.equal(made, 0);
}

it("a site name, the report, the server name and the e-mail address show as text", async () => {
  const account = signedInAccount({
    user: { email: `dev${IMG}@example.com` },
    servers: [server({ plan: SCRIPT, vorn_version: HOSTILE })],
  });
  const backend = connected({
    account,
    status: connectedStatus({ server: HOSTILE, report: HOSTILE, sites: [HOSTILE] }),
    env_read: [{ key: HOSTILE, value: HOSTILE }],
  });
  const app = await openApp(browser(), backend);
  await waitNormal(app);
  await app.waitText("#server", HOSTILE);
  assert.equal(await app.page.locator("#report").textContent(), HOSTILE);
  assert.equal(await app.page.locator("#sites .site a").first().textContent(), `${HOSTILE}.${SUFFIX}`);
  await openTab(app, "settings");
  await app.waitText("#account-email", `dev${IMG}@example.com`);
  assert.match(await app.page.locator("#account-servers").innerText(), /<script>/);
  await openTab(app, "env");
  await app.waitCalls("env_read");
  await app.wait(async () => (await app.page.locator("#env-rows input").count()) === 2, "the variable row");
  assert.equal(await app.page.locator("#env-rows input").first().inputValue(), HOSTILE);
  await nothingRan(app);
  app.assertNoProblems(assert);
});

it("an error text holding markup shows as text in the log and in the wizard", async () => {
  const backend = signedOut({ sign_in: fail(HOSTILE) });
  const app = await openApp(browser(), backend);
  await waitStep(app, "account");
  await app.page.click("#setup-sign-in");
  await app.waitText("#setup-error", HOSTILE);
  await nothingRan(app);

  const normal = connected({ open_link: fail(HOSTILE), update_check: HOSTILE });
  const page = await openApp(browser(), normal);
  await waitNormal(page);
  await page.page.click(`#sites .site a >> nth=0`);
  await page.waitText("#log", HOSTILE);
  assert.equal(await page.page.locator("#update-text").textContent(), `vorn ${HOSTILE} is available.`);
  await nothingRan(page);
});

it("the wizard's server names and folder concern show as text", async () => {
  const backend = connected({
    status: { connected: false, healthy: false, server: null, report: "", sites: [] },
    account: signedInAccount({ servers: [server({ name: HOSTILE, tailnet_name: "" })] }),
    setup_tailnet: { state: "running", peers: [[HOSTILE, true]] },
    setup_ssh: "ready",
    setup_folder_check: HOSTILE,
  });
  const app = await openApp(browser(), backend);
  await waitStep(app, "server");
  assert.match(await app.page.locator("#setup-servers").innerText(), /<img src=x/);
  assert.deepEqual(await app.page.$$eval("#setup-peer option", (os) => os.map((o) => o.textContent)), [HOSTILE]);
  await app.page.click("#setup-server-continue");
  await waitStep(app, "folder");
  await app.page.click("#folder-continue");
  await app.waitText("#folder-warning", new RegExp(HOSTILE.slice(0, 20).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  await nothingRan(app);
});

it("no page script writes markup through innerHTML, outerHTML, insertAdjacentHTML or document.write", async () => {
  const app = await openApp(browser(), connected());
  await app.waitCalls("update_check");
  const scripts = [...new Set(app.requests.filter((u) => u.endsWith(".js")))];
  assert.ok(scripts.length >= 2);
  for (const url of scripts) {
    const body = await app.assetText(new URL(url).pathname);
    assert.doesNotMatch(body, /\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write/, url);
  }
});

// A backend without a command (an older app under newer pages) answers as the dispatcher does.
it("a command the backend lacks answers 'Command … not found' in the log, and the page goes on", async () => {
  const app = await openApp(browser(), connected({
    open_terminal: fail("Command open_terminal not found"),
    gotify_get: fail("Command gotify_get not found"),
  }));
  await waitNormal(app);
  await app.page.click("#terminal");
  await app.waitText("#log", "Command open_terminal not found");
  await openTab(app, "gotify");
  await app.waitText("#log", "Command gotify_get not found");
  // the rest of the page still answers
  await openTab(app, "sync");
  await app.wait(() => app.visible("#tab-sync .signed-in"), "the Sync form");
  await app.page.click("#sync-save");
  await app.waitCalls("save_sync");
  app.assertNoProblems(assert);
});

it("the stub refuses a call like the dispatcher does", async () => {
  const backend = connected();
  backend.expectRefusals = true;
  const app = await openApp(browser(), backend);
  await app.waitCalls("update_check");
  const answers = await app.page.evaluate(async () => {
    const r = (p) => p.then((v) => ["ok", v], (e) => ["err", e]);
    return [
      await r(vornShell.invoke("setup_ssh", { id: "7", server: "vorn" })),
      await r(vornShell.invoke("sign_in_poll", { device_code: "x" })),
      await r(vornShell.invoke("shots_set_keep", { days: -1 })),
      await r(vornShell.invoke("no_such_command", {})),
    ];
  });
  assert.deepEqual(answers, [
    ["err", 'invalid args `id` for command `setup_ssh`: invalid type: string "7", expected u64'],
    ["err", "invalid args `deviceCode` for command `sign_in_poll`: missing field `deviceCode`"],
    ["err", "invalid args `days` for command `shots_set_keep`: invalid value: integer `-1`, expected u32"],
    ["err", "Command no_such_command not found"],
  ]);
});
