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
      onclick: () => changeGit("git_remove_account", { name }),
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
      onclick: () => changeGit("git_trust", { host, fingerprint: fingerprints[0] }),
    }),
  ]);
}

// Shows the answer of a command on the accounts, then the accounts as they are now.
async function changeGit(command, args) {
  if ((await askAndShow(command, args)) !== FAILED) loadGit();
}

async function loadGit() {
  const answer = await ask("git_status");
  if (answer === FAILED) return;
  const status = record(answer);
  const accounts = listOf(status.accounts).filter(isRecord);
  $("git-accounts").replaceChildren(...accounts.map(gitAccountRow));
  $("git-accounts-empty").hidden = accounts.length > 0;
  const pending = listOf(status.pending_hosts).filter(isRecord);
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
  changeGit("git_test", { url, write });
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
  const answer = await ask("gotify_get");
  if (answer === FAILED) return;
  const settings = record(answer);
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
  if ((await ask("gotify_save", { settings: gotifyForm() })) === FAILED) return;
  showLog(t("Saved. The app reconnects to Gotify with the new settings."));
  setTimeout(refreshGotifyStatus, 1500);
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
