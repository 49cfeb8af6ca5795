// The set-up wizard from signed out to connected, and each way a step can stop the user.
import assert from "node:assert/strict";
import test from "node:test";

import { deferred, fail, seq } from "./backend.mjs";
import { SUFFIX, TAILSCALE_DOWNLOAD } from "./harness.mjs";
import { connected, connectedStatus, server, signedInAccount, signedOut, withBrowser, it } from "./scenarios.mjs";
import { openApp, openTab, waitNormal, waitStep } from "./steps.mjs";

const browser = withBrowser(test);

const notConnected = { connected: false, healthy: false, server: null, report: "Not connected.", sites: [] };
const running = (peers) => ({ state: "running", peers });

// A signed-in laptop that is not connected yet: the wizard opens at the Tailscale step.
function signedInNotConnected(over = {}) {
  return connected({
    status: notConnected,
    setup_tailnet: running([["box", false], ["vorn", true]]),
    setup_ssh: "ready",
    setup_folder_check: null,
    connect: "Connected to vorn.\n",
    ...over,
  });
}

async function labels(app) {
  // the number or tick before each label is drawn by the style sheet; innerText leaves it out
  return app.page.$$eval("#setup ol.steps > li", (lis) => lis.map((li) => {
    const before = getComputedStyle(li, "::before").content;
    const drawn = before === "none" ? "" : before.replace(/^"|"$/g, "").replace(/counter\(step\)/, "");
    return { text: drawn + li.textContent.trim(), current: li.classList.contains("current"), done: li.classList.contains("done") };
  }));
}

it("set-up from signed out to connected: every call with its arguments, every step on screen", async () => {
  const newAccount = signedInAccount({ servers: [server({ tailnet_name: "" }), server({ id: 9, server_id: "f".repeat(32), name: "Spare", tailnet_name: "spare", member: true })] });
  const backend = signedOut({
    sign_in: { device_code: "dev-123", user_code: "WXYZ-1234", verification_url: "https://vorn.example/device", interval: 5 },
    sign_in_poll: seq("pending", "approved"),
    account: seq({ signed_in: false }, newAccount),
    setup_tailnet: running([["box", false], ["spare", true], ["vorn", true]]),
    setup_ssh: "queued",
    setup_ssh_ready: seq(false, true),
    "plugin:dialog|open": "/home/dev/Projects",
    setup_folder_check: "Another file sync session (vorn-share) already syncs /home/dev/Projects.",
    connect: "Trusting the certificate...\nConnected.\n",
  });
  const app = await openApp(browser(), backend);
  await waitStep(app, "account");
  assert.deepEqual((await labels(app)).map((l) => l.current), [true, false, false, false, false, false]);

  // account: the code shows, the first poll comes a whole interval later
  await app.page.click("#setup-sign-in");
  await app.waitText("#setup-code", /WXYZ-1234/);
  assert.equal(await app.page.locator("#setup-sign-in").isDisabled(), true);
  await app.tick(4900);
  assert.equal(backend.calls("sign_in_poll").length, 0);
  await app.tick(100);
  await app.waitCalls("sign_in_poll");
  assert.deepEqual(backend.last("sign_in_poll"), { deviceCode: "dev-123" });
  await app.tick(5000);
  await app.waitCalls("sign_in_poll", 2);

  // tailscale passes at once; the server step lists both servers
  await waitStep(app, "server");
  assert.equal(await app.visible("#setup-code"), false);
  const steps = await labels(app);
  assert.deepEqual(steps.map((l) => [l.done, l.current]), [[true, false], [true, false], [false, true], [false, false], [false, false], [false, false]]);
  assert.match(steps[0].text, /^✓ /);
  const radios = await app.page.$$eval("#setup-servers label", (ls) => ls.map((l) => l.textContent.trim()));
  assert.deepEqual(radios, ["Main box (Pro)", "Spare (spare · your environment)"]);
  // the chosen server has no tailnet name: the drop-down offers the online machines, "vorn" first choice
  assert.equal(await app.visible("#setup-peer-row"), true);
  assert.deepEqual(await app.page.$$eval("#setup-peer option", (os) => os.map((o) => o.value)), ["spare", "vorn"]);
  assert.equal(await app.page.inputValue("#setup-peer"), "vorn");
  await app.page.click("#setup-server-continue");

  // ssh: handed to the service, then checked every 3 s until the server lets the laptop in
  await waitStep(app, "ssh");
  await app.waitCalls("setup_ssh");
  assert.deepEqual(backend.last("setup_ssh"), { id: 7, server: "vorn" });
  await app.tick(3000);
  await app.waitCalls("setup_ssh_ready");
  await app.tick(3000);
  await app.waitCalls("setup_ssh_ready", 2);
  assert.deepEqual(backend.args("setup_ssh_ready"), [{ server: "vorn" }, { server: "vorn" }]);

  // folder: the default shows; the dialog's choice replaces it; the concern shows; sync it anyway
  await waitStep(app, "folder");
  assert.equal(await app.seen("#folder-path"), "~/Code");
  await app.page.click("#folder-browse");
  await app.waitText("#folder-path", "/home/dev/Projects");
  assert.deepEqual(backend.last("plugin:dialog|open"), { options: { directory: true, multiple: false, title: "Code folder on this laptop" } });
  await app.page.click("#folder-continue");
  await app.waitText("#folder-warning", /vorn-share\) already syncs \/home\/dev\/Projects\./);
  assert.deepEqual(backend.last("setup_folder_check"), { codeDir: "/home/dev/Projects" });
  assert.equal(await app.page.locator("#folder-continue").isDisabled(), false);
  await app.page.click("#folder-force");

  // connect
  await waitStep(app, "connect");
  await app.waitCalls("connect");
  assert.deepEqual(backend.last("connect"), { server: "vorn", codeDir: "/home/dev/Projects", force: true });
  await app.waitText("#connect-status", `All set. Your projects open at https://<folder>.${SUFFIX}.`);
  assert.equal(await app.visible("#connect-output"), false);
  assert.equal(await app.visible("#connect-retry"), false);
  backend.answer("status", connectedStatus());
  await app.page.click("#connect-open");
  await waitNormal(app);
  assert.equal(await app.seen("#setup-error"), null);
  assert.deepEqual(backend.unexpectedRefusals(), []);
  app.assertNoProblems(assert);
});

