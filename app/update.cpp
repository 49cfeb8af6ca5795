#include "update.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "fs_util.h"
#include "json_util.h"
#include "minisign_crypto.h"
#include "path_text.h"
#include "text.h"
#include "update_files.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

// "1 MiB", "512 MiB", "1 KiB": a size as its limit is told.
std::string size_text(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// What is fetched: the manifest (small and quick, over HTTPS only) or the package (large, over
// HTTPS or plain HTTP, its signature being what makes it trustworthy).
enum class Body { Manifest, Package };

// Fetches `url` into `file` with curl within the updater's limits and answers the HTTP status.
// Certificates of HTTPS servers are always verified.
core::Result<int> fetch(core::HostSystem& host, const Updater& updater, const std::string& url,
                        const TempFile& file, Body body) {
    const UpdateLimits& limits = updater.limits;
    const bool manifest = body == Body::Manifest;
    const std::string allowed = manifest ? "=https" : "=http,https";
    const std::uint64_t most = manifest ? limits.manifest_bytes : limits.package_bytes;
    // -q first: the user's .curlrc has no say in what is fetched or how.
    core::Args args = {"-q", "--silent", "--show-error", "--location", "--tlsv1.2"};
    args.insert(args.end(), {"--max-redirs", std::to_string(limits.redirects), "--proto", allowed,
                             "--proto-redir", allowed, "--max-filesize", std::to_string(most)});
    if (manifest)
        args.insert(args.end(), {"--max-time", std::to_string(limits.manifest_time.count())});
    else
        args.insert(args.end(), {"--speed-limit", std::to_string(limits.slowest_rate),
                                 "--speed-time", std::to_string(limits.slow_time.count())});
    if (updater.ca_file)
        args.insert(args.end(), {"--cacert", core::utf8_from_path(*updater.ca_file)});
    args.push_back(url);
    auto run = run_curl_into(host, std::move(args), file, most);
    if (!run) return run.error();
    const std::string what = manifest ? "the update server's answer" : "the update's download";
    // curl's own codes for its limits: 63 a size, 28 a time, 47 redirects.
    if (run->over_limit || run->exit_code == 63)
        return message(what + " is larger than " + size_text(most));
    // The manifest's 28 is its whole time; the package's is its speed, unless curl says it
    // gave up on connecting.
    if (run->exit_code == 28 && manifest)
        return message(what + " took longer than " + std::to_string(limits.manifest_time.count()) +
                       " s");
    if (run->exit_code == 28 && run->stderr_text.find("too slow") != std::string::npos)
        return message(what + " moved less than " + size_text(limits.slowest_rate) + "/s for " +
                       std::to_string(limits.slow_time.count()) + " s");
    if (run->exit_code == 47)
        return message(what + " was redirected more than " + std::to_string(limits.redirects) +
                       " times");
    if (run->exit_code != 0) return message("cannot reach " + url + ": " + run->stderr_text);
    int status = 0;
    const std::string& code = run->http_code;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (code.empty() || ec != std::errc() || end != code.data() + code.size())
        return message("cannot reach " + url + ": no HTTP status");
    return status;
}

// A folder of our own, made new under a name nobody chose before us, owner-only; removed
// with what it holds unless kept. While it exists, the start's clean-up leaves it alone.
class PrivateFolder {
  public:
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();
    // In `parent`, named `stem` and a random suffix.
    core::Status make(const fs::path& parent, const std::string& stem);
    const fs::path& path() const { return path_; }
    void keep() { keep_ = true; }

  private:
    fs::path path_;
    bool keep_ = false;
};

// The folders this process has made and not yet removed.
struct FoldersInUse {
    std::mutex mutex;
    std::set<fs::path> paths;
};

FoldersInUse& folders_in_use() {
    static auto* in_use = new FoldersInUse;
    return *in_use;
}

void mark_in_use(const fs::path& folder, bool used) {
    FoldersInUse& in_use = folders_in_use();
    std::lock_guard lock(in_use.mutex);
    if (used)
        in_use.paths.insert(folder);
    else
        in_use.paths.erase(folder);
}

bool is_in_use(const fs::path& folder) {
    FoldersInUse& in_use = folders_in_use();
    std::lock_guard lock(in_use.mutex);
    return in_use.paths.contains(folder);
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    if (!keep_) remove_own_folder(path_);
    mark_in_use(path_, false);
}

core::Status PrivateFolder::make(const fs::path& parent, const std::string& stem) {
    core::Status made =
        message("no new folder could be made under " + core::utf8_from_path(parent));
    for (int attempt = 0; attempt < 5; ++attempt) {
        const fs::path dir = parent / (stem + core::temp_file_suffix());
        // Known before it exists, so that a clean-up running now never takes it.
        mark_in_use(dir, true);
        made = core::create_owner_only_dir(dir);
        if (made) {
            path_ = dir;
            return {};
        }
        mark_in_use(dir, false);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(dir, ec))) break;
    }
    return made;
}

