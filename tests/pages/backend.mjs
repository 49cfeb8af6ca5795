// A stub backend behind the page interface: it knows every command's argument keys and
// types from the app's own table, refuses bad calls with the dispatcher's texts, records
// every call in order and answers as the test's scenario says.
import { commandTable } from "./harness.mjs";

// The JSON reader's words for a value (shell/args.cpp json_unexpected_text).
function unexpected(v) {
  if (typeof v === "string") return "string " + JSON.stringify(v);
  if (typeof v === "boolean") return "boolean `" + v + "`";
  if (typeof v === "number") return (Number.isInteger(v) ? "integer `" : "floating point `") + JSON.stringify(v) + "`";
  if (v === null) return "null";
  if (Array.isArray(v)) return "sequence";
  return "map";
}

const LIMITS = { u16: 65535, u32: 4294967295, u64: Number.MAX_SAFE_INTEGER };

// The error text for `v` read as `type`, or null when it reads.
function readError(type, v) {
  switch (type) {
    case "string":
      return typeof v === "string" ? null : `invalid type: ${unexpected(v)}, expected a string`;
    case "bool":
      return typeof v === "boolean" ? null : `invalid type: ${unexpected(v)}, expected a boolean`;
    case "u16":
    case "u32":
    case "u64":
      if (typeof v === "number" && Number.isInteger(v)) {
        if (v < 0 || v > LIMITS[type]) return `invalid value: integer \`${v}\`, expected ${type}`;
        return null;
      }
      return `invalid type: ${unexpected(v)}, expected ${type}`;
    case "strings":
      if (!Array.isArray(v)) return `invalid type: ${unexpected(v)}, expected a sequence`;
      for (const item of v) {
        const e = readError("string", item);
        if (e) return e;
      }
      return null;
    case "json":
      return null;
    case "map":
      return v !== null && typeof v === "object" && !Array.isArray(v) ? null
        : `invalid type: ${unexpected(v)}, expected a map`;
    case "channel":
      return v && typeof v === "object" && typeof v.__vornChannel === "number" ? null
        : `invalid type: ${unexpected(v)}, expected a channel made by vornShell.Channel`;
    case "vars":
      if (!Array.isArray(v)) return `invalid type: ${unexpected(v)}, expected a sequence`;
      for (const item of v) {
        const pair = Array.isArray(item) ? item : item && typeof item === "object" ? [item.key, item.value] : null;
        if (!pair || pair.length !== 2 || typeof pair[0] !== "string" || typeof pair[1] !== "string")
          return `a variable must be {"key", "value"} or [key, value] with two strings, got ${JSON.stringify(item)}`;
      }
      return null;
    case "gotify_settings": {
      // The Gotify form's record (app/gotify): an object or an array of at most six values.
      const fields = [["enabled", "bool"], ["server", "string"], ["client_token", "string"],
        ["app_token", "string"], ["sound", "bool"], ["min_priority", "i64"]];
      const isArray = Array.isArray(v);
      if (!isArray && (v === null || typeof v !== "object"))
        return `invalid type: ${unexpected(v)}, expected struct Settings`;
      if (isArray && v.length > fields.length)
        return `invalid length ${v.length}, expected struct Settings with 6 elements`;
      for (const [i, [key, kind]] of fields.entries()) {
        const present = isArray ? i < v.length : Object.hasOwn(v, key);
        if (!present) continue;
        const value = isArray ? v[i] : v[key];
        const ok = kind === "i64" ? Number.isSafeInteger(value) : kind === "bool" ? typeof value === "boolean" : typeof value === "string";
        if (!ok) return `invalid type: ${unexpected(value)}, expected ${kind === "i64" ? "i64" : kind === "bool" ? "a boolean" : "a string"}`;
      }
      return null;
    }
    default:
      throw new Error("the stub backend does not know the argument type " + type);
  }
}

// The dispatcher's refusal of `args` for `spec`, or null when the body would run.
export function refusal(name, spec, args) {
  const obj = args !== null && typeof args === "object" && !Array.isArray(args) ? args : {};
  for (const a of spec) {
    const present = Object.hasOwn(obj, a.key);
    if (!present || (a.optional && obj[a.key] === null)) {
      if (a.optional) continue;
      return `invalid args \`${a.key}\` for command \`${name}\`: missing field \`${a.key}\``;
    }
    const e = readError(a.type, obj[a.key]);
    if (e) return `invalid args \`${a.key}\` for command \`${name}\`: ${e}`;
  }
  return null;
}

// An answer that is an error text.
export class Fail {
  constructor(text) {
    this.text = text;
  }
}
export const fail = (text) => new Fail(text);

// One answer per call, in order; the last one answers every call after it.
class Seq {
  constructor(answers) {
    this.answers = answers;
  }
}
export const seq = (...answers) => new Seq(answers);

// An answer the test gives later: backend.answer(name, deferred()), then d.resolve(v) / d.fail(text).
export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve: (v) => resolve(v), fail: (text) => resolve(new Fail(text)), deferred: true };
}

export class Backend {
  constructor(answers = {}) {
    const t = commandTable();
    this.specs = new Map(t.commands.map((c) => [c.name, c.args]));
    this.plugins = t.plugins;
    this.answers = { ...answers };
    this.log = [];
    this.refused = [];
  }
  // `a` is a value, a Fail, a deferred, a seq(...) of those or a function (args, n) giving one.
  answer(name, a) {
    this.answers[name] = a;
    return this;
  }
  names() {
    return this.log.map((c) => c.name);
  }
  calls(name) {
    return this.log.filter((c) => c.name === name);
  }
  args(name) {
    return this.calls(name).map((c) => c.args);
  }
  last(name) {
    const c = this.calls(name);
    return c.length ? c[c.length - 1].args : undefined;
  }
  // Refused calls: bad keys, types, names.
  unexpectedRefusals() {
    return this.refused;
  }
  clear() {
    this.log = [];
  }

  // The text of one call as the page interface posts it; the envelope it answers with.
  async handle(text, label) {
    const { cmd, args } = JSON.parse(text);
    const n = this.calls(cmd).length;
    this.log.push({ name: cmd, args, window: label });
    const refused = this.check(cmd, args, label);
    if (refused !== null) {
      this.refused.push({ name: cmd, args, text: refused });
      return JSON.stringify({ err: refused });
    }
    let a = this.answers[cmd];
    if (a instanceof Seq) a = a.answers[Math.min(n, a.answers.length - 1)];
    if (typeof a === "function") a = a(args, n);
    if (a && a.deferred) a = await a.promise;
    if (a instanceof Fail) return JSON.stringify({ err: a.text });
    if (a === undefined) {
      if (cmd.startsWith("plugin:event|listen")) a = n + 1;
      else a = null;
    }
    return JSON.stringify({ ok: a });
  }

  check(cmd, args, label) {
    if (cmd.startsWith("plugin:")) {
      const p = this.plugins[cmd];
      if (!p) return `Command ${cmd} not found`;
      const who = label === "main" ? "main" : "terminal-1";
      if (p.refused[who]) return p.refused[who];
      return refusal(cmd, p.args, args);
    }
    if (!this.specs.has(cmd)) return `Command ${cmd} not found`;
    const spec = this.specs.get(cmd);
    return spec === null ? null : refusal(cmd, spec, args);
  }
}
