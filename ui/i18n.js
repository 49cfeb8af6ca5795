// The pages' language: which one this page load speaks, the English texts that are the keys
// of every dictionary, and the two translators. Runs before the page's own script, which it
// loads after the chosen dictionary, both as ordered scripts: the page policy admits no other
// way to read our own files.
"use strict";

// Every text the pages translate, in the order each dictionary lists them.
const VORN_KEYS = Object.freeze([
  "About",
  "Account",
  "Account added. Add its key on the host, then clone as usual.",
  "Add",
  "Add account",
  "Add an account",
  "Add on host",
  "Add this key to the account on its host:",
  "Add variable",
  "An SSH key is made on the server for this account; you add it on the host. A token is a personal access token or app password.",
  "App",
  "App language",
  "Application token",
  "Approve this code in the browser window that opened:",
  "Check connection",
  "Check read access",
  "Check read and write",
  "Checking…",
  "Client token",
  "Code folder on this laptop",
  "Color",
  "Command line",
  "Connect",
  "Connect as many Git hosting accounts as you like: GitHub, GitLab, Bitbucket, your company's own GitLab or Gitea. Each uses its own SSH key or an HTTPS token. The server clones private repositories with the account for the repository's owner and keeps using it for pulls and pushes.",
  "Connected",
  "Connected to {server}",
  "Connection details",
  "Copied the {name} key.",
  "Copy key",
  "Copying failed; select the key and copy it.",
  "Disconnect",
  "Docs",
  "Every message",
  "File sync",
  "From this priority up; Gotify priorities run 0 to 10.",
  "Git accounts",
  "GitHub: any · GitLab: oauth2 · Bitbucket: your e-mail",
  "Gotify notifications",
  "HTTPS token",
  "Hide",
  "Host",
  "Hosts waiting to be trusted",
  "Integrations",
  "Key copied.",
  "Key copied: paste it on the page that opened.",
  "Language",
  "Latest",
  "Listen for messages",
  "Menu bar",
  "Menu bar icon",
  "Monochrome",
  "Monochrome follows the menu bar's light or dark look, like most menu bar icons.",
  "Name",
  "Never synced",
  "No account yet. Public repositories clone without one.",
  "No projects yet. Each folder in ~/Code on the server opens as https://<folder>.{suffix}.",
  "No projects: connect this laptop first",
  "No server on this account yet.",
  "No variables yet.",
  "Not connected",
  "Not connected: {error}",
  "Nothing changed.",
  "Off",
  "Open vorn",
  "Open the host's key page",
  "Open-source licenses, in a terminal:",
  "Opens in {terminal}. Change it in Settings.",
  "Owners (optional)",
  "Play a sound",
  "Priority 4 and up",
  "Priority 8 and up",
  "Projects on this laptop",
  "Quit",
  "Read and change a project's .env on the server over SSH. Values never pass through {service}.",
  "Receives messages. In Gotify: Clients → Create client.",
  "Refresh",
  "Reload",
  "Remote development with AI agents, on a server you own.",
  "Remove",
  "SSH key",
  "Save",
  "Save and apply",
  "Save macOS screenshots here",
  "Saved {file} on the server.",
  "Saved. Terminal on the server now opens in {terminal}.",
  "Saved. The app reconnects to Gotify with the new settings.",
  "Saving…",
  "Send a test message",
  "Sends the test message: the token of the application your server posts with (Apps in Gotify), the one you entered on the panel.",
  "Server",
  "Server key",
  "Server key copied.",
  "Settings",
  "Show",
  "Shows the messages of your Gotify server as notifications on this computer, with sound, while the vorn app runs. Point your server's notifications at Gotify on the panel (Notifications), then enter the same server here.",
  "Sign in",
  "Sign in with",
  "Sign in with {service}",
  "Sign in with your vorn account to choose what syncs to this laptop.",
  "Sign in with your vorn account to see your servers and change sync settings from here.",
  "Sign out",
  "Signed in as",
  "Sites",
  "Support",
  "Sync",
  "Sync to laptops",
  "System default",
  "Terminal",
  "Terminal app",
  "Terminal on the server",
  "Test a repository",
  "Test message sent. It shows up as a notification if this app is listening with a client token of the same Gotify server.",
  "The code expired. Sign in again.",
  "The server has not reported its projects yet.",
  "The tokens stay on this computer, readable by your user only; {service} never sees them.",
  "Token",
  "Tray",
  "Tray icon",
  "Trust",
  "Turn it off to work fully remote: your editor connects over SSH and nothing is copied here.",
  "Unchecked projects stay on the server. A copy already here is left in place.",
  "Update",
  "Updating…",
  "Used by \"Terminal on the server\" until you change it.",
  "Used for repositories no account covers. Add it to a host as a second option, or ignore it and add accounts above.",
  "User name",
  "Users or organizations whose repositories this account opens. Leave empty to use it for every repository on the host.",
  "Waiting for approval…",
  "Website",
  "Windows asks for administrator approval once, to trust the server's certificate and to send *.{suffix} to it.",
  "Working…",
  "could not check",
  "e.g. storage/app/uploads",
  "every owner",
  "github.com, gitlab.com, bitbucket.org or git.example.com",
  "not installed",
  "Older than the app. Update it in a terminal:",
  "vorn {version} is available.",
  "this laptop",
  "token ({user})",
  "up to date",
  "value",
  "your environment",
  "{version} (update available)",
  "Open in an external terminal",
  "Previous",
  "Next",
  "Close",
  "Built-in terminal",
  "Copy",
  "Command copied.",
  "Could not start ssh: {error}",
  "Session ended. Press Enter to connect again.",
  "Connection lost. Reconnecting…",
  "The terminal on the server needs you.",
  "Search",
  "Open in Terminal",
  "External terminal",
  "Used by \"Open in an external terminal\".",
  "Mail",
  "Dumps",
  "Web terminal",
  "Errors",
  "Tailscale",
  "Access",
  "Folder",
  "Sign in to vorn",
  "The app sets everything up with your vorn account: it finds your server and lets this laptop in.",
  "Check that your browser shows this code, then approve:",
  "Download Tailscale",
  "Check again",
  "Choose your server",
  "Your account has no server yet. Install vorn on a server first, then check again.",
  "Its name on your tailnet",
  "Continue",
  "Letting this laptop in",
  "Adding this laptop's SSH key to your server…",
  "Try again",
  "Your projects sync into this folder. Pick one of its own if another tool already syncs it.",
  "Browse…",
  "Connecting",
  "Trusting the server's certificate, sending *.{suffix} to it and starting file sync. You will be asked for your password once.",
  "Install Tailscale, then log in with the account your server uses.",
  "Open Tailscale and log in with the account your server uses.",
  "{server} is not online on your tailnet. Check the server, then try again.",
  "The server has not let this laptop in yet. Check that it is online, then try again.",
  "All set. Your projects open at https://<folder>.{suffix}.",
  "Connecting failed. Fix what the output says, then try again.",
  "This laptop's server is gone",
  "It cannot be reached, or it is no longer in your vorn account. Set this laptop up again for another server; your files stay where they are.",
  "Set up again",
  "Logs",
  "Change server",
  "Sync it anyway",
  "Choose another folder",
  "Run in Terminal",
  "File sharing",
  "Share files",
  "Files in ~/vorn-share reach ~/Share on the server, where your agent can open them; what the server puts in out/ arrives in ~/vorn-share/from-server. Drop files on this window to send them.",
  "Keep files for (days)",
  "0 keeps them; files in keep/ are never deleted.",
  "Send clipboard",
  "Send clipboard to the server",
  "Turn on file sharing in the vorn app to paste images.",
  "Drop files to send them to the server",
  "Open at login",
  "Starts vorn in the background when you sign in to this computer.",
  "Keep running when the window is closed",
  "vorn stays in the menu bar or tray, so file sync and notifications keep working. Turn it off to quit when you close the window.",
  "This desktop shows no tray icons, so a closed window leaves vorn running with no icon to bring it back: open vorn again from your app menu. On GNOME, the AppIndicator extension adds tray icons.",
  "vorn is still running. Open it again from your app menu.",
]);

