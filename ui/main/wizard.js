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
    logError(e);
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
  const answer = await ask("account");
  if (answer !== FAILED) account = accountRecord(answer);
  const list = servers().filter(isRecord);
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
  const path = await ask("plugin:dialog|open", {
    options: { directory: true, multiple: false, title: t("Code folder on this laptop") },
  });
  if (typeof path !== "string" || path === "") return;
  setupState.codeDir = path;
  showFolder();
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
