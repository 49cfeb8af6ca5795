/*
 * Links the named programs from tests/standins into a temporary bin folder, puts it first on PATH
 * and hands the log and state paths to children through the environment. Reading back goes the
 * other way: the log is parsed line by line, one JSON object per call, and its text is turned back
 * into raw bytes. The variables hold only while the object lives, so the programs under test have
 * to start within that time.
 */
#include "standins.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vorn::test {

std::string bytes_from_latin1(const std::string& utf8) {
    // The log carries raw bytes as Latin-1 code points; turn them back into bytes.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Code points 0x80 to 0xFF take two UTF-8 bytes, so the second is consumed here. C3 A9
            // gives (0x03 << 6) | 0x29 = 0xE9, one byte.
            const unsigned char d = static_cast<unsigned char>(utf8[++i]);
            out += static_cast<char>(((c & 0x1F) << 6) | (d & 0x3F));
        }
    }
    return out;
}

Standins::Standins(const std::vector<std::string>& names)
    : bin_(dir_ / "bin"), state_(dir_ / "state"), log_(dir_ / "calls.log") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(state_);
    const auto src = source_dir() / "tests" / "standins";
    for (const auto& n : names) std::filesystem::create_symlink(src / n, bin_ / n);
    const char* old = std::getenv("PATH");
    const std::string path = bin_.string() + ":" + (old ? old : "/usr/bin:/bin");
    path_ = std::make_unique<ScopedEnv>("PATH", path.c_str());
    log_env_ = std::make_unique<ScopedEnv>("VORN_STANDIN_LOG", log_.c_str());
    state_env_ = std::make_unique<ScopedEnv>("VORN_STANDIN_STATE", state_.c_str());
}

// Members go in reverse order of declaration: the variables get their old values back before dir_
// removes the folder they point to.
Standins::~Standins() = default;

void Standins::set(const std::string& name, const std::string& value) const {
    write_text(state_ / name, value);
}

void Standins::add_script(const std::string& name, const std::string& body) const {
    const auto p = bin_ / name;
    write_text(p, body);
    // The script needs its execute bits before it can be run by name through PATH.
    std::filesystem::permissions(p, std::filesystem::perms(0755));
}

void Standins::add_file(const std::string& name, const std::filesystem::path& program) const {
    std::filesystem::create_symlink(program, bin_ / name);
}

std::vector<LoggedCall> Standins::calls() const {
    return read_logged_calls(log_);
}

std::vector<LoggedCall> read_logged_calls(const std::filesystem::path& log) {
    std::vector<LoggedCall> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line);
        LoggedCall c;
        c.program = j["program"];
        for (const auto& a : j["args"]) c.args.push_back(bytes_from_latin1(a.get<std::string>()));
        // An empty string still sets input; only a JSON null leaves it unset.
        if (!j["stdin"].is_null()) c.input = bytes_from_latin1(j["stdin"].get<std::string>());
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<LoggedCall> Standins::calls_of(const std::string& program) const {
    std::vector<LoggedCall> out;
    // Each query parses the log anew, so the calls can be moved out of this temporary list.
    for (auto& c : calls()) {
        if (c.program == program) out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> Standins::environment() const {
    return {"PATH=" + std::string(std::getenv("PATH")), "VORN_STANDIN_LOG=" + log_.string(),
            "VORN_STANDIN_STATE=" + state_.string()};
}

}  // namespace vorn::test
