// A built-in terminal window: one ssh session to the server at a time, drawn by xterm.js,
// reconnecting on its own after a dropped connection. Loaded by i18n.js after the dictionary.
"use strict";

(() => {
  const shell = window.vornShell;
  const invoke = shell.invoke;
  const Channel = shell.Channel;
  const isMac = navigator.userAgent.includes("Mac");

  const ESC = "\x1b";
  // Modes a full-screen program turns on and a dropped connection never turns off; left on,
  // the next session would get mouse and focus reports typed onto its command line.
  const RESET_MODES = ["[?1000l", "[?1002l", "[?1003l", "[?1006l", "[?1015l", "[?1004l", "[?1049l", "[?25h"]
    .map((s) => ESC + s)
    .join("");
  const DEFAULT_FONT_SIZE = 13;

  function storedFontSize() {
    try {
      const size = Number(window.localStorage.getItem("terminal-font-size"));
      return size ? size : DEFAULT_FONT_SIZE;
    } catch {
      return DEFAULT_FONT_SIZE;
    }
  }

  const THEMES = {
    dark: { background: "#18181b", foreground: "#e4e4e7", cursor: "#e4e4e7", selectionBackground: "#3f3f46" },
    light: {
      background: "#ffffff",
      foreground: "#27272a",
      cursor: "#27272a",
      selectionBackground: "#d4d4d8",
      black: "#27272a",
      brightBlack: "#71717a",
      white: "#d4d4d8",
      brightWhite: "#fafafa",
      yellow: "#a16207",
      brightYellow: "#ca8a04",
    },
  };
  const darkScheme = window.matchMedia("(prefers-color-scheme: dark)");
  const currentTheme = () => (darkScheme.matches ? THEMES.dark : THEMES.light);

  // Every link the server's output holds opens through the app's own check of the address.
  const openLink = (url) => invoke("open_link", { url }).catch(() => {});

  const term = new Terminal({
    allowProposedApi: true,
    cursorBlink: true,
    fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, "DejaVu Sans Mono", monospace',
    fontSize: storedFontSize(),
    scrollback: 10000,
    macOptionIsMeta: true,
    theme: currentTheme(),
    // The search marks need a ruler to be drawn in.
    overviewRuler: { width: 10 },
    linkHandler: { activate: (event, url) => openLink(url) },
  });
  darkScheme.addEventListener("change", () => {
    term.options.theme = currentTheme();
  });

  const fit = new FitAddon.FitAddon();
  const search = new SearchAddon.SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new Unicode11Addon.Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.loadAddon(new WebLinksAddon.WebLinksAddon((event, url) => openLink(url)));
  // Programs on the server may set the laptop's clipboard, never read it. Only a payload that
  // decodes to text of at most 1 MiB is written; anything else is ignored, and never clears
  // the clipboard.
  const OSC52_LIMIT = 1024 * 1024;
  const IGNORED = Symbol("ignored");
  const osc52Base64 = {
    encodeText: () => "",
    decodeText(data) {
      if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data)) return IGNORED;
      const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
      if (Math.floor(((data.length - padding) * 3) / 4) > OSC52_LIMIT) return IGNORED;
      try {
        const binary = atob(data);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
        return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      } catch {
        return IGNORED;
      }
    },
  };
  term.loadAddon(
    new ClipboardAddon.ClipboardAddon(osc52Base64, {
      readText: () => "",
      // `c` (or no letter) names the clipboard, `p` and `s` the primary selection, which the
      // app writes where the platform has one; other selections are not ours to write. Each
      // named place is written once, however often it is named.
      writeText: (selection, text) => {
        if (text === IGNORED) return;
        const letters = String(selection);
        if (letters === "" || letters.includes("c")) invoke("term_copy", { text }).catch(() => {});
        if (/[ps]/.test(letters)) invoke("term_copy", { text, selection: "primary" }).catch(() => {});
      },
    }),
  );

  const container = document.getElementById("term");
  term.open(container);
  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // No WebGL here: the widget's own renderer draws.
  }
  fit.fit();

  let id = null;
  let project = new URLSearchParams(window.location.search).get("project");
  let delay = 1000;
  let waitingForEnter = false;
  let lastPaste = 0;

  // A note may quote an error, and an error a file name that holds anything: what the page
  // writes itself carries no control characters but line ends and tabs.
  const NOTE_CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x80-\x9f]/g;

  function note(text) {
    term.write("\r\n" + ESC + "[2m" + String(text).replace(NOTE_CONTROLS, "\ufffd") + ESC + "[0m\r\n");
  }

  // Tells the session how much of its output the widget has drawn, so the server's output
  // never runs ahead of the widget by more than the session allows. Acknowledgements made in
  // one turn of the page go out as one call; those made before the session's id is known wait
  // for it.
  function acknowledger() {
    const state = { id: null, drawn: 0, scheduled: false, closed: false };
    const send = () => {
      state.scheduled = false;
      if (state.closed || state.id === null || state.drawn === 0) return;
      const bytes = state.drawn;
      state.drawn = 0;
      invoke("term_ack", { id: state.id, bytes }).catch(() => {});
    };
    return {
      drawn(bytes) {
        state.drawn += bytes;
        if (!state.scheduled) {
          state.scheduled = true;
          setTimeout(send, 0);
        }
      },
      opened(sessionId) {
        state.id = sessionId;
        send();
      },
      close() {
        state.closed = true;
      },
    };
  }

  let acks = null;

  // The widget parses what it was given on its own timers, and answers some of it (cursor
  // positions, its attributes) as if typed: the next session opens only once the widget has
  // parsed all that the ended one sent, so none of those answers is typed into it.
  let unparsed = 0;
  let whenParsed = null;
  function afterParsed(then) {
    if (unparsed === 0) then();
    else whenParsed = then;
  }
  function parsed() {
    unparsed -= 1;
    if (unparsed > 0 || whenParsed === null) return;
    const then = whenParsed;
    whenParsed = null;
    then();
  }

  function connect() {
    const events = new Channel();
    const ack = acknowledger();
    acks = ack;
    // A session that fails at once may end before term_open answers; its answer then only
    // closes it, and leaves the page in its reconnect pause.
    let over = false;
    events.onmessage = (message) => {
      if (message && typeof message === "object" && !(message instanceof ArrayBuffer) && !Array.isArray(message)) {
        if ("exit" in message && !over) {
          over = true;
          // Nothing the ended session still had on its way is drawn, and the next session's
          // channel does not pile up beside this one's.
          events.close();
          ended(message.exit);
        }
        return;
      }
      delay = 1000;
      project = null;
      const bytes = message instanceof ArrayBuffer ? new Uint8Array(message) : Uint8Array.from(message);
      unparsed += 1;
      term.write(bytes, () => {
        ack.drawn(bytes.length);
        parsed();
      });
    };
    invoke("term_open", { events, cols: term.cols, rows: term.rows, project })
      .then((opened) => {
        if (over) {
          invoke("term_close", { id: opened }).catch(() => {});
          return;
        }
        id = opened;
        ack.opened(opened);
      })
      .catch((error) => {
        events.close();
        note(t("Could not start ssh: {error}", { error: String(error) }));
        waitingForEnter = true;
      });
  }

  function ended(code) {
    if (acks) acks.close();
    if (id !== null) invoke("term_close", { id }).catch(() => {});
    id = null;
    dropInput();
    // Leaving the alternate screen also puts the cursor back where it was saved: outside it,
    // that would be the top of the screen, and each note would land on the lines before it.
    term.write((term.buffer.active.type === "normal" ? ESC + "7" : "") + RESET_MODES);
    if (code === 0) {
      note(t("Session ended. Press Enter to connect again."));
      waitingForEnter = true;
      return;
    }
    note(t("Connection lost. Reconnecting…"));
    setTimeout(() => afterParsed(connect), delay);
    delay = Math.min(delay * 2, 10000);
  }

  // Input goes out one call at a time: what is typed (or answered by the widget) while a call
  // is on its way joins the next one, in order. What is typed waits only up to the size of the
  // session's own queue, so a server that makes the widget answer without end cannot grow the
  // page. A paste is the user's and waits whole: it goes out in pieces the session's queue can
  // take, each once the queue has room, and what is typed after it follows it.
  const INPUT_LIMIT = 1024 * 1024;
  // In UTF-16 units: at most three bytes each in UTF-8, so a piece always fits an empty queue.
  const PASTE_PIECE = 256 * 1024;
  const REFUSED = "the terminal is not taking input; try again";
  // A paste is { text, paste: true, sent }, sent counting the units already taken; what is
  // typed is { text, paste: false, bytes }.
  let inputs = [];
  let typedWaiting = 0;
  let writing = false;
  let refusedShown = false;
  let roomWait = null;
  let roomDelay = 20;
  let pasting = false;

  // A pair of surrogates is one character of four bytes.
  const utf8Length = (text) => {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0xd800 || c >= 0xe000 ? 3 : c < 0xdc00 ? 4 : 0;
    }
    return n;
  };

  function refused() {
    // The server is not reading: say so once, not for every key.
    if (refusedShown) return;
    refusedShown = true;
    note(REFUSED);
  }

  function dropInput() {
    inputs = [];
    typedWaiting = 0;
    if (roomWait !== null) clearTimeout(roomWait);
    roomWait = null;
  }

  // The next piece of a paste, never ending between the halves of a surrogate pair.
  function pieceOf(head) {
    let end = Math.min(head.text.length, head.sent + PASTE_PIECE);
    const last = head.text.charCodeAt(end - 1);
    if (end < head.text.length && last >= 0xd800 && last < 0xdc00) end -= 1;
    return head.text.slice(head.sent, end);
  }

  function sendInput() {
    if (writing || roomWait !== null || id === null || inputs.length === 0) return;
    const head = inputs[0];
    let data;
    if (head.paste) {
      data = pieceOf(head);
    } else {
      inputs.shift();
      typedWaiting -= head.bytes;
      data = head.text;
    }
    const session = id;
    writing = true;
    invoke("term_write", { id: session, data })
      .then(() => {
        refusedShown = false;
        roomDelay = 20;
        if (!head.paste || session !== id) return;
        head.sent += data.length;
        if (head.sent === head.text.length && inputs[0] === head) inputs.shift();
      })
      .catch((error) => {
        if (session !== id) return;
        const text = String(error);
        if (head.paste && text === REFUSED) {
          // The queue is full: the same piece goes again once the child has taken some.
          roomWait = setTimeout(() => {
            roomWait = null;
            sendInput();
          }, roomDelay);
          roomDelay = Math.min(roomDelay * 2, 500);
          return;
        }
        if (head.paste && inputs[0] === head) inputs.shift();
        if (text === REFUSED) refused();
      })
      .finally(() => {
        writing = false;
        sendInput();
      });
  }

  function write(data, paste = false) {
    if (id === null) return;
    if (paste) {
      inputs.push({ text: data, paste: true, sent: 0 });
    } else {
      const bytes = utf8Length(data);
      if (typedWaiting + bytes > INPUT_LIMIT) {
        refused();
        return;
      }
      typedWaiting += bytes;
      const last = inputs[inputs.length - 1];
      if (last && !last.paste) {
        last.text += data;
        last.bytes += bytes;
      } else {
        inputs.push({ text: data, paste: false, bytes });
      }
    }
    sendInput();
  }

  term.onData((data) => {
    if (waitingForEnter) {
      if (data === "\r") {
        waitingForEnter = false;
        term.clear();
        afterParsed(connect);
      }
      return;
    }
    write(data, pasting);
  });

  term.onResize(({ cols, rows }) => {
    if (id !== null) invoke("term_resize", { id, cols, rows }).catch(() => {});
  });
  new ResizeObserver(() => fit.fit()).observe(container);

  // A bell while the last one's notification is still on its way joins it: a server that
  // prints thousands of bells costs one call at a time, not one each.
  let bellPending = false;
  term.onBell(() => {
    if (document.hasFocus() || bellPending) return;
    bellPending = true;
    invoke("plugin:notification|notify", {
      options: { title: "vorn", body: t("The terminal on the server needs you.") },
    })
      .catch(() => {})
      .finally(() => {
        bellPending = false;
      });
  });

  function copySelection() {
    const text = term.getSelection();
    if (text) invoke("term_copy", { text }).catch(() => {});
  }

  // Pasted text must never end the terminal's bracketed paste early or start one of its own.
  // Taking a marker out may join the text around it into another, so markers go until none is
  // left: each character is kept, and a kept run that ends in a marker is taken back at once.
  function withoutPasteMarkers(text) {
    const kept = [];
    for (let i = 0; i < text.length; i++) {
      kept.push(text[i]);
      const n = kept.length;
      if (
        n >= 6 &&
        kept[n - 1] === "~" &&
        (kept[n - 2] === "0" || kept[n - 2] === "1") &&
        kept[n - 3] === "0" &&
        kept[n - 4] === "2" &&
        kept[n - 5] === "[" &&
        kept[n - 6] === ESC
      )
        kept.length = n - 6;
    }
    return kept.join("");
  }

  function paste() {
    const now = Date.now();
    // One keystroke may raise both the key handler's paste and a paste event.
    if (now - lastPaste < 300) return;
    lastPaste = now;
    invoke("term_paste")
      .then((text) => {
        // The widget hands the bracketed paste on at once: it goes out as a paste.
        pasting = true;
        try {
          term.paste(withoutPasteMarkers(String(text)));
        } finally {
          pasting = false;
        }
      })
      .catch((error) => {
        const text = String(error);
        note(text.includes("file sharing is off") ? t("Turn on file sharing in the vorn app to paste images.") : text);
      })
      .finally(() => term.focus());
  }

  function zoom(size) {
    const clamped = Math.min(32, Math.max(8, size));
    term.options.fontSize = clamped;
    try {
      window.localStorage.setItem("terminal-font-size", String(clamped));
    } catch {
      // The size still applies to this window.
    }
    fit.fit();
  }

  function openExternal() {
    invoke("open_external_terminal").catch((error) => note(String(error)));
  }

  document.addEventListener(
    "copy",
    (event) => {
      event.preventDefault();
      copySelection();
    },
    true,
  );
  document.addEventListener(
    "paste",
    (event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      paste();
    },
    true,
  );

  const searchForm = document.getElementById("search");
  const searchInput = document.getElementById("search-input");
  const SEARCH_DECORATIONS = {
    matchOverviewRuler: "#a1a1aa",
    activeMatchColorOverviewRuler: "#f59e0b",
    activeMatchBackground: "#f59e0b",
  };

  function openSearch() {
    searchForm.hidden = false;
    searchInput.select();
    searchInput.focus();
  }

  function closeSearch() {
    search.clearDecorations();
    searchForm.hidden = true;
    term.focus();
  }

  const findNext = (incremental) =>
    search.findNext(searchInput.value, { incremental, decorations: SEARCH_DECORATIONS });
  const findPrevious = () => search.findPrevious(searchInput.value, { decorations: SEARCH_DECORATIONS });

  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== "keydown") return true;
    const handled = (action) => {
      event.preventDefault();
      action();
      return false;
    };
    if (event.key === "Enter" && event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey) {
      // A coding agent's prompt reads ESC and Enter as a new line.
      return handled(() => write(ESC + "\r"));
    }
    const modifier = isMac ? event.metaKey : event.ctrlKey;
    if (!modifier) return true;
    const key = event.key.toLowerCase();
    const appKey = isMac ? !event.shiftKey || key === "o" : event.shiftKey;
    if (appKey && key === "c" && term.hasSelection()) return handled(copySelection);
    if (appKey && key === "v") return handled(paste);
    if (appKey && key === "f") return handled(openSearch);
    if (event.shiftKey && key === "o") return handled(openExternal);
    if (key === "=" || key === "+") return handled(() => zoom(term.options.fontSize + 1));
    if (key === "-") return handled(() => zoom(term.options.fontSize - 1));
    if (key === "0") return handled(() => zoom(DEFAULT_FONT_SIZE));
    return true;
  });

  translateDom(document.body);
  searchInput.placeholder = t("Search");
  searchInput.addEventListener("input", () => findNext(true));
  searchInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (event.shiftKey) findPrevious();
      else findNext(false);
    } else if (event.key === "Escape") {
      closeSearch();
    }
  });
  document.getElementById("search-next").addEventListener("click", () => findNext(false));
  document.getElementById("search-prev").addEventListener("click", findPrevious);
  document.getElementById("search-close").addEventListener("click", closeSearch);
  searchForm.addEventListener("submit", (event) => event.preventDefault());

  window.addEventListener("beforeunload", () => {
    if (id !== null) invoke("term_close", { id }).catch(() => {});
  });

  term.focus();
  connect();
})();
