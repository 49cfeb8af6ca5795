// The Gotify tab: what it loads and polls, what it sends on save and test, and how the relay's
// status texts are shown.
import assert from "node:assert/strict";
import test from "node:test";

import { deferred, fail, seq } from "./backend.mjs";
import { SERVICE } from "./harness.mjs";
import { connected, withBrowser, it } from "./scenarios.mjs";
import { openApp, openTab, waitNormal } from "./steps.mjs";

const browser = withBrowser(test);

const stored = {
  enabled: true, server: "https://gotify.example.net", client_token: "Cabc", app_token: "Axyz", sound: false, min_priority: 4,
};

async function gotifyTab(over = {}, options) {
  const backend = connected({ gotify_get: stored, gotify_status: "Off", gotify_save: null, gotify_test: null, ...over });
  const app = await openApp(browser(), backend, options);
  await waitNormal(app);
  await app.settle();
  backend.clear();
  await openTab(app, "gotify");
  await app.waitCalls("gotify_get");
  await app.settle();
  return { app, backend };
}

async function form(app) {
  return app.page.evaluate(() => ({
    enabled: document.getElementById("gotify-enabled").checked,
    server: document.getElementById("gotify-server").value,
    client: document.getElementById("gotify-client").value,
    app: document.getElementById("gotify-app").value,
    sound: document.getElementById("gotify-sound").checked,
    priority: document.getElementById("gotify-priority").value,
  }));
}

it("opening the tab fills the form and polls the status every two seconds while it is shown", async () => {
  const { app, backend } = await gotifyTab({ gotify_status: seq("", "Connected to https://gotify.example.net/x") });
  assert.deepEqual(await form(app), {
    enabled: true, server: "https://gotify.example.net", client: "Cabc", app: "Axyz", sound: false, priority: "4",
  });
  assert.equal(backend.calls("gotify_status").length, 1);
  assert.equal(await app.page.locator("#gotify-status").textContent(), "");
  await app.tick(2000);
  assert.equal(backend.calls("gotify_status").length, 2);
  assert.equal(await app.seen("#gotify-status"), "Connected to https://gotify.example.net/x");
  // The password fields stay out of the browser's saved logins.
  const autocomplete = await app.page.$$eval("#gotify-client, #gotify-app", (es) => es.map((e) => [e.type, e.autocomplete]));
  assert.deepEqual(autocomplete, [["password", "new-password"], ["password", "new-password"]]);
  assert.equal(await app.seen("#tab-gotify > section > p.muted:last-child"),
    `The tokens stay on this computer, readable by your user only; ${SERVICE} never sees them.`);

  // Another tab: the timer fires and asks nothing; opening the tab again replaces it.
  await openTab(app, "sync");
  await app.tick(4000);
  assert.equal(backend.calls("gotify_status").length, 2);
  await openTab(app, "gotify");
  await app.waitCalls("gotify_get", 2);
  await app.settle();
  const before = backend.calls("gotify_status").length;
  await app.tick(2000);
  assert.equal(backend.calls("gotify_status").length, before + 1, "one timer, never two");
  app.assertNoProblems(assert);
});

it("a stored priority the list does not offer shows Every message, and saving then stores 0", async () => {
  const { app, backend } = await gotifyTab({ gotify_get: { ...stored, min_priority: 5 } });
  assert.equal((await form(app)).priority, "0");
  await app.page.click("#gotify-save");
  await app.waitCalls("gotify_save");
  assert.equal(backend.last("gotify_save").settings.min_priority, 0);
});

const statusTexts = [
  ["Off", "Off"],
  ["", ""],
  ["Not connected: the client token was refused", "Not connected: the client token was refused"],
  ["Connected to https://g.example\nsecond line", "Connected to https://g.example\nsecond line"],
  ["Not connected: <b>x</b> & y", "Not connected: <b>x</b> & y"],
];
for (const [status, shown] of statusTexts) {
  it(`the status ${JSON.stringify(status)} shows as ${JSON.stringify(shown)}`, async () => {
    const { app } = await gotifyTab({ gotify_status: status });
    assert.equal(await app.page.locator("#gotify-status").textContent(), shown);
    assert.equal(await app.page.locator("#gotify-status b").count(), 0);
  });
}

