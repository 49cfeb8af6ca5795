#include "account.h"

#include "app_token.h"
#include "child_env.h"
#include "cloud_api.h"
#include "folders.h"
#include "opener.h"
#include "server_queries.h"
#include "text.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

core::Status open_checked(const std::string& url, const UrlOpener& open) {
    if (!shell::is_web_address(url)) return message(shell::not_web_address_text(url));
    return open(url);
}

}  // namespace

std::string device_name() {
    // The wide environment on Windows: the C runtime's copy is in the ANSI code page, where a
    // name such as "Zoë-PC" is no UTF-8, or loses its letters.
    const auto name = core::env_value("COMPUTERNAME");
    if (name && !name->empty() && core::is_valid_utf8(*name)) return *name;
    return "laptop";
}

core::Result<shell::Json> account(core::HostSystem& host, core::Os os) {
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    if (!core::lookup_app_token(host, os, *config)) return shell::Json{{"signed_in", false}};
    auto list = core::list_servers(host, os, *config);
    if (!list) return list.error();
    // Asked whatever the list's shape, as the page expects one ssh per account view.
    const auto current = core::read_server_id(host);
    shell::Json reply = std::move(*list);
    if (!reply.is_object()) return reply;
    reply["signed_in"] = true;
    reply["current"] = current ? shell::Json(*current) : shell::Json(nullptr);
    return reply;
}

core::Result<shell::Json> sign_in(core::HostSystem& host, const UrlOpener& open) {
    auto start = core::start_device_sign_in(host, device_name());
    if (!start) return start.error();
    // The address comes from the service: only a well-formed web address reaches the opener.
    VORN_TRY(open_checked(start->verification_url, open));
    return core::device_start_json(*start);
}

core::Result<shell::Json> sign_in_poll(core::HostSystem& host, core::Os os,
                                       const std::string& device_code) {
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    auto poll = core::poll_app_token(host, os, *config, device_code);
    if (!poll) return poll.error();
    return shell::Json(std::string(core::sign_in_poll_text(*poll)));
}

core::Result<shell::Json> sign_out(core::HostSystem& host, core::Os os) {
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    core::revoke_app_token(host, os, *config);
    return shell::Json(nullptr);
}

core::Result<shell::Json> open_link(const std::string& url, const UrlOpener& open) {
    VORN_TRY(open_checked(url, open));
    return shell::Json(nullptr);
}

core::Status open_in_browser(shell::App& app, const std::string& url) {
    return app.open_url(url);
}

}  // namespace vorn::app
