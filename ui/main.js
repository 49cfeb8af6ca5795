// The main window's page until the full pages arrive: it shows that the backend is up, and
// tells the user once per page load when the window was closed on a desktop without a tray.
"use strict";

const shell = window.vornShell;

document.body.classList.add("ready");
document.getElementById("state").textContent =
  "vorn is running. Closing this window keeps it in the tray.";

let toldStillRunning = false;
shell.event.listen("closed-without-tray", () => {
  if (toldStillRunning) return;
  toldStillRunning = true;
  shell
    .invoke("plugin:notification|notify", {
      options: { title: "vorn", body: "vorn is still running. Open it again from your app menu." },
    })
    .catch(() => {});
});
