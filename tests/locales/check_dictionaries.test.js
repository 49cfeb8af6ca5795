// The dictionary checker must see each kind of fault a hand-edited dictionary can have; each
// case takes the real German dictionary, breaks one thing and expects the checker to name it.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const {
  englishKeys,
  translatedAttributes,
  checkDictionary,
  checkPageTexts,
  pageMarkup,
  pageScripts,
  LANGUAGE_RULES,
} = require("./check_dictionaries.js");

const ui = path.join(__dirname, "..", "..", "ui");
const i18n = fs.readFileSync(path.join(ui, "i18n.js"), "utf8");
const keys = englishKeys(i18n);
const german = fs.readFileSync(path.join(ui, "locales", "de.js"), "utf8");
const rules = LANGUAGE_RULES.de;

// Rewrites the entry line of one key; `edit` gets and returns the translation.
function withValue(source, key, edit) {
  const prefix = "  " + JSON.stringify(key) + ": ";
  const lines = source.split("\n");
  const i = lines.findIndex((l) => l.startsWith(prefix));
  assert.ok(i > 0, `no line for ${key}`);
  const comma = lines[i].endsWith(",") ? "," : "";
  const value = JSON.parse(lines[i].slice(prefix.length, lines[i].length - comma.length));
  lines[i] = prefix + JSON.stringify(edit(value)) + comma;
  return lines.join("\n");
}

function swapLines(source, a, b) {
  const lines = source.split("\n");
  [lines[a], lines[b]] = [lines[b], lines[a]];
  return lines.join("\n");
}

test("the German dictionary as it stands has no problem", { timeout: 10000 }, () => {
  assert.deepStrictEqual(checkDictionary("de", german, keys, rules), []);
});

