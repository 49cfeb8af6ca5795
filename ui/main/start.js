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
