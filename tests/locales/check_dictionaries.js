#!/usr/bin/env node
// Checks the fifteen page dictionaries against the English texts in ui/i18n.js: the file
// format the loader and the asset table rely on, the key list, placeholders, the names that
// must never be translated, quoted button labels and each language's glossary.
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

function checkAll(uiDir) {
  const keys = englishKeys(fs.readFileSync(path.join(uiDir, "i18n.js"), "utf8"));
  const problems = [];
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

module.exports = { englishKeys, checkDictionary, protectedNames, placeholders, LANGUAGE_RULES };

if (require.main === module) {
  const uiDir = process.argv[2] || path.join(__dirname, "..", "..", "ui");
  const problems = checkAll(uiDir);
  for (const p of problems) console.error(p);
  if (problems.length) {
    console.error(`${problems.length} problem(s) in the dictionaries`);
    process.exit(1);
  }
  console.log(`${Object.keys(LANGUAGE_RULES).length} dictionaries checked`);
}
