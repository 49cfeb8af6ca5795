// The terminal page against the stub backend with the page's clock in the test's hand: the
// session's project, the reconnect pauses, Enter after a clean exit, the keys per platform,
// paste, OSC 52, the bell, links and zoom. What the widget shows is read from its rows.
import assert from "node:assert/strict";
import test from "node:test";

import { Backend, deferred, fail, seq } from "./backend.mjs";
import { withBrowser, it } from "./scenarios.mjs";

const browser = withBrowser(test);
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

// Without WebGL the widget draws with its own DOM renderer, whose rows the tests read.
const noWebgl = () => {
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
  };
};

async function terminal({ path = "/terminal.html", answers = {}, userAgent = LINUX, storage } = {}) {
  let opened = 0;
  const backend = new Backend({ term_open: () => ++opened, term_paste: "pasted", ...answers });
  const app = await browser().open(backend, { path, label: "terminal-1", userAgent, storage,
    viewport: { width: 800, height: 500 }, initScript: noWebgl });
  await app.waitCalls("term_open");
  await app.settle();
  return app;
}

// Output on the channel of the n-th term_open (from 1).
async function output(app, text, n = app.backend.calls("term_open").length) {
  const channel = app.backend.args("term_open")[n - 1].events.__vornChannel;
  const b64 = Buffer.from(text, "utf8").toString("base64");
  await app.deliver([["c", channel, "b", b64]]);
  // The widget parses what it was given on a timer of the page's clock.
  await app.tick(1);
}
async function exit(app, code, n = app.backend.calls("term_open").length) {
  const channel = app.backend.args("term_open")[n - 1].events.__vornChannel;
  await app.deliver([["c", channel, "j", { exit: code }]]);
  await app.settle();
}
// The widget draws on animation frames, which run on the page's clock.
async function screen(app) {
  await app.tick(50);
  // The renderer may draw spaces as no-break spaces.
  return app.page.evaluate(() => document.querySelector(".xterm-rows").innerText.replace(/\u00a0/g, " "));
}
async function key(app, init) {
  await app.page.evaluate((i) => {
    const area = document.querySelector(".xterm-helper-textarea");
    area.focus();
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...i });
    Object.defineProperty(e, "keyCode", { get: () => i.keyCode || 0 });
    area.dispatchEvent(e);
  }, init);
  await app.settle();
}
const typed = (app, text) =>
  app.page.evaluate((t) => document.querySelector(".xterm-helper-textarea")
    .dispatchEvent(new InputEvent("input", { data: t, inputType: "insertText", bubbles: true })), text);

it("the project goes with the first open only; pauses of 1, 2, 4, 8, 10, 10 s while nothing arrives", async () => {
  const app = await terminal({ path: "/terminal.html?project=my.app" });
  const opens = () => app.backend.args("term_open");
  assert.deepEqual({ ...opens()[0], events: "x" }, { events: "x", cols: opens()[0].cols, rows: opens()[0].rows, project: "my.app" });
  assert.ok(opens()[0].cols > 20 && opens()[0].rows > 5);
  await exit(app, null);
  // No output yet: the project is asked for again.
  for (const pause of [1000, 2000, 4000, 8000, 10000, 10000]) {
    const before = opens().length;
    await app.tick(pause - 1);
    assert.equal(opens().length, before, `nothing before ${pause} ms`);
    await app.tick(1);
    assert.equal(opens().length, before + 1, `an attempt after ${pause} ms`);
    assert.equal(opens().at(-1).project, "my.app");
    await exit(app, 255);
  }
  // Every ended session was closed, each under its own id.
  assert.deepEqual(app.backend.args("term_close").map((a) => a.id), opens().map((_, i) => i + 1));
  // Output resets the pause and forgets the project.
  const before = opens().length;
  await app.tick(10000);
  await output(app, "welcome\r\n");
  await exit(app, 1);
  await app.tick(1000);
  assert.equal(opens().length, before + 2);
  assert.equal(opens().at(-1).project, null);
  assert.match(await screen(app), /Connection lost\. Reconnecting…/);
  app.assertNoProblems(assert);
});

