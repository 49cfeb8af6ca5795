#pragma once
// The service's cloud API. There is no HTTP client here: each request is one run of `curl`
// whose whole configuration (address, headers, token, body) goes in on standard input, so
// neither the token nor the body ever shows on a command line.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct ApiReply {
    std::uint16_t status = 0;  // 0 when curl reported none or something unreadable
    Json body;                 // null when the body is empty or not JSON
    std::string text;          // the body as received, for readers that must see it whole
};

struct DeviceStart {
    std::string device_code;
    std::string user_code;
    std::string verification_url;
    std::uint64_t interval = 0;
};

enum class SignInPoll : std::uint8_t { Pending = 0, Approved = 1, Expired = 2 };

// "https://" and the service's host name; a test build may name an environment variable
// that replaces it.
std::string api_base();

// The curl configuration of one request, line by line in curl's order.
Result<std::string> api_request_config(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& token,
                                       const std::optional<Json>& body);
Result<ApiReply> api_request(HostSystem& host, std::string_view method, std::string_view path,
                             const std::optional<std::string>& token,
                             const std::optional<Json>& body);
// Splits curl's output at its last line feed into the body and the status line.
ApiReply parse_api_reply(std::string_view output);

// The service's "message" text when the body carries one, else "{host} answered HTTP {status}".
std::string api_error_text(const Json& body, std::uint16_t status);

Result<Json> authorized_request(HostSystem& host, Os os, const fs::path& config_dir,
                                std::string_view method, std::string_view path,
                                const std::optional<Json>& body);

Result<DeviceStart> start_device_sign_in(HostSystem& host, std::string_view device_name);
Result<DeviceStart> read_device_start(std::string_view body_text);
// The four keys in their order, for the page.
Json device_start_json(const DeviceStart& start);

Result<SignInPoll> poll_app_token(HostSystem& host, Os os, const fs::path& config_dir,
                                  std::string_view device_code);
std::string_view sign_in_poll_text(SignInPoll poll);

Result<Json> list_servers(HostSystem& host, Os os, const fs::path& config_dir);
// Tells the service when a token is stored, then forgets the token here; never fails.
void revoke_app_token(HostSystem& host, Os os, const fs::path& config_dir);
Result<Json> put_sync_rules(HostSystem& host, Os os, const fs::path& config_dir,
                            std::uint64_t server_id, const Json& rules);
// The key's state as the service reports it ("queued" when it says nothing).
Result<std::string> upload_ssh_key(HostSystem& host, Os os, const fs::path& config_dir,
                                   std::uint64_t server_id, std::string_view public_key);

}  // namespace vorn::core