it("the status line is emptied when the status cannot be read, and translated in another language", async () => {
  const { app } = await gotifyTab({ gotify_status: fail("broken") });
  assert.equal(await app.page.locator("#gotify-status").textContent(), "");
  const dictionary = 'VORN_LOCALES["de"] = {\n  "Connected to {server}": "Verbunden mit {server}",\n' +
    '  "Not connected: {error}": "Nicht verbunden: {error}",\n  "Off": "Aus"\n};\n';
  const german = await gotifyTab({ gotify_status: seq("Connected to https://g.example/$&", "Not connected: E", "Off") },
    { storage: { language: "de" }, extraAssets: { "/locales/de.js": dictionary } });
  const status = () => german.app.page.locator("#gotify-status").textContent();
  assert.equal(await status(), "Verbunden mit https://g.example/$&");
  await german.app.tick(2000);
  assert.equal(await status(), "Nicht verbunden: E");
  await german.app.tick(2000);
  assert.equal(await status(), "Aus");
});

it("flipping the switch saves the whole form as typed, edits not yet saved included", async () => {
  const { app, backend } = await gotifyTab({
    gotify_save: seq(null, fail("Listening needs the server address and a client token")),
  });
  await app.page.fill("#gotify-server", "  https://other.example/ ");
  await app.page.selectOption("#gotify-priority", "8");
  await app.page.click("#gotify-sound");
  await app.page.click("#gotify-enabled");
  await app.waitCalls("gotify_save");
  assert.deepEqual(backend.last("gotify_save"), {
    settings: { enabled: false, server: "  https://other.example/ ", client_token: "Cabc", app_token: "Axyz", sound: true, min_priority: 8 },
  });
  await app.waitText("#log", "Saved. The app reconnects to Gotify with the new settings.");
  const polled = backend.calls("gotify_status").length;
  await app.tick(1500);
  assert.equal(backend.calls("gotify_status").length, polled + 1);

  // A refused save keeps the switch where the user put it.
  await app.page.fill("#gotify-client", "");
  await app.page.click("#gotify-enabled");
  await app.waitText("#log", "Listening needs the server address and a client token");
  assert.equal((await form(app)).enabled, true);
  assert.equal(backend.last("gotify_save").settings.client_token, "");
});

it("the test message goes with the form's values and its button waits for the answer", async () => {
  const answer = deferred();
  const { app, backend } = await gotifyTab({ gotify_test: seq(answer, fail("The application token was refused")) });
  await app.page.fill("#gotify-app", "A-new");
  await app.page.click("#gotify-test");
  await app.waitCalls("gotify_test");
  assert.equal(backend.last("gotify_test").settings.app_token, "A-new");
  assert.equal(await app.page.locator("#gotify-test").isDisabled(), true);
  answer.resolve(null);
  await app.waitText("#log",
    "Test message sent. It shows up as a notification if this app is listening with a client token of the same Gotify server.");
  assert.equal(await app.page.locator("#gotify-test").isDisabled(), false);
  assert.equal(backend.calls("gotify_save").length, 0, "testing saves nothing");
  await app.page.click("#gotify-test");
  await app.waitText("#log", "The application token was refused");
  assert.equal(await app.page.locator("#gotify-test").isDisabled(), false);
});

it("a failed load shows its error, keeps the form and starts no polling", async () => {
  const { app, backend } = await gotifyTab({ gotify_get: fail("the home directory is not set") });
  await app.waitText("#log", "the home directory is not set");
  await app.tick(4000);
  assert.equal(backend.calls("gotify_status").length, 0);
  assert.equal((await form(app)).server, "");
  assert.equal(await app.seen("#gotify-status"), "Off");
});
