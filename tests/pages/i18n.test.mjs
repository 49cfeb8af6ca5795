// The pages' language: which one a page load picks, how t fills placeholders, what
// translateDom touches, and the language list of the Settings tab. The dictionary is a small
// one made here, in the dictionaries' own file format.
import assert from "node:assert/strict";
import test from "node:test";

import { connected, withBrowser, it } from "./scenarios.mjs";
import { openApp, openTab, waitNormal } from "./steps.mjs";

const browser = withBrowser(test);

function dictionary(code, entries) {
  const lines = Object.entries(entries).map(([k, v]) => "  " + JSON.stringify(k) + ": " + JSON.stringify(v));
  return `VORN_LOCALES[${JSON.stringify(code)}] = {\n${lines.join(",\n")}\n};\n`;
}
const GERMAN = {
  Sync: "Abgleich",
  Settings: "Einstellungen",
  Save: "Speichern",
  "Connected to {server}": "Verbunden mit {server}",
  "Open vorn": "vorn öffnen",
  Quit: "Beenden",
  "Sync to laptops": "Auf Laptops abgleichen",
  "e.g. storage/app/uploads": "z. B. storage/app/uploads",
  Remove: "Entfernen",
  "{b} before {a}": "{a} nach {b}",
};
const locales = { "/locales/de.js": dictionary("de", GERMAN), "/locales/pt.js": dictionary("pt", { Sync: "Sincronizar" }), "/locales/zh.js": dictionary("zh", { Sync: "同步" }), "/locales/fr.js": dictionary("fr", { Sync: "Synchro" }) };

async function page(options) {
  const backend = connected();
  const app = await openApp(browser(), backend, { extraAssets: locales, ...options });
  await app.waitCalls("update_check");
  return { app, backend };
}
const dictionariesAsked = (app) => app.requests.map((u) => new URL(u).pathname).filter((p) => p.startsWith("/locales/"));

const picks = [
  { languages: ["pt-PT"], lang: "pt" },
  { languages: ["zh-TW", "en"], lang: "zh" },
  { languages: ["en-GB", "de"], lang: "en" },
  { languages: ["nb", "de"], lang: "de" },
  { languages: ["pt_BR"], lang: "en" },
  { languages: ["DE-at"], lang: "de" },
  { languages: [], lang: "en" },
  { saved: "en", languages: ["de"], lang: "en" },
  { saved: "xx", languages: ["fr-CA"], lang: "fr" },
  { saved: "de", languages: ["fr"], lang: "de" },
];
for (const c of picks) {
  it(`language: saved ${c.saved ?? "nothing"}, system ${JSON.stringify(c.languages)} → ${c.lang}`, async () => {
    const { app } = await page({ languages: c.languages, storage: c.saved ? { language: c.saved } : {} });
    assert.equal(await app.page.evaluate(() => LANG), c.lang);
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), c.lang);
    assert.deepEqual(dictionariesAsked(app), c.lang === "en" ? [] : [`/locales/${c.lang}.js`]);
    app.assertNoProblems(assert);
  });
}

it("t: placeholders are filled once, absent ones kept, values inserted literally", async () => {
  const { app } = await page({ languages: ["de"] });
  const results = await app.page.evaluate(() => [
    t("Connected to {server}", { server: "box" }),
    t("Connected to {server}"),
    t("Not a key: {a} and {b}", { a: 1 }),
    t("Connected to {server}", { server: "{x}" }),
    t("Connected to {server}", { server: "$& $' $$ $1" }),
    t("{b} before {a}", { a: "{b}", b: "B" }),
    t("constructor"),
    t("toString {constructor} {toString}", {}),
    t("{not closed {a}", { a: "A" }),
    t("{with space} {x_1}", { "with space": "no", x_1: 0 }),
  ]);
  assert.deepEqual(results, [
    "Verbunden mit box",
    "Verbunden mit {server}",
    "Not a key: 1 and {b}",
    "Verbunden mit {x}",
    "Verbunden mit $& $' $$ $1",
    "{b} nach B",
    "constructor",
    "toString {constructor} {toString}",
    "{not closed A",
    "{with space} 0",
  ]);
});