it("account step: an expired code says so and a new press starts a new sign-in", async () => {
  const backend = signedOut({
    sign_in: seq({ device_code: "d1", user_code: "AAAA-1111", verification_url: "https://vorn.example/d", interval: 2 },
      { device_code: "d2", user_code: "BBBB-2222", verification_url: "https://vorn.example/d", interval: 2 }),
    sign_in_poll: seq("pending", "expired", "pending"),
  });
  const app = await openApp(browser(), backend);
  await waitStep(app, "account");
  await app.page.click("#setup-sign-in");
  await app.waitText("#setup-code", /AAAA-1111/);
  await app.tick(2000);
  await app.waitCalls("sign_in_poll");
  await app.tick(2000);
  await app.waitText("#setup-error", "Error: The code expired. Sign in again.");
  assert.equal(await app.visible("#setup-code"), false);
  assert.equal(await app.page.locator("#setup-sign-in").isDisabled(), false);
  await app.page.click("#setup-sign-in");
  await app.waitText("#setup-code", /BBBB-2222/);
  await app.tick(2000);
  await app.waitCalls("sign_in_poll", 3);
  assert.deepEqual(backend.last("sign_in_poll"), { deviceCode: "d2" });
  await waitStep(app, "account");
});

it("account step: a failed sign-in shows the backend's text untranslated", async () => {
  const backend = signedOut({ sign_in: fail("not a web address: javascript:alert(1)") });
  const app = await openApp(browser(), backend);
  await waitStep(app, "account");
  await app.page.click("#setup-sign-in");
  await app.waitText("#setup-error", "not a web address: javascript:alert(1)");
  assert.equal(await app.visible("#setup-code"), false);
  assert.equal(await app.page.locator("#setup-sign-in").isDisabled(), false);
});

const tailscaleStates = [
  { name: "missing", answer: { state: "missing" }, text: "Install Tailscale, then log in with the account your server uses.", download: true },
  { name: "logged out", answer: { state: "logged_out", backend: "NeedsLogin" }, text: "Open Tailscale and log in with the account your server uses.", download: false },
  { name: "stopped", answer: { state: "stopped", backend: "Stopped" }, text: "Open Tailscale and log in with the account your server uses.", download: false },
  { name: "failing", answer: fail("tailscale: permission denied"), text: "tailscale: permission denied", download: false },
];
for (const c of tailscaleStates) {
  it(`tailscale step, ${c.name}: the step stays and "Check again" asks again`, async () => {
    const backend = signedInNotConnected({ setup_tailnet: seq(c.answer, running([["vorn", true]])) });
    const app = await openApp(browser(), backend);
    await waitStep(app, "tailscale");
    await app.waitText("#tailscale-status", c.text);
    assert.equal(await app.visible("#tailscale-download"), c.download);
    if (c.download) {
      await app.page.click("#tailscale-download");
      await app.waitCalls("open_link");
      assert.deepEqual(backend.last("open_link"), { url: TAILSCALE_DOWNLOAD });
    }
    await app.page.click("#tailscale-check");
    await waitStep(app, "server");
  });
}