// Code to the language's own name, in the order of the Settings tab's list.
const LANGUAGES = Object.freeze({
  en: "English",
  tr: "Türkçe",
  de: "Deutsch",
  fr: "Français",
  es: "Español",
  pt: "Português (Brasil)",
  it: "Italiano",
  nl: "Nederlands",
  pl: "Polski",
  ru: "Русский",
  uk: "Українська",
  ja: "日本語",
  ko: "한국어",
  zh: "简体中文",
  id: "Bahasa Indonesia",
  vi: "Tiếng Việt",
});

// Each dictionary script adds its own entry; a property of the global object so that it can
// be reached as window.VORN_LOCALES too.
var VORN_LOCALES = {};

function savedLanguage() {
  try {
    const value = window.localStorage.getItem("language");
    return value === null ? undefined : value;
  } catch {
    return undefined;
  }
}

function isLanguage(code) {
  return typeof code === "string" && Object.hasOwn(LANGUAGES, code);
}

function pickLanguage() {
  const saved = savedLanguage();
  if (isLanguage(saved)) return saved;
  let tags = navigator.languages;
  if (!tags || tags.length === 0) tags = navigator.language ? [navigator.language] : ["en"];
  for (const tag of tags) {
    const code = String(tag).toLowerCase().split("-")[0];
    if (isLanguage(code)) return code;
  }
  return "en";
}

const LANG = pickLanguage();

// Own properties only: a text such as "constructor" must not find the object's prototype.
function dictionary() {
  const dict = Object.hasOwn(VORN_LOCALES, LANG) ? VORN_LOCALES[LANG] : null;
  return dict && typeof dict === "object" ? dict : null;
}

function translation(dict, text) {
  if (!dict || !Object.hasOwn(dict, text)) return undefined;
  const value = dict[text];
  return typeof value === "string" ? value : undefined;
}

// One pass over the template; a replacer function, so that "$&" or "{x}" in a value are
// inserted as they are.
function t(text, vars) {
  const template = translation(dictionary(), text) ?? String(text);
  const values = vars && typeof vars === "object" ? vars : {};
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

const TRANSLATED_ATTRIBUTES = ["placeholder", "title", "aria-label"];

function translateDom(root) {
  const dict = dictionary();
  if (!dict) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const value = node.nodeValue;
    const key = value.trim();
    if (!key) continue;
    const text = translation(dict, key);
    if (!text) continue;
    const at = value.indexOf(key);
    node.nodeValue = value.slice(0, at) + text + value.slice(at + key.length);
  }
  for (const element of root.querySelectorAll("[placeholder], [title], [aria-label]")) {
    for (const name of TRANSLATED_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (!value) continue;
      const text = translation(dict, value);
      if (text) element.setAttribute(name, text);
    }
  }
}

(() => {
  document.documentElement.lang = LANG;
  const self = document.currentScript;
  const main = (self && self.dataset.main) || "main.js";
  const scripts = LANG === "en" ? [main] : ["locales/" + LANG + ".js", main];
  for (const src of scripts) {
    const script = document.createElement("script");
    script.src = src;
    script.async = false;
    document.body.appendChild(script);
  }
})();
