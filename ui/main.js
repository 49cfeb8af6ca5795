// The main window's page: the frame (modes, tabs, log box, update banner, file drop), the
// set-up wizard and the tabs. It only calls backend commands and draws their answers; every
// text from the backend or the server goes into the page as text, never as markup.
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
  return invoke("open_link", { url }).catch((e) => showLog(errorText(e)));
}

// The button stays disabled while its work runs; a failure of the work goes to the log box.
async function whileBusy(button, work) {
  button.disabled = true;
  try {
    await work();
  } catch (e) {
    showLog(errorText(e));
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

// An account answer that is not a record counts as signed out.
function accountRecord(answer) {
  return answer && typeof answer === "object" ? answer : { signed_in: false };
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
  try {
    await invoke("update_install");
  } catch (e) {
    showLog(errorText(e));
    button.disabled = false;
    button.textContent = t("Update");
  }
}

function tellAboutTray() {
  if (toldAboutTray) return;
  toldAboutTray = true;
  invoke("plugin:notification|notify", {
    options: { title: "vorn", body: t("vorn is still running. Open it again from your app menu.") },
  }).catch(() => {});
}

function onDragDrop(event) {
  const type = event && event.type;
  $("drop-zone").hidden = !(type === "enter" || type === "over");
  if (type !== "drop") return;
  const paths = event.paths;
  if (!Array.isArray(paths) || paths.length === 0) return;
  showLog(t("Working…"));
  invoke("shots_send_files", { paths }).then(showLog, (e) => showLog(errorText(e)));
}

// ---- Set-up wizard ----

const setupState = { server: null, tailnetName: "", codeDir: "~/Code", peers: [], force: false };

function stepSection(name) {
  return document.querySelector('#setup section.step[data-step="' + name + '"]');
}

function showStep(name) {
  const at = STEPS.indexOf(name);
  document.querySelectorAll("#setup-steps li").forEach((label, i) => {
    label.classList.toggle("current", i === at);
    label.classList.toggle("done", i < at);
  });
  for (const step of STEPS) stepSection(step).hidden = step !== name;
  if (name === "tailscale") checkTailscale();
  else if (name === "server") loadSetupServers();
  else if (name === "ssh") letLaptopIn();
  else if (name === "folder") showFolder();
}

// The device-code sign-in that the wizard and the account section share: shows the code,
// polls at the service's interval until approval, and throws the expiry as the page's error.
async function signInWithCode(showCode) {
  const start = await invoke("sign_in");
  showCode(String(start.user_code ?? ""));
  for (;;) {
    await sleep(Number(start.interval) * 1000);
    const answer = await invoke("sign_in_poll", { deviceCode: start.device_code });
    if (answer === "approved") return;
    if (answer === "expired") throw pageError(t("The code expired. Sign in again."));
  }
}

async function setupSignIn() {
  const button = $("setup-sign-in");
  const box = $("setup-code");
  button.disabled = true;
  try {
    await signInWithCode((code) => {
      $("setup-user-code").textContent = code;
      box.hidden = false;
    });
    box.hidden = true;
    account = accountRecord(await invoke("account"));
    showStep("tailscale");
  } catch (e) {
    box.hidden = true;
    showLog(errorText(e));
  }
  button.disabled = false;
}

async function checkTailscale() {
  const status = $("tailscale-status");
  const download = $("tailscale-download");
  download.hidden = true;
  status.textContent = t("Checking…");
  try {
    const tailnet = await invoke("setup_tailnet");
    const state = tailnet && tailnet.state;
    if (state === "running") {
      setupState.peers = listOf(tailnet.peers)
        .filter((peer) => Array.isArray(peer) && peer[1] === true)
        .map((peer) => String(peer[0]));
      showStep("server");
      return;
    }
    download.hidden = state !== "missing";
    status.textContent =
      state === "missing"
        ? t("Install Tailscale, then log in with the account your server uses.")
        : t("Open Tailscale and log in with the account your server uses.");
  } catch (e) {
    status.textContent = errorText(e);
  }
}

function serverDetail(server) {
  const parts = [server.tailnet_name, server.member === true ? t("your environment") : server.plan];
  return parts.filter((part) => typeof part === "string" && part !== "").join(" · ");
}

async function loadSetupServers() {
  try {
    account = accountRecord(await invoke("account"));
  } catch (e) {
    showLog(errorText(e));
  }
  const list = servers().filter((s) => s && typeof s === "object");
  $("setup-no-server").hidden = list.length > 0;
  $("setup-server-continue").disabled = list.length === 0;
  const before = setupState.server;
  setupState.server = (before && list.find((s) => s.id === before.id)) || list[0] || null;
  const choices = $("setup-servers");
  choices.replaceChildren(
    ...list.map((server) =>
      el("label", { className: "check" }, [
        el("input", {
          type: "radio",
          name: "setup-server",
          checked: server === setupState.server,
          onchange: () => {
            setupState.server = server;
            showPeerChoice();
          },
        }),
        el("span", { textContent: String(server.name ?? "") + " (" + serverDetail(server) + ")" }),
      ]),
    ),
  );
  showPeerChoice();
}

function showPeerChoice() {
  const server = setupState.server;
  const ask = Boolean(server) && !server.tailnet_name;
  $("setup-peer-row").hidden = !ask;
  if (!ask) return;
  const peers = setupState.peers;
  const pick = peers.includes("vorn") ? "vorn" : peers[0];
  $("setup-peer").replaceChildren(
    ...peers.map((name) => el("option", { value: name, textContent: name, selected: name === pick })),
  );
}

function serverContinue() {
  const server = setupState.server;
  setupState.tailnetName = server && server.tailnet_name ? String(server.tailnet_name) : $("setup-peer").value;
  const name = setupState.tailnetName;
  if (!name) return;
  if (!setupState.peers.includes(name)) {
    showLog(t("{server} is not online on your tailnet. Check the server, then try again.", { server: name }));
    return;
  }
  showLog("");
  showStep("ssh");
}

async function letLaptopIn() {
  const status = $("ssh-status");
  const retry = $("ssh-retry");
  retry.hidden = true;
  status.textContent = t("Adding this laptop's SSH key to your server…");
  const server = setupState.tailnetName;
  try {
    const id = setupState.server ? setupState.server.id : null;
    let ready = (await invoke("setup_ssh", { id, server })) === "ready";
    for (let check = 0; !ready && check < 40; check++) {
      await sleep(3000);
      ready = (await invoke("setup_ssh_ready", { server })) === true;
    }
    if (!ready)
      throw pageError(t("The server has not let this laptop in yet. Check that it is online, then try again."));
    showStep("folder");
  } catch (e) {
    status.textContent = errorText(e);
    retry.hidden = false;
  }
}

function showFolder() {
  $("folder-path").textContent = setupState.codeDir;
  $("folder-path").title = setupState.codeDir;
  $("folder-warning").hidden = true;
  setupState.force = false;
}

async function browseFolder() {
  try {
    const path = await invoke("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: t("Code folder on this laptop") },
    });
    if (typeof path !== "string" || path === "") return;
    setupState.codeDir = path;
    showFolder();
  } catch (e) {
    showLog(errorText(e));
  }
}

async function folderContinue() {
  await whileBusy($("folder-continue"), async () => {
    const concern = await invoke("setup_folder_check", { codeDir: setupState.codeDir });
    if (concern) {
      $("folder-concern").textContent = String(concern);
      $("folder-warning").hidden = false;
    } else {
      showStep("connect");
      runConnect();
    }
  });
}

function syncAnyway() {
  setupState.force = true;
  showStep("connect");
  runConnect();
}

async function runConnect() {
  const status = $("connect-status");
  const output = $("connect-output");
  $("connect-retry").hidden = true;
  $("connect-open").hidden = true;
  output.hidden = true;
  status.textContent = IS_WINDOWS
    ? t("Windows asks for administrator approval once, to trust the server's certificate and to send *.{suffix} to it.")
    : t("Trusting the server's certificate, sending *.{suffix} to it and starting file sync. You will be asked for your password once.");
  const args = { server: setupState.tailnetName, codeDir: setupState.codeDir, force: setupState.force };
  try {
    output.textContent = String((await invoke("connect", args)) ?? "");
    status.textContent = t("All set. Your projects open at https://<folder>.{suffix}.");
    $("connect-open").hidden = false;
  } catch (e) {
    output.textContent = errorText(e);
    output.hidden = false;
    status.textContent = t("Connecting failed. Fix what the output says, then try again.");
    $("connect-retry").hidden = false;
  }
}

async function setUpAgain(button) {
  await whileBusy(button, async () => {
    await invoke("disconnect");
    await startApp();
  });
}

function attachWizard() {
  $("setup-sign-in").onclick = setupSignIn;
  $("tailscale-check").onclick = checkTailscale;
  $("setup-servers-check").onclick = loadSetupServers;
  $("setup-server-continue").onclick = serverContinue;
  $("ssh-retry").onclick = letLaptopIn;
  $("folder-browse").onclick = browseFolder;
  $("folder-other").onclick = browseFolder;
  $("folder-continue").onclick = folderContinue;
  $("folder-force").onclick = syncAnyway;
  $("connect-retry").onclick = runConnect;
  $("connect-open").onclick = startApp;
}

// ---- Sites ----

async function refresh() {
  let status;
  try {
    status = await invoke("status");
  } catch (e) {
    status = { connected: false, report: errorText(e), sites: [] };
  }
  if (!status || typeof status !== "object") status = { connected: false, report: "", sites: [] };
  setBadge(status);
  $("connected").hidden = status.connected !== true;
  $("server").textContent = status.server == null ? "" : String(status.server);
  $("report").textContent = status.report == null ? "" : String(status.report);
  const sites = listOf(status.sites).map(String);
  $("sites").replaceChildren(...sites.map(siteRow));
  $("no-sites").hidden = sites.length > 0;
}

function siteRow(name) {
  const host = name + "." + SUFFIX;
  const url = "https://" + host;
  const link = el("a", {
    textContent: host,
    title: url,
    tabIndex: 0,
    onclick: () => openUrl(url),
    onkeydown: (e) => {
      if (e.key === "Enter") openUrl(url);
    },
  });
  const open = el("button", {
    type: "button",
    className: "ghost icon",
    textContent: t("Open in Terminal"),
    onclick: () => invoke("open_project_terminal", { name }).catch((e) => showLog(errorText(e))),
  });
  return el("li", { className: "site" }, [link, open]);
}

function attachSites() {
  $("terminal").onclick = () => invoke("open_terminal").catch((e) => showLog(errorText(e)));
  $("terminal-external").onclick = () =>
    invoke("open_external_terminal").catch((e) => showLog(errorText(e)));
  $("refresh").onclick = () => refresh();
  $("disconnect").onclick = (e) => run(e.currentTarget, "disconnect");
  $("change-server").onclick = (e) => setUpAgain(e.currentTarget);
  $("server-lost-setup").onclick = (e) => setUpAgain(e.currentTarget);
}

// ---- Account state and the Sync tab ----

let sync = null;

function showSignedIn(signedIn) {
  for (const part of document.querySelectorAll(".signed-in")) part.hidden = !signedIn;
  for (const part of document.querySelectorAll(".signed-out")) part.hidden = signedIn;
}

async function loadAccount() {
  try {
    account = accountRecord(await invoke("account"));
  } catch (e) {
    account = { signed_in: false };
    showLog(errorText(e));
  }
  const signedIn = account.signed_in === true;
  showSignedIn(signedIn);
  if (!signedIn) return;
  const user = account.user && typeof account.user === "object" ? account.user : {};
  $("account-email").textContent = user.email == null ? "" : String(user.email);
  $("account-servers").replaceChildren(...servers().filter(Boolean).map(accountServerRow));
  renderSync();
}

function accountServerRow(server) {
  const parts = [
    server.member === true ? t("your environment") : String(server.plan ?? ""),
    "vorn " + String(server.vorn_version ?? ""),
  ];
  if (server.server_id === account.current) parts.push(t("this laptop"));
  return el("li", { className: "setting" }, [
    el("span", { className: "mono", textContent: String(server.server_id ?? "").slice(0, 8) }),
    el("span", { className: "muted small", textContent: parts.join(" · ") }),
  ]);
}

function currentServer() {
  const list = servers().filter((s) => s && typeof s === "object");
  if (list.length === 0) return null;
  return list.find((s) => s.server_id === account.current) || list[0];
}

function toggled(list, value, on) {
  const entries = listOf(list);
  if (!on) return entries.filter((entry) => entry !== value);
  const out = [];
  for (const entry of [...entries, value]) if (!out.includes(entry)) out.push(entry);
  return out;
}

function check(label, checked, onChange) {
  return el("label", { className: "check" }, [
    el("input", { type: "checkbox", checked, onchange: (e) => onChange(e.currentTarget.checked) }),
    el("span", { textContent: label }),
  ]);
}

function renderSync() {
  const server = currentServer();
  if (!server) {
    showLog(t("No server on this account yet."));
    return;
  }
  const form = server.sync && typeof server.sync === "object" ? server.sync : {};
  sync = JSON.parse(JSON.stringify(form));
  $("sync-enabled").checked = sync.enabled === true;
  $("sync-details").hidden = sync.enabled === false;
  const projects = listOf(server.projects).map(String);
  $("sync-projects").replaceChildren(
    ...projects.map((name) =>
      check(name, listOf(sync.synced_projects).includes(name), (on) => {
        sync.synced_projects = toggled(sync.synced_projects, name, on);
      }),
    ),
  );
  $("sync-no-projects").hidden = projects.length > 0;
  $("sync-defaults").replaceChildren(
    ...listOf(account.default_ignores).map(String).map((pattern) =>
      check(pattern, listOf(sync.active_defaults).includes(pattern), (on) => {
        sync.active_defaults = toggled(sync.active_defaults, pattern, on);
      }),
    ),
  );
  renderIgnores();
}

function renderIgnores() {
  $("sync-ignores").replaceChildren(
    ...listOf(sync.ignores).map((pattern) =>
      el("span", { className: "pill" }, [
        el("span", { textContent: String(pattern) }),
        el("button", {
          type: "button",
          className: "x",
          title: t("Remove"),
          textContent: "×",
          onclick: () => {
            sync.ignores = listOf(sync.ignores).filter((entry) => entry !== pattern);
            renderIgnores();
          },
        }),
      ]),
    ),
  );
}

function addPattern(event) {
  event.preventDefault();
  const field = $("sync-pattern");
  const pattern = field.value.trim();
  field.value = "";
  if (!sync || pattern === "" || /\s/.test(pattern)) return;
  if (listOf(sync.ignores).includes(pattern)) return;
  if (listOf(account && account.default_ignores).includes(pattern)) return;
  sync.ignores = [...listOf(sync.ignores), pattern];
  renderIgnores();
}

async function saveSync() {
  await whileBusy($("sync-save"), async () => {
    showLog(t("Saving…"));
    const server = currentServer();
    if (!server) {
      showLog(t("No server on this account yet."));
      return;
    }
    showLog(await invoke("save_sync", { server: server.id, form: sync }));
    await loadAccount();
    await refresh();
    loadShots();
  });
}

// ---- The account section of Settings ----

async function accountSignIn() {
  const button = $("sign-in");
  const box = $("sign-in-code");
  button.disabled = true;
  showLog("");
  try {
    await signInWithCode((code) => {
      $("user-code").textContent = code;
      box.hidden = false;
      box.scrollIntoView({ behavior: "smooth", block: "center" });
    });
    box.hidden = true;
    await loadAccount();
  } catch (e) {
    box.hidden = true;
    showLog(errorText(e));
  }
  button.disabled = false;
}

async function accountSignOut() {
  try {
    await invoke("sign_out");
  } catch (e) {
    showLog(errorText(e));
  }
  await loadAccount();
}

function attachAccount() {
  $("sync-enabled").onchange = (e) => {
    if (!sync) return;
    sync.enabled = e.currentTarget.checked;
    $("sync-details").hidden = !sync.enabled;
  };
  $("sync-add").onsubmit = addPattern;
  $("sync-save").onclick = saveSync;
  $("sign-in").onclick = accountSignIn;
  $("sign-out").onclick = accountSignOut;
}

// ---- Env ----

let envOriginal = [];

function envRow(key = "", value = "", isNew = true) {
  const name = el("input", {
    type: "text",
    className: "env-key mono",
    value: key,
    placeholder: "NAME",
    readOnly: !isNew,
    spellcheck: false,
    autocomplete: "off",
  });
  const field = el("input", {
    type: "password",
    className: "env-value mono",
    value,
    placeholder: t("value"),
    spellcheck: false,
    autocomplete: "off",
  });
  const show = el("button", {
    type: "button",
    className: "ghost icon",
    textContent: t("Show"),
    onclick: () => {
      const masked = field.type === "password";
      field.type = masked ? "text" : "password";
      show.textContent = masked ? t("Hide") : t("Show");
    },
  });
  const row = el("div", { className: "env-row" }, [name, field, show]);
  row.append(
    el("button", {
      type: "button",
      className: "ghost icon danger",
      title: t("Remove"),
      textContent: "×",
      onclick: () => {
        row.remove();
        $("env-empty").hidden = $("env-rows").children.length > 0;
      },
    }),
  );
  return row;
}

async function loadEnvProjects() {
  let projects;
  try {
    projects = listOf(await invoke("env_projects")).map(String);
  } catch (e) {
    showLog(errorText(e));
    return;
  }
  const select = $("env-project");
  const before = select.value;
  const pick = projects.includes(before) ? before : projects[0];
  select.replaceChildren(
    ...(projects.length
      ? projects.map((name) => el("option", { value: name, textContent: name, selected: name === pick }))
      : [el("option", { value: "", textContent: t("No projects: connect this laptop first") })]),
  );
  select.disabled = projects.length === 0;
  $("env-reload").disabled = projects.length === 0;
  if (projects.length) await loadEnv();
}

async function loadEnv() {
  let vars;
  try {
    vars = listOf(await invoke("env_read", { project: $("env-project").value }));
  } catch (e) {
    showLog(errorText(e));
    return;
  }
  envOriginal = vars;
  $("env-rows").replaceChildren(
    ...vars.map((v) => envRow(String(v && v.key != null ? v.key : ""), String(v && v.value != null ? v.value : ""), false)),
  );
  $("env-empty").hidden = vars.length > 0;
}

// Only the difference against what was read: a variable is never rewritten unchanged.
function envChanges() {
  const rows = [...$("env-rows").querySelectorAll(".env-row")]
    .map((row) => ({ key: row.querySelector(".env-key").value.trim(), value: row.querySelector(".env-value").value }))
    .filter((row) => row.key !== "");
  const set = rows.filter((row) => {
    const first = envOriginal.find((v) => v && v.key === row.key);
    return !first || first.value !== row.value;
  });
  const unset = envOriginal
    .map((v) => v && v.key)
    .filter((key) => typeof key === "string" && !rows.some((row) => row.key === key));
  return { set, unset };
}

async function saveEnv() {
  const { set, unset } = envChanges();
  if (set.length === 0 && unset.length === 0) {
    showLog(t("Nothing changed."));
    return;
  }
  await whileBusy($("env-save"), async () => {
    showLog(t("Saving…"));
    const project = $("env-project").value;
    await invoke("env_save", { project, set, unset });
    showLog(t("Saved {file} on the server.", { file: project + "/.env" }));
    await loadEnv();
  });
}

function attachEnv() {
  $("env-project").onchange = () => loadEnv();
  $("env-reload").onclick = () => loadEnv();
  $("env-add").onclick = () => {
    const row = envRow("", "", true);
    $("env-rows").append(row);
    $("env-empty").hidden = true;
    row.querySelector(".env-key").focus();
  };
  $("env-save").onclick = saveEnv;
}

// ---- Integrations (Git accounts) ----

const KEY_PAGES = {
  "github.com": "https://github.com/settings/ssh/new",
  "gitlab.com": "https://gitlab.com/-/user_settings/ssh_keys",
  "bitbucket.org": "https://bitbucket.org/account/settings/ssh-keys/",
};

function nonEmpty(value) {
  return typeof value === "string" && value !== "";
}

function gitAccountRow(entry) {
  const name = String(entry.name ?? "");
  const kind = entry.kind === "ssh" ? t("SSH key") : t("token ({user})", { user: String(entry.username ?? "") });
  const owners = listOf(entry.owners).map(String);
  const detail =
    String(entry.host ?? "") + " · " + kind + " · " + (owners.length ? owners.join(", ") : t("every owner"));
  const actions = [];
  if (nonEmpty(entry.public_key)) {
    const key = entry.public_key;
    actions.push(
      el("button", {
        type: "button",
        className: "ghost",
        textContent: t("Copy key"),
        onclick: () => copy(key, t("Copied the {name} key.", { name })),
      }),
    );
    if (nonEmpty(entry.key_page)) {
      const page = entry.key_page;
      actions.push(
        el("button", {
          type: "button",
          className: "ghost",
          textContent: t("Add on host"),
          onclick: () => {
            copy(key, t("Key copied: paste it on the page that opened."));
            openUrl(page);
          },
        }),
      );
    }
  }
  actions.push(
    el("button", {
      type: "button",
      className: "ghost danger",
      textContent: t("Remove"),
      onclick: () =>
        invoke("git_remove_account", { name }).then(
          (answer) => {
            showLog(answer);
            loadGit();
          },
          (e) => showLog(errorText(e)),
        ),
    }),
  );
  return el("li", { className: "setting" }, [
    el("div", {}, [el("strong", { textContent: name }), el("p", { className: "muted small", textContent: detail })]),
    el("div", { className: "actions" }, actions),
  ]);
}

function pendingHostRow(entry) {
  const host = String(entry.host ?? "");
  const fingerprints = listOf(entry.fingerprints).map(String);
  return el("li", { className: "setting" }, [
    el("div", {}, [
      el("strong", { textContent: host }),
      el("p", { className: "muted small mono", textContent: fingerprints.join("  ") }),
    ]),
    el("button", {
      type: "button",
      className: "ghost",
      textContent: t("Trust"),
      onclick: () =>
        invoke("git_trust", { host, fingerprint: fingerprints[0] }).then(
          (answer) => {
            showLog(answer);
            loadGit();
          },
          (e) => showLog(errorText(e)),
        ),
    }),
  ]);
}

async function loadGit() {
  let status;
  try {
    status = await invoke("git_status");
  } catch (e) {
    showLog(errorText(e));
    return;
  }
  status = status && typeof status === "object" ? status : {};
  const accounts = listOf(status.accounts).filter((a) => a && typeof a === "object");
  $("git-accounts").replaceChildren(...accounts.map(gitAccountRow));
  $("git-accounts-empty").hidden = accounts.length > 0;
  const pending = listOf(status.pending_hosts).filter((p) => p && typeof p === "object");
  $("git-pending").replaceChildren(...pending.map(pendingHostRow));
  $("git-pending-section").hidden = pending.length === 0;
  const keyLine = $("git-default-key");
  if (nonEmpty(status.public_key)) {
    keyLine.textContent = status.public_key;
  } else {
    try {
      keyLine.textContent = String(await invoke("git_default_key"));
    } catch {
      keyLine.textContent = "…";
    }
  }
}

async function addGitAccount() {
  const host = $("git-host").value.trim().toLowerCase();
  const token = $("git-kind").value === "token" ? $("git-token").value : null;
  const user = $("git-user").value.trim();
  await whileBusy($("git-add"), async () => {
    const answer = await invoke("git_add_account", {
      name: $("git-name").value.trim(),
      host,
      owners: $("git-owners")
        .value.split(",")
        .map((owner) => owner.trim())
        .filter((owner) => owner !== ""),
      token,
      user: user === "" ? null : user,
    });
    $("git-token").value = "";
    const text = answer == null ? "" : String(answer);
    const key = text.startsWith("ssh-") ? text.split("\n")[0] : null;
    $("git-new-key").hidden = key === null;
    if (key !== null) {
      $("git-new-key-text").textContent = key;
      const page = Object.hasOwn(KEY_PAGES, host.split(":")[0]) ? KEY_PAGES[host.split(":")[0]] : null;
      const open = $("git-new-key-open");
      open.hidden = page === null;
      open.onclick = () => {
        copy(key, t("Key copied: paste it on the page that opened."));
        openUrl(page);
      };
      $("git-new-key-copy").onclick = () => copy(key, t("Key copied."));
      showLog(t("Account added. Add its key on the host, then clone as usual."));
    } else {
      showLog(answer);
    }
    loadGit();
  });
}

function gitTest(write) {
  const url = $("git-test-url").value.trim();
  if (url === "") return;
  showLog(t("Checking…"));
  invoke("git_test", { url, write }).then(
    (answer) => {
      showLog(answer);
      loadGit();
    },
    (e) => showLog(errorText(e)),
  );
}

function attachIntegrations() {
  $("git-kind").onchange = () => {
    $("git-token-fields").hidden = $("git-kind").value !== "token";
  };
  $("git-add").onclick = addGitAccount;
  $("git-test").onclick = () => gitTest(false);
  $("git-test-write").onclick = () => gitTest(true);
  $("git-default-copy").onclick = () => copy($("git-default-key").textContent, t("Server key copied."));
}

// ---- Gotify ----

let gotifyTimer = null;

async function loadGotify() {
  let s;
  try {
    s = await invoke("gotify_get");
  } catch (e) {
    showLog(errorText(e));
    return;
  }
  const settings = s && typeof s === "object" ? s : {};
  const text = (v) => (typeof v === "string" ? v : "");
  $("gotify-enabled").checked = settings.enabled === true;
  $("gotify-server").value = text(settings.server);
  $("gotify-client").value = text(settings.client_token);
  $("gotify-app").value = text(settings.app_token);
  $("gotify-sound").checked = settings.sound === true;
  $("gotify-priority").value = [0, 4, 8].includes(settings.min_priority) ? String(settings.min_priority) : "0";
  refreshGotifyStatus();
  if (gotifyTimer !== null) clearInterval(gotifyTimer);
  gotifyTimer = setInterval(() => {
    if (!$("tab-gotify").hidden) refreshGotifyStatus();
  }, 2000);
}

// The form as typed: the backend trims and checks.
function gotifyForm() {
  return {
    enabled: $("gotify-enabled").checked,
    server: $("gotify-server").value,
    client_token: $("gotify-client").value,
    app_token: $("gotify-app").value,
    sound: $("gotify-sound").checked,
    min_priority: Number($("gotify-priority").value),
  };
}

// The relay reports in English; its two prefixes carry a part of their own.
function gotifyStatusText(status) {
  const text = typeof status === "string" ? status : "";
  if (text.startsWith("Connected to ")) return t("Connected to {server}", { server: text.slice("Connected to ".length) });
  if (text.startsWith("Not connected: "))
    return t("Not connected: {error}", { error: text.slice("Not connected: ".length) });
  return text === "" ? "" : t(text);
}

async function refreshGotifyStatus() {
  let status = "";
  try {
    status = await invoke("gotify_status");
  } catch {
    status = "";
  }
  $("gotify-status").textContent = gotifyStatusText(status);
}

async function saveGotify() {
  try {
    await invoke("gotify_save", { settings: gotifyForm() });
    showLog(t("Saved. The app reconnects to Gotify with the new settings."));
    setTimeout(refreshGotifyStatus, 1500);
  } catch (e) {
    showLog(errorText(e));
  }
}

async function testGotify() {
  await whileBusy($("gotify-test"), async () => {
    await invoke("gotify_test", { settings: gotifyForm() });
    showLog(
      t("Test message sent. It shows up as a notification if this app is listening with a client token of the same Gotify server."),
    );
  });
}

function attachGotify() {
  $("gotify-save").onclick = saveGotify;
  $("gotify-enabled").onchange = saveGotify;
  $("gotify-test").onclick = testGotify;
}

// ---- Settings ----

function fillLanguages() {
  const saved = savedLanguage();
  const chosen = isLanguage(saved) ? saved : "";
  const options = [["", t("System default")], ...Object.entries(LANGUAGES)];
  $("language-select").replaceChildren(
    ...options.map(([code, name]) => el("option", { value: code, textContent: name, selected: code === chosen })),
  );
}

function chooseLanguage() {
  const code = $("language-select").value;
  try {
    if (code) window.localStorage.setItem("language", code);
    else window.localStorage.removeItem("language");
  } catch {
    // Not kept; the page still starts again in the system's language.
  }
  location.reload();
}

async function loadTerminals() {
  let answer;
  try {
    answer = await invoke("terminals");
  } catch {
    $("terminal-hint").hidden = true;
    return;
  }
  answer = answer && typeof answer === "object" ? answer : {};
  const installed = listOf(answer.installed).filter((app) => app && typeof app === "object");
  const choices = [{ id: "builtin", name: t("Built-in terminal") }, ...installed];
  const current = choices.find((c) => c.id === answer.chosen) || choices[0];
  $("terminal-select").replaceChildren(
    ...choices.map((c) =>
      el("option", { value: String(c.id ?? ""), textContent: String(c.name ?? ""), selected: c === current }),
    ),
  );
  const none = installed.length === 0;
  $("terminal-external").hidden = none;
  $("terminal-external-setting").hidden = none;
  $("terminal-external-select").replaceChildren(
    ...installed.map((c) =>
      el("option", { value: String(c.id ?? ""), textContent: String(c.name ?? ""), selected: c.id === answer.external }),
    ),
  );
  $("terminal-hint").textContent = t("Opens in {terminal}. Change it in Settings.", {
    terminal: String(current.name ?? ""),
  });
  $("terminal-hint").hidden = false;
}

async function saveTerminal() {
  const select = $("terminal-select");
  const external = $("terminal-external-select").value;
  await whileBusy($("terminal-save"), async () => {
    await invoke("terminal_choose", { id: select.value, external: external || null });
    const note = $("terminal-saved");
    const option = select.selectedOptions[0];
    note.textContent = t("Saved. Terminal on the server now opens in {terminal}.", {
      terminal: option ? option.textContent : "",
    });
    note.hidden = false;
    setTimeout(() => {
      note.hidden = true;
    }, 3000);
    await loadTerminals();
  });
}

async function loadDesktopPrefs() {
  let prefs;
  try {
    prefs = await invoke("desktop_prefs");
  } catch (e) {
    showLog(errorText(e));
    return;
  }
  prefs = prefs && typeof prefs === "object" ? prefs : {};
  $("open-at-login").checked = prefs.open_at_login === true;
  $("close-to-tray").checked = prefs.close_to_tray === true;
  $("tray-missing").hidden = prefs.tray_visible !== false;
}

function setDesktopPref(key, on) {
  invoke("desktop_prefs_set", { [key]: on }).catch((e) => {
    showLog(errorText(e));
    loadDesktopPrefs();
  });
}

async function loadShots() {
  let on;
  try {
    on = (await invoke("shots_enabled")) === true;
  } catch {
    on = false;
  }
  $("shots-enabled").checked = on;
  $("shots-actions").hidden = !on;
  let days;
  try {
    days = await invoke("shots_keep_days");
  } catch {
    days = 7;
  }
  $("shots-keep").value = String(days);
}

async function setShots(on) {
  try {
    showLog(await invoke("shots_set", { on }));
  } catch (e) {
    showLog(errorText(e));
  }
  await loadShots();
}

function keepDaysChanged() {
  const field = $("shots-keep");
  let days = parseInt(field.value, 10);
  if (Number.isNaN(days)) days = 0;
  days = Math.min(365, Math.max(0, days));
  field.value = String(days);
  invoke("shots_set_keep", { days }).then(showLog, (e) => showLog(errorText(e)));
}

function adjustForPlatform() {
  $("shots-mac").hidden = !IS_MAC;
  if (!IS_MAC) {
    $("tray-heading").textContent = t("Tray");
    $("tray-label").textContent = t("Tray icon");
  }
}

function attachSettingsSwitches() {
  $("language-select").onchange = chooseLanguage;
  $("open-at-login").onchange = (e) => setDesktopPref("openAtLogin", e.currentTarget.checked);
  $("close-to-tray").onchange = (e) => setDesktopPref("closeToTray", e.currentTarget.checked);
}

function attachTrayAndTerminal() {
  $("tray-icon-select").onchange = (e) =>
    invoke("tray_icon_choose", { colored: e.currentTarget.value === "color" }).catch((err) =>
      showLog(errorText(err)),
    );
  $("terminal-save").onclick = saveTerminal;
}

function attachSharing() {
  $("shots-enabled").onchange = (e) => setShots(e.currentTarget.checked);
  $("shots-keep").onchange = keepDaysChanged;
  $("shots-send").onclick = (e) => run(e.currentTarget, "shots_send");
  $("shots-mac").onclick = (e) => run(e.currentTarget, "shots_use_for_mac");
}

// ---- About ----

function versionNumbers(version) {
  const text = String(version);
  const dash = text.indexOf("-");
  const main = dash < 0 ? text : text.slice(0, dash);
  const label = dash < 0 ? null : text.slice(dash + 1).split("-")[0];
  const parts = main.split(".");
  const numbers = [0, 1, 2].map((i) => (/^\d+$/.test(parts[i] ?? "") ? parseInt(parts[i], 10) : 0));
  const digits = label === null ? null : label.match(/\d+/);
  const rank = label === null ? Infinity : digits ? parseInt(digits[0], 10) : 0;
  return { numbers, rank };
}

function olderVersion(a, b) {
  const x = versionNumbers(a);
  const y = versionNumbers(b);
  for (let i = 0; i < 3; i++) if (x.numbers[i] !== y.numbers[i]) return x.numbers[i] < y.numbers[i];
  return x.rank < y.rank;
}

function cliVersion(cli) {
  if (typeof cli !== "string" || cli === "") return null;
  const match = cli.match(/\d+\.\d+\.\d+[^\s)]*/);
  return match ? match[0] : cli;
}