it("a login that fails five times in a row is tried again after each, wherever its end falls; Enter in the pause does nothing", async () => {
  const answers = [];
  const app = await terminal({ answers: { term_open: () => answers[answers.push(deferred()) - 1] } });
  const opens = () => app.backend.calls("term_open").length;
  const refused = "ssh: connect to host vorn port 22: Connection refused\r\n";
  const lost = async () => (await screen(app)).split("Connection lost. Reconnecting…").length - 1;
  for (let n = 1; n <= 5; n++) {
    assert.equal(opens(), n);
    // Odd attempts end before term_open answers, even ones after.
    if (n % 2 === 0) answers[n - 1].resolve(n);
    await output(app, refused, n);
    await exit(app, 255, n);
    if (n % 2 === 1) answers[n - 1].resolve(n);
    await app.settle();
    // Its output set the pause back to 1 s.
    await app.tick(999);
    if (n === 5) {
      await typed(app, "\r");
      await key(app, { key: "Enter", code: "Enter", keyCode: 13 });
    }
    assert.equal(opens(), n, `no attempt before 1 s after ${n}`);
    await app.tick(1);
    assert.equal(opens(), n + 1, `attempt ${n + 1} after 1 s`);
    // (Read only now: reading the screen moves the clock.) Enter cleared nothing either.
    assert.equal(await lost(), n, `attempt ${n} noted`);
  }
  assert.equal(app.backend.calls("term_write").length, 0);
  // Every session was closed once its id was known, however late that was.
  assert.deepEqual(app.backend.args("term_close").map((a) => a.id).sort(), [1, 2, 3, 4, 5]);
  app.assertNoProblems(assert);
});

it("a clean exit waits for Enter, which clears the screen and connects again; what the ended session still sends is not drawn", async () => {
  const app = await terminal();
  await output(app, "\x1b[?1000h\x1b[?1049hfull screen");
  await exit(app, 0);
  await output(app, "late output", 1);
  assert.match(await screen(app), /Session ended\. Press Enter to connect again\./);
  assert.doesNotMatch(await screen(app), /late output/);
  await typed(app, "ls\r");
  await key(app, { key: "Enter", shiftKey: true, keyCode: 13 });
  await app.tick(60000);
  assert.equal(app.backend.calls("term_open").length, 1);
  assert.equal(app.backend.calls("term_write").length, 0);
  await key(app, { key: "Enter", code: "Enter", keyCode: 13 });
  assert.equal(app.backend.calls("term_open").length, 2);
  assert.doesNotMatch(await screen(app), /Session ended/);
  await output(app, "stale", 1);
  await output(app, "fresh", 2);
  assert.match(await screen(app), /^fresh/);
  // The mouse reports of the old program stay off: a click sends nothing.
  await app.page.mouse.click(100, 100);
  await app.settle();
  assert.equal(app.backend.calls("term_write").length, 0);
  app.assertNoProblems(assert);
});

it("a failed open notes the error and waits for Enter, asking for the same project", async () => {
  const app = await terminal({ path: "/terminal.html?project=", answers: { term_open: fail("`` is not a project folder") } });
  assert.match(await screen(app), /Could not start ssh: `` is not a project folder/);
  await app.tick(60000);
  assert.equal(app.backend.calls("term_open").length, 1);
  await key(app, { key: "Enter", keyCode: 13 });
  assert.deepEqual(app.backend.args("term_open").map((a) => a.project), ["", ""]);
});

