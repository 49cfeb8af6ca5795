/*
 * Turns every call to the service into a curl configuration, runs curl through the host and reads
 * a status and a JSON body back out of what it printed. Calls that need the stored token go
 * through authorized_request, which takes only 200 as success and forgets the token on 401.
 * Starting a sign-in, polling and revoking use api_request directly, because they send no token or
 * treat the statuses their own way. The stored token is the state that links the calls: an
 * approved poll writes it, later requests look it up, and a 401 or a revoke clears it.
 */
#include "cloud_api.h"

#include <cstdlib>
#include <set>

#include "app_token.h"
#include "child_env.h"
#include "json_describe.h"
#include "json_util.h"
#include "settings.h"
#include "text.h"

namespace vorn::core {
namespace {

const std::string service = settings::service_host;

// Indent -1 keeps the document on one line, and with ASCII escaping off, UTF-8 text goes out as
// its own bytes.
std::string compact(const Json& value) {
    // Invalid UTF-8 in a caller's text (a device name from the system) must not throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Takes a decimal number with white space around it and one leading plus sign; anything else gives
// 0, which callers treat like any other status that is not a success.
std::uint16_t parse_status(std::string_view line) {
    std::string text = trim(line);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the value cannot overflow 32 bits however long the line is,
        // and the cast below cannot wrap: 65736 would otherwise come out as 200.
        if (value > 65535) return 0;
    }
    return static_cast<std::uint16_t>(value);
}

// The tail brings its own slash: 7 and "/sync" give "/api/v1/app/servers/7/sync".
std::string server_path(std::uint64_t id, std::string_view tail) {
    return "/api/v1/app/servers/" + std::to_string(id) + std::string(tail);
}

// Thrown out of the parse callback in read_device_start and caught there. The callback can
// otherwise only return false, which drops a value but lets the parse go on.
struct TooDeep {};
struct ReaderFailure {
    std::string text;
};

}  // namespace

// Read afresh on each call. A variable that is set but empty counts as not set.
std::string api_base() {
    const std::string_view var = settings::api_base_override_env;
    if (!var.empty()) {
        const auto value = env_value(std::string(var));
        if (value && !value->empty()) return *value;
    }
    return "https://" + service;
}

// Fails only on a line break, and the error does not say which value held it, so a token never
// ends up in the message.
Result<std::string> api_request_config(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& token,
                                       const std::optional<Json>& body) {
    const std::string url = api_base() + std::string(path);
    // curl reads its configuration line by line: a line break in a value would start a new
    // option of the sender's choosing.
    if (has_line_break(url) || has_line_break(method) || (token && has_line_break(*token)))
        return CoreError::message("cannot send a request to " + service +
                                  ": a value holds a line break");
    std::string config;
    config += "url = " + curl_config_quote(url) + "\n";
    // The method is the one value written without quotes, so it must be a plain word; the callers
    // here pass literals.
    config += "request = " + std::string(method) + "\n";
    // These two together drop the progress meter but keep curl's error line, which api_request
    // quotes when a run fails.
    config += "silent\n";
    config += "show-error\n";
    config += "max-time = 30\n";
    config += "header = \"Accept: application/json\"\n";
    // curl itself expands this \n, so the status gets a line of its own even when the body ends
    // without one. parse_api_reply relies on that.
    config += "write-out = \"\\n%{http_code}\"\n";
    if (token) config += "header = " + curl_config_quote("Authorization: Bearer " + *token) + "\n";
    if (body) {
        // Compact JSON escapes every control character, so the body holds no line break.
        config += "header = \"Content-Type: application/json\"\n";
        // curl would read a file if the value began with @, which no JSON document does. Data
        // alone would also make the request a POST; the request line above is what makes it a PUT.
        config += "data-binary = " + curl_config_quote(compact(*body)) + "\n";
    }
    return config;
}

ApiReply parse_api_reply(std::string_view output) {
    ApiReply reply;
    const auto cut = output.rfind('\n');
    std::string_view status_line = output;
    if (cut != std::string_view::npos) {
        reply.text = std::string(output.substr(0, cut));
        status_line = output.substr(cut + 1);
    }
    reply.status = parse_status(status_line);
    // A body that does not parse leaves reply.body null and is no error here, so an HTML page sent
    // with a 502 still reports its status.
    JsonParse parsed = parse_json_limited(reply.text);
    if (parsed.ok) reply.body = std::move(parsed.value);
    return reply;
}

Result<ApiReply> api_request(HostSystem& host, std::string_view method, std::string_view path,
                             const std::optional<std::string>& token,
                             const std::optional<Json>& body) {
    auto config = api_request_config(method, path, token, body);
    if (!config) return config.error();
    auto run = host.run_output("curl", {"--config", "-"}, *config);
    // Two kinds of failure: an error from the host is passed on unchanged, while a curl that ran
    // and failed is reported with its own error text. An HTTP error status is neither, since the
    // configuration does not ask curl to fail on one.
    if (!run) return run.error();
    if (!run->success)
        return CoreError::message("cannot reach " + api_base() + ": " + trim(run->stderr_text));
    return parse_api_reply(run->stdout_text);
}

std::string api_error_text(const Json& body, std::uint16_t status) {
    if (body.is_object()) {
        const auto it = body.find("message");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return service + " answered HTTP " + std::to_string(status);
}

Result<Json> authorized_request(HostSystem& host, Os os, const fs::path& config_dir,
                                std::string_view method, std::string_view path,
                                const std::optional<Json>& body) {
    const auto token = lookup_app_token(host, os, config_dir);
    if (!token) return CoreError::message("not signed in");
    auto reply = api_request(host, method, path, token, body);
    if (!reply) return reply.error();
    // The body may be null or of any shape here, as a 200 with unreadable JSON also counts;
    // callers must check before they look inside.
    if (reply->status == 200) return std::move(reply->body);
    if (reply->status == 401) {
        // With the token gone, the next call stops at "not signed in" without running curl.
        clear_app_token(host, os, config_dir);
        return CoreError::message("signed out; sign in again");
    }
    return CoreError::message(api_error_text(reply->body, reply->status));
}

// A small reading of the device reply with the typed-record reader's error words: every key
// once, each of the four with its type; unknown keys are skipped.
Result<DeviceStart> read_device_start(std::string_view body_text) {
    // Json::parse would quietly merge a repeated key, so keys are noted while the parse runs.
    // Depth 1 means the outermost object: in {"x":{"a":1,"a":2}} x is seen at depth 1 and both a
    // at depth 2, where repeats are let through.
    std::set<std::string> seen;
    const auto observe = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= json_depth_limit)
            throw TooDeep{};
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
            !seen.insert(parsed.get<std::string>()).second)
            throw ReaderFailure{"duplicate field `" + parsed.get<std::string>() + "`"};
        return true;
    };
    Json value;
    try {
        value = Json::parse(body_text.begin(), body_text.end(), observe);
    } catch (const TooDeep&) {
        return CoreError::message("recursion limit exceeded");
    } catch (const ReaderFailure& f) {
        return CoreError::message(f.text);
    } catch (const nlohmann::json::exception& e) {
        // The library starts its texts with a tag such as "[json.exception.parse_error.101] ";
        // only what follows it is kept.
        std::string text = e.what();
        if (const auto end = text.find("] ");
            text.starts_with("[json.exception.") && end != std::string::npos)
            text.erase(0, end + 2);
        return CoreError::message(text);
    }
    if (!value.is_object())
        return CoreError::message("invalid type: " + json_unexpected_text(value) +
                                  ", expected struct DeviceStart");

    DeviceStart start;
    const std::pair<const char*, std::string*> texts[] = {
        {"device_code", &start.device_code},
        {"user_code", &start.user_code},
        {"verification_url", &start.verification_url}};
    for (const auto& [key, v] : value.items()) {
        if (key == "interval") {
            // The parser stores 5 as unsigned, -1 as signed and 5.0 as floating point, so -1 is a
            // wrong value and 5.0 a wrong type.
            if (v.is_number_unsigned()) {
                start.interval = v.get<std::uint64_t>();
            } else if (v.is_number_integer()) {
                return CoreError::message("invalid value: " + json_unexpected_text(v) +
                                          ", expected u64");
            } else {
                return CoreError::message("invalid type: " + json_unexpected_text(v) +
                                          ", expected u64");
            }
            continue;
        }
        for (const auto& [name, field] : texts) {
            if (key != name) continue;
            if (!v.is_string())
                return CoreError::message("invalid type: " + json_unexpected_text(v) +
                                          ", expected a string");
            *field = v.get<std::string>();
        }
    }
    // Runs after the type checks, so a wrong type is reported before a missing key. Presence is
    // asked of the document because an interval of 0 is valid and looks the same as the default.
    for (const char* name : {"device_code", "user_code", "verification_url", "interval"}) {
        if (!value.contains(name))
            return CoreError::message(std::string("missing field `") + name + "`");
    }
    return start;
}

