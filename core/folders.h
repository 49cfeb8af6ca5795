#pragma once
// Where the system keeps things on the laptop.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

// HOME (USERPROFILE on Windows), unchanged; none when unset or empty.
std::optional<fs::path> home_dir();
// The same, or the error "the home directory is not set".
Result<fs::path> home_folder();
fs::path config_dir(const fs::path& home);
// The configuration folder, or the error "the home directory is not set".
Result<fs::path> app_config_dir();
fs::path bin_dir(const fs::path& home);
fs::path default_code_dir(const fs::path& home);
// Where the app links the installed `vorn` command on Linux: the per-user program folder
// that the usual login profiles already put on PATH.
fs::path user_command_link(const fs::path& home);
fs::path resolve_code_dir(const fs::path& home, std::string_view text);

// Puts the tools folder first on this process's PATH unless it is on it anywhere. After
// freeze_path it only reads and compares: writing the environment while other threads may
// read it is not safe.
void ensure_bin_on_path(const fs::path& home);
// Called once start-up is over and threads may run.
void freeze_path();

// PATH lists by a platform's rule; Windows entries may be double-quoted around ';'.
std::vector<std::string> split_path_list(std::string_view value, Os os);
std::optional<std::string> join_path_list(const std::vector<std::string>& entries, Os os);
// Component-wise equality, so a trailing separator makes no difference.
bool same_path(const fs::path& a, const fs::path& b);

// The Os value of the platform this program is built for.
constexpr Os build_os() {
#if defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOs;
#else
    return Os::Linux;
#endif
}

// The processor this program is built for; each download names it in its own words.
enum class Arch { X86_64, Aarch64, X86, Arm, Riscv64, Other };
constexpr Arch build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return Arch::X86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
    return Arch::Aarch64;
#elif defined(__i386__) || defined(_M_IX86)
    return Arch::X86;
#elif defined(__arm__)
    return Arch::Arm;
#elif defined(__riscv) && __riscv_xlen == 64
    return Arch::Riscv64;
#else
    return Arch::Other;
#endif
}

}  // namespace vorn::core
