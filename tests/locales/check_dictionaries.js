#!/usr/bin/env node
// Checks the fifteen page dictionaries against the English texts in ui/i18n.js: the file
// format the loader and the asset table rely on, the key list, placeholders, the names that
// must never be translated, quoted button labels and each language's glossary. It also checks
// the key list against the pages themselves, both ways: every text the pages translate (the
// markup's texts and every t("…") of the scripts) is a key, and every key is such a text.
//
//   node tests/locales/check_dictionaries.js [<ui folder>]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const LANGUAGE_RULES = require("./languages.json");

// The English texts are kept once, as the frozen VORN_KEYS array of i18n.js; only that
// literal is evaluated, so the rest of the script (which needs a document) never runs.
function englishKeys(i18nSource) {
  const start = i18nSource.indexOf("const VORN_KEYS = Object.freeze([");
  if (start < 0) throw new Error("i18n.js defines no VORN_KEYS list");
  const open = i18nSource.indexOf("[", start);
  const close = i18nSource.indexOf("\n]);", open);
  if (close < 0) throw new Error("i18n.js: the VORN_KEYS list has no end");
  const keys = vm.runInNewContext(i18nSource.slice(open, close + 2), {}, { timeout: 1000 });
  if (!Array.isArray(keys) || !keys.every((k) => typeof k === "string"))
    throw new Error("i18n.js: VORN_KEYS is not a list of texts");
  return [...keys];
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
// Replaced by the build's host name and DNS suffix in the key and the translation alike.
const BUILD_SETTINGS = new Set(["service", "suffix"]);

function placeholders(text) {
  return [...text.matchAll(PLACEHOLDER)]
    .map((m) => m[1])
    .filter((name) => !BUILD_SETTINGS.has(name))
    .sort();
}

// What a translation must carry unchanged: the build settings, the product's own name,
// outside products, commands, paths, host names, and the labels of outside programs' pages
// (Gotify's and the panel's own pages are English whatever the app's language).
const PROTECTED = [
  /\{(?:service|suffix)\}/g,
  /\bvorn\b/g,
  /\b(?:Tailscale|Gotify|GitHub|GitLab|Bitbucket|Gitea|macOS|Windows|GNOME|AppIndicator|Git|SSH|HTTPS|ssh|oauth2)\b/g,
  /~\/[A-Za-z0-9._\/-]*[A-Za-z0-9_\/-]/g,
  /(?<![\w.])(?:out|keep)\//g,
  /storage\/app\/uploads/g,
  /\.env\b/g,
  /https:\/\//g,
  /\b[a-z0-9-]{2,}(?:\.[a-z0-9-]{2,})+\b/g,
  /Clients → Create client/g,
  /\bApps(?= in Gotify)/g,
  /(?<=\()Notifications(?=\))/g,
];

function protectedNames(key) {
  const found = [];
  for (const pattern of PROTECTED) for (const m of key.matchAll(pattern)) found.push(m[0]);
  return [...new Set(found)];
}

// Sentences that name a button or a tab must use that label's own translation, in quotes,
// or the user looks for a label that does not exist.
const QUOTED_LABELS = [
  ['Used by "Terminal on the server" until you change it.', "Terminal on the server"],
  ['Used by "Open in an external terminal".', "Open in an external terminal"],
  ["Opens in {terminal}. Change it in Settings.", "Settings"],
  ["Saved. Terminal on the server now opens in {terminal}.", "Terminal on the server"],
];

// Glossary terms that are labels of their own: the label is the term itself.
const GLOSSARY_LABELS = {
  "sign in": "Sign in",
  server: "Server",
  sync: "Sync",
  "file sharing": "File sharing",
  tray: "Tray",
  "menu bar": "Menu bar",
  token: "Token",
  host: "Host",
  update: "Update",
  settings: "Settings",
};
// Glossary terms that must reappear inside a longer label.
const GLOSSARY_INSIDE = { laptop: "this laptop", key: "SSH key" };
const GLOSSARY_TERMS = [
  "sign in", "server", "laptop", "sync", "file sharing", "tray", "menu bar", "token", "key",
  "host", "owner", "project", "variable", "notification", "update", "settings",
];

function capitalised(text, code) {
  return text.charAt(0).toLocaleUpperCase(code) + text.slice(1);
}

function entryLine(key, value, last) {
  return "  " + JSON.stringify(key) + ": " + JSON.stringify(value) + (last ? "" : ",");
}

// Reads one line of the form `  "key": "value",` back into its two texts.
function parseEntry(line) {
  const m = /^  ("(?:[^"\\]|\\.)*"): ("(?:[^"\\]|\\.)*")(,?)$/.exec(line);
  if (!m) return null;
  try {
    return { key: JSON.parse(m[1]), value: JSON.parse(m[2]), comma: m[3] === "," };
  } catch {
    return null;
  }
}

// Every problem of one dictionary file, as texts naming the line or key; empty when sound.
function checkDictionary(code, source, keys, rules) {
  const problems = [];
  const lines = source.split("\n");
  const header = `VORN_LOCALES.${code} = {`;
  if (!source.endsWith("};\n")) problems.push('the file does not end with "};" and a line feed');
  if (lines[0] !== header) problems.push(`line 1 is not ${JSON.stringify(header)}`);
  const body = lines.slice(1, source.endsWith("\n") ? -2 : -1);
  if (body.length !== keys.length)
    problems.push(`${body.length} entry lines where the English source has ${keys.length} keys`);

  const dict = {};
  body.forEach((line, i) => {
    const n = i + 2;
    const entry = parseEntry(line);
    if (!entry) return problems.push(`line ${n} is not an entry line: ${line}`);
    const last = i === body.length - 1;
    if (line !== entryLine(entry.key, entry.value, last))
      problems.push(`line ${n} is not written in the one form (JSON strings, comma on all but the last): ${line}`);
    if (keys[i] !== entry.key)
      problems.push(`line ${n} holds ${JSON.stringify(entry.key)} where the English source has ${JSON.stringify(keys[i])}`);
    dict[entry.key] = entry.value;
  });

  // The file must also do, as a script, what its lines say: add this one entry and no other.
  const context = { VORN_LOCALES: {} };
  try {
    vm.runInNewContext(source, context, { timeout: 1000 });
    const codes = Object.keys(context.VORN_LOCALES);
    if (codes.length !== 1 || codes[0] !== code) problems.push(`the script adds ${JSON.stringify(codes)}, not ${code}`);
    else if (JSON.stringify(context.VORN_LOCALES[code]) !== JSON.stringify(dict))
      problems.push("the script's object differs from its lines");
  } catch (e) {
    problems.push(`the file does not run as a script: ${e.message}`);
  }

  const allowSame = rules.same || {};
  for (const key of keys) {
    if (!Object.hasOwn(dict, key)) continue;
    const value = dict[key];
    const where = JSON.stringify(key);
    if (value.trim() === "") {
      problems.push(`${where} has an empty translation`);
      continue;
    }
    const want = placeholders(key).join(","), got = placeholders(value).join(",");
    if (want !== got) problems.push(`${where}: placeholders {${got}} where the key has {${want}}`);
    for (const name of protectedNames(key))
      if (!value.includes(name)) problems.push(`${where}: "${name}" must stand as it is`);
    if (key.includes("…") && !value.includes("…")) problems.push(`${where}: the ellipsis "…" is lost`);
    if (value === key && !Object.hasOwn(allowSame, key))
      problems.push(`${where} is left in English (not on the language's list of words it keeps)`);
  }
  for (const key of Object.keys(allowSame)) {
    if (!keys.includes(key)) problems.push(`the list of kept words names ${JSON.stringify(key)}, which is no key`);
    else if (Object.hasOwn(dict, key) && dict[key] !== key)
      problems.push(`the list of kept words names ${JSON.stringify(key)}, but it is translated`);
  }

  for (const [sentence, label] of QUOTED_LABELS) {
    if (!Object.hasOwn(dict, sentence) || !Object.hasOwn(dict, label)) continue;
    if (!dict[sentence].includes(dict[label]))
      problems.push(`${JSON.stringify(sentence)} names the label ${JSON.stringify(label)} but not its translation "${dict[label]}"`);
  }

  const glossary = rules.glossary || {};
  for (const term of GLOSSARY_TERMS)
    if (typeof glossary[term] !== "string" || !glossary[term]) problems.push(`the glossary has no "${term}"`);
  for (const [term, key] of Object.entries(GLOSSARY_LABELS)) {
    if (!glossary[term] || !Object.hasOwn(dict, key)) continue;
    if (dict[key] !== capitalised(glossary[term], code))
      problems.push(`${JSON.stringify(key)} is "${dict[key]}", but the glossary's "${term}" is "${glossary[term]}"`);
  }
  for (const [term, key] of Object.entries(GLOSSARY_INSIDE)) {
    if (!glossary[term] || !Object.hasOwn(dict, key)) continue;
    if (!dict[key].toLocaleLowerCase(code).includes(glossary[term].toLocaleLowerCase(code)))
      problems.push(`${JSON.stringify(key)} is "${dict[key]}", without the glossary's "${term}" ("${glossary[term]}")`);
  }
  return problems;
}

// The attributes translateDom translates, read from i18n.js as the key list is.
function translatedAttributes(i18nSource) {
  const m = /^const TRANSLATED_ATTRIBUTES = (\[[^\]\n]*\]);$/m.exec(i18nSource);
  if (!m) throw new Error("i18n.js defines no TRANSLATED_ATTRIBUTES list");
  return JSON.parse(m[1]);
}