Json device_start_json(const DeviceStart& start) {
    Json out = Json::object();
    out["device_code"] = start.device_code;
    out["user_code"] = start.user_code;
    out["verification_url"] = start.verification_url;
    out["interval"] = start.interval;
    return out;
}

Result<DeviceStart> start_device_sign_in(HostSystem& host, std::string_view device_name) {
    auto reply = api_request(host, "POST", "/api/v1/app/device", std::nullopt,
                             Json{{"name", std::string(device_name)}});
    if (!reply) return reply.error();
    if (reply->status != 200) return CoreError::message(api_error_text(reply->body, reply->status));
    // Reads the raw text, not reply->body, in which repeated keys are already merged.
    auto start = read_device_start(reply->text);
    if (!start)
        return CoreError::message("unexpected answer from " + service + ": " +
                                  start.error().text());
    return start;
}

Result<SignInPoll> poll_app_token(HostSystem& host, Os os, const fs::path& config_dir,
                                  std::string_view device_code) {
    auto reply = api_request(host, "POST", "/api/v1/app/token", std::nullopt,
                             Json{{"device_code", std::string(device_code)}});
    if (!reply) return reply.error();
    if (reply->status == 200 && reply->body.is_object()) {
        const auto it = reply->body.find("token");
        if (it != reply->body.end() && it->is_string()) {
            // Stored before Approved is returned, so Approved means the token is in place; if
            // storing fails, that error is returned instead.
            VORN_TRY(store_app_token(host, os, config_dir, it->get<std::string>()));
            return SignInPoll::Approved;
        }
    }
    // A 200 without a string token matches neither state and ends as an error below.
    if (reply->status == 202) return SignInPoll::Pending;
    if (reply->status == 410) return SignInPoll::Expired;
    return CoreError::message(api_error_text(reply->body, reply->status));
}

