// The main window's page until the full pages arrive: it shows that the backend is up.
"use strict";

document.body.classList.add("ready");
document.getElementById("state").textContent =
  "vorn is running. Closing this window keeps it in the tray.";
