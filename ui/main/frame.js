// The main window's page: the frame (modes, tabs, log box, update banner, file drop), the
// set-up wizard and the tabs. It only calls backend commands and draws their answers; every
// text from the backend or the server goes into the page as text, never as markup.
// Written by topic in ui/main/, joined into the one main.js in the order the build lists;
// this first part is the frame and the functions that every part shares.
"use strict";

const shell = window.vornShell;
const invoke = shell
  ? shell.invoke
  : () => Promise.reject("the shell bridge is not available");

// Settings of the build, put in place when the pages are built.
const SUFFIX = "{suffix}";
const SERVICE_BASE = "https://{service}";
const INSTALL_COMMAND = "curl -fsSL " + SERVICE_BASE + "/install | sh -s -- laptop";

const IS_MAC = navigator.userAgent.includes("Mac");
const IS_WINDOWS = navigator.userAgent.includes("Windows");

const TABS = ["sites", "sync", "env", "integrations", "gotify", "settings", "about"];
const STEPS = ["account", "tailscale", "server", "ssh", "folder", "connect"];

// The last answer of `account`, shared by the wizard, the Sync tab and the account section.
let account = null;
let toldAboutTray = false;

// ---- Shared page functions ----

function $(id) {
  return document.getElementById(id);
}

// Rejections of the bridge are texts; anything thrown by the page itself is an Error.
function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// An error the page raises itself: the prefix is never translated.
function pageError(message) {
  return "Error: " + message;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Props become properties, never attributes or markup.
function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name === "innerHTML" || name === "outerHTML") throw new Error("el sets text only");
    node[name] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

function inSetupMode() {
  return document.body.classList.contains("setup-mode");
}

function showLog(text) {
  const box = inSetupMode() ? $("setup-error") : $("log");
  if (text === "" || text === null || text === undefined) {
    box.textContent = "";
    box.hidden = true;
    return;
  }
  box.textContent = String(text);
  box.hidden = false;
}

// A refusal of the backend or a fault of the page's own, shown as its text.
function logError(e) {
  showLog(errorText(e));
}

// What `ask` answers after a refusal; no command answers it.
const FAILED = Symbol("failed");

// Asks the backend; on failure logs it. Answers the command's answer, or FAILED once the
// refusal is in the log box, so that a caller can stop there.
function ask(command, args) {
  return invoke(command, args).catch((e) => {
    logError(e);
    return FAILED;
  });
}

// Asks the backend and shows its answer in the log box; on failure logs it.
async function askAndShow(command, args) {
  const answer = await ask(command, args);
  if (answer !== FAILED) showLog(answer);
  return answer;
}

function openTab(name) {
  for (const tab of document.querySelectorAll(".tab"))
    tab.classList.toggle("active", tab.dataset.tab === name);
  for (const panel of document.querySelectorAll("main > .panel"))
    panel.hidden = panel.id !== "tab-" + name;
  showLog("");
  if (name === "sync" || name === "settings") loadAccount();
  if (name === "settings") {
    loadTerminals();
    loadShots();
    loadDesktopPrefs();
  }
  if (name === "about") loadAbout();
  if (name === "gotify") loadGotify();
  if (name === "integrations") loadGit();
  if (name === "env") loadEnvProjects();
}

function openUrl(url) {
  return ask("open_link", { url });
}

// Each tab carries its whole (translated) name as its tooltip.
function nameTabs() {
  for (const tab of document.querySelectorAll(".tab")) tab.title = tab.textContent.trim();
}

// The tab buttons, the links to the account section and the service links.
function attachTabsAndLinks() {
  for (const tab of document.querySelectorAll(".tab")) tab.onclick = () => openTab(tab.dataset.tab);
  for (const link of document.querySelectorAll(".go-account")) link.onclick = () => openTab("settings");
  for (const link of document.querySelectorAll("[data-href]")) {
    const url = link.getAttribute("data-href");
    link.onclick = () => openUrl(url);
  }
}

// The button stays disabled while its work runs; a failure of the work goes to the log box.
async function whileBusy(button, work) {
  button.disabled = true;
  try {
    await work();
  } catch (e) {
    logError(e);
  }
  button.disabled = false;
}

