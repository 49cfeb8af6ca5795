// The main window in the real app under Xvfb at its smallest size, in the languages whose texts
// run longest (de, ru, pl, fr) and whose scripts need other fonts (ja, zh): every wizard step and
// every tab and the terminal page, each checked for text that sticks out of the window or is squeezed into a sliver,
// and kept as screenshots under build/test-artifacts/window/languages/ to be looked at.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { inShare } from "../pages/share.mjs";
import { TAB_BAR_PROBLEMS } from "../pages/tab_bar.mjs";
import { ARTIFACTS, openPage, shown, startApi, startApp } from "../pages/window/window.mjs";

// (ctest deals them over several entries, each in a window of its own)
const LANGUAGES = ["de", "ru", "pl", "fr", "ja", "zh"].filter(inShare());
const SMALLEST = { width: 380, height: 520 };
const SHOTS = path.join(ARTIFACTS, "languages");
const STEPS = ["account", "tailscale", "server", "ssh", "folder", "connect"];
const TABS = ["sites", "sync", "env", "integrations", "gotify", "settings", "about"];

const ACCOUNT = {
  user: { email: "dev@example.com" },
  servers: [{ id: 7, server_id: "0123456789abcdef0123456789abcdef", name: "Main box", tailnet_name: "vorn", member: false,
    plan: "Pro", vorn_version: "1.4.4", projects: ["blog", "shop"],
    sync: { enabled: true, synced_projects: ["blog"], active_defaults: [], ignores: ["storage/logs"] } }],
  default_ignores: ["node_modules", "vendor"],
};

// Everything a wizard step can show at once: its hidden parts (code box, download button,
// warning, output) are made visible too, since each of them holds translated text.
function showStepScript(step) {
  return `
    document.querySelectorAll("#setup-steps li").forEach((li, i) => {
      li.classList.toggle("current", i === ${STEPS.indexOf(step)});
      li.classList.toggle("done", i < ${STEPS.indexOf(step)});
    });
    for (const s of document.querySelectorAll("#setup section.step")) s.hidden = s.dataset.step !== ${JSON.stringify(step)};
    for (const e of document.querySelectorAll('#setup section.step[data-step=${JSON.stringify(step)}] [hidden]')) e.hidden = false;
    scrollTo(0, 0);`;
}

// The window as a set-up laptop shows it, with rows of the kinds the page builds from answers.
const NORMAL_MODE = `
  document.body.classList.remove("setup-mode");
  document.getElementById("setup").hidden = true;
  document.getElementById("connected").hidden = false;
  document.getElementById("server").textContent = "vorn";
  document.getElementById("sites").replaceChildren(siteRow("blog"), siteRow("shop"));
  document.getElementById("no-sites").hidden = true;
  account = Object.assign({ signed_in: true, current: "0123456789abcdef0123456789abcdef" }, arguments[0]);
  showSignedIn(true);
  document.getElementById("account-email").textContent = account.user.email;
  document.getElementById("account-servers").replaceChildren(...account.servers.map(accountServerRow));
  renderSync();
  document.getElementById("git-accounts").replaceChildren(gitAccountRow({ name: "work", host: "github.com",
    kind: "ssh", owners: ["my-company"], public_key: "ssh-ed25519 AAAA vorn@server", key_page: "https://github.com/settings/keys" }));
  document.getElementById("git-accounts-empty").hidden = true;
  document.getElementById("update-text").textContent = t("vorn {version} is available.", { version: "1.5.0" });
  for (const id of ["update", "tray-missing"]) {
    const e = document.getElementById(id);
    if (e) e.hidden = false;
  }`;

// What a reader would call broken: the page scrolling sideways, an element reaching past the
// window's right edge, or a setting's label squeezed beside its controls. Code scrolls
// sideways by design; the tab bar has its own check.
const LAYOUT_PROBLEMS = `
  const width = document.documentElement.clientWidth;
  const out = [];
  if (document.documentElement.scrollWidth > width + 1) out.push("the page scrolls sideways (" + document.documentElement.scrollWidth + " px)");
  const name = (e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (e.className && typeof e.className === "string" ? "." + e.className.trim().replace(/\\s+/g, ".") : "");
  for (const e of document.body.querySelectorAll("*")) {
    if (!e.checkVisibility() || e.closest("pre, code, .command")) continue;
    const r = e.getBoundingClientRect();
    if (r.width && r.right > width + 1) out.push(name(e) + " reaches past the window: " + (e.innerText || "").trim().slice(0, 60));
  }
  for (const row of document.body.querySelectorAll(".setting:not(.stack)")) {
    const text = row.firstElementChild;
    if (!row.checkVisibility() || !text || text === row.lastElementChild) continue;
    // squeezed: narrow, and narrower than the label would be on one line
    const narrow = text.getBoundingClientRect().width;
    text.style.width = "max-content";
    const wanted = text.getBoundingClientRect().width;
    text.style.width = "";
    if (narrow < 120 && wanted > narrow + 1) out.push(name(row) + " squeezes its label: " + text.innerText.trim().slice(0, 60));
  }
  return out;`;