std::string_view sign_in_poll_text(SignInPoll poll) {
    switch (poll) {
        case SignInPoll::Pending:
            return "pending";
        case SignInPoll::Approved:
            return "approved";
        case SignInPoll::Expired:
            return "expired";
    }
    return "pending";
}

Result<Json> list_servers(HostSystem& host, Os os, const fs::path& config_dir) {
    return authorized_request(host, os, config_dir, "GET", "/api/v1/app/servers", std::nullopt);
}

void revoke_app_token(HostSystem& host, Os os, const fs::path& config_dir) {
    // The request carries the token, so it has to come before the clearing, which may therefore
    // wait for curl's 30 seconds.
    if (const auto token = lookup_app_token(host, os, config_dir)) {
        // The service's answer changes nothing: the token is forgotten here either way.
        (void)api_request(host, "DELETE", "/api/v1/app/token", token, std::nullopt);
    }
    clear_app_token(host, os, config_dir);
}

Result<Json> put_sync_rules(HostSystem& host, Os os, const fs::path& config_dir,
                            std::uint64_t server_id, const Json& rules) {
    return authorized_request(host, os, config_dir, "PUT", server_path(server_id, "/sync"), rules);
}

Result<std::string> upload_ssh_key(HostSystem& host, Os os, const fs::path& config_dir,
                                   std::uint64_t server_id, std::string_view public_key) {
    auto body =
        authorized_request(host, os, config_dir, "POST", server_path(server_id, "/ssh-keys"),
                           Json{{"key", std::string(public_key)}});
    if (!body) return body.error();
    // A 200 means the key was taken, so a missing or non-string status is no error.
    if (body->is_object()) {
        const auto it = body->find("status");
        if (it != body->end() && it->is_string()) return it->get<std::string>();
    }
    return std::string("queued");
}

}  // namespace vorn::core
