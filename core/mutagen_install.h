#pragma once
// Mutagen, on which file sync rests, is installed privately into the tools folder: one pinned
// release for the platform this program is built for, checked against its pinned SHA-256
// before a byte of it is unpacked.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

namespace fs = std::filesystem;

inline constexpr const char* mutagen_version = "0.18.1";

// Where a release comes from and what its archives must hash to.
struct MutagenRelease {
    std::string version;
    // The download address, {0} standing for the version and {1} for the platform text.
    std::string address_template;
    // (platform text, lowercase hexadecimal SHA-256 of that platform's archive), in order.
    std::vector<std::pair<std::string, std::string>> digests;
    std::string platform;  // this build's platform text, e.g. "linux_amd64"
    std::string program;   // the program file the archive must hold: "mutagen" or "mutagen.exe"
};

// The pinned release for this build.
MutagenRelease pinned_mutagen_release();
std::string mutagen_download_address(const MutagenRelease& release);

// Does nothing when a working `mutagen` starts; otherwise downloads, verifies and unpacks.
Status install_mutagen(HostSystem& host, const fs::path& home, TextSink& sink);
Status install_mutagen(HostSystem& host, const fs::path& home, TextSink& sink,
                       const MutagenRelease& release);

// Checks the archive's digest, then takes the program and the agent bundle from it into
// `tools`. Nothing is placed unless the whole archive reads and holds `program`.
Status unpack_mutagen(const fs::path& archive, std::string_view expected_digest,
                      const fs::path& tools, std::string_view program);
Status unpack_mutagen(const fs::path& archive, std::string_view expected_digest,
                      const fs::path& tools);

}  // namespace vorn::core