it("server step: an account without servers shows the note and Continue stays disabled", async () => {
  const backend = signedInNotConnected({ account: signedInAccount({ servers: [] }) });
  const app = await openApp(browser(), backend);
  await waitStep(app, "server");
  await app.waitText("#setup-no-server", "Your account has no server yet. Install vorn on a server first, then check again.");
  assert.equal(await app.page.locator("#setup-server-continue").isDisabled(), true);
  // "Check again" reloads the account only
  backend.answer("account", signedInAccount());
  await app.page.click("#setup-servers-check");
  await app.wait(async () => !(await app.page.locator("#setup-server-continue").isDisabled()), "Continue to be enabled");
  assert.equal(await app.visible("#setup-no-server"), false);
  assert.equal(backend.calls("setup_tailnet").length, 1);
});

const offline = [
  { name: "the server is offline", tailnet: "vorn", peers: [["vorn", false], ["box", true]], shown: "vorn" },
  { name: "the name differs in letter case", tailnet: "Vorn", peers: [["vorn", true]], shown: "Vorn" },
];
for (const c of offline) {
  it(`server step: ${c.name}`, async () => {
    const backend = signedInNotConnected({
      account: signedInAccount({ servers: [server({ tailnet_name: c.tailnet })] }),
      setup_tailnet: running(c.peers),
    });
    const app = await openApp(browser(), backend);
    await waitStep(app, "server");
    await app.page.click("#setup-server-continue");
    await app.waitText("#setup-error", `${c.shown} is not online on your tailnet. Check the server, then try again.`);
    await waitStep(app, "server");
    assert.equal(backend.calls("setup_ssh").length, 0);
  });
}

it("ssh step: not let in after 40 checks, 120 s of waiting; Try again starts over", async () => {
  const backend = signedInNotConnected({ setup_ssh: "queued", setup_ssh_ready: false });
  const app = await openApp(browser(), backend);
  await waitStep(app, "server");
  await app.page.click("#setup-server-continue");
  await app.waitCalls("setup_ssh");
  assert.equal(await app.visible("#ssh-retry"), false);
  for (let i = 1; i <= 39; i++) {
    await app.tick(3000);
    await app.waitCalls("setup_ssh_ready", i);
  }
  assert.equal(await app.seen("#ssh-status"), "Adding this laptop's SSH key to your server…");
  await app.tick(3000);
  await app.waitText("#ssh-status", "Error: The server has not let this laptop in yet. Check that it is online, then try again.");
  assert.equal(backend.calls("setup_ssh_ready").length, 40);
  assert.equal(await app.visible("#ssh-retry"), true);
  await app.tick(30_000);
  assert.equal(backend.calls("setup_ssh_ready").length, 40);

  backend.answer("setup_ssh", fail("the service refused the key: 403"));
  await app.page.click("#ssh-retry");
  await app.waitText("#ssh-status", "the service refused the key: 403");
  assert.equal(backend.calls("setup_ssh").length, 2);
  assert.equal(await app.visible("#ssh-retry"), true);
});

// From the server step, where a signed-in laptop that is not connected opens, through
// "Continue" on the folder step to the concern it shows.
async function toFolderConcern(app, concern) {
  await waitStep(app, "server");
  await app.page.click("#setup-server-continue");
  await waitStep(app, "folder");
  assert.equal(await app.visible("#folder-warning"), false);
  await app.page.click("#folder-continue");
  await app.waitText("#folder-concern", concern);
}

it("folder step: cancelling the dialog keeps the folder; a new choice clears the warning and force", async () => {
  const backend = signedInNotConnected({
    "plugin:dialog|open": seq(null, "/srv/code"),
    setup_folder_check: seq("Mutagen already syncs ~/Code", null),
    connect: deferred(),
  });
  const app = await openApp(browser(), backend);
  await toFolderConcern(app, "Mutagen already syncs ~/Code");
  await app.page.click("#folder-other");
  await app.waitCalls("plugin:dialog|open");
  await app.settle();
  assert.equal(await app.seen("#folder-path"), "~/Code");
  assert.equal(await app.visible("#folder-warning"), true);
  await app.page.click("#folder-browse");
  await app.waitText("#folder-path", "/srv/code");
  assert.equal(await app.visible("#folder-warning"), false);
  await app.page.click("#folder-continue");
  await waitStep(app, "connect");
  await app.waitCalls("connect");
  assert.deepEqual(backend.last("connect"), { server: "vorn", codeDir: "/srv/code", force: false });
});

