// The main window's start-up: the order of its first calls, the mode decision, the badge, the
// update banner, the notice after a close without tray, and files dropped on the window.
import assert from "node:assert/strict";
import test from "node:test";

import { fail, deferred, seq } from "./backend.mjs";
import { CURRENT, connected, connectedStatus, signedInAccount, signedOut, withBrowser, it } from "./scenarios.mjs";
import { currentStep, isNormalMode, openApp } from "./steps.mjs";

const browser = withBrowser(test);

it("start-up calls go out in their order, with the tray labels in the page's language", async () => {
  const backend = connected();
  const app = await openApp(browser(), backend);
  await app.waitCalls("update_check");
  const first = backend.log.slice(0, 10).map((c) => (c.name === "plugin:event|listen" ? "listen " + c.args.event : c.name));
  assert.deepEqual(first, [
    "set_tray_labels",
    "listen closed-without-tray",
    "tray_icon",
    "listen vorn://drag-enter",
    "listen vorn://drag-over",
    "listen vorn://drag-drop",
    "listen vorn://drag-leave",
    "status",
    "account",
    "update_check",
  ]);
  assert.deepEqual(backend.last("set_tray_labels"), {
    labels: ["Open vorn", "Terminal on the server", "Open in an external terminal", "Send clipboard to the server", "Quit"],
  });
  assert.deepEqual(backend.unexpectedRefusals(), []);
  app.assertNoProblems(assert);
});

it("the page loads only its own assets under the real policy", async () => {
  const app = await openApp(browser(), connected());
  await app.waitCalls("update_check");
  const paths = [...new Set(app.requests.map((u) => new URL(u).pathname))].sort();
  assert.deepEqual(paths, ["/i18n.js", "/index.html", "/logo.svg", "/main.js", "/style.css"]);
  assert.equal(await app.page.title(), "vorn");
  app.assertNoProblems(assert);
});

// status answer × account answer → the mode and the wizard's step.
const modes = [
  { name: "connected, signed in", status: connectedStatus(), account: signedInAccount(), normal: true },
  { name: "connected, signed out", status: connectedStatus(), account: { signed_in: false }, step: "account" },
  { name: "connected, account fails", status: connectedStatus(), account: fail("cannot reach vorn.example"), step: "account" },
  { name: "status fails, signed in", status: fail("mutagen: not found"), account: signedInAccount(), step: "tailscale" },
  { name: "not connected, signed in", status: connectedStatus({ connected: false, healthy: false }), account: signedInAccount(), step: "tailscale" },
  { name: "both fail", status: fail("x"), account: fail("y"), step: "account" },
];
for (const m of modes) {
  it(`mode decision: ${m.name}`, async () => {
    const backend = connected({ status: m.status, account: m.account });
    const app = await openApp(browser(), backend);
    await app.waitCalls("update_check");
    await app.settle();
    if (m.normal) {
      await app.wait(() => isNormalMode(app), "normal mode");
      assert.equal(await app.visible("#tab-sites"), true);
      assert.equal(await app.visible("nav.tabs"), true);
      assert.equal(await app.visible("#setup"), false);
      // normal mode loads the sites, the file sharing switch and the terminals, and opens no tab
      await app.waitCalls("terminals");
      await app.waitCalls("shots_enabled");
      assert.equal(backend.calls("status").length, 2);
    } else {
      await app.wait(async () => (await currentStep(app)) === m.step, `wizard step ${m.step}`);
      assert.equal(await isNormalMode(app), false);
      for (const hidden of ["nav.tabs", "main", "#update"]) assert.equal(await app.visible(hidden), false, hidden);
      // errors of status and account are never shown
      assert.equal(await app.seen("#setup-error"), null);
    }
    app.assertNoProblems(assert);
  });
}

// Which servers the account lists → whether "This laptop's server is gone" shows.
const lost = [
  { name: "current is listed", current: CURRENT, ids: [CURRENT], shown: false },
  { name: "current is another server", current: CURRENT, ids: ["ffffffffffffffffffffffffffffffff"], shown: true },
  { name: "current is null", current: null, ids: [CURRENT], shown: true },
  { name: "no servers at all", current: CURRENT, ids: null, shown: true },
];
for (const l of lost) {
  it(`server gone box: ${l.name}`, async () => {
    const account = signedInAccount({ current: l.current });
    if (l.ids === null) delete account.servers;
    else account.servers = l.ids.map((id, i) => ({ ...account.servers[0], id: i + 1, server_id: id }));
    const app = await openApp(browser(), connected({ account }));
    await app.wait(() => isNormalMode(app), "normal mode");
    await app.waitCalls("terminals");
    await app.settle();
    assert.equal(await app.visible("#server-lost"), l.shown);
  });
}

const badges = [
  { status: connectedStatus(), text: "Connected", cls: "on" },
  { status: connectedStatus({ healthy: false }), text: "Check connection", cls: "warn" },
  { status: connectedStatus({ connected: false, healthy: false }), text: "Not connected", cls: "" },
];
for (const b of badges) {
  it(`badge after refresh: ${b.text}`, async () => {
    // the mode decision sees a connected laptop; the refresh after it gets the case's answer
    const backend = connected({ status: seq(connectedStatus(), b.status) });
    const app = await openApp(browser(), backend);
    await app.waitText("#badge", b.text);
    const cls = await app.page.locator("#badge").evaluate((e) => [...e.classList].filter((c) => c === "on" || c === "warn").join(" "));
    assert.equal(cls, b.cls);
  });
}

