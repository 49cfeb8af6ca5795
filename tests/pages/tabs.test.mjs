// The Sites, Sync and Env tabs and the Settings tab's account section: what each loads, what
// it sends on save, and where each error shows.
import assert from "node:assert/strict";
import test from "node:test";

import { deferred, fail, seq } from "./backend.mjs";
import { SUFFIX } from "./harness.mjs";
import { CURRENT, connected, connectedStatus, server, signedInAccount, withBrowser, it } from "./scenarios.mjs";
import { openApp, openTab, waitNormal } from "./steps.mjs";

const browser = withBrowser(test);

async function normal(backend, options) {
  const app = await openApp(browser(), backend, options);
  await waitNormal(app);
  await app.waitCalls("terminals");
  await app.settle();
  return app;
}

// The loads each tab starts, in order; the other loads of normal mode are left out.
const tabLoads = [
  { tab: "sites", loads: [] },
  { tab: "sync", loads: ["account"] },
  { tab: "env", loads: ["env_projects", "env_read"] },
  { tab: "integrations", loads: ["git_status"] },
  { tab: "settings", loads: ["account", "terminals", "shots_enabled", "desktop_prefs"] },
  { tab: "about", loads: ["about", "update_check"] },
];
for (const c of tabLoads) {
  it(`opening ${c.tab} starts its loads and hides the log`, async () => {
    const backend = connected({ shots_send_files: fail("file sharing is off") });
    const app = await normal(backend);
    await app.emit("vorn://drag-drop", { paths: ["/tmp/a.png"] });
    await app.waitText("#log", "file sharing is off");
    backend.clear();
    await openTab(app, c.tab);
    await app.settle();
    const watched = new Set(["account", "terminals", "shots_enabled", "desktop_prefs", "env_projects", "env_read", "git_status", "about", "update_check", "status", "git_default_key"]);
    const seen = backend.names().filter((n) => watched.has(n) && (c.loads.includes(n) || n === "status" || n === "git_default_key"));
    assert.deepEqual(seen.filter((n) => c.loads.includes(n)).filter((n, i, a) => a.indexOf(n) === i), c.loads);
    assert.equal(backend.calls("status").length, 0, "opening a tab does not refresh the Sites tab");
    assert.equal(await app.visible("#log"), false);
    assert.equal(await app.visible(`#tab-${c.tab}`), true);
    const active = await app.page.$$eval("nav.tabs .tab.active", (bs) => bs.map((b) => b.dataset.tab));
    assert.deepEqual(active, [c.tab]);
  });
}

it("tabs carry their names as tooltips", async () => {
  const app = await normal(connected());
  const tips = await app.page.$$eval("nav.tabs .tab", (bs) => bs.map((b) => [b.textContent.trim(), b.title]));
  for (const [text, title] of tips) assert.equal(title, text);
  assert.equal(tips.length, 7);
});

it("Sites: rows with their addresses, links and terminal buttons", async () => {
  const backend = connected({ open_project_terminal: seq(null, fail("shop is not a project folder")) });
  const app = await normal(backend);
  assert.equal(await app.seen("#server"), "vorn");
  assert.equal(await app.page.locator("#report").textContent(), "Server: vorn (100.64.0.7)\nSync: watching");
  const rows = await app.page.$$eval("#sites .site a", (as) => as.map((a) => [a.textContent, a.title, a.getAttribute("href")]));
  assert.deepEqual(rows, [
    [`blog.${SUFFIX}`, `https://blog.${SUFFIX}`, null],
    [`shop.${SUFFIX}`, `https://shop.${SUFFIX}`, null],
  ]);
  assert.equal(await app.visible("#no-sites"), false);
  await app.page.click(`#sites .site a >> text=shop.${SUFFIX}`);
  await app.waitCalls("open_link");
  assert.deepEqual(backend.last("open_link"), { url: `https://shop.${SUFFIX}` });
  const buttons = app.page.locator("#sites .site button");
  await buttons.nth(0).click();
  await app.waitCalls("open_project_terminal");
  assert.deepEqual(backend.last("open_project_terminal"), { name: "blog" });
  await buttons.nth(1).click();
  // the second answer is an error, which the log box shows
  await app.waitText("#log", "shop is not a project folder");
  assert.deepEqual(backend.args("open_project_terminal"), [{ name: "blog" }, { name: "shop" }]);
  // the service buttons
  await app.page.click(`[data-href="https://vorn-logs.${SUFFIX}"]`);
  await app.waitCalls("open_link", 2);
  assert.deepEqual(backend.last("open_link"), { url: `https://vorn-logs.${SUFFIX}` });
});