// Where the folders of a check and of an installer are made, and the name they start with.
constexpr const char* temp_folder_stem = "vorn-update";
// Beside the AppImage it replaces, so that the final rename stays on one volume; hidden there.
constexpr const char* beside_folder_stem = ".vorn-update";

core::Status make_temp_folder(PrivateFolder& folder) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return core::CoreError::os(ec.value());
    return folder.make(temp, temp_folder_stem);
}

// Whether `name` is one that PrivateFolder::make gives with `stem`: temp_file_suffix() is
// ".tmp-" and ten letters and digits.
bool made_name(std::string_view name, std::string_view stem) {
    constexpr std::string_view mark = ".tmp-";
    if (!name.starts_with(stem)) return false;
    name.remove_prefix(stem.size());
    if (!name.starts_with(mark) || name.size() != mark.size() + 10) return false;
    return std::all_of(name.begin() + mark.size(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Every folder an earlier run made in `parent` with `stem` and left; removed unless in use.
// False when one of ours could not be removed.
bool remove_left_in(const fs::path& parent, std::string_view stem) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
        if (made_name(core::utf8_from_path(it->path().filename()), stem))
            found.push_back(it->path());
    bool all_gone = true;
    for (const fs::path& folder : found)
        if (!is_in_use(folder) && !remove_own_folder(folder)) all_gone = false;
    return all_gone;
}

std::string string_field(const nlohmann::ordered_json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool same_version(const std::string& a, const std::string& b) {
    auto x = parse_semver(a), y = parse_semver(b);
    if (x && y) return compare_semver(*x, *y) == 0;
    return a == b;
}

}  // namespace

core::Result<Updater> make_updater(std::string_view version, const std::string& endpoint,
                                   const std::string& pubkey) {
    auto current = parse_semver(version);
    if (!current) return current.error();
    if (pubkey.empty()) return message("no update key is configured");
    auto key = read_minisign_key(pubkey);
    if (!key) return key.error();
    if (!endpoint.starts_with("https://"))
        return message("The configured updater endpoint must use a secure protocol like `https`.");
    return Updater{endpoint, *key, *current, std::string(version), std::nullopt, UpdateLimits{}};
}

core::Result<std::string> read_held(const HeldFile& file) {
    std::string bytes;
    VORN_TRY(read_held_pieces(file, [&](std::string_view piece) { bytes.append(piece); }));
    return bytes;
}

core::Result<std::optional<UpdateOffer>> check_update(core::HostSystem& host,
                                                      const Updater& updater) {
    PrivateFolder folder;
    VORN_TRY(make_temp_folder(folder));
    auto temp = make_download_file(folder.path());
    if (!temp) return temp.error();
    auto status = fetch(host, updater, updater.endpoint, *temp, Body::Manifest);
    if (!status) return status.error();
    if (*status == 204) return std::optional<UpdateOffer>();
    if (*status != 200)
        return message("the update server answered HTTP " + std::to_string(*status));
    auto held = hold_file(*temp);
    if (!held) return held.error();
    auto text = read_held(*held);
    if (!text) return text.error();
    const core::JsonParse parsed = core::parse_json_limited(*text);
    if (!parsed.ok || !parsed.value.is_object())
        return message("the update server's answer is not a release manifest");
    UpdateOffer offer{string_field(parsed.value, "version"), string_field(parsed.value, "url"),
                      string_field(parsed.value, "signature")};
    if (offer.url.empty() || offer.signature.empty())
        return message("the update server's answer is not a release manifest");
    auto announced = parse_semver(offer.version);
    if (!announced) return announced.error();
    if (compare_semver(*announced, updater.current) <= 0) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(std::move(offer));
}

namespace {

// The held download against its signature: a prehashed one a piece at a time, so that a large
// package is never held whole in memory.
core::Status verify_held(const MinisignKey& key, const MinisignSignature& signature,
                         const HeldFile& held) {
    if (!signature.prehashed) {
        auto bytes = read_held(held);
        if (!bytes) return bytes.error();
        return verify_minisign(key, signature, *bytes);
    }
    Blake2b512 hash;
    VORN_TRY(read_held_pieces(held, [&](std::string_view piece) { hash.update(piece); }));
    return verify_minisign_hash(key, signature, hash.finish());
}

// Downloads the package into `folder` (of our own, on the volume of `target`), checks its
// signature and that it was signed for the announced version, and only then moves it over
// `target`, where it stays held for the caller.
core::Result<HeldFile> download_verified(core::HostSystem& host, const Updater& updater,
                                         const UpdateOffer& offer, const fs::path& folder,
                                         const fs::path& target) {
    // The package may come over plain HTTP: the signature below, checked against our own key
    // before anything is replaced, is what makes it trustworthy, not the transport.
    const bool plain = offer.url.starts_with("http://");
    if (!plain && !offer.url.starts_with("https://"))
        return message("the update's download address is not a web address: " + offer.url);
    if (plain)
        std::fprintf(stderr, "vorn: the update is downloaded without encryption from %s\n",
                     offer.url.c_str());
    auto signature = read_minisign_signature(offer.signature);
    if (!signature) return signature.error();
    auto temp = make_download_file(folder);
    if (!temp) return temp.error();
    auto status = fetch(host, updater, offer.url, *temp, Body::Package);
    if (!status) return status.error();
    if (*status != 200)
        return message("Download request failed with status: " + std::to_string(*status));
    // Held from here on: the bytes checked are the bytes that are used.
    auto held = hold_file(*temp);
    if (!held) return held.error();
    VORN_TRY(verify_held(updater.key, *signature, *held));
    const std::string signed_for = signed_version(signature->trusted_comment);
    if (signed_for.empty())
        return message(
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
    if (!same_version(signed_for, offer.version))
        return message("The update was signed for version " + signed_for +
                       " but the update endpoint announced version " + offer.version +
                       ". The endpoint response may have been tampered with to force installing "
                       "a different release.");
    VORN_TRY(apply_verified_download(*held, temp->path(), target));
    temp->release();
    return std::move(*held);
}

}  // namespace

core::Status install_update(core::HostSystem& host, const Updater& updater,
                            const UpdateOffer& offer, const fs::path& target) {
    PrivateFolder folder;
    VORN_TRY(folder.make(target.parent_path(), beside_folder_stem));
    auto held = download_verified(host, updater, offer, folder.path(), target);
    if (!held) return held.error();
    return {};
}

core::Status run_update_installer(core::HostSystem& host, const Updater& updater,
                                  const UpdateOffer& offer) {
    PrivateFolder folder;
    VORN_TRY(make_temp_folder(folder));
    const fs::path installer = folder.path() / update_installer_name;
    {
        auto held = download_verified(host, updater, offer, folder.path(), installer);
        if (!held) return held.error();
        // Started while still held, by its full path; the installer holds it on.
        VORN_TRY(start_held_replacement(std::move(*held), installer, {"/S"}));
    }
    // The installer runs from it: the next start removes it.
    folder.keep();
    return {};
}

void remove_left_update_folders(std::chrono::milliseconds patience) {
    std::vector<std::pair<fs::path, std::string_view>> places;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) places.emplace_back(temp, temp_folder_stem);
    // A download cut short beside the AppImage it was to replace.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
        const fs::path folder = fs::path(appimage).parent_path();
        if (folder.is_absolute()) places.emplace_back(folder, beside_folder_stem);
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        bool all_gone = true;
        for (const auto& [parent, stem] : places)
            if (!remove_left_in(parent, stem)) all_gone = false;
        if (all_gone || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace vorn::app