it("folder step: after Sync it anyway, another folder chosen in a later pass connects without force", async () => {
  const backend = signedInNotConnected({
    "plugin:dialog|open": "/srv/code",
    setup_folder_check: seq("Mutagen already syncs ~/Code", "Mutagen already syncs ~/Code", null),
  });
  const app = await openApp(browser(), backend);
  await toFolderConcern(app, "Mutagen already syncs ~/Code");
  await app.page.click("#folder-force");
  await app.waitCalls("connect");
  assert.deepEqual(backend.last("connect"), { server: "vorn", codeDir: "~/Code", force: true });
  // connected, yet the status still says not connected: "Open vorn" leads into the wizard again
  await app.waitText("#connect-status", `All set. Your projects open at https://<folder>.${SUFFIX}.`);
  await app.page.click("#connect-open");
  await toFolderConcern(app, "Mutagen already syncs ~/Code");
  await app.page.click("#folder-other");
  await app.waitText("#folder-path", "/srv/code");
  assert.equal(await app.visible("#folder-warning"), false);
  await app.page.click("#folder-continue");
  await app.waitCalls("connect", 2);
  assert.deepEqual(backend.last("connect"), { server: "vorn", codeDir: "/srv/code", force: false });
});

it("connect step: a failure shows the output; Try again repeats the same call", async () => {
  const backend = signedInNotConnected({ connect: seq(fail("Trusting the certificate...\nError: pkexec: the request was dismissed"), "Connected.\n") });
  const app = await openApp(browser(), backend, { userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)" });
  await waitStep(app, "server");
  await app.page.click("#setup-server-continue");
  await waitStep(app, "folder");
  await app.page.click("#folder-continue");
  await waitStep(app, "connect");
  await app.waitText("#connect-output", "Trusting the certificate...\nError: pkexec: the request was dismissed");
  assert.equal(await app.seen("#connect-status"), "Connecting failed. Fix what the output says, then try again.");
  assert.equal(await app.visible("#connect-open"), false);
  await app.page.click("#connect-retry");
  await app.waitText("#connect-status", `All set. Your projects open at https://<folder>.${SUFFIX}.`);
  const calls = backend.args("connect");
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1], calls[0]);
  assert.deepEqual(calls[0], { server: "vorn", codeDir: "~/Code", force: false });
  assert.equal(await app.visible("#connect-output"), false);
});

it("connect step on Windows names the administrator approval", async () => {
  const backend = signedInNotConnected({ connect: deferred() });
  const app = await openApp(browser(), backend, { userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120" });
  await waitStep(app, "server");
  await app.page.click("#setup-server-continue");
  await waitStep(app, "folder");
  await app.page.click("#folder-continue");
  await waitStep(app, "connect");
  await app.waitText("#connect-status", `Windows asks for administrator approval once, to trust the server's certificate and to send *.${SUFFIX} to it.`);
});

// Normal mode, and the Sites tab drawn from the page's own ask of the status: an answer
// changed before that ask would be the one it draws.
async function waitConnectedView(app) {
  await waitNormal(app);
  await app.wait(() => app.visible("#change-server"), "the connected Sites tab");
}

it("Change server: disconnect, then the wizard again with the first pass's server and folder", async () => {
  const spare = server({ id: 9, server_id: "f".repeat(32), name: "Spare", tailnet_name: "spare" });
  const backend = signedInNotConnected({
    status: connectedStatus(),
    account: signedInAccount({ servers: [server(), spare] }),
    setup_tailnet: running([["vorn", true], ["spare", true]]),
  });
  const app = await openApp(browser(), backend);
  await waitConnectedView(app);
  backend.answer("status", notConnected);
  await app.page.click("#change-server");
  await waitStep(app, "server");
  assert.equal(backend.calls("disconnect").length, 1);
  // the first pass chose nothing in this page load; choose Spare, then go round again
  await app.page.check("#setup-servers input[type=radio] >> nth=1");
  await app.page.click("#setup-server-continue");
  await waitStep(app, "folder");
  await app.page.click("#folder-continue");
  await app.waitCalls("connect");
  assert.deepEqual(backend.last("connect"), { server: "spare", codeDir: "~/Code", force: false });
  backend.answer("status", connectedStatus({ server: "spare" }));
  await app.page.click("#connect-open");
  await waitConnectedView(app);
  backend.answer("status", notConnected);
  await app.page.click("#change-server");
  await waitStep(app, "server");
  assert.equal(await app.page.isChecked("#setup-servers input[type=radio] >> nth=1"), true);
});

it("Change server: a failing disconnect stays in normal mode with the error in the log", async () => {
  const backend = connected({ disconnect: fail("cannot stop the sync sessions: mutagen: not found") });
  const app = await openApp(browser(), backend);
  await waitNormal(app);
  await app.page.click("#change-server");
  await app.waitText("#log", "cannot stop the sync sessions: mutagen: not found");
  await waitNormal(app);
  assert.equal(await app.page.locator("#change-server").isDisabled(), false);
  await openTab(app, "sync");
  assert.equal(await app.visible("#log"), false);
});