const keyCases = [
  // [platform, key event, the call it makes or "widget"]
  [LINUX, { key: "C", ctrlKey: true, shiftKey: true }, "term_copy"],
  [LINUX, { key: "c", ctrlKey: true, keyCode: 67 }, "widget"],
  [LINUX, { key: "V", ctrlKey: true, shiftKey: true }, "term_paste"],
  [LINUX, { key: "O", ctrlKey: true, shiftKey: true }, "open_external_terminal"],
  [LINUX, { key: "v", metaKey: true }, "widget"],
  [MAC, { key: "c", metaKey: true }, "term_copy"],
  [MAC, { key: "v", metaKey: true }, "term_paste"],
  [MAC, { key: "O", metaKey: true, shiftKey: true }, "open_external_terminal"],
  [MAC, { key: "C", metaKey: true, shiftKey: true }, "widget"],
];
for (const [ua, init, expected] of keyCases) {
  it(`${ua === MAC ? "macOS" : "Linux"} ${JSON.stringify(init)} goes to ${expected}`, async () => {
    const app = await terminal({ userAgent: ua });
    await output(app, "select me");
    await app.tick(50);
    await app.page.evaluate(() => {
      // A selection for the copy keys: the whole first row, as a drag would make it.
      document.querySelector(".xterm-helper-textarea").focus();
    });
    const box = await app.page.locator(".xterm-rows").boundingBox();
    await app.page.mouse.move(box.x + 2, box.y + 5);
    await app.page.mouse.down();
    await app.page.mouse.move(box.x + 60, box.y + 5);
    await app.page.mouse.up();
    await app.tick(50);
    await app.backend.clear();
    await key(app, init);
    const calls = app.backend.names().filter((n) => n !== "term_resize");
    if (expected === "widget") {
      // Ctrl+C is the shell's interrupt; the others type nothing the test looks at.
      if (init.key === "c" && init.ctrlKey) assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["\x03"]);
      assert.ok(!calls.some((n) => ["term_copy", "term_paste", "open_external_terminal"].includes(n)), calls.join());
    } else {
      assert.ok(calls.includes(expected), calls.join());
      if (expected === "term_copy") assert.equal(app.backend.last("term_copy").text.length > 0, true);
    }
  });
}

it("Shift+Enter sends ESC and Enter; zoom keys never reach the widget and stay within 8 to 32", async () => {
  const app = await terminal({ storage: { "terminal-font-size": "31" } });
  await key(app, { key: "Enter", shiftKey: true, keyCode: 13 });
  assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["\x1b\r"]);
  const stored = () => app.page.evaluate(() => localStorage.getItem("terminal-font-size"));
  await key(app, { key: "=", ctrlKey: true });
  await key(app, { key: "+", ctrlKey: true, shiftKey: true });
  assert.equal(await stored(), "32");
  await key(app, { key: "0", ctrlKey: true });
  assert.equal(await stored(), "13");
  for (let i = 0; i < 8; i++) await key(app, { key: "-", ctrlKey: true });
  assert.equal(await stored(), "8");
  assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["\x1b\r"]);
});

it("a stored size that is not a number starts at 13", async () => {
  const app = await terminal({ storage: { "terminal-font-size": "big" } });
  await key(app, { key: "=", ctrlKey: true });
  assert.equal(await app.page.evaluate(() => localStorage.getItem("terminal-font-size")), "14");
});

it("paste: once per 300 ms, markers removed, the sharing note when sharing is off", async () => {
  const app = await terminal({ answers: { term_paste: "a\x1b[201~b\x1b[200~c" } });
  await output(app, "\x1b[?2004h");  // the shell asks for bracketed paste
  await key(app, { key: "V", ctrlKey: true, shiftKey: true });
  await app.page.evaluate(() => document.dispatchEvent(new ClipboardEvent("paste", { bubbles: true, cancelable: true })));
  await app.settle();
  assert.equal(app.backend.calls("term_paste").length, 1);
  assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["\x1b[200~abc\x1b[201~"]);
  await app.tick(300);
  app.backend.answer("term_paste", fail("file sharing is off; turn it on with vorn laptop share on"));
  await key(app, { key: "V", ctrlKey: true, shiftKey: true });
  assert.equal(app.backend.calls("term_paste").length, 2);
  assert.match(await screen(app), /Turn on file sharing in the vorn app to paste images\./);
  await app.tick(300);
  app.backend.answer("term_paste", fail("the clipboard holds no image"));
  await key(app, { key: "V", ctrlKey: true, shiftKey: true });
  assert.match(await screen(app), /the clipboard holds no image/);
});

it("OSC 52 sets the laptop's clipboard and never reads it; links open through open_link", async () => {
  const app = await terminal();
  await output(app, "\x1b]52;c;" + Buffer.from("from the server").toString("base64") + "\x07");
  assert.deepEqual(app.backend.args("term_copy"), [{ text: "from the server" }]);
  await output(app, "\x1b]52;c;?\x07");
  const writes = app.backend.args("term_write").map((a) => a.data);
  assert.equal(writes.length, 1);
  assert.ok(!writes[0].includes("from the server"));
  await output(app, "\r\n\x1b]8;;https://example.org/docs\x07the docs\x1b]8;;\x07 and https://example.com/plain\r\n");
  let shown = "";
  await app.wait(async () => (shown = await screen(app)).includes("the docs"), `the link drawn (shown: ${JSON.stringify(shown)})`, 20000)
    .catch((e) => { throw new Error(e.message + " " + JSON.stringify(shown)); });
  const rows = app.page.locator(".xterm-rows > div", { hasText: /docs/ });
  const box = await rows.first().boundingBox();
  await app.page.mouse.move(box.x + 20, box.y + box.height / 2);
  await app.page.mouse.click(box.x + 20, box.y + box.height / 2);
  await app.settle();
  assert.deepEqual(app.backend.args("open_link"), [{ url: "https://example.org/docs" }]);
  app.assertNoProblems(assert);
});

