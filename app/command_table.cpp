/*
 * Fills the command table that answers the pages. Each entry joins a name and a thread choice to a
 * lambda, wrapped by typed when the page sends arguments and by none when it doesn't. Most bodies
 * are thin: they borrow a host system through with_system_host, pass the arguments on to a core
 * function and return its result. A reader for lists of project variables comes first, because
 * env_save needs it. At the end one function runs the groups in turn over the same table.
 */
#include "command_table.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "about_update.h"
#include "account.h"
#include "app/connection_commands.h"
#include "app/server_commands.h"
#include "app/share_commands.h"
#include "app/sync_commands.h"
#include "app/tailnet_commands.h"
#include "desktop_prefs.h"
#include "folders.h"
#include "git_accounts.h"
#include "gotify/gotify_commands.h"
#include "json_describe.h"
#include "launch_gate.h"
#include "project_env.h"
#include "server_queries.h"
#include "system_host.h"
#include "terminal_commands.h"
#include "tray_commands.h"
#include "typed.h"

namespace vorn::shell {

// A list of project variables, each {key, value} or [key, value], read from the parsed value
// with the words of the core's reader.
template <>
struct ArgRead<std::vector<core::Var>> {
    // This specialization must stand before add_server_commands, whose env_save entry reads its
    // "set" argument through it: C++ wants a specialization declared before the first use that
    // would instantiate it.
    static constexpr bool from_page = true;
    static ArgSpec spec(std::string_view key) { return {std::string(key), "vars", false}; }
    // Leaves the lookup by key to args.record and gives it read_vars to turn the value found into
    // a list.
    static core::Result<std::vector<core::Var>> read(const Args& args, std::string_view key) {
        return args.record<std::vector<core::Var>>(key, read_vars);
    }

  private:
    // Shared by the three checks below, so that they word their errors alike: each ends in ",
    // expected " and then "a string", "struct Var" or "a sequence".
    static core::CoreError type_error(const Json& v, std::string_view expected) {
        return core::CoreError::message("invalid type: " + core::json_unexpected_text(v) +
                                        ", expected " + std::string(expected));
    }
    // Converts nothing: a number, a boolean or null is an error, never turned into text.
    static core::Result<std::string> text(const Json& v) {
        if (!v.is_string()) return type_error(v, "a string");
        return v.get<std::string>();
    }
    // As the core's reader takes a Var from text: {key, value} with other members passed over,
    // or [key, value]; fields are read in the order they stand, the missing one named after.
    static core::Result<core::Var> read_var(const Json& v) {
        core::Var var;
        if (v.is_array()) {
            // Lets the loop fill the fields by position: element 0 is the key, element 1 the
            // value.
            std::string* fields[] = {&var.key, &var.value};
            // Stops after two elements, and the length is checked only afterwards, so a wrong type
            // is reported before a wrong length. [1] fails as an invalid type, while ["A"] fails
            // with "invalid length 1" and ["A", "b", "c"] with "invalid length 3".
            for (std::size_t i = 0; i < v.size() && i < 2; ++i) {
                auto s = text(v[i]);
                if (!s) return s.error();
                *fields[i] = std::move(*s);
            }
            if (v.size() != 2)
                return core::CoreError::message("invalid length " + std::to_string(v.size()) +
                                                ", expected struct Var with 2 elements");
            return var;
        }
        if (!v.is_object()) return type_error(v, "struct Var");
        // Flags, not a test for empty text, record what was seen, because an empty string is a
        // valid field: {"key": "A", "value": ""} is accepted and gives an empty value.
        bool has_key = false, has_value = false;
        for (const auto& [name, member] : v.items()) {
            // Skipped before its type is looked at, so an extra member that isn't a string does no
            // harm.
            if (name != "key" && name != "value") continue;
            auto s = text(member);
            if (!s) return s.error();
            (name == "key" ? var.key : var.value) = std::move(*s);
            (name == "key" ? has_key : has_value) = true;
        }
        // Reached only when the members present had the right type: {"key": 5} fails as an invalid
        // type, not for its missing value. An empty object is reported for `key` alone.
        if (!has_key) return core::CoreError::message("missing field `key`");
        if (!has_value) return core::CoreError::message("missing field `value`");
        return var;
    }
    // All or nothing: the first bad item ends the reading with its error and the items before it
    // are dropped. An empty array gives an empty list, null is an error, and repeated keys are
    // kept in the order sent.
    static core::Result<std::vector<core::Var>> read_vars(const Json& value) {
        if (!value.is_array()) return type_error(value, "a sequence");
        std::vector<core::Var> vars;
        vars.reserve(value.size());
        for (const Json& item : value) {
            auto var = read_var(item);
            if (!var) return var.error();
            vars.push_back(std::move(*var));
        }
        return vars;
    }
};

}  // namespace vorn::shell