async function loadAbout() {
  try {
    const about = await invoke("about");
    const info = about && typeof about === "object" ? about : {};
    const version = String(info.version ?? "");
    $("about-version").textContent = version;
    const cli = cliVersion(info.cli);
    $("about-cli").textContent = cli ?? t("not installed");
    const behind = cli !== null && olderVersion(cli, version) && !IS_WINDOWS;
    const hint = $("about-cli-hint");
    hint.replaceChildren();
    if (behind) {
      hint.append(
        el("p", { textContent: t("Older than the app. Update it in a terminal:") }),
        el("div", { className: "command" }, [
          el("code", { textContent: INSTALL_COMMAND }),
          el("button", {
            type: "button",
            className: "small",
            textContent: t("Run in Terminal"),
            onclick: () => invoke("update_cli_in_terminal").catch((e) => showLog(errorText(e))),
          }),
          el("button", {
            type: "button",
            className: "ghost small",
            textContent: t("Copy"),
            onclick: () => copy(INSTALL_COMMAND, t("Command copied.")),
          }),
        ]),
      );
    }
    hint.hidden = !behind;
  } catch (e) {
    showLog(errorText(e));
  }
  checkUpdate();
}

// ---- Start-up: one synchronous run, so the calls go out in a fixed order ----

translateDom(document.body);
for (const tab of document.querySelectorAll(".tab")) tab.title = tab.textContent.trim();
invoke("set_tray_labels", {
  labels: [
    t("Open vorn"),
    t("Terminal on the server"),
    t("Open in an external terminal"),
    t("Send clipboard to the server"),
    t("Quit"),
  ],
}).catch(() => {});
fillLanguages();
for (const tab of document.querySelectorAll(".tab")) tab.onclick = () => openTab(tab.dataset.tab);
for (const link of document.querySelectorAll(".go-account")) link.onclick = () => openTab("settings");
for (const link of document.querySelectorAll("[data-href]")) {
  const url = link.getAttribute("data-href");
  link.onclick = () => openUrl(url);
}
attachSites();
if (shell) shell.event.listen("closed-without-tray", tellAboutTray).catch(() => {});
attachSettingsSwitches();
invoke("tray_icon").then(
  (colored) => {
    $("tray-icon-select").value = colored === true ? "color" : "mono";
  },
  () => {},
);
attachTrayAndTerminal();
$("update-install").onclick = installUpdate;
if (shell) shell.webview.onDragDrop(onDragDrop).catch(() => {});
adjustForPlatform();
attachSharing();
attachAccount();
attachEnv();
attachWizard();
startApp();
checkUpdate();
setInterval(checkUpdate, 21600000);
attachIntegrations();
attachGotify();
