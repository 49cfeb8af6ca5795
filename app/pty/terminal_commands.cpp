/*
 * Registers the page's terminal commands in a command table and holds the code behind those that
 * open terminals and use the clipboard. Session commands pass the calling window's name to the
 * shared Sessions state, so a session id always arrives together with the window that sent it. The
 * opening commands first work out the stored choice of terminal, then either open a window of the
 * app or run a launch plan for an external program. Copy and paste run clipboard programs that may
 * be slow, so their handlers keep the call, return at once, and let a lane's thread answer later.
 */
#include "terminal_commands.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app.h"
#include "external_terminals.h"
#include "folders.h"
#include "keyed_lane.h"
#include "launch_gate.h"
#include "launch_plan.h"
#include "remote_shell.h"
#include "sessions.h"
#include "share_send.h"
#include "system_host.h"
#include "terminal_window.h"
#include "typed.h"

namespace vorn::pty {

using core::CoreError;
using core::Result;
using core::Status;
using shell::Json;

namespace {

const char* const no_terminal_text = "no terminal app found";

Status not_a_project(const std::string& name) {
    return CoreError::message("`" + name + "` is not a project folder");
}

// Fails with no_terminal_text when no external app can be chosen from the installed list. An empty
// `remote` asks for a plain terminal; otherwise it carries the shell for a project and goes into
// the launch plan.
Status launch_external(core::HostSystem& host, const std::filesystem::path& config_dir,
                       const std::vector<InstalledTerminal>& installed,
                       const std::optional<std::string>& remote) {
    auto app = chosen_external_terminal(config_dir, installed);
    if (!app) return CoreError::message(no_terminal_text);
    return run_launch_plan(host, plan_terminal_launch(*app, config_dir, remote));
}

// The opening commands' shared start: what is installed, the folder and the choice.
struct Choice {
    std::vector<InstalledTerminal> installed;
    std::filesystem::path config_dir;
    // Callers only compare this with builtin_id. When it is anything else, launch_external picks
    // the app itself from config_dir and installed.
    std::string chosen;
};

Result<Choice> current_choice() {
    Choice c;
    c.installed = installed_terminals();
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    c.config_dir = *config;
    // The stored choice is weighed against the installed list, so callers act on this result and
    // not on the raw content of the choice file.
    c.chosen =
        effective_terminal_choice(read_terminal_choice(c.config_dir, choice_file), c.installed);
    return c;
}

}  // namespace

Status open_terminal(core::HostSystem& host, const WindowOpener& open_window) {
    auto choice = current_choice();
    if (!choice) return choice.error();
    if (choice->chosen == builtin_id) return open_window(std::nullopt);
    return launch_external(host, choice->config_dir, choice->installed, std::nullopt);
}

Status open_project_terminal(core::HostSystem& host, const WindowOpener& open_window,
                             const std::string& name) {
    // The name is resolved before the choice is read, so an unknown project fails before anything
    // opens. The app's own window is then given the name, while an external terminal is given the
    // resolved shell.
    const auto remote = core::remote_project_shell(name);
    if (!remote) return not_a_project(name);
    auto choice = current_choice();
    if (!choice) return choice.error();
    if (choice->chosen == builtin_id) return open_window(name);
    return launch_external(host, choice->config_dir, choice->installed, remote);
}

// Skips the builtin_id test that open_terminal makes, so this goes to an external app even when
// the app's own terminal is the stored choice.
Status open_external_terminal(core::HostSystem& host) {
    const std::vector<InstalledTerminal> installed = installed_terminals();
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    return launch_external(host, *config, installed, std::nullopt);
}

Status term_copy(core::HostSystem& host, core::Os os, const std::string& text, CopyTarget target) {
    const std::optional<core::ClipboardCommand> put = target == CopyTarget::Primary
                                                          ? core::primary_put_text_command(os)
                                                          : core::clipboard_put_text_command(os);
    // A system with no command for the requested selection is not an error: nothing is written and
    // the copy reports success.
    if (!put) return {};
    auto out = core::run_clipboard(host, *put, text);
    if (!out) return out.error();
    // Here the program did start but reported failure, so its own error output becomes the
    // message. The check above covers a run that gave no result at all.
    if (!out->success) return CoreError::message(out->stderr_text);
    return {};
}

namespace {

// The part after || runs only when wl-paste fails. It lists the types the clipboard offers, and
// grep -x demands that a whole line equal one of the text names, so a clipboard offering just
// TARGETS and image/png matches none and prints nothing. That empty output is what sends
// term_paste on to the share.
constexpr std::string_view linux_paste_line =
    "wl-paste --no-newline --type text 2>/dev/null || { xclip -selection clipboard -t TARGETS -o "
    "2>/dev/null | grep -qx -e UTF8_STRING -e STRING -e TEXT -e text/plain -e "
    "'text/plain;charset=utf-8' && xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null; }";

core::ClipboardCommand clipboard_get_text_command(core::Os os) {
    switch (os) {
        case core::Os::MacOs:
            return {"pbpaste", {}};
        case core::Os::Linux:
            // Only a clipboard that offers text is read as text: an image would otherwise come
            // out as its bytes, typed into the terminal.
            return {"sh", {"-c", std::string(linux_paste_line)}};
        // Leaves the switch for the PowerShell command below. -Raw yields the clipboard as one
        // string instead of a list of lines, so line breaks inside the text survive.
        case core::Os::Windows:
            break;
    }
    return {"powershell",
            {"-NoProfile", "-NonInteractive", "-Command",
             core::powershell_printing_utf8("Get-Clipboard -Raw")}};
}

}  // namespace

// Tries the clipboard as text first and, when that gives nothing, returns what
// send_clipboard_to_share produces as the text to paste.
Result<std::string> term_paste(core::HostSystem& host, core::Os os) {
    const core::ClipboardCommand get = clipboard_get_text_command(os);
    auto out = core::run_clipboard(host, get, std::nullopt);
    // Only this one error ends the paste. Other failures to run the program count as "no text" and
    // fall through to the share. The error is recognised by its text, so it must stay the same
    // constant that run_clipboard reports.
    if (!out && out.error().text() == core::clipboard_late_text) return out.error();
    if (out && !out->stdout_text.empty()) {
        std::string text = std::move(out->stdout_text);
        // PowerShell ends what it prints with a line end of its own; pasted, it would press Enter.
        if (os == core::Os::Windows) {
            // The longer ending is tested first, since "\r\n" also ends with "\n" and would leave
            // a stray "\r". Just one line end goes: "ls\r\n\r\n" shrinks from 6 characters to 4
            // and keeps the line end that was copied.
            if (text.ends_with("\r\n"))
                text.resize(text.size() - 2);
            else if (text.ends_with("\n"))
                text.pop_back();
        }
        return text;
    }
    const auto home = core::home_folder();
    if (!home) return home.error();
    return core::send_clipboard_to_share(host, *home, os);
}

namespace {

using shell::Call;
using shell::Channel;
using shell::none;
using shell::RunOn;
using shell::State;
using shell::typed;
using OptString = std::optional<std::string>;

// Clipboard programs wait on whichever program owns the clipboard: their lanes start a thread
// of their own, so a clipboard that never answers holds no worker of the shared pool.
Status own_thread(std::function<void()> fn) {
    // std::thread throws when the system cannot start a thread; the catch turns that into a Status
    // the lane can handle. The thread is detached and nothing joins it, so `fn` must own or
    // outlive-proof everything it touches.
    try {
        std::thread(std::move(fn)).detach();
        return {};
    } catch (const std::system_error& e) {
        return CoreError::message(std::string("cannot start a worker thread: ") + e.what());
    }
}

// Pastes run one at a time; each window has one under way at most, and a press while it runs
// joins it and gets the same text.
class PasteLane {
  public:
    void paste(const Call& call) {
        {
            // Adding the call and testing the size share one lock with the removal in answer. A
            // call therefore either joins the batch about to be answered or is first in a new list
            // and starts a paste itself. With three quick presses, the first sees size 1 and
            // submits, while the second and third see 2 and 3 and return.
            std::lock_guard lock(mutex_);
            std::vector<Call>& waiting = waiting_[call.window()];
            waiting.push_back(call);
            if (waiting.size() > 1) return;
        }
        const std::string window = call.window();
        // Submitted after the lock is released, because answer takes the same mutex and would
        // deadlock if it were reached from inside submit. The job and the error callback both end
        // in answer, so the waiting calls are settled either way.
        lane_.submit(window,
                     {[this, window] {
                          core::SystemHost host;
                          answer(window, term_paste(host, core::build_os()));
                      },
                      [this, window](const std::optional<std::string>& error) {
                          answer(window,
                                 CoreError::message(error.value_or("the paste was dropped")));
                      }},
                     own_thread);
    }

