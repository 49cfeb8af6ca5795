// The page tests' window on the app: the command table as the dispatcher reads it, and the
// pages answered from the app's own asset table with the headers the scheme handler sends.
//
//   vorn_page_tool commands   prints every page command and plug-in key with the arguments
//                             its body reads
//   vorn_page_tool check      reads one page call per line, {"cmd", "args", "window"} as the
//                             page interface in window "window" posts it, and answers each with
//                             one line {"refused"}: the dispatcher's text for a plug-in key the
//                             window may not call or for the call's arguments, or null when the
//                             body would run (the body is not run)
//   vorn_page_tool shim LABEL prints the page interface the shell injects into window LABEL
//   vorn_page_tool shim-win LABEL
//                             the same as the Windows shell injects it into its web views
//   vorn_page_tool deliver    reads one batch per line, a JSON array of what it carries, each
//                             ["r", call id, envelope], ["e", event, payload],
//                             ["c", channel, "j", value] or ["c", channel, "b", bytes in base64],
//                             and answers each with one line {"text", "chunks"}: the batch as
//                             the shell hands it to the page interface's deliver
//   vorn_page_tool serve      reads one page address per line and answers each with one line
//                             {"status", "type", "headers", "body" (base64)} or {"status", "error"}

#include <glib.h>

#include <iostream>
#include <memory>
#include <string>

#include "assets.h"
#include "bridge.h"
#include "capabilities.h"
#include "command_table.h"
#include "commands.h"
#include "context.h"
#include "delivery.h"
#include "json.h"
#include "page_transport.h"
#include "permissions.h"
#include "plugins.h"
#include "win/page_transport.h"

namespace {

using vorn::shell::Json;

// The one table the dispatcher reads: the app's commands and the shell's plug-ins.
vorn::shell::CommandTable page_table() {
    vorn::shell::CommandTable table;
    vorn::app::add_page_commands(table);
    vorn::shell::add_plugin_commands(table);
    return table;
}

int print_commands() {
    const vorn::shell::CommandTable table = page_table();
    Json commands = Json::array();
    for (const auto& [name, command] : table.all()) {
        Json entry{{"name", name},
                   {"run_on", command.run_on == vorn::shell::RunOn::Sync ? "sync" : "async"}};
        Json args = Json::array();
        for (const auto& a : command.args)
            args.push_back({{"key", a.key}, {"type", a.type}, {"optional", a.optional}});
        entry["args"] = args;
        commands.push_back(entry);
    }
    std::cout << Json{{"commands", commands}}.dump(1) << "\n";
    return 0;
}

// What the dispatcher says to one posted call before its body runs: for a plug-in key the
// window's permission, then the command's own reading of its arguments, injected states left
// out.
Json refusal(const vorn::shell::CommandTable& table,
             const vorn::shell::PermissionTable& permissions, const std::string& line) {
    using namespace vorn::shell;
    const Json posted = Json::parse(line, nullptr, false);
    if (!posted.is_object() || !posted.contains("cmd") || !posted["cmd"].is_string() ||
        (posted.contains("window") && !posted["window"].is_string()))
        return "the check reads {\"cmd\", \"args\", \"window\"}, not " + line;
    const std::string name = posted["cmd"].get<std::string>();
    const std::string window = posted.value("window", "");
    if (name.starts_with("plugin:")) {
        auto admitted = admit_plugin_call(permissions, name, window, true);
        if (!admitted) return admitted.error().text();
    }
    const Command* command = table.find(name);
    if (!command) return command_not_found_text(name);
    auto state = std::make_shared<detail::CallState>();
    state->command = name;
    state->args = posted.contains("args") ? posted["args"] : Json::object();
    auto checked = command->check(Call(state));
    return checked ? Json(nullptr) : Json(checked.error().text());
}

int check() {
    const vorn::shell::CommandTable table = page_table();
    const auto permissions = vorn::shell::resolve_permissions(vorn::app::app_capabilities());
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << Json{{"refused", refusal(table, permissions, line)}}.dump() << std::endl;
    return 0;
}

// The answer the app's scheme handler gives (shell/gtk/resources.cpp), as one JSON line.
Json answer(const vorn::shell::AssetTable& table, const std::string& uri) {
    using namespace vorn::shell;
    auto key = resolve_asset_key(table, uri, app_origin());
    if (!key) return Json{{"status", 404}, {"error", "no page for " + uri}};
    auto content = decompress_asset(*find_asset(table, *key));
    if (!content) return Json{{"status", 500}, {"error", content.error().text()}};
    Json headers{{"Access-Control-Allow-Origin", app_origin()}};
    if (key->ends_with(".html")) {
        std::string policy = page_policy(vorn::app::content_security_policy, table, *key);
        if (!policy.empty()) headers["Content-Security-Policy"] = policy;
    }
    gchar* body =
        g_base64_encode(reinterpret_cast<const guchar*>(content->data()), content->size());
    Json out{{"status", 200},
             {"key", *key},
             {"type", content_type_for(*key)},
             {"headers", headers},
             {"body", body}};
    g_free(body);
    return out;
}

int serve() {
    const auto& table = vorn::app::app_assets();
    std::string uri;
    while (std::getline(std::cin, uri)) std::cout << answer(table, uri).dump() << std::endl;
    return 0;
}

// One line of `deliver`: what a batch carries, in the order the page gets it.
Json batch_for(const std::string& line) {
    using vorn::shell::Delivery;
    const Json items = Json::parse(line, nullptr, false);
    if (!items.is_array()) return {{"error", "a batch is a JSON array, not " + line}};
    std::vector<Delivery> deliveries;
    for (const Json& m : items) {
        const bool three = m.is_array() && m.size() == 3;
        const bool channel =
            m.is_array() && m.size() == 4 && m[0] == "c" && m[1].is_number_unsigned();
        if (three && m[0] == "r" && m[1].is_number_unsigned()) {
            deliveries.push_back(Delivery::reply(m[1].get<std::uint64_t>(), m[2]));
        } else if (three && m[0] == "e" && m[1].is_string()) {
            deliveries.push_back(Delivery::event(m[1].get<std::string>(), m[2]));
        } else if (channel && m[2] == "j") {
            deliveries.push_back(Delivery::channel_json(m[1].get<std::uint32_t>(), m[3]));
        } else if (channel && m[2] == "b" && m[3].is_string()) {
            gsize size = 0;
            guchar* bytes = g_base64_decode(m[3].get<std::string>().c_str(), &size);
            deliveries.push_back(Delivery::channel_bytes(m[1].get<std::uint32_t>(), {bytes, size}));
            g_free(bytes);
        } else {
            return {{"error", "no delivery is written " + m.dump()}};
        }
    }
    vorn::shell::Batch batch = vorn::shell::write_batch(std::move(deliveries));
    return {{"text", batch.text}, {"chunks", batch.chunks}};
}

int deliver() {
    std::string line;
    while (std::getline(std::cin, line)) std::cout << batch_for(line).dump() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "commands") return print_commands();
    if (mode == "serve") return serve();
    if (mode == "check") return check();
    if (mode == "deliver") return deliver();
    if (mode == "shim" && argc > 2) {
        std::cout << vorn::shell::gtk::page_script(argv[2], 1);
        return 0;
    }
    if (mode == "shim-win" && argc > 2) {
        std::cout << vorn::shell::win::page_script(argv[2]);
        return 0;
    }
    std::cerr << "usage: vorn_page_tool commands | check | shim LABEL | shim-win LABEL | serve | "
                 "deliver\n";
    return 2;
}
