// Answers of a laptop in a known state, for the stub backend; each test changes what it needs.
import { Backend, fail } from "./backend.mjs";
import { Browser } from "./harness.mjs";
import { inShare } from "./share.mjs";
import test from "node:test";

export const CURRENT = "0123456789abcdef0123456789abcdef";

export function server(over = {}) {
  return {
    id: 7,
    server_id: CURRENT,
    name: "Main box",
    tailnet_name: "vorn",
    member: false,
    plan: "Pro",
    vorn_version: "1.4.4",
    projects: ["blog", "shop", "wiki"],
    sync: {
      enabled: true,
      synced_projects: ["blog"],
      active_defaults: ["node_modules"],
      ignores: ["storage/logs"],
      extra: "kept",
    },
    ...over,
  };
}

export function signedInAccount(over = {}) {
  return {
    signed_in: true,
    current: CURRENT,
    user: { email: "dev@example.com" },
    servers: [server()],
    default_ignores: ["node_modules", "vendor", ".cache"],
    ...over,
  };
}

export const connectedStatus = (over = {}) => ({
  connected: true,
  healthy: true,
  server: "vorn",
  report: "Server: vorn (100.64.0.7)\nSync: watching",
  sites: ["blog", "shop"],
  ...over,
});

// Every backend of the running test; after each test none may have refused a call the pages
// should never make (a wrong key, type or command name).
const made = [];

// A connected, signed-in laptop.
export function connected(over = {}) {
  return track(new Backend({
    tray_icon: true,
    status: connectedStatus(),
    account: signedInAccount(),
    update_check: null,
    update_install: fail("vorn is up to date"),
    disconnect: "Disconnecting...\nDisconnected. Your files stay on both sides; the certificate stays trusted.\n",
    save_sync: "Saved.\nSync rules applied.\n",
    env_projects: ["blog", "shop"],
    env_read: [{ key: "APP_ENV", value: "local" }, { key: "DB_PASSWORD", value: "s3cret" }],
    env_save: null,
    git_status: { accounts: [], pending_hosts: [], public_key: "ssh-ed25519 AAAAC3Nza vorn@server" },
    git_default_key: "ssh-ed25519 AAAAC3Nza vorn@server",
    terminals: { installed: [{ id: "xterm", name: "XTerm", path: "/usr/bin/xterm" }], chosen: "builtin", external: "" },
    desktop_prefs: { open_at_login: false, close_to_tray: true, tray_visible: true },
    shots_enabled: true,
    shots_keep_days: 7,
    about: { version: "1.4.4", cli: "vorn 1.4.4 (laptop)" },
    ...over,
  }));
}

function track(backend) {
  made.push(backend);
  return backend;
}

// A laptop never set up: not connected, signed out.
export function signedOut(over = {}) {
  return connected({
    status: { connected: false, healthy: false, server: null, report: "Not connected.", sites: [] },
    account: { signed_in: false },
    ...over,
  });
}

// Runs `fn(browser)` with one browser for a whole test file.
export function withBrowser(test) {
  let browser;
  test.before(async () => {
    browser = await Browser.launch();
  });
  test.after(async () => {
    await browser?.close();
  });
  test.afterEach(async () => {
    await browser?.closePages();
    const bad = made.splice(0).filter((b) => !b.expectRefusals).flatMap((b) => b.unexpectedRefusals());
    if (bad.length) throw new Error("the page made calls the dispatcher refuses: " + JSON.stringify(bad));
  });
  return () => browser;
}

// Where ctest deals a file's tests over several entries, the ones of this entry.
const mine = inShare();

// A test with its own time limit (the whole file has ctest's).
export function it(name, fn) {
  if (!mine()) return undefined;
  return test(name, { timeout: 60_000 }, fn);
}
