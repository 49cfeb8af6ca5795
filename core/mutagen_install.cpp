#include "mutagen_install.h"

#include <map>
#include <system_error>

#include "archive_reader.h"
#include "folders.h"
#include "fs_util.h"
#include "path_text.h"
#include "settings.h"
#include "sha256.h"
#include "text.h"

namespace vorn::core {
namespace {

constexpr const char* agents_name = "mutagen-agents.tar.gz";

// The build's target as Mutagen names its release archives ("linux_amd64").
std::string build_platform() {
    const char* os = build_os() == Os::Windows ? "windows"
                     : build_os() == Os::MacOs ? "darwin"
                                               : "linux";
    const char* arch = "unknown";
    switch (build_arch()) {
        case Arch::X86_64:
            arch = "amd64";
            break;
        case Arch::Aarch64:
            arch = "arm64";
            break;
        case Arch::X86:
            arch = "386";
            break;
        case Arch::Arm:
            arch = "arm";
            break;
        case Arch::Riscv64:
        case Arch::Other:
            break;
    }
    return std::string(os) + "_" + arch;
}

// The last component of an entry's path, so that an entry in any subfolder counts, as text.
std::string last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return decode_utf8_lossy(path);
}

// Members are written to temporary files beside their final names and only renamed into
// place once the whole archive has been read, so a failed or partial unpack never leaves a
// program that answers "version" beside a broken agent bundle.
class Staging {
  public:
    explicit Staging(fs::path tools) : tools_(std::move(tools)) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        std::error_code ignored;
        for (const auto& [name, temp] : staged_) fs::remove(temp, ignored);
    }

    Status stage(const std::string& name, std::string_view content, fs::perms mode) {
        auto temp = write_temp_file(tools_, name, content, mode);
        if (!temp) return temp.error();
        // A later entry of the same name replaces an earlier one.
        if (auto it = staged_.find(name); it != staged_.end()) {
            std::error_code ignored;
            fs::remove(it->second, ignored);
        }
        staged_[name] = *temp;
        return {};
    }

    bool has(const std::string& name) const { return staged_.count(name) != 0; }

    // Renames every member into place, the program last.
    Status place(const std::string& program) {
        std::vector<std::string> order;
        for (const auto& [name, temp] : staged_) {
            if (name != program) order.push_back(name);
        }
        order.push_back(program);
        for (const auto& name : order) {
            const fs::path temp = staged_.at(name);
            staged_.erase(name);
            VORN_TRY(move_into_place(temp, tools_ / path_from_utf8(name)));
        }
        return {};
    }

  private:
    fs::path tools_;
    std::map<std::string, fs::path> staged_;
};

}  // namespace

MutagenRelease pinned_mutagen_release() {
    return MutagenRelease{
        mutagen_version,
        std::string(settings::mutagen_download_base) +
            "/mutagen-io/mutagen/releases/download/v{0}/mutagen_{1}_v{0}.tar.gz",
        {
            {"darwin_amd64", "7d06f7d8fcfe90bc7e55cc834a2f2f20c2e0af9ea9bc35911fc4341ad56a9bbf"},
            {"darwin_arm64", "6f810416d9e5fc4fd5e18431146f8b3c5a2056ba5a24f76c1e66da86eb3257e2"},
            {"linux_amd64", "7735286c778cc438418209f24d03a64f3a0151c8065ef0fe079cfaf093af6f8f"},
            {"linux_arm64", "bcba735aebf8cbc11da9b3742118a665599ac697fa06bc5751cac8dcd540db8a"},
            {"windows_amd64", "3e237e77f69959ed520a0f877330a431507bb0a85d9da7919764ba0c87b702c7"},
            {"windows_arm64", "9ac53447e46f019be9d37f49c00eeed8635966b885ed29ef06b3ff19afdee532"},
        },
        build_platform(),
        build_os() == Os::Windows ? "mutagen.exe" : "mutagen",
    };
}

std::string mutagen_download_address(const MutagenRelease& release) {
    return replace_all(replace_all(release.address_template, "{0}", release.version), "{1}",
                       release.platform);
}

Status install_mutagen(HostSystem& host, const fs::path& home, TextSink& sink) {
    return install_mutagen(host, home, sink, pinned_mutagen_release());
}

Status install_mutagen(HostSystem& host, const fs::path& home, TextSink& sink,
                       const MutagenRelease& release) {
    ensure_bin_on_path(home);
    // Any Mutagen that starts and answers counts as installed, whichever version it is.
    const auto probe = host.run_output("mutagen", {"version"}, std::nullopt);
    if (probe && probe->success) return {};

    const std::string* digest = nullptr;
    for (const auto& [platform, hex] : release.digests) {
        if (platform == release.platform) {
            digest = &hex;
            break;
        }
    }
    if (!digest) return CoreError::message("no file sync build for " + release.platform);

    VORN_TRY(write_detail(sink, "Installing Mutagen " + release.version));
    const fs::path tools = bin_dir(home);
    VORN_TRY(create_dirs(tools));
    const fs::path part = tools / "mutagen.tar.gz.part";
    const auto curl = host.run_output(
        "curl",
        {"-fsSL", "--retry", "2", "-o", utf8_from_path(part), mutagen_download_address(release)},
        std::nullopt);
    if (!curl) return curl.error();
    Status result =
        curl->success
            ? unpack_mutagen(part, *digest, tools, release.program)
            : Status(CoreError::message("downloading Mutagen failed: " + trim(curl->stderr_text)));
    std::error_code ignored;
    fs::remove(part, ignored);
    return result;
}

Status unpack_mutagen(const fs::path& archive_path, std::string_view expected_digest,
                      const fs::path& tools) {
    return unpack_mutagen(archive_path, expected_digest, tools, pinned_mutagen_release().program);
}

Status unpack_mutagen(const fs::path& archive_path, std::string_view expected_digest,
                      const fs::path& tools, std::string_view program) {
    // Read once: the bytes unpacked are exactly the bytes whose digest was checked.
    auto bytes = read_file(archive_path);
    if (!bytes) return bytes.error();
    const std::string digest = sha256_hex(*bytes);
    if (digest != expected_digest)
        return CoreError::message("the Mutagen download does not match its checksum (got " +
                                  digest + "); nothing was installed");

    Staging staging(tools);
    const std::string program_name(program);
    VORN_TRY(read_tar_gz(
        *bytes,
        [](const ArchiveMember& member) {
            const std::string name = last_component(member.path);
            // Only plain files: a folder, link or hard link of that name is not a member to take.
            return member.regular &&
                   (name == "mutagen" || name == "mutagen.exe" || name == agents_name);
        },
        [&](const ArchiveMember& member, std::string content) {
            const std::string name = last_component(member.path);
            return staging.stage(name, content, fs::perms(name == program_name ? 0755 : 0644));
        }));
    if (!staging.has(program_name))
        return CoreError::message("the Mutagen download has no mutagen binary");
    return staging.place(program_name);
}

}  // namespace vorn::core