it("a bell raises a notification only in the background; closing the page closes the session", async () => {
  const app = await terminal();
  await app.page.evaluate(() => { document.hasFocus = () => true; });
  await output(app, "\x07");
  assert.equal(app.backend.calls("plugin:notification|notify").length, 0);
  await app.page.evaluate(() => { document.hasFocus = () => false; });
  await output(app, "\x07");
  await output(app, "\x07");
  assert.deepEqual(app.backend.args("plugin:notification|notify"), [
    { options: { title: "vorn", body: "The terminal on the server needs you." } },
    { options: { title: "vorn", body: "The terminal on the server needs you." } },
  ]);
  await app.page.evaluate(() => window.dispatchEvent(new Event("beforeunload")));
  await app.settle();
  assert.deepEqual(app.backend.args("term_close"), [{ id: 1 }]);
});

it("what the widget drew is acknowledged, once the session is known; input waits for the write before it; a refusal is noted once", async () => {
  const open = deferred();
  const app = await terminal({ answers: { term_open: open } });
  // Output before the session's id is known: drawn, and acknowledged when the id comes.
  await output(app, "a".repeat(5000));
  await app.settle();
  assert.equal(app.backend.calls("term_ack").length, 0);
  open.resolve(7);
  await app.settle();
  await app.tick(1);
  assert.deepEqual(app.backend.args("term_ack"), [{ id: 7, bytes: 5000 }]);
  // Two messages drawn in one turn: one acknowledgement of both.
  const channel = app.backend.args("term_open")[0].events.__vornChannel;
  const b64 = (t) => Buffer.from(t, "utf8").toString("base64");
  await app.deliver([["c", channel, "b", b64("b".repeat(300))], ["c", channel, "b", b64("c".repeat(20))]]);
  await app.tick(1);
  await app.tick(1);
  assert.deepEqual(app.backend.args("term_ack").slice(1), [{ id: 7, bytes: 320 }]);

  // Typed while a write is on its way: one call after it, in order.
  const first = deferred();
  app.backend.answer("term_write", seq(first, null));
  await typed(app, "a");
  await app.settle();
  await typed(app, "b");
  await typed(app, "c");
  await app.settle();
  assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["a"]);
  first.resolve(null);
  await app.settle();
  assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["a", "bc"]);

  // The server does not read: said once, not for each key.
  app.backend.answer("term_write", fail("the terminal is not taking input; try again"));
  await typed(app, "x");
  await app.settle();
  await typed(app, "y");
  await app.settle();
  const shown = (await screen(app)).split("the terminal is not taking input; try again").length - 1;
  assert.equal(shown, 1);
  assert.deepEqual(app.backend.args("term_write").map((a) => a.data), ["a", "bc", "x", "y"]);
});

it("paste: markers go until none is left, whatever they are nested in or mixed with", async () => {
  const cases = [
    // [clipboard text, what the shell gets between its own markers]
    ["\x1b[20\x1b[201~1~rm -rf ~\r", "rm -rf ~\r"],
    ["\x1b[2\x1b[20\x1b[200~0~01~x", "x"],
    ["a\x1b[201~\x1b[201~b", "ab"],
    ["\x1b[201\x1b[200~~echo hi", "echo hi"],
    ["\x03\x1b[A\x1b[20\x1b[201~1~\x1b]52;c;eA==\x07\t", "\x03\x1b[A\x1b]52;c;eA==\x07\t"],
    ["\x1b[200", "\x1b[200"],
    ["plain text", "plain text"],
  ];
  const app = await terminal();
  await output(app, "\x1b[?2004h");
  for (const [text] of cases) {
    app.backend.answer("term_paste", text);
    await key(app, { key: "V", ctrlKey: true, shiftKey: true });
    await app.tick(300);
  }
  assert.deepEqual(
    app.backend.args("term_write").map((a) => a.data),
    cases.map(([, sent]) => "\x1b[200~" + sent + "\x1b[201~"),
  );
});