it("the badge shows … until the first status answer arrives", async () => {
  const pending = deferred();
  const backend = connected({ status: seq(connectedStatus(), pending) });
  const app = await openApp(browser(), backend);
  await app.waitCalls("status", 2);
  assert.equal(await app.seen("#badge"), "…");
  pending.fail("the laptop configuration cannot be read");
  await app.waitText("#badge", "Not connected");
});

it("update banner: a version shows it, a later null hides it, a failure keeps it", async () => {
  const backend = connected({ update_check: seq("1.4.5", null, "1.5.0", fail("the update server cannot be reached")) });
  const app = await openApp(browser(), backend);
  await app.waitText("#update-text", "vorn 1.4.5 is available.");
  // every six hours the check runs again
  await app.tick(21_600_000);
  await app.waitCalls("update_check", 2);
  await app.wait(async () => !(await app.visible("#update")), "the banner to hide");
  await app.tick(21_600_000);
  await app.waitText("#update-text", "vorn 1.5.0 is available.");
  await app.tick(21_600_000);
  await app.waitCalls("update_check", 4);
  await app.settle();
  assert.equal(await app.seen("#update-text"), "vorn 1.5.0 is available.");
  assert.equal(await app.page.locator("#about-latest").textContent(), "could not check");
});

it("update button: disabled while installing; an error shows in the log and gives the button back", async () => {
  const install = deferred();
  const backend = connected({ update_check: "1.4.5", update_install: install });
  const app = await openApp(browser(), backend);
  await app.waitText("#update-text", "vorn 1.4.5 is available.");
  await app.page.click("#update-install");
  await app.waitCalls("update_install");
  assert.equal(await app.page.locator("#update-install").isDisabled(), true);
  assert.equal(await app.seen("#update-install"), "Updating…");
  install.fail("the update's signature does not match");
  await app.waitText("#log", "the update's signature does not match");
  assert.equal(await app.page.locator("#update-install").isDisabled(), false);
  assert.equal(await app.seen("#update-install"), "Update");
});

it("closed without tray: one notice per page load, errors ignored", async () => {
  const backend = connected({ "plugin:notification|notify": fail("no notification server") });
  const app = await openApp(browser(), backend);
  await app.waitCalls("update_check");
  await app.emit("closed-without-tray", null);
  await app.emit("closed-without-tray", null);
  await app.waitCalls("plugin:notification|notify");
  await app.settle();
  assert.deepEqual(backend.args("plugin:notification|notify"), [
    { options: { title: "vorn", body: "vorn is still running. Open it again from your app menu." } },
  ]);
  app.assertNoProblems(assert);
  await app.page.reload();
  await app.waitCalls("update_check", 2);
  await app.emit("closed-without-tray", null);
  await app.waitCalls("plugin:notification|notify", 2);
});

it("files dropped on the window: overlay while dragging, paths sent as delivered", async () => {
  const send = deferred();
  const backend = connected({ shots_send_files: seq(send, "") });
  const app = await openApp(browser(), backend);
  await app.wait(() => isNormalMode(app), "normal mode");
  const drag = (type, paths = []) => app.emit("vorn://drag-" + type, { paths });
  await drag("enter");
  assert.equal(await app.visible("#drop-zone"), true);
  assert.equal(await app.seen("#drop-zone"), "Drop files to send them to the server");
  await drag("over");
  assert.equal(await app.visible("#drop-zone"), true);
  await drag("leave");
  assert.equal(await app.visible("#drop-zone"), false);
  await drag("enter");
  await drag("drop", []);
  assert.equal(await app.visible("#drop-zone"), false);
  await app.settle();
  assert.equal(backend.calls("shots_send_files").length, 0);

  const paths = ["/home/dev/shot one.png", "/home/dev/a folder"];
  await drag("drop", paths);
  await app.waitCalls("shots_send_files");
  assert.deepEqual(backend.last("shots_send_files"), { paths });
  assert.equal(await app.seen("#log"), "Working…");
  send.resolve("Sent. Paste into the agent:\n~/share/shot one.png\n");
  await app.waitText("#log", /^Sent\. Paste into the agent:\n~\/share\/shot one\.png$/);
  // an empty answer hides the log box instead of showing an empty one
  await drag("drop", ["/tmp/x"]);
  await app.waitCalls("shots_send_files", 2);
  await app.wait(async () => !(await app.visible("#log")), "the log box to hide");
});

it("a drop in set-up mode is sent too, and its outcome lands in the wizard's error box", async () => {
  const backend = signedOut({ shots_send_files: fail("file sharing is off; turn it on in Settings") });
  const app = await openApp(browser(), backend);
  await app.wait(async () => (await currentStep(app)) === "account", "the account step");
  await app.emit("vorn://drag-drop", { paths: ["/tmp/a.png"] });
  await app.waitText("#setup-error", "file sharing is off; turn it on in Settings");
  assert.equal(await app.page.locator("#log").evaluate((e) => e.hidden && e.textContent === ""), true);
});
