#include "gotify_folder.h"

#include <fstream>
#include <thread>

#include "temp_dir.h"

namespace vorn::test {

void GotifyFolder::plan(const nlohmann::json& entries) const {
    // Written aside and renamed: the server reads the plan while connections come.
    write_text(dir_ / "plan.json.new", entries.dump());
    std::filesystem::rename(dir_ / "plan.json.new", dir_ / "plan.json");
}

nlohmann::json GotifyFolder::log() const {
    nlohmann::json out = nlohmann::json::array();
    std::ifstream in(dir_ / "log.jsonl");
    std::string line;
    // A line the server is still writing has no line feed yet: it is read the next time.
    while (std::getline(in, line) && !in.eof())
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

bool GotifyFolder::wait_log(const std::function<bool(const nlohmann::json&)>& done,
                            std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done(log())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done(log());
}

std::string gotify_frame(const std::string& title, const std::string& message,
                         std::optional<long long> priority, const nlohmann::json& extras) {
    nlohmann::ordered_json m = {{"id", 1287}, {"appid", 4}, {"message", message}, {"title", title}};
    if (priority) m["priority"] = *priority;
    if (!extras.is_null()) m["extras"] = extras;
    m["date"] = "2025-07-14T11:32:07.218475913+02:00";
    return m.dump() + "\n";
}

}  // namespace vorn::test