namespace vorn::app {

namespace {

using core::Result;
using shell::Call;
using shell::Json;
using shell::none;
using shell::RunOn;
using shell::typed;

using H = core::HostSystem;
using core::with_system_host;
using Strings = std::vector<std::string>;
using OptString = std::optional<std::string>;

// The returned function holds the App pointer and not the call, so it doesn't depend on the Call
// object staying alive; the App itself must outlive it.
app::UrlOpener opener_of(const Call& call) {
    shell::App* app = call.app();
    return [app](const std::string& url) { return open_in_browser(*app, url); };
}

void add_app_commands(shell::CommandTable& t) {
    // Runs the installed command (up to five seconds): away from the UI thread.
    t.add("about", RunOn::Async, none([] { return Result<Json>(about()); }));
    t.add("update_check", RunOn::Async, none([](const Call& call) { return update_check(call); }));
    t.add("update_install", RunOn::Async,
          none([](const Call& call) { return update_install(call); }));
    t.add("update_cli_in_terminal", RunOn::Async, none([] { return update_cli_in_terminal(); }));
    t.add("account", RunOn::Async, none([] {
              return with_system_host([&](H& host) { return account(host, core::build_os()); });
          }));
    t.add("sign_in", RunOn::Async, none([](const Call& call) {
              // The captured call is used only while this body runs, since with_system_host hands
              // back the lambda's own result.
              return with_system_host([&](H& host) { return sign_in(host, opener_of(call)); });
          }));
    // The device code comes from the page with each poll; nothing is remembered here between
    // calls.
    t.add("sign_in_poll", RunOn::Async,
          typed<std::string>({"deviceCode"}, [](const std::string& device_code) {
              return with_system_host(
                  [&](H& host) { return sign_in_poll(host, core::build_os(), device_code); });
          }));
    t.add("sign_out", RunOn::Async, none([] {
              return with_system_host([&](H& host) { return sign_out(host, core::build_os()); });
          }));
    // The one command registered directly in this file with RunOn::Sync; the others here are
    // Async. The opener copies the app and window out of the call, so it keeps no reference to it.
    t.add("open_link", RunOn::Sync,
          typed<std::string>({"url"}, [](const Call& call, const std::string& url) {
              // Only an address that passed its check counts as a launch.
              return open_link(
                  url,
                  [app = call.app(), window = call.window()](const std::string& u) -> core::Status {
                      // Must come before the browser is opened: a refused launch returns its error
                      // from here and the address goes no further.
                      VORN_TRY(admit_launch(window));
                      return open_in_browser(*app, u);
                  });
          }));
    t.add("desktop_prefs", RunOn::Async, none([] { return desktop_prefs(); }));
    // Both settings are optional and passed on as they came, so desktop_prefs_set can tell false
    // from a setting left out. They share one type, so swapping the two keys would still compile
    // and would set the wrong preference.
    t.add("desktop_prefs_set", RunOn::Async,
          typed<std::optional<bool>, std::optional<bool>>(
              {"openAtLogin", "closeToTray"},
              [](std::optional<bool> open_at_login, std::optional<bool> close_to_tray) {
                  return desktop_prefs_set(open_at_login, close_to_tray);
              }));
}

// Elevation with a desktop prompt: the app has no terminal for sudo to ask in.
constexpr core::Elevation app_elevation =
    core::build_os() == core::Os::Windows
        ? core::Elevation::PowerShell
        : (core::build_os() == core::Os::MacOs ? core::Elevation::Osascript
                                               : core::Elevation::Pkexec);

// Connecting and disconnecting both pass app_elevation, so they ask for rights in the same way;
// status passes none.
void add_connection_commands(shell::CommandTable& t) {
    t.add("status", RunOn::Async, none([] {
              auto status = with_system_host(
                  [](H& host) { return core::app::status_command(host, core::build_os()); });
              // Both returns are spelled as Result<Json> because a lambda without a declared
              // return type must return the same type everywhere.
              if (!status) return Result<Json>(status.error());
              return Result<Json>(core::app::connection_status_json(*status));
          }));
    // Types, keys and lambda parameters are matched by position, so the three lists must keep one
    // order. The server and codeDir are both strings, and the compiler would not notice them
    // changing places.
    t.add(
        "connect", RunOn::Async,
        typed<std::string, std::string, std::optional<bool>>(
            {"server", "codeDir", "force"},
            [](const std::string& server, const std::string& code_dir, std::optional<bool> force) {
                return with_system_host([&](H& host) {
                    // A page that leaves out force gets the same as one that sends false.
                    return core::app::connect_command(host, server, code_dir, force.value_or(false),
                                                      core::build_os(), app_elevation);
                });
            }));
    t.add("disconnect", RunOn::Async, none([] {
              return with_system_host([&](H& host) {
                  return core::app::disconnect_command(host, core::build_os(), app_elevation);
              });
          }));
}

void add_setup_commands(shell::CommandTable& t) {
    t.add("setup_tailnet", RunOn::Async, none([] {
              return with_system_host(
                  [&](H& host) { return core::app::setup_tailnet(host, core::build_os()); });
          }));
    // The page sends both a numeric id and a server string here; setup_ssh_ready below takes the
    // string alone.
    t.add("setup_ssh", RunOn::Async,
          typed<std::uint64_t, std::string>(
              {"id", "server"}, [](std::uint64_t id, const std::string& server) {
                  return with_system_host([&](H& host) {
                      return core::app::setup_ssh(host, core::build_os(), id, server);
                  });
              }));
    t.add("setup_ssh_ready", RunOn::Async,
          typed<std::string>({"server"}, [](const std::string& server) {
              return with_system_host([&](H& host) {
                  return core::app::setup_ssh_ready(host, core::build_os(), server);
              });
          }));
    // Here "server" is an unsigned number, although setup_ssh and connect use the same key for a
    // string. The form goes through as raw JSON, so reading its fields is left to
    // core::app::save_sync.
    t.add(
        "save_sync", RunOn::Async,
        typed<std::uint64_t, Json>({"server", "form"}, [](std::uint64_t server, const Json& form) {
            return with_system_host([&](H& host) {
                return core::app::save_sync(host, core::build_os(), server, form);
            });
        }));
    t.add("setup_folder_check", RunOn::Async,
          typed<std::string>({"codeDir"}, [](const std::string& code_dir) {
              return with_system_host(
                  [&](H& host) { return core::app::setup_folder_check(host, code_dir); });
          }));
}

void add_share_commands(shell::CommandTable& t) {
    t.add("shots_set", RunOn::Async, typed<bool>({"on"}, [](bool on) {
              return with_system_host([&](H& host) { return core::app::shots_set(host, on); });
          }));
    // This and shots_keep_days are called without a host system, unlike the other commands of this
    // group.
    t.add("shots_enabled", RunOn::Async, none([] { return core::app::shots_enabled(); }));
    t.add(
        "shots_set_keep", RunOn::Async, typed<std::uint32_t>({"days"}, [](std::uint32_t days) {
            return with_system_host([&](H& host) { return core::app::shots_set_keep(host, days); });
        }));
    t.add("shots_keep_days", RunOn::Async, none([] { return core::app::shots_keep_days(); }));
    t.add("shots_send", RunOn::Async, none([] {
              return with_system_host(
                  [](H& host) { return core::app::shots_send(host, core::build_os()); });
          }));
    // Takes its files from the page, where shots_send takes no arguments. The list is passed on as
    // it came, even when empty.
    t.add("shots_send_files", RunOn::Async, typed<Strings>({"paths"}, [](const Strings& paths) {
              return with_system_host([&](H& host) {
                  return core::app::shots_send_files(host, core::build_os(), paths);
              });
          }));
    t.add("shots_use_for_mac", RunOn::Async, none([] {
              return with_system_host([](H& host) { return core::app::shots_use_for_mac(host); });
          }));
}

// The alias c marks the bodies that live in core::app; the others in this group are called
// straight from core.
void add_server_commands(shell::CommandTable& t) {
    namespace c = core::app;
    t.add("env_projects", RunOn::Async,
          none([] { return with_system_host([](H& h) { return core::list_projects(h); }); }));
    t.add("env_read", RunOn::Async, typed<std::string>({"project"}, [](const std::string& p) {
              return with_system_host([&](H& h) { return c::env_read(h, p); });
          }));
    // The variables to set arrive as key and value pairs through the reader at the top; those to
    // unset are plain strings. Both lists go to the core in a single call.
    t.add("env_save", RunOn::Async,
          typed<std::string, std::vector<core::Var>, Strings>(
              {"project", "set", "unset"},
              [](const std::string& p, const std::vector<core::Var>& set, const Strings& unset) {
                  return with_system_host(
                      [&](H& h) { return core::save_project_env(h, p, set, unset); });
              }));
    t.add("git_status", RunOn::Async,
          none([] { return with_system_host([](H& h) { return core::read_git_status(h); }); }));
    t.add("git_test", RunOn::Async,
          typed<std::string, bool>({"url", "write"}, [](const std::string& url, bool write) {
              return with_system_host([&](H& h) { return core::test_git_access(h, url, write); });
          }));
    t.add("git_trust", RunOn::Async,
          typed<std::string, std::string>(
              {"host", "fingerprint"}, [](const std::string& host, const std::string& fp) {
                  // The host system is called h in this group, which here leaves the name host
                  // free for the git host sent by the page.
                  return with_system_host([&](H& h) { return core::trust_git_host(h, host, fp); });
              }));
    // Token and user may be left out and then reach the core as empty optionals, distinct from an
    // empty string. Name, host and owners are not optional. With five keys, four of them text, the
    // order of keys and parameters needs care.
    t.add("git_add_account", RunOn::Async,
          typed<std::string, std::string, Strings, OptString, OptString>(
              {"name", "host", "owners", "token", "user"},
              [](const std::string& name, const std::string& host, const Strings& owners,
                 const OptString& token, const OptString& user) {
                  return with_system_host(
                      [&](H& h) { return c::git_add_account(h, name, host, owners, token, user); });
              }));
    t.add("git_default_key", RunOn::Async,
          none([] { return with_system_host([](H& h) { return core::read_git_key(h); }); }));
    t.add("git_remove_account", RunOn::Async,
          typed<std::string>({"name"}, [](const std::string& name) {
              return with_system_host([&](H& h) { return core::remove_git_account(h, name); });
          }));
}

}  // namespace

// Each call adds its group to the table passed in. A new group has to be called from here too, or
// its commands stay unregistered even though the code compiles.
void add_page_commands(shell::CommandTable& table) {
    add_app_commands(table);
    add_connection_commands(table);
    add_setup_commands(table);
    add_share_commands(table);
    add_server_commands(table);
    add_tray_commands(table);
    pty::add_terminal_commands(table);
    add_gotify_commands(table);
}

}  // namespace vorn::app