// Texts of the markup that translateDom meets but that are no keys, so that they stand as they
// are in every language (a script shows such a text without t). Texts without a letter (symbols such as "…" and the search bar's
// arrows) and a build setting standing alone (filled in by the build) need no entry here.
const KEPT_AS_THEY_ARE = {
  vorn: "the product's name",
  Env: "a tab's name",
  Gotify: "a tab's name, the product's own",
  "vorn licenses": "a command, shown to be typed",
  work: "an example value",
  "my-company, another-org": "an example value",
  "git@github.com:owner/repository.git": "an example value",
  "https://gotify.example.com": "an example value",
};

function keptAsItIs(text) {
  return !/\p{L}/u.test(text) || /^\{[A-Za-z0-9_]+\}$/.test(text) || Object.hasOwn(KEPT_AS_THEY_ARE, text);
}

const ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text, problems, where) {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, name) => {
    if (name.startsWith("#x")) return String.fromCodePoint(parseInt(name.slice(2), 16));
    if (name.startsWith("#")) return String.fromCodePoint(parseInt(name.slice(1), 10));
    if (Object.hasOwn(ENTITIES, name)) return ENTITIES[name];
    problems.push(`${where}: the entity ${whole} is not one this checker reads`);
    return whole;
  });
}

// The kinds of markup a page is made of, each tried where the last one ended.
const MARKUP = [
  ["comment", /<!--[\s\S]*?-->/y],
  ["raw", /<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/y],
  ["tag", /<(\/?)[a-zA-Z][a-zA-Z0-9-]*((?:\s+[^\s"'>\/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*)\s*\/?>/y],
  ["text", /[^<]+/y],
];
const ATTRIBUTE = /([^\s"'>\/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;

function nextMarkup(body, at) {
  for (const [kind, pattern] of MARKUP) {
    pattern.lastIndex = at;
    const m = pattern.exec(body);
    if (m) return { kind, m, end: pattern.lastIndex };
  }
  return null;
}

// What translateDom(document.body) meets in one page: each text node's trimmed value and each
// translated attribute's whole value, with where it stands. A page is our own markup, read
// here without a browser; what this reader cannot read is a problem, never skipped.
function markupTexts(name, source, attributes, problems) {
  const found = [];
  const start = source.search(/<body\b/);
  const end = source.lastIndexOf("</body>");
  if (start < 0 || end < start) {
    problems.push(`${name}: no body`);
    return found;
  }
  const body = source.slice(start, end);
  for (let at = 0; at < body.length; ) {
    const where = `${name}: line ${source.slice(0, start + at).split("\n").length}`;
    const token = nextMarkup(body, at);
    if (!token) {
      problems.push(`${where}: markup this checker cannot read: ${body.slice(at, at + 40)}`);
      break;
    }
    at = token.end;
    if (token.kind === "text") {
      const text = decodeEntities(token.m[0], problems, where).trim();
      if (text) found.push({ text, markup: true, where: `${where}: the text ${JSON.stringify(text)}` });
    } else if (token.kind === "tag" && token.m[1] === "") {
      for (const a of token.m[2].matchAll(ATTRIBUTE)) {
        const attribute = a[1].toLowerCase();
        const value = a[2] ?? a[3] ?? a[4];
        if (!attributes.includes(attribute) || !value) continue;
        const text = decodeEntities(value, problems, where);
        found.push({ text, markup: true, where: `${where}: the ${attribute} ${JSON.stringify(text)}` });
      }
    }
  }
  return found;
}

// Every t("…") of a script; a t whose text is written otherwise than as one double-quoted
// literal is a problem, as it cannot be checked (a name, as in t(text), passes a text on).
function scriptTexts(name, source, problems) {
  const found = [];
  const lineAt = (at) => source.slice(0, at).split("\n").length;
  for (const m of source.matchAll(/(?<![\w$.])t\(\s*/g)) {
    const at = m.index + m[0].length;
    const where = `${name}: line ${lineAt(at)}`;
    if (source[at] === "'" || source[at] === "`") {
      problems.push(`${where}: t takes its text as a double-quoted literal`);
      continue;
    }
    if (source[at] !== '"') continue;
    const literal = /"(?:[^"\\\n]|\\.)*"/y;
    literal.lastIndex = at;
    const l = literal.exec(source);
    let text = null;
    try {
      text = l && JSON.parse(l[0]);
    } catch {
      text = null;
    }
    if (typeof text !== "string") problems.push(`${where}: t's text cannot be read as one literal`);
    else found.push({ text, markup: false, where: `${where}: t(${l[0]})` });
  }
  return found;
}

// The key list against the pages, both ways. pages and scripts are [{name, source}].
function checkPageTexts(keys, attributes, pages, scripts) {
  const problems = [];
  const texts = [];
  for (const page of pages) texts.push(...markupTexts(page.name, page.source, attributes, problems));
  for (const script of scripts) texts.push(...scriptTexts(script.name, script.source, problems));
  const keySet = new Set(keys);
  const shown = new Set(texts.map((entry) => entry.text));
  for (const { text, markup, where } of texts)
    if (!keySet.has(text) && !(markup && keptAsItIs(text))) problems.push(`${where} is no key of i18n.js`);
  for (const key of keys)
    if (!shown.has(key)) problems.push(`the key ${JSON.stringify(key)} is no text of the pages (markup or t("…"))`);
  for (const text of Object.keys(KEPT_AS_THEY_ARE)) {
    if (keySet.has(text)) problems.push(`the texts kept as they are name ${JSON.stringify(text)}, which is a key`);
    else if (!shown.has(text)) problems.push(`the texts kept as they are name ${JSON.stringify(text)}, which no page shows`);
  }
  return problems;
}

// The pages' own scripts: every .js file of the ui folder but the dictionaries.
function pageScripts(uiDir) {
  return fs
    .readdirSync(uiDir, { recursive: true })
    .map((rel) => rel.split(path.sep).join("/"))
    .filter((rel) => rel.endsWith(".js") && !rel.startsWith("locales/"))
    .sort()
    .map((rel) => ({ name: rel, source: fs.readFileSync(path.join(uiDir, rel), "utf8") }));
}

function pageMarkup(uiDir) {
  return fs
    .readdirSync(uiDir)
    .filter((file) => file.endsWith(".html"))
    .sort()
    .map((file) => ({ name: file, source: fs.readFileSync(path.join(uiDir, file), "utf8") }));
}

function checkAll(uiDir) {
  const i18n = fs.readFileSync(path.join(uiDir, "i18n.js"), "utf8");
  const keys = englishKeys(i18n);
  const problems = checkPageTexts(keys, translatedAttributes(i18n), pageMarkup(uiDir), pageScripts(uiDir));
  const codes = Object.keys(LANGUAGE_RULES);
  const files = fs.readdirSync(path.join(uiDir, "locales")).sort();
  for (const file of files)
    if (!codes.includes(path.basename(file, ".js")) || !file.endsWith(".js"))
      problems.push(`locales/${file}: no such language`);
  for (const code of codes) {
    const file = path.join(uiDir, "locales", code + ".js");
    if (!fs.existsSync(file)) {
      problems.push(`locales/${code}.js is missing`);
      continue;
    }
    for (const p of checkDictionary(code, fs.readFileSync(file, "utf8"), keys, LANGUAGE_RULES[code]))
      problems.push(`locales/${code}.js: ${p}`);
  }
  return problems;
}

module.exports = {
  englishKeys,
  translatedAttributes,
  checkDictionary,
  checkPageTexts,
  pageMarkup,
  pageScripts,
  protectedNames,
  placeholders,
  LANGUAGE_RULES,
};

if (require.main === module) {
  const uiDir = process.argv[2] || path.join(__dirname, "..", "..", "ui");
  const problems = checkAll(uiDir);
  for (const p of problems) console.error(p);
  if (problems.length) {
    console.error(`${problems.length} problem(s) in the dictionaries`);
    process.exit(1);
  }
  console.log(`${Object.keys(LANGUAGE_RULES).length} dictionaries and the pages' texts checked`);
}