// The terminal fills the window by design; what must fit is the page itself and the search bar.
const TERMINAL_PROBLEMS = `
  const width = document.documentElement.clientWidth;
  const out = [];
  if (document.documentElement.scrollWidth > width + 1) out.push("the page scrolls sideways (" + document.documentElement.scrollWidth + " px)");
  for (const e of document.querySelectorAll("#search, #search *")) {
    const r = e.getBoundingClientRect();
    if (e.checkVisibility() && r.width && r.right > width + 1) out.push("#" + (e.id || e.tagName) + " reaches past the window");
  }
  return out;`;

async function keep(driver, name) {
  // the document scrolls: one shot per screenful, at most four
  const height = await driver.executeScript("return document.documentElement.scrollHeight");
  for (let i = 0, y = 0; i < 4 && (i === 0 || y < height); i++, y += SMALLEST.height - 60) {
    await driver.executeScript("scrollTo(0, arguments[0])", y);
    // two frames drawn after the scroll; a frame that never comes costs the script timeout, not the run
    await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));").catch(() => {});
    const png = await driver.takeScreenshot();
    fs.writeFileSync(path.join(SHOTS, `${name}-${i + 1}.png`), Buffer.from(png, "base64"));
  }
  await driver.executeScript("scrollTo(0, 0)");
}

test("the window at its smallest size in the longest and the CJK languages", { timeout: 240_000 }, async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-languages-"));
  const api = await startApi(dir, ACCOUNT);
  const app = await startApp(dir, api);
  const { driver } = app;
  const problems = [];
  try {
    await shown(driver, "#step-account");
    await driver.manage().setTimeouts({ script: 5000, pageLoad: 15000 });
    await driver.manage().window().setRect(SMALLEST);
    await driver.wait(async () => (await driver.executeScript("return innerWidth")) === SMALLEST.width, 5000);
    for (const lang of LANGUAGES) {
      // the Settings tab's choice, then the reload that makes it take effect
      await driver.executeScript("localStorage.setItem('language', arguments[0]);", lang);
      await driver.navigate().refresh();
      await driver.wait(async () => (await driver.executeScript("return document.documentElement.lang")) === lang, 15000);
      await shown(driver, "#step-account");
      // the dictionary reached the page: a text of the markup shows translated
      const tabLabel = await driver.executeScript("return document.querySelector('button.tab[data-tab=settings]').textContent.trim()");
      assert.notEqual(tabLabel, "Settings", `${lang}: the Settings tab is still in English`);

      for (const step of STEPS) {
        await driver.executeScript(showStepScript(step));
        for (const p of await driver.executeScript(LAYOUT_PROBLEMS)) problems.push(`${lang} wizard ${step}: ${p}`);
        await keep(driver, `${lang}-wizard-${step}`);
      }
      await driver.executeScript(NORMAL_MODE, ACCOUNT);
      for (const p of await driver.executeScript(TAB_BAR_PROBLEMS)) problems.push(`${lang} tab bar: ${p}`);
      for (const tab of TABS) {
        await driver.executeScript("openTab(arguments[0]); scrollTo(0, 0);", tab);
        for (const p of await driver.executeScript(LAYOUT_PROBLEMS)) problems.push(`${lang} ${tab}: ${p}`);
        await keep(driver, `${lang}-tab-${tab}`);
      }

      // The terminal page in the same language: with no server to reach, it writes its
      // translated note into the terminal; the search bar is opened for its texts too.
      await openPage(driver, "terminal.html");
      await driver.wait(async () => (await driver.executeScript(
        "return location.pathname.endsWith('terminal.html') && document.documentElement.lang")) === lang, 15000);
      await shown(driver, "#term .xterm");
      await driver.sleep(1500);
      await keep(driver, `${lang}-terminal`);
      await driver.executeScript("document.getElementById('search').hidden = false; window.dispatchEvent(new Event('resize'));");
      const placeholder = await driver.executeScript("return document.getElementById('search-input').placeholder");
      assert.notEqual(placeholder, "Search", `${lang}: the terminal's search is still in English`);
      for (const p of await driver.executeScript(TERMINAL_PROBLEMS)) problems.push(`${lang} terminal: ${p}`);
      await keep(driver, `${lang}-terminal-search`);
      await openPage(driver, "index.html");
      await shown(driver, "#step-account");
    }
  } finally {
    await app.stop();
    api.child.kill();
  }
  assert.deepEqual(problems, []);
});