it("Sites: Refresh redraws; no sites shows the hint", async () => {
  const backend = connected();
  const app = await normal(backend);
  backend.answer("status", connectedStatus({ sites: [] }));
  await app.page.click("#refresh");
  await app.wait(() => app.visible("#no-sites"), "the no-sites hint");
  assert.equal(await app.page.locator("#sites .site").count(), 0);
});

it("Sites: Disconnect runs with the button disabled, then empties the tab and stays in normal mode", async () => {
  const answer = deferred();
  const backend = connected({ disconnect: answer });
  const app = await normal(backend);
  await app.page.click("#disconnect");
  await app.waitCalls("disconnect");
  assert.equal(await app.seen("#log"), "Working…");
  assert.equal(await app.page.locator("#disconnect").isDisabled(), true);
  backend.answer("status", { connected: false, healthy: false, server: null, report: "Not connected.", sites: [] });
  backend.clear();
  answer.resolve("Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
  await app.waitText("#badge", "Not connected");
  assert.match(await app.seen("#log"), /^Disconnected\. Your files stay on both sides; the certificate stays trusted\.$/);
  assert.equal(await app.visible("#connected"), false);
  assert.equal(await app.page.locator("#disconnect").isDisabled(), false);
  await waitNormal(app);
  // run() refreshes, then reloads the file-sharing state
  await app.waitCalls("shots_enabled");
  assert.deepEqual(backend.names().filter((n) => n === "status" || n === "shots_enabled"), ["status", "shots_enabled"]);
});

// ---- Sync ----

async function syncTab(backend) {
  const app = await normal(backend);
  await openTab(app, "sync");
  await app.wait(() => app.visible("#tab-sync .signed-in"), "the signed-in Sync form");
  await app.waitCalls("account", 2);
  await app.settle();
  return app;
}

const checkbox = (app, box, label) => app.page.locator(`#${box} label`, { hasText: label }).locator("input[type=checkbox]");

it("Sync: the form shows the server's record; edits go back with every unknown field", async () => {
  const rec = { enabled: true, synced_projects: ["blog", "gone"], active_defaults: ["node_modules", "vendor", "node_modules"], ignores: ["storage/logs"], extra: "kept", nested: { a: [1] } };
  const backend = connected({ account: signedInAccount({ servers: [server({ sync: rec })] }) });
  const app = await syncTab(backend);
  assert.equal(await app.page.isChecked("#sync-enabled"), true);
  assert.equal(await checkbox(app, "sync-projects", "blog").isChecked(), true);
  assert.equal(await checkbox(app, "sync-projects", "shop").isChecked(), false);
  assert.equal(await checkbox(app, "sync-defaults", "vendor").isChecked(), true);
  assert.equal(await checkbox(app, "sync-defaults", ".cache").isChecked(), false);

  await checkbox(app, "sync-projects", "wiki").check();
  await checkbox(app, "sync-projects", "blog").uncheck();
  await checkbox(app, "sync-defaults", "node_modules").uncheck();
  await checkbox(app, "sync-defaults", ".cache").check();
  // the add field: trimmed; refused when it holds a space, is listed or is a default
  for (const typed of ["  public/build  ", "two words", "storage/logs", "vendor", "   "]) {
    await app.page.fill("#sync-pattern", typed);
    await app.page.press("#sync-pattern", "Enter");
    assert.equal(await app.page.inputValue("#sync-pattern"), "");
  }
  await app.page.locator("#sync-ignores > *", { hasText: "storage/logs" }).locator("button").click();
  await app.page.click("#sync-enabled");
  assert.equal(await app.visible("#sync-details"), false);
  const pills = await app.page.$$eval("#sync-ignores button", (bs) => bs.map((b) => [b.parentElement.textContent.replace(b.textContent, "").trim(), b.textContent, b.title, b.type]));
  assert.deepEqual(pills, [["public/build", "×", "Remove", "button"]]);
  assert.equal(await app.visible("#log"), false);

  await app.page.click("#sync-save");
  await app.waitCalls("save_sync");
  assert.deepEqual(backend.last("save_sync"), {
    server: 7,
    form: { enabled: false, synced_projects: ["gone", "wiki"], active_defaults: ["vendor", ".cache"], ignores: ["public/build"], extra: "kept", nested: { a: [1] } },
  });
  await app.waitText("#log", /^Saved\.\nSync rules applied\.$/);
  // the form is drawn again from the service, then the Sites tab
  await app.waitCalls("status", 3);
  // the share setting is asked last, after the status has answered
  await app.wait(() => backend.names().slice(backend.names().lastIndexOf("save_sync")).includes("shots_enabled"),
    "shots_enabled asked after the save");
  const after = backend.names().slice(backend.names().lastIndexOf("save_sync"));
  assert.deepEqual(after.filter((n) => ["account", "status", "shots_enabled"].includes(n)), ["account", "status", "shots_enabled"]);
});

it("Sync: a failed save keeps the edits and gives the button back", async () => {
  const backend = connected({ save_sync: fail("cannot apply the sync rules: mutagen: not found") });
  const app = await syncTab(backend);
  await checkbox(app, "sync-projects", "shop").check();
  await app.page.click("#sync-save");
  await app.waitText("#log", "cannot apply the sync rules: mutagen: not found");
  assert.equal(await checkbox(app, "sync-projects", "shop").isChecked(), true);
  assert.equal(await app.page.locator("#sync-save").isDisabled(), false);
  await app.page.click("#sync-save");
  await app.waitCalls("save_sync", 2);
  assert.deepEqual(backend.last("save_sync").form.synced_projects, ["blog", "shop"]);
});

it("Sync: the form edits this laptop's server, else the newest; none sends nothing", async () => {
  const other = server({ id: 3, server_id: "a".repeat(32), sync: { enabled: true, synced_projects: [], active_defaults: [], ignores: ["first"] } });
  const mine = server({ id: 7, sync: { enabled: true, synced_projects: [], active_defaults: [], ignores: ["mine"] } });
  for (const [current, id] of [[CURRENT, 7], [null, 3], ["b".repeat(32), 3]]) {
    const backend = connected({ account: signedInAccount({ current, servers: [other, mine] }) });
    const app = await syncTab(backend);
    await app.page.click("#sync-save");
    await app.waitCalls("save_sync");
    assert.equal(backend.last("save_sync").server, id, `current ${current}`);
    await app.page.context().close();
  }
  const backend = connected({ account: signedInAccount({ servers: [] }) });
  const app = await normal(backend);
  await openTab(app, "sync");
  await app.waitText("#log", "No server on this account yet.");
  await app.page.click("#sync-save");
  await app.waitText("#log", "No server on this account yet.");
  assert.equal(backend.calls("save_sync").length, 0);
});

it("Sync: leaving the tab drops unsaved edits", async () => {
  const app = await syncTab(connected());
  await checkbox(app, "sync-projects", "shop").check();
  await openTab(app, "sites");
  await openTab(app, "sync");
  await app.waitCalls("account", 3);
  await app.settle();
  assert.equal(await checkbox(app, "sync-projects", "shop").isChecked(), false);
});

// ---- Env ----

async function envTab(backend) {
  const app = await normal(backend);
  await openTab(app, "env");
  await app.waitCalls("env_read");
  await app.wait(async () => (await app.page.locator("#env-rows input").count()) > 0 || app.visible("#env-empty"), "the variables");
  return app;
}
const nameField = (app, i) => app.page.locator("#env-rows input:not([type=password]):not([placeholder=value])").nth(i);

// Each case edits the rows of APP_ENV=local, DB_PASSWORD=s3cret, then saves.
const envCases = [
  { name: "nothing changed", edit: async () => {}, sent: null },
  {
    name: "a changed value", sent: { set: [{ key: "APP_ENV", value: "production" }], unset: [] },
    edit: async (app) => app.page.locator("#env-rows input[type=password]").nth(0).fill("production"),
  },
  {
    name: "a removed variable", sent: { set: [], unset: ["DB_PASSWORD"] },
    edit: async (app) => app.page.locator("#env-rows button", { hasText: "×" }).nth(1).click(),
  },
  {
    name: "a new row with an empty value, and a blank-named row", sent: { set: [{ key: "NEW_KEY", value: "" }], unset: [] },
    edit: async (app) => {
      await app.page.click("#env-add");
      await nameField(app, 2).fill("  NEW_KEY ");
      await app.page.click("#env-add");
      await nameField(app, 3).fill("   ");
      await app.page.locator("#env-rows input[type=password]").nth(3).fill("ignored");
    },
  },
  {
    name: "removed, then added again with another value (spaces kept)", sent: { set: [{ key: "DB_PASSWORD", value: " new one " }], unset: [] },
    edit: async (app) => {
      await app.page.locator("#env-rows button", { hasText: "×" }).nth(1).click();
      await app.page.click("#env-add");
      await nameField(app, 1).fill("DB_PASSWORD");
      await app.page.locator("#env-rows input[type=password]").nth(1).fill(" new one ");
    },
  },
];
for (const c of envCases) {
  it(`Env save: ${c.name}`, async () => {
    const backend = connected();
    const app = await envTab(backend);
    assert.equal(await app.page.inputValue("#env-project"), "blog");
    assert.deepEqual(backend.last("env_read"), { project: "blog" });
    await c.edit(app);
    await app.page.click("#env-save");
    if (c.sent === null) {
      await app.waitText("#log", "Nothing changed.");
      assert.equal(backend.calls("env_save").length, 0);
      return;
    }
    await app.waitCalls("env_save");
    assert.deepEqual(backend.last("env_save"), { project: "blog", ...c.sent });
    await app.waitText("#log", "Saved blog/.env on the server.");
    await app.waitCalls("env_read", 2);
  });
}

it("Env: values are masked until Show; names of loaded rows are read-only", async () => {
  const app = await envTab(connected());
  const types = () => app.page.$$eval("#env-rows input", (is) => is.map((i) => [i.value, i.type, i.readOnly]));
  assert.deepEqual(await types(), [["APP_ENV", "text", true], ["local", "password", false], ["DB_PASSWORD", "text", true], ["s3cret", "password", false]]);
  await app.page.locator("#env-rows button", { hasText: "Show" }).nth(1).click();
  assert.deepEqual((await types())[3], ["s3cret", "text", false]);
  assert.deepEqual((await types())[1], ["local", "password", false]);
  await app.page.locator("#env-rows button", { hasText: "Hide" }).click();
  assert.deepEqual((await types())[3], ["s3cret", "password", false]);
});

it("Env: a refused save keeps the rows; the backend's text shows", async () => {
  const backend = connected({ env_save: fail("BAD-NAME is not a valid variable name") });
  const app = await envTab(backend);
  await app.page.click("#env-add");
  await nameField(app, 2).fill("BAD-NAME");
  await app.page.click("#env-save");
  await app.waitText("#log", "BAD-NAME is not a valid variable name");
  assert.equal(await nameField(app, 2).inputValue(), "BAD-NAME");
  assert.equal(await app.page.locator("#env-save").isDisabled(), false);
});

it("Env: no projects disables the list and Reload; a failing read shows its text", async () => {
  const backend = connected({ env_projects: [] });
  const app = await normal(backend);
  await openTab(app, "env");
  await app.waitCalls("env_projects");
  await app.wait(() => app.page.locator("#env-project").isDisabled(), "the disabled project list");
  assert.deepEqual(await app.page.$$eval("#env-project option", (os) => os.map((o) => [o.value, o.textContent])), [["", "No projects: connect this laptop first"]]);
  assert.equal(await app.page.locator("#env-reload").isDisabled(), true);
  assert.equal(backend.calls("env_read").length, 0);

  backend.answer("env_projects", ["blog"]).answer("env_read", fail("cannot read blog/.env: Permission denied"));
  await openTab(app, "env");
  await app.waitText("#log", "cannot read blog/.env: Permission denied");
});

// ---- the account section of Settings ----

it("Account: signed in shows the e-mail and one row per server; sign-out goes signed out", async () => {
  const account = signedInAccount({ servers: [server(), server({ id: 9, server_id: "9".repeat(32), member: true, vorn_version: "1.3.0" })] });
  const backend = connected({ account, sign_out: null });
  const app = await normal(backend);
  await openTab(app, "settings");
  await app.waitText("#account-email", "dev@example.com");
  const rows = await app.page.$$eval("#account-servers > *", (rs) => rs.map((r) => r.innerText.replace(/\s+/g, " ").trim()));
  assert.deepEqual(rows, ["01234567 Pro · vorn 1.4.4 · this laptop", "99999999 your environment · vorn 1.3.0"]);
  backend.answer("account", { signed_in: false });
  await app.page.click("#sign-out");
  await app.waitCalls("sign_out");
  await app.wait(() => app.visible("#sign-in"), "the sign-in button");
  assert.equal(await app.visible("#account-email"), false);
  await openTab(app, "sync");
  await app.wait(() => app.visible("#tab-sync .signed-out"), "the Sync tab's signed-out text");
  await waitNormal(app);
});

it("Account: sign-in from Settings polls, then reloads the account; an expired code shows in the log", async () => {
  // signed in at start (normal mode), signed out by the time Settings reads the account
  const backend = connected({
    account: seq(signedInAccount(), { signed_in: false }, signedInAccount({ user: { email: "new@example.com" } })),
    sign_in: { device_code: "dc", user_code: "QRST-9876", verification_url: "https://vorn.example/d", interval: 3 },
    sign_in_poll: seq("pending", "expired", "approved"),
  });
  const app = await openApp(browser(), backend);
  await waitNormal(app);
  await openTab(app, "settings");
  await app.wait(() => app.visible("#sign-in"), "the sign-in button");
  await app.page.click("#sign-in");
  await app.waitText("#user-code", "QRST-9876");
  assert.equal(await app.visible("#sign-in-code"), true);
  await app.tick(3000);
  await app.waitCalls("sign_in_poll");
  await app.tick(3000);
  await app.waitText("#log", "Error: The code expired. Sign in again.");
  assert.equal(await app.visible("#sign-in-code"), false);
  assert.equal(await app.page.locator("#sign-in").isDisabled(), false);
  // a new press starts again; approval reads the account, which is signed in now
  await app.page.click("#sign-in");
  await app.waitCalls("sign_in", 2);
  assert.equal(await app.visible("#log"), false);
  await app.tick(3000);
  await app.waitText("#account-email", "new@example.com");
  assert.equal(await app.visible("#sign-in-code"), false);
});

it("Account: a failing account read shows its text and the signed-out parts", async () => {
  const backend = connected();
  const app = await normal(backend);
  backend.answer("account", fail("signed out; sign in again"));
  await openTab(app, "settings");
  await app.waitText("#log", "signed out; sign in again");
  await app.wait(() => app.visible("#sign-in"), "the sign-in button");
});
