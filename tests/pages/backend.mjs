// A stub backend behind the page interface: it refuses bad calls with the texts of the app's
// own argument reading (`vorn_page_tool check`), records every call in order and answers as the
// test's scenario says.
import { commandTable } from "./harness.mjs";

// The JSON reader's words for a value, for the shell's plug-ins, which read their few arguments
// inline (shell/gtk/plugins.cpp) rather than through a command's description.
function unexpected(v) {
  if (typeof v === "string") return "string " + JSON.stringify(v);
  if (typeof v === "boolean") return "boolean `" + v + "`";
  if (typeof v === "number") return (Number.isInteger(v) ? "integer `" : "floating point `") + JSON.stringify(v) + "`";
  if (v === null) return "null";
  if (Array.isArray(v)) return "sequence";
  return "map";
}

function pluginReadError(type, v) {
  switch (type) {
    case "string":
      return typeof v === "string" ? null : `invalid type: ${unexpected(v)}, expected a string`;
    case "map":
      return v !== null && typeof v === "object" && !Array.isArray(v) ? null
        : `invalid type: ${unexpected(v)}, expected a map`;
    default:
      throw new Error("the stub backend does not know the plug-in argument type " + type);
  }
}

// A plug-in's refusal of `args` for `spec`, or null when it would run.
function pluginRefusal(name, spec, args) {
  const obj = args !== null && typeof args === "object" && !Array.isArray(args) ? args : {};
  for (const a of spec) {
    const present = Object.hasOwn(obj, a.key);
    if (!present || (a.optional && obj[a.key] === null)) {
      if (a.optional) continue;
      return `invalid args \`${a.key}\` for command \`${name}\`: missing field \`${a.key}\``;
    }
    const e = pluginReadError(a.type, obj[a.key]);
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
    this.plugins = commandTable().plugins;
    this.answers = { ...answers };
    this.log = [];
    this.refused = [];
    // Calls being answered now; a call waiting on the test's own deferred answer is not.
    this.busy = 0;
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
  // `reader` is the app's argument reading (`vorn_page_tool check`).
  async handle(text, label, reader) {
    this.busy++;
    try {
      return await this.answerCall(text, label, reader);
    } finally {
      this.busy--;
    }
  }

  async answerCall(text, label, reader) {
    const { cmd, args } = JSON.parse(text);
    const n = this.calls(cmd).length;
    this.log.push({ name: cmd, args, window: label });
    const refused = await this.check(cmd, args, label, reader);
    if (refused !== null) {
      this.refused.push({ name: cmd, args, text: refused });
      return JSON.stringify({ err: refused });
    }
    let a = this.answers[cmd];
    if (a instanceof Seq) a = a.answers[Math.min(n, a.answers.length - 1)];
    if (typeof a === "function") a = a(args, n);
    if (a && a.deferred) {
      this.busy--;
      try {
        a = await a.promise;
      } finally {
        this.busy++;
      }
    }
    if (a instanceof Fail) return JSON.stringify({ err: a.text });
    if (a === undefined) {
      if (cmd.startsWith("plugin:event|listen")) a = n + 1;
      else a = null;
    }
    return JSON.stringify({ ok: a });
  }

  async check(cmd, args, label, reader) {
    if (cmd.startsWith("plugin:")) {
      const p = this.plugins[cmd];
      if (!p) return `Command ${cmd} not found`;
      const who = label === "main" ? "main" : "terminal-1";
      if (p.refused[who]) return p.refused[who];
      return pluginRefusal(cmd, p.args, args);
    }
    return (await reader.ask(JSON.stringify({ cmd, args }))).refused;
  }
}