it("translateDom: text runs keep their white space; attributes only on a whole-value match", async () => {
  const { app } = await page({ languages: ["de"] });
  const out = await app.page.evaluate(() => {
    const root = document.createElement("div");
    const html = '\n  Save  <span title="Save">Sync</span><input placeholder=" Save" title="Remove">' +
      '<b aria-label="Sync">Save it</b><i>constructor</i>';
    root.appendChild(document.createRange().createContextualFragment(html));
    translateDom(root);
    const input = root.querySelector("input");
    return [root.firstChild.nodeValue, root.querySelector("span").title, root.querySelector("span").textContent,
      input.placeholder, input.title, root.querySelector("b").getAttribute("aria-label"),
      root.querySelector("b").textContent, root.querySelector("i").textContent];
  });
  assert.deepEqual(out, ["\n  Speichern  ", "Speichern", "Abgleich", " Save", "Entfernen", "Abgleich", "Save it", "constructor"]);
});

it("translateDom in English changes nothing", async () => {
  const { app } = await page({ languages: ["en-US"] });
  const same = await app.page.evaluate(() => {
    const root = document.createElement("div");
    root.innerHTML = " Save <input placeholder='Save'>";
    const before = root.innerHTML;
    translateDom(root);
    return root.innerHTML === before;
  });
  assert.equal(same, true);
});

it("the page in German: markup, tooltips, tray labels; backend texts stay English", async () => {
  const { app, backend } = await page({ languages: ["de-DE"] });
  await waitNormal(app);
  assert.equal(await app.seen('nav.tabs .tab[data-tab="sync"]'), "Abgleich");
  assert.equal(await app.page.getAttribute('nav.tabs .tab[data-tab="sync"]', "title"), "Abgleich");
  assert.equal(await app.seen('nav.tabs .tab[data-tab="env"]'), "Env");
  assert.equal(await app.page.getAttribute("#sync-pattern", "placeholder"), "z. B. storage/app/uploads");
  assert.deepEqual(backend.calls("set_tray_labels")[0].args.labels, ["vorn öffnen", "Terminal on the server", "Open in an external terminal", "Send clipboard to the server", "Beenden"]);
  assert.equal(await app.page.locator("#report").textContent(), "Server: vorn (100.64.0.7)\nSync: watching");
});

it("a dictionary that does not load leaves the page in English, working", async () => {
  const { app } = await page({ languages: ["de"], extraAssets: { "/locales/de.js": null } });
  await waitNormal(app);
  assert.equal(await app.page.evaluate(() => LANG), "de");
  assert.equal(await app.seen('nav.tabs .tab[data-tab="sync"]'), "Sync");
});

it("Settings: the language list stores the choice and reloads; System default forgets it", async () => {
  const { app, backend } = await page({ languages: ["en-US"] });
  await waitNormal(app);
  await openTab(app, "settings");
  const options = await app.page.$$eval("#language-select option", (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [
    ["", "System default"], ["en", "English"], ["tr", "Türkçe"], ["de", "Deutsch"], ["fr", "Français"], ["es", "Español"],
    ["pt", "Português (Brasil)"], ["it", "Italiano"], ["nl", "Nederlands"], ["pl", "Polski"], ["ru", "Русский"],
    ["uk", "Українська"], ["ja", "日本語"], ["ko", "한국어"], ["zh", "简体中文"], ["id", "Bahasa Indonesia"], ["vi", "Tiếng Việt"],
  ]);
  assert.equal(await app.page.inputValue("#language-select"), "");
  await Promise.all([app.page.waitForEvent("load"), app.page.selectOption("#language-select", "de")]);
  await app.waitCalls("set_tray_labels", 2);
  assert.equal(await app.page.evaluate(() => [LANG, localStorage.getItem("language")].join()), "de,de");
  assert.equal(backend.calls("set_tray_labels")[1].args.labels[0], "vorn öffnen");
  await waitNormal(app);
  await openTab(app, "settings");
  assert.equal(await app.page.inputValue("#language-select"), "de");
  await Promise.all([app.page.waitForEvent("load"), app.page.selectOption("#language-select", "")]);
  await app.waitCalls("set_tray_labels", 3);
  assert.equal(await app.page.evaluate(() => [LANG, localStorage.getItem("language")].join()), "en,");
});