const CASES = [
  ["two keys swapped", () => swapLines(german, 5, 6), /holds "Add an account" where the English source has "Add account"/],
  ["a key left out", () => german.replace(/\n  "Hide": [^\n]*/, ""), /210 entry lines where the English source has 211 keys/],
  ["an empty translation", () => withValue(german, "Save", () => " "), /"Save" has an empty translation/],
  ["a placeholder renamed", () => withValue(german, "Connected to {server}", (v) => v.replace("{server}", "{Server}")), /placeholders \{Server\} where the key has \{server\}/],
  ["a placeholder dropped", () => withValue(german, "vorn {version} is available.", (v) => v.replace("{version} ", "")), /placeholders \{\} where the key has \{version\}/],
  ["the DNS suffix written out", () => withValue(german, "All set. Your projects open at https://<folder>.{suffix}.", (v) => v.replace("{suffix}", "vorn.internal")), /"\{suffix\}" must stand as it is/],
  ["a path translated", () => withValue(german, "0 keeps them; files in keep/ are never deleted.", (v) => v.replace("keep/", "behalten/")), /"keep\/" must stand as it is/],
  ["an outside page's label translated", () => withValue(german, "Receives messages. In Gotify: Clients → Create client.", (v) => v.replace("Create client", "Client anlegen")), /"Clients → Create client" must stand as it is/],
  ["English copied", () => withValue(german, "Connect", () => "Connect"), /"Connect" is left in English/],
  ["the ellipsis written as three dots", () => withValue(german, "Saving…", (v) => v.replace("…", "...")), /"Saving…": the ellipsis "…" is lost/],
  ["a quoted button label that differs from the button", () => withValue(german, "Terminal on the server", () => "Server-Terminal"), /names the label "Terminal on the server" but not its translation "Server-Terminal"/],
  ["a label off the glossary", () => withValue(german, "Sync", () => "Abgleich"), /"Sync" is "Abgleich", but the glossary's "sync" is "Synchronisierung"/],
  ["a non-ASCII letter escaped", () => german.replace('"Über"', '"\\u00dcber"'), /line 2 is not written in the one form/],
  ["single quotes", () => german.replace('  "About": "Über",', "  'About': 'Über',"), /line 2 is not an entry line/],
  ["a comma after the last entry", () => german.replace(/"\n\};\n$/, '",\n};\n'), /line 212 is not written in the one form/],
  ["no line feed at the end", () => german.slice(0, -1), /does not end with "\};" and a line feed/],
  ["another language's entry", () => german.replace("VORN_LOCALES.de = {", "VORN_LOCALES.fr = {"), /line 1 is not "VORN_LOCALES.de = \{"/],
  ["a script that does not run", () => german.replace("VORN_LOCALES.de = {", "VORN_LOCALES.de = {{"), /line 1 is not|does not run as a script/],
];

for (const [name, make, expected] of CASES) {
  test(`the checker finds ${name}`, { timeout: 10000 }, () => {
    const problems = checkDictionary("de", make(), keys, rules);
    assert.ok(problems.some((p) => expected.test(p)), `expected ${expected} among:\n${problems.join("\n")}`);
  });
}

test("a kept word that is translated after all is named, so the list stays true", { timeout: 10000 }, () => {
  const problems = checkDictionary("de", german, keys, { ...rules, same: { ...rules.same, Connect: "no reason" } });
  assert.ok(problems.some((p) => /names "Connect", but it is translated/.test(p)), problems.join("\n"));
});

test("the English texts are read from the key list of i18n.js alone", { timeout: 10000 }, () => {
  const source = 'const X = 1;\nconst VORN_KEYS = Object.freeze([\n  "A \\"b\\"",\n  "C…",\n]);\ndocument.body.x();\n';
  assert.deepStrictEqual(englishKeys(source), ['A "b"', "C…"]);
  assert.throws(() => englishKeys("const KEYS = [];"), /defines no VORN_KEYS/);
});

// The key list against the real pages, each case with one page file or the key list changed.
const attributes = translatedAttributes(i18n);
const markup = pageMarkup(ui);
const scripts = pageScripts(ui);

function pageProblems({ file, from, to, keyList = keys }) {
  const change = (files) =>
    files.map((f) => {
      if (f.name !== file) return f;
      assert.ok(f.source.includes(from), `${file} holds no ${JSON.stringify(from)}`);
      return { ...f, source: f.source.replace(from, to) };
    });
  if (file) assert.ok([...markup, ...scripts].some((f) => f.name === file), `no page file ${file}`);
  return checkPageTexts(keyList, attributes, change(markup), change(scripts));
}

test("the pages' texts as they stand are exactly the key list", { timeout: 10000 }, () => {
  assert.ok(scripts.some((f) => f.name.startsWith("main/")), "the main page's script parts are read");
  assert.deepStrictEqual(attributes, ["placeholder", "title", "aria-label"]);
  assert.deepStrictEqual(pageProblems({}), []);
});

const PAGE_CASES = [
  ["a markup text with no key, and its key then unused",
    { file: "index.html", from: ">Download Tailscale<", to: ">Get Tailscale<" },
    [/index\.html: line \d+: the text "Get Tailscale" is no key/, /the key "Download Tailscale" is no text of the pages/]],
  ["a text broken over two lines of markup",
    { file: "index.html", from: "Check that your browser shows this code, then approve:", to: "Check that your browser shows this code,\n  then approve:" },
    [/the text "Check that your browser shows this code,\\n  then approve:" is no key/]],
  ["a placeholder with no key",
    { file: "index.html", from: 'placeholder="e.g. storage/app/uploads"', to: 'placeholder="e.g. storage/uploads"' },
    [/the placeholder "e\.g\. storage\/uploads" is no key/]],
  ["a title with no key",
    { file: "index.html", from: 'title="Sync to laptops"', to: 'title="Sync to laptop"' },
    [/the title "Sync to laptop" is no key/, /the key "Sync to laptops" is no text/]],
  ["an accessible label of the terminal page with no key",
    { file: "terminal.html", from: 'aria-label="Previous"', to: 'aria-label="Back"' },
    [/terminal\.html: line 14: the aria-label "Back" is no key/]],
  ["a t() text of a script part with no key",
    { file: "main/wizard.js", from: 't("Checking…")', to: 't("Checking...")' },
    [/main\/wizard\.js: line \d+: t\("Checking\.\.\."\) is no key/]],
  ["a t() text written as a template literal",
    { file: "main/frame.js", from: 't("Quit")', to: "t(`Quit`)" },
    [/main\/frame\.js: line \d+: t takes its text as a double-quoted literal/, /the key "Quit" is no text/]],
  ["a key that no page shows",
    { keyList: [...keys, "Nobody shows this"] },
    [/the key "Nobody shows this" is no text of the pages/]],
  ["a text kept as it is that became a key",
    { keyList: [...keys, "Env"] },
    [/the texts kept as they are name "Env", which is a key/]],
  ["a text kept as it is that no page shows any more",
    { file: "index.html", from: ">Env<", to: ">Environment<" },
    [/the text "Environment" is no key/, /name "Env", which no page shows/]],
  ["an entity the checker does not read",
    { file: "index.html", from: "&lt;", to: "&lsaquo;" },
    [/index\.html: line \d+: the entity &lsaquo; is not one this checker reads/]],
  ["markup the checker cannot read",
    { file: "index.html", from: '<div id="update"', to: '< div id="update"' },
    [/index\.html: line \d+: markup this checker cannot read: < div id="update"/]],
];

for (const [name, change, expected] of PAGE_CASES) {
  test(`the page check finds ${name}`, { timeout: 10000 }, () => {
    const problems = pageProblems(change);
    for (const pattern of expected)
      assert.ok(problems.some((p) => pattern.test(p)), `expected ${pattern} among:\n${problems.join("\n")}`);
  });
}

test("comments, scripts and texts without a letter are not the pages' texts", { timeout: 10000 }, () => {
  const from = '<div id="update"';
  const to = "<!-- Not a key -->\n<script>t(\"Not a key either\")</script>\n<p>→ 42 …</p>\n" + from;
  assert.deepStrictEqual(pageProblems({ file: "index.html", from, to }), []);
});
