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
  answer = record(answer);
  const installed = listOf(answer.installed).filter(isRecord);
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
  const answer = await ask("desktop_prefs");
  if (answer === FAILED) return;
  const prefs = record(answer);
  $("open-at-login").checked = prefs.open_at_login === true;
  $("close-to-tray").checked = prefs.close_to_tray === true;
  $("tray-missing").hidden = prefs.tray_visible !== false;
}

function setDesktopPref(key, on) {
  ask("desktop_prefs_set", { [key]: on }).then((answer) => {
    if (answer === FAILED) loadDesktopPrefs();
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
  await askAndShow("shots_set", { on });
  await loadShots();
}

function keepDaysChanged() {
  const field = $("shots-keep");
  let days = parseInt(field.value, 10);
  if (Number.isNaN(days)) days = 0;
  days = Math.min(365, Math.max(0, days));
  field.value = String(days);
  askAndShow("shots_set_keep", { days });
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

function showTrayIconChoice() {
  invoke("tray_icon").then(
    (colored) => {
      $("tray-icon-select").value = colored === true ? "color" : "mono";
    },
    () => {},
  );
}

function attachTrayAndTerminal() {
  $("tray-icon-select").onchange = (e) => ask("tray_icon_choose", { colored: e.currentTarget.value === "color" });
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
  const about = await ask("about");
  if (about !== FAILED) showAbout(about);
  checkUpdate();
}

function showAbout(about) {
  const info = record(about);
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
          onclick: () => ask("update_cli_in_terminal"),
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
}
