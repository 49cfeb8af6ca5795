// ---- Sites ----

async function refresh() {
  let status;
  try {
    status = await invoke("status");
  } catch (e) {
    status = { connected: false, report: errorText(e), sites: [] };
  }
  if (!isRecord(status)) status = { connected: false, report: "", sites: [] };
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
    onclick: () => ask("open_project_terminal", { name }),
  });
  return el("li", { className: "site" }, [link, open]);
}

function attachSites() {
  $("terminal").onclick = () => ask("open_terminal");
  $("terminal-external").onclick = () => ask("open_external_terminal");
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
  account = accountRecord(await ask("account"));
  const signedIn = account.signed_in === true;
  showSignedIn(signedIn);
  if (!signedIn) return;
  const user = record(account.user);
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
  const list = servers().filter(isRecord);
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
  const form = record(server.sync);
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
    logError(e);
  }
  button.disabled = false;
}

async function accountSignOut() {
  await ask("sign_out");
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
  const answer = await ask("env_projects");
  if (answer === FAILED) return;
  const projects = listOf(answer).map(String);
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
  const answer = await ask("env_read", { project: $("env-project").value });
  if (answer === FAILED) return;
  const vars = listOf(answer);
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
