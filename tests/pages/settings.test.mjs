// The Settings and About tabs: file sharing, the tray icon and desktop preferences, the
// platform's wording, the app and command-line versions with the update hint; and the
// Integrations tab's account rows and the arguments of a new account.
import assert from "node:assert/strict";
import test from "node:test";

import { deferred, fail, seq } from "./backend.mjs";
import { connected, withBrowser, it } from "./scenarios.mjs";
import { openApp, openTab, waitNormal } from "./steps.mjs";

const browser = withBrowser(test);
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

async function settings(backend, options) {
  const app = await openApp(browser(), backend, options);
  await waitNormal(app);
  await openTab(app, "settings");
  await app.waitCalls("desktop_prefs");
  await app.settle();
  return app;
}

const keepDays = [["12.7", 12], ["-5", 0], ["400", 365], ["", 0], ["30", 30]];
for (const [typed, sent] of keepDays) {
  it(`keep days: ${JSON.stringify(typed)} sends ${sent}`, async () => {
    const backend = connected({ shots_set_keep: "  Shares are kept 3 days.\n" });
    const app = await settings(backend);
    await app.page.fill("#shots-keep", typed);
    await app.page.dispatchEvent("#shots-keep", "change");
    await app.waitCalls("shots_set_keep");
    assert.deepEqual(backend.last("shots_set_keep"), { days: sent });
    assert.equal(await app.page.inputValue("#shots-keep"), String(sent));
  });
}

it("file sharing: the switch sends its state, shows the answer and reads both values again", async () => {
  // normal mode reads it, the Settings tab reads it, the change reads it again
  const backend = connected({ shots_enabled: seq(true, true, false), shots_keep_days: 7, shots_set: "  File sharing is off.\n" });
  const app = await settings(backend);
  assert.equal(await app.page.isChecked("#shots-enabled"), true);
  assert.equal(await app.visible("#shots-actions"), true);
  assert.equal(await app.page.inputValue("#shots-keep"), "7");
  const before = backend.calls("shots_keep_days").length;
  await app.page.click("#shots-enabled");
  await app.waitCalls("shots_set");
  assert.deepEqual(backend.last("shots_set"), { on: false });
  await app.waitText("#log", /File sharing is off\./);
  await app.wait(async () => !(await app.visible("#shots-actions")), "the send row to hide");
  assert.ok(backend.calls("shots_keep_days").length > before);
});

it("tray icon and desktop preferences: one key per change; a failure shows and re-reads", async () => {
  const backend = connected({
    tray_icon: false,
    desktop_prefs: seq({ open_at_login: false, close_to_tray: true, tray_visible: false }, { open_at_login: false, close_to_tray: true, tray_visible: true }),
    desktop_prefs_set: seq(null, fail("cannot write ~/.config/autostart/vorn.desktop: Permission denied")),
    tray_icon_choose: fail("the tray icon cannot be changed"),
  });
  const app = await settings(backend);
  assert.equal(await app.page.inputValue("#tray-icon-select"), "mono");
  assert.equal(await app.visible("#tray-missing"), true);
  await app.page.click("#close-to-tray");
  await app.waitCalls("desktop_prefs_set");
  assert.deepEqual(backend.last("desktop_prefs_set"), { closeToTray: false });
  await app.page.click("#open-at-login");
  await app.waitText("#log", "cannot write ~/.config/autostart/vorn.desktop: Permission denied");
  assert.deepEqual(backend.last("desktop_prefs_set"), { openAtLogin: true });
  await app.waitCalls("desktop_prefs", 2);
  await app.wait(async () => !(await app.visible("#tray-missing")), "the tray warning to hide");
  assert.equal(await app.page.isChecked("#open-at-login"), false);
  await app.page.selectOption("#tray-icon-select", "color");
  await app.waitCalls("tray_icon_choose");
  assert.deepEqual(backend.last("tray_icon_choose"), { colored: true });
  await app.waitText("#log", "the tray icon cannot be changed");
});

const platforms = [
  { name: "Linux", ua: LINUX, heading: "Tray", label: "Tray icon", mac: false },
  { name: "macOS", ua: MAC, heading: "Menu bar", label: "Menu bar icon", mac: true },
  { name: "Windows", ua: WINDOWS, heading: "Tray", label: "Tray icon", mac: false },
];
for (const p of platforms) {
  it(`platform wording on ${p.name}`, async () => {
    const app = await settings(connected(), { userAgent: p.ua });
    // (the heading is drawn in capitals by the style sheet)
    assert.equal(await app.page.textContent("#tray-heading"), p.heading);
    assert.equal(await app.page.textContent("#tray-label"), p.label);
    assert.equal(await app.visible("#shots-mac"), p.mac);
  });
}

