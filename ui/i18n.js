// English only until the dictionaries come: the page's texts stay as written. Loads the
// page's own script (data-main, else main.js) after itself, as an ordered script.
"use strict";

var VORN_LOCALES = {};
const LANG = "en";

function t(text, vars) {
  const values = vars && typeof vars === "object" ? vars : {};
  return String(text).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

function translateDom() {}

(() => {
  document.documentElement.lang = LANG;
  const self = document.currentScript;
  const script = document.createElement("script");
  script.src = (self && self.dataset.main) || "main.js";
  script.async = false;
  document.body.appendChild(script);
})();
