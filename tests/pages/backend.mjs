// A stub backend behind the page interface: it refuses bad calls with the texts of the app's
// own dispatcher (`vorn_page_tool check`: plug-in permissions and argument reading), records
// every call in order and answers as the test's scenario says.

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
  // `reader` is the app's dispatcher (`vorn_page_tool check`).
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
    return (await reader.ask(JSON.stringify({ cmd, args, window: label }))).refused;
  }
}
