#include "test_message.h"

#include "null_device.h"
#include "text.h"

namespace vorn::app {

namespace {

constexpr const char* test_body =
    R"({"message":"Test from the vorn app: Gotify notifications work.","priority":5,"title":"vorn"})";

// curl gives up on its own after this long; a server that accepts and never answers would
// otherwise keep the test waiting for good.
constexpr const char* time_limit_seconds = "60";

bool has_control_character(std::string_view s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

}  // namespace

core::Result<std::string> gotify_test_config(const std::string& app_token) {
    // A line break would start a curl option of its own; other control bytes would reach the
    // request header.
    if (has_control_character(app_token))
        return core::CoreError::message("the application token is not valid");
    std::string token;
    for (char c : app_token)
        if (c != '"') token += c;
    return "header = " + core::curl_config_quote("X-Gotify-Key: " + token) + "\n" +
           "header = \"Content-Type: application/json\"\n";
}

core::Status send_gotify_test(core::HostSystem& host, const Settings& settings) {
    if (settings.server.empty() || settings.app_token.empty())
        return core::CoreError::message(
            "The test needs the server address and an application token");
    // Anything else would leave the protocol to curl: a bare host name is guessed as http and
    // the token would travel in the clear.
    if (!settings.server.starts_with("https://") && !settings.server.starts_with("http://"))
        return core::CoreError::message("The server address must start with https:// or http://");
    std::string url = settings.server;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/message";
    auto config = gotify_test_config(settings.app_token);
    if (!config) return config.error();
    // -q (first, or curl ignores it) keeps the user's .curlrc out of the request; --url keeps
    // an address that starts with "-" from being read as an option.
    auto run = host.run_output("curl",
                               {"-q", "--proto", "=http,https", "-sS", "--config", "-", "-o",
                                core::null_device(), "-w", "%{http_code}", "-X", "POST", "--data",
                                test_body, "--max-time", time_limit_seconds, "--url", url},
                               *config);
    if (!run) return core::CoreError::message("cannot run curl: " + run.error().text());
    // The host reports a program it cannot find as a run that never started.
    if (run->exit_code == -1 && !run->success)
        return core::CoreError::message("cannot run curl: " + core::program_not_found().text());
    const std::string code = core::trim(run->stdout_text);
    if (code == "200") return {};
    if (code == "401" || code == "403")
        return core::CoreError::message("The application token was refused");
    if (code == "000")
        return core::CoreError::message("Cannot reach " + settings.server + ": " +
                                        core::trim(run->stderr_text));
    return core::CoreError::message("Gotify answered HTTP " + code);
}

}  // namespace vorn::app
