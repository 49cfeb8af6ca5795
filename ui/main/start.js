// ---- Start-up: one synchronous run, so the calls go out in a fixed order ----
// (set_tray_labels, the event subscription, tray_icon, the drag-and-drop subscription, status
// and account together, update_check); no answer is handled before the run ends.

translateDom(document.body);
nameTabs();
sendTrayLabels();
fillLanguages();
attachTabsAndLinks();
attachSites();
listenForClosedWithoutTray();
attachSettingsSwitches();
showTrayIconChoice();
attachTrayAndTerminal();
attachUpdateButton();
listenForFileDrops();
adjustForPlatform();
attachSharing();
attachAccount();
attachEnv();
attachWizard();
startApp();
checkUpdate();
keepCheckingForUpdates();
attachIntegrations();
attachGotify();
