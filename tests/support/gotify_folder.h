#pragma once
// The files through which a test steers a Gotify stand-in (app/gotify/testdata/gotify_server.py)
// and reads what it saw: the plan it follows and the log it keeps, in its folder. Portable: the
// Windows tests reach a stand-in that runs on the Linux side through the same two files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vorn::test {

class GotifyFolder {
  public:
    explicit GotifyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // What connection n does; see the script.
    void plan(const nlohmann::json& entries) const;
    // The log so far, one object per line.
    nlohmann::json log() const;
    // Waits (polling) until `done` holds for the log; false after `timeout`.
    bool wait_log(const std::function<bool(const nlohmann::json&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    std::filesystem::path dir_;
};

// A stream message as Gotify sends it (the JSON and a line feed), with the given extras.
std::string gotify_frame(const std::string& title, const std::string& message,
                         std::optional<long long> priority, const nlohmann::json& extras = nullptr);

}  // namespace vorn::test