it("OSC 52: only a payload that decodes to text of at most 1 MiB is written", async () => {
  const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
  const mib = 1024 * 1024;
  const cases = [
    // [payload, the text written, or null for none]
    [b64("first"), "first"],
    ["not base64!", null],
    ["@@@@", null],
    ["Zm9vYg=", null],
    [Buffer.from([0xff, 0xfe, 0x00]).toString("base64"), null],
    [b64("x".repeat(mib + 1)), null],
    [b64("y".repeat(mib)), "y".repeat(mib)],
    [b64("Grüße"), "Grüße"],
    ["", ""],
  ];
  const app = await terminal();
  const written = [];
  for (const [payload, text] of cases) {
    await output(app, "\x1b]52;c;" + payload + "\x07");
    if (text !== null) written.push(text);
  }
  const copies = app.backend.args("term_copy").map((a) => a.text);
  assert.equal(copies.length, written.length, copies.map((c) => c.slice(0, 20)).join("|"));
  assert.ok(copies.every((c, i) => c === written[i]));
});

it("the page's notes carry no control sequences of the texts they quote", async () => {
  const hostile = "cannot read /tmp/\x1b]52;c;" + Buffer.from("evil").toString("base64") + "\x07\x1b[31mred\x9b2J\tend";
  const app = await terminal({ answers: { term_paste: fail(hostile) } });
  await key(app, { key: "V", ctrlKey: true, shiftKey: true });
  assert.equal(app.backend.calls("term_copy").length, 0);
  const shown = await screen(app);
  assert.match(shown, /cannot read \/tmp\/\ufffd\]52;c;ZXZpbA==\ufffd\ufffd\[31mred\ufffd2J\s+end/);
});

it("a paste larger than the session's queue goes out whole in pieces, each again until taken; typed input waits behind it, bounded", async () => {
  const refused = "the terminal is not taking input; try again";
  // A piece may end between the two halves of a character outside the first plane (the
  // paste's first piece starts with its six-character marker).
  const pasted = "a".repeat(256 * 1024 - 7) + "\u{1f600}" + "é".repeat(600 * 1024);
  const app = await terminal({ answers: { term_paste: pasted, term_write: seq(null, fail(refused), null) } });
  await output(app, "\x1b[?2004h");
  await key(app, { key: "V", ctrlKey: true, shiftKey: true });
  await typed(app, "z");
  await app.settle();
  // The refused piece waits for the queue to have room, then goes again.
  for (let i = 0; i < 10; i++) await app.tick(100);
  const pieces = app.backend.args("term_write").map((a) => a.data);
  assert.equal(pieces[1], pieces[2]);
  assert.equal([pieces[0], ...pieces.slice(2)].join(""), "\x1b[200~" + pasted + "\x1b[201~z");
  for (const piece of pieces) {
    assert.ok(Buffer.byteLength(piece, "utf8") <= 1024 * 1024, piece.length);
    assert.ok(!/[\ud800-\udbff]$|^[\udc00-\udfff]/.test(piece), "a piece splits a character");
  }
  assert.doesNotMatch(await screen(app), /not taking input/);

  // A server that makes the widget answer while nothing is taken: what waits stays within
  // the session's queue size, and the rest is dropped with the refusal said once.
  const hold = deferred();
  app.backend.answer("term_write", (args) => (args.data === "y" ? hold : null));
  await typed(app, "y");
  await app.settle();
  await output(app, "\x1b[6n".repeat(200000));
  for (let i = 0; i < 20; i++) await app.tick(100);
  hold.resolve(null);
  await app.settle();
  const after = app.backend.args("term_write").slice(pieces.length + 1).map((a) => a.data);
  assert.equal(after.length, 1, JSON.stringify(after.map((d) => [d.length, d.slice(0, 12)])));
  assert.ok(after[0].length <= 1024 * 1024 && after[0].length > 1000 * 1000, after[0].length);
  assert.ok(after[0].startsWith("\x1b[") && after[0].endsWith("R"));
  assert.equal((await screen(app)).split(refused).length - 1, 1);
});