// The command-line answer of `about` → what the Command line row and the hint show.
const clis = [
  { cli: "vorn 1.4.3 (laptop)", ua: LINUX, shown: "1.4.3", hint: true },
  { cli: "vorn 1.4.3 (laptop)", ua: MAC, shown: "1.4.3", hint: true },
  { cli: "vorn 1.4.3 (laptop)", ua: WINDOWS, shown: "1.4.3", hint: false },
  { cli: "vorn 1.4.4 (laptop)", ua: LINUX, shown: "1.4.4", hint: false },
  { cli: "vorn 1.4.4-beta.2 (laptop)", ua: LINUX, shown: "1.4.4-beta.2", hint: true },
  { cli: "vorn 1.5.0-rc.1", ua: LINUX, shown: "1.5.0-rc.1", hint: false },
  { cli: "vorn (development build)", ua: LINUX, shown: "vorn (development build)", hint: true },
  { cli: null, ua: LINUX, shown: "not installed", hint: false },
];
for (const c of clis) {
  it(`About: command line ${JSON.stringify(c.cli)} on ${c.ua === WINDOWS ? "Windows" : c.ua === MAC ? "macOS" : "Linux"}`, async () => {
    const backend = connected({ about: { version: "1.4.4", cli: c.cli }, update_check: fail("cannot reach the update server") });
    const app = await openApp(browser(), backend, { userAgent: c.ua });
    await waitNormal(app);
    await openTab(app, "about");
    await app.waitText("#about-version", "1.4.4");
    await app.waitText("#about-cli", c.shown);
    await app.waitText("#about-latest", "could not check");
    assert.equal(await app.visible("#about-cli-hint"), c.hint);
    if (c.hint) assert.match(await app.seen("#about-cli-hint"), /Older than the app\. Update it in a terminal:[\s\S]*curl -fsSL \S+\/install \| sh -s -- laptop/);
  });
}

it("About: the update hint's button runs the update in a terminal", async () => {
  const answer = deferred();
  const backend = connected({ about: { version: "1.4.4", cli: "vorn 1.4.3 (laptop)" }, update_cli_in_terminal: answer });
  const app = await openApp(browser(), backend, { userAgent: LINUX });
  await waitNormal(app);
  await openTab(app, "about");
  await app.wait(() => app.visible("#about-cli-hint"), "the hint");
  await app.page.locator("#about-cli-hint button", { hasText: "Run in Terminal" }).click();
  await app.waitCalls("update_cli_in_terminal");
  answer.fail("no terminal application found");
  await app.waitText("#log", "no terminal application found");
});

// ---- Integrations ----

it("Integrations: account rows show kind and owners; Remove and Trust send their arguments", async () => {
  const backend = connected({
    git_status: {
      accounts: [
        { name: "work", host: "github.com", kind: "ssh", owners: ["acme", "acme-labs"], public_key: "ssh-ed25519 AAAAwork work", key_page: "https://github.com/settings/ssh/new" },
        { name: "mine", host: "git.example.com:2222", kind: "token", username: "me", owners: [] },
      ],
      pending_hosts: [{ host: "git.example.com", fingerprints: ["SHA256:abc", "SHA256:def"] }],
      public_key: null,
    },
    git_remove_account: "Removed the account mine.\n",
    git_trust: "Trusted git.example.com.\n",
  });
  const app = await openApp(browser(), backend);
  await waitNormal(app);
  await openTab(app, "integrations");
  await app.waitCalls("git_status");
  await app.wait(async () => (await app.page.locator("#git-accounts > *").count()) === 2, "two account rows");
  const rows = await app.page.$$eval("#git-accounts > *", (rs) => rs.map((r) => r.innerText.replace(/\s+/g, " ").trim()));
  assert.match(rows[0], /^work github\.com · SSH key · acme, acme-labs Copy key Add on host Remove$/);
  assert.match(rows[1], /^mine git\.example\.com:2222 · token \(me\) · every owner Remove$/);
  assert.match(await app.page.textContent("#git-pending"), /git\.example\.com.*SHA256:abc  SHA256:def/);
  await app.page.locator("#git-pending button", { hasText: "Trust" }).click();
  await app.waitCalls("git_trust");
  assert.deepEqual(backend.last("git_trust"), { host: "git.example.com", fingerprint: "SHA256:abc" });
  await app.page.locator("#git-accounts > *", { hasText: "mine" }).locator("button", { hasText: "Remove" }).click();
  await app.waitCalls("git_remove_account");
  assert.deepEqual(backend.last("git_remove_account"), { name: "mine" });
  await app.waitCalls("git_status", 3);
});

const adds = [
  {
    name: "an SSH key account",
    fill: { "#git-name": " work ", "#git-host": " GitHub.com ", "#git-owners": "acme, , other-org ,", "#git-user": " ignored " },
    kind: "ssh",
    sent: { name: "work", host: "github.com", owners: ["acme", "other-org"], token: null, user: "ignored" },
  },
  {
    name: "a token account",
    fill: { "#git-name": "mine", "#git-host": "git.example.com:2222", "#git-owners": "", "#git-user": "", "#git-token": " tok en " },
    kind: "token",
    sent: { name: "mine", host: "git.example.com:2222", owners: [], token: " tok en ", user: null },
  },
];
for (const c of adds) {
  it(`Integrations: adding ${c.name}`, async () => {
    const backend = connected({ git_add_account: "ssh-ed25519 AAAAnew work@vorn\nAdd it on github.com.\n" });
    const app = await openApp(browser(), backend);
    await waitNormal(app);
    await openTab(app, "integrations");
    await app.waitCalls("git_status");
    await app.page.selectOption("#git-kind", c.kind);
    for (const [sel, v] of Object.entries(c.fill)) {
      if (sel === "#git-user" || sel === "#git-token") await app.page.evaluate(([s, val]) => { document.querySelector(s).value = val; }, [sel, v]);
      else await app.page.fill(sel, v);
    }
    await app.page.click("#git-add");
    await app.waitCalls("git_add_account");
    assert.deepEqual(backend.last("git_add_account"), c.sent);
    await app.waitText("#git-new-key-text", "ssh-ed25519 AAAAnew work@vorn");
    await app.waitText("#log", "Account added. Add its key on the host, then clone as usual.");
    assert.equal(await app.page.inputValue("#git-token"), "");
  });
}