async function run(button, command, args) {
  await whileBusy(button, async () => {
    showLog(t("Working…"));
    showLog(await invoke(command, args));
  });
  await refresh();
  loadShots();
}

function copy(text, done) {
  return Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .then(
      () => showLog(done),
      () => showLog(t("Copying failed; select the key and copy it.")),
    );
}

// Answers and their fields come from the backend and the server as they are: the page reads
// fields only of a record, and draws anything else as an empty one.
function isRecord(value) {
  return Boolean(value) && typeof value === "object";
}

function record(value) {
  return isRecord(value) ? value : {};
}

// An account answer that is not a record counts as signed out.
function accountRecord(answer) {
  return isRecord(answer) ? answer : { signed_in: false };
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function servers() {
  return listOf(account && account.servers);
}

// ---- Mode decision ----

async function startApp() {
  const [status, answer] = await Promise.all([
    invoke("status").catch(() => null),
    invoke("account").catch(() => null),
  ]);
  account = accountRecord(answer);
  const connected = Boolean(status && status.connected === true);
  if (connected && account.signed_in === true) {
    document.body.classList.remove("setup-mode");
    $("setup").hidden = true;
    const current = account.current === undefined ? null : account.current;
    $("server-lost").hidden = servers().some((s) => s && s.server_id === current);
    refresh();
    loadShots();
    loadTerminals();
    return;
  }
  document.body.classList.add("setup-mode");
  $("setup").hidden = false;
  showStep(account.signed_in === true ? "tailscale" : "account");
}

// ---- Header badge, update banner ----

function setBadge(status) {
  const badge = $("badge");
  const connected = status.connected === true;
  const healthy = connected && status.healthy === true;
  badge.classList.toggle("on", healthy);
  badge.classList.toggle("warn", connected && !healthy);
  badge.textContent = !connected ? t("Not connected") : healthy ? t("Connected") : t("Check connection");
}

async function checkUpdate() {
  let version;
  try {
    version = await invoke("update_check");
  } catch {
    $("about-latest").textContent = t("could not check");
    return;
  }
  const known = typeof version === "string" && version !== "";
  $("update-text").textContent = known ? t("vorn {version} is available.", { version }) : "";
  $("update").hidden = !known;
  $("about-latest").textContent = known
    ? t("{version} (update available)", { version })
    : t("up to date");
}

async function installUpdate() {
  const button = $("update-install");
  button.disabled = true;
  button.textContent = t("Updating…");
  if ((await ask("update_install")) === FAILED) {
    button.disabled = false;
    button.textContent = t("Update");
  }
}

function attachUpdateButton() {
  $("update-install").onclick = installUpdate;
}

function keepCheckingForUpdates() {
  setInterval(checkUpdate, 21600000); // every 6 hours
}

// The tray menu speaks the page's language from the first page load on, in the menu's order.
function sendTrayLabels() {
  invoke("set_tray_labels", {
    labels: [
      t("Open vorn"),
      t("Terminal on the server"),
      t("Open in an external terminal"),
      t("Send clipboard to the server"),
      t("Quit"),
    ],
  }).catch(() => {});
}

function tellAboutTray() {
  if (toldAboutTray) return;
  toldAboutTray = true;
  invoke("plugin:notification|notify", {
    options: { title: "vorn", body: t("vorn is still running. Open it again from your app menu.") },
  }).catch(() => {});
}

function listenForClosedWithoutTray() {
  if (shell) shell.event.listen("closed-without-tray", tellAboutTray).catch(() => {});
}

function onDragDrop(event) {
  const type = event && event.type;
  $("drop-zone").hidden = !(type === "enter" || type === "over");
  if (type !== "drop") return;
  const paths = event.paths;
  if (!Array.isArray(paths) || paths.length === 0) return;
  showLog(t("Working…"));
  askAndShow("shots_send_files", { paths });
}

function listenForFileDrops() {
  if (shell) shell.webview.onDragDrop(onDragDrop).catch(() => {});
}