  private:
    void answer(const std::string& window, const Result<std::string>& text) {
        std::vector<Call> calls;
        {
            // The list is taken out and its entry erased before any call is answered, and the
            // answers go out without the lock. A press that arrives from then on finds no entry
            // and starts a fresh paste instead of joining a finished one.
            std::lock_guard lock(mutex_);
            calls = std::move(waiting_[window]);
            waiting_.erase(window);
        }
        for (const Call& c : calls) {
            if (text)
                c.resolve(Json(*text));
            else
                c.reject(text.error().text());
        }
    }

    // Never merges: a window submits again only once its last paste has answered.
    shell::KeyedLane lane_{shell::KeyedLane::Keep::Latest, std::chrono::seconds(0)};
    // Guards waiting_, which is touched by the threads that call paste and by the lane's threads.
    std::mutex mutex_;
    // Keyed by window name. An entry exists exactly while that window has a paste under way, and
    // holds the calls to be answered with its result.
    std::map<std::string, std::vector<Call>> waiting_;
};

WindowOpener window_opener(const Call& call) {
    // The opener captures the app pointer and not the call, so it does not depend on the call's
    // lifetime, but the app must outlive it.
    shell::App* app = call.app();
    return [app](const std::optional<std::string>& project) {
        return open_terminal_window(*app, project);
    };
}

void add_session_commands(shell::CommandTable& t) {
    // The names in braces pair by position with the template's types and with the handler's
    // parameters after `call`; change all three together.
    t.add("term_open", RunOn::Sync,
          typed<Channel, std::uint16_t, std::uint16_t, OptString, State<Sessions>>(
              {"events", "cols", "rows", "project", "sessions"},
              [](const Call& call, const Channel& events, std::uint16_t cols, std::uint16_t rows,
                 const OptString& project, const State<Sessions>& sessions) {
                  return term_open(*sessions, call.window(), events, cols, rows, project);
              }));
    t.add("term_write", RunOn::Sync,
          typed<std::uint32_t, std::string, State<Sessions>>(
              {"id", "data", "sessions"},
              [](const Call& call, std::uint32_t id, const std::string& data,
                 const State<Sessions>& sessions) {
                  return sessions->write(call.window(), id, data);
              }));
    t.add("term_resize", RunOn::Sync,
          typed<std::uint32_t, std::uint16_t, std::uint16_t, State<Sessions>>(
              {"id", "cols", "rows", "sessions"},
              [](const Call& call, std::uint32_t id, std::uint16_t cols, std::uint16_t rows,
                 const State<Sessions>& sessions) {
                  return sessions->resize(call.window(), id, cols, rows);
              }));
    // The page has drawn `bytes` more of the session's output: the reader may go on.
    t.add(
        "term_ack", RunOn::Sync,
        typed<std::uint32_t, std::uint64_t, State<Sessions>>(
            {"id", "bytes", "sessions"}, [](const Call& call, std::uint32_t id, std::uint64_t bytes,
                                            const State<Sessions>& sessions) {
                return sessions->acknowledge(call.window(), id, bytes);
            }));
    t.add("term_close", RunOn::Sync,
          typed<std::uint32_t, State<Sessions>>(
              {"id", "sessions"},
              [](const Call& call, std::uint32_t id, const State<Sessions>& sessions) {
                  sessions->close(call.window(), id);
                  return Status();
              }));
}

void add_opening_commands(shell::CommandTable& t) {
    t.add("terminals", RunOn::Sync, none([] { return terminals_command(); }));
    t.add("terminal_choose", RunOn::Sync,
          typed<std::string, OptString>({"id", "external"},
                                        [](const std::string& id, const OptString& external) {
                                            return terminal_choose(id, external);
                                        }));
    t.add("open_terminal", RunOn::Sync, none([](const Call& call) {
              core::SystemHost host;
              return open_terminal(host, window_opener(call));
          }));
    t.add("open_project_terminal", RunOn::Sync,
          typed<std::string>({"name"}, [](const Call& call, const std::string& name) {
              core::SystemHost host;
              return open_project_terminal(host, window_opener(call), name);
          }));
    t.add("open_external_terminal", RunOn::Sync, none([](const Call& call) -> Status {
              // A refused launch returns here, before installed terminals are looked up or a
              // program is started.
              VORN_TRY(app::admit_launch(call.window()));
              core::SystemHost host;
              return open_external_terminal(host);
          }));
    // A server may ask for thousands of clipboard writes (OSC 52): each window keeps one
    // pending for each selection, the latest, and one thread of the lane's own writes them.
    t.add("term_copy", RunOn::Sync,
          typed<std::string, OptString>(
              {"text", "selection"},
              [](const Call& call, const std::string& text, const OptString& selection) {
                  // An unknown selection is refused before call.keep(), so the returned error is
                  // itself the answer.
                  if (selection && *selection != "primary" && *selection != "clipboard")
                      return Status(CoreError::message("unknown selection " + *selection));
                  // An absent selection compares unequal to "primary" and so means the ordinary
                  // clipboard.
                  const CopyTarget target =
                      selection == "primary" ? CopyTarget::Primary : CopyTarget::Clipboard;
                  // Static, so every call from every window shares this one lane; a lane made per
                  // call would have nothing pending to replace.
                  static shell::KeyedLane writes(shell::KeyedLane::Keep::Latest,
                                                 std::chrono::seconds(0));
                  // Must come before the submit: the job answers this call later from another
                  // thread, and the Status returned below is not its answer. The job copies `text`
                  // because the handler has returned by then.
                  call.keep();
                  shell::KeyedLane::Job job = shell::answering(call, [text, target] {
                      core::SystemHost host;
                      return term_copy(host, core::build_os(), text, target);
                  });
                  // The suffix gives each selection its own key: window "main" uses "main" for the
                  // clipboard and "main\nprimary" for the primary selection, so a copy to one
                  // never replaces a pending copy to the other.
                  writes.submit(call.window() + (target == CopyTarget::Primary ? "\nprimary" : ""),
                                std::move(job), own_thread);
                  return Status();
              }));
    t.add("term_paste", RunOn::Sync, none([](const Call& call) {
              // Never destroyed: a paste may still answer while the app ends.
              static PasteLane& pastes = *new PasteLane;
              // Kept before it is handed over, since paste returns while the call still waits in
              // the lane's list.
              call.keep();
              pastes.paste(call);
              return Status();
          }));
}

}  // namespace

void add_terminal_commands(shell::CommandTable& table) {
    add_session_commands(table);
    add_opening_commands(table);
}

}  // namespace vorn::pty
