#include "update.h"

#include <charconv>
#include <cstdio>

#include "fs_util.h"
#include "json_util.h"
#include "path_text.h"
#include "text.h"
#include "update_files.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

// Which schemes a fetch may use, also after a redirect.
enum class Schemes { HttpsOnly, HttpOrHttps };

// Fetches `url` into `out` with curl and answers the HTTP status. Certificates of HTTPS
// servers are always verified.
core::Result<int> fetch(core::HostSystem& host, const Updater& updater, const std::string& url,
                        const fs::path& out, Schemes schemes = Schemes::HttpsOnly) {
    const std::string allowed = schemes == Schemes::HttpsOnly ? "=https" : "=http,https";
    core::Args args = {"--silent",    "--show-error",  "--location", "--proto",
                       allowed,       "--proto-redir", allowed,      "--tlsv1.2",
                       "--max-time",  "900",           "--output",   core::utf8_from_path(out),
                       "--write-out", "%{http_code}"};
    if (updater.ca_file)
        args.insert(args.end(), {"--cacert", core::utf8_from_path(*updater.ca_file)});
    args.push_back(url);
    auto run = host.run_output("curl", args, std::nullopt);
    if (!run) return run.error();
    if (!run->success) return message("cannot reach " + url + ": " + core::trim(run->stderr_text));
    int status = 0;
    const std::string code = core::trim(run->stdout_text);
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (ec != std::errc() || end != code.data() + code.size())
        return message("cannot reach " + url + ": no HTTP status");
    return status;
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
    return Updater{endpoint, *key, *current, std::string(version), std::nullopt};
}

core::Result<std::optional<UpdateOffer>> check_update(core::HostSystem& host,
                                                      const Updater& updater) {
    const fs::path dir = fs::temp_directory_path();
    auto temp = make_temp_beside(dir / "manifest");
    if (!temp) return temp.error();
    auto status = fetch(host, updater, updater.endpoint, temp->path);
    if (!status) return status.error();
    if (*status == 204) return std::optional<UpdateOffer>();
    if (*status != 200)
        return message("the update server answered HTTP " + std::to_string(*status));
    auto text = core::read_file(temp->path);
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

// Downloads the package beside `target`, checks its signature and that it was signed for the
// announced version, and only then moves it over `target`, where it stays held for the caller.
core::Result<HeldFile> download_verified(core::HostSystem& host, const Updater& updater,
                                         const UpdateOffer& offer, const fs::path& target) {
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
    // Beside the target, so the final rename stays on one file system.
    auto temp = make_temp_beside(target);
    if (!temp) return temp.error();
    auto status = fetch(host, updater, offer.url, temp->path, Schemes::HttpOrHttps);
    if (!status) return status.error();
    if (*status != 200)
        return message("Download request failed with status: " + std::to_string(*status));
    // Held from here on: the bytes checked are the bytes that are used.
    auto held = hold_file(temp->path);
    if (!held) return held.error();
    auto bytes = read_held(*held);
    if (!bytes) return bytes.error();
    VORN_TRY(verify_minisign(updater.key, *signature, *bytes));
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
    VORN_TRY(apply_verified_download(*held, temp->path, target));
    temp->path.clear();
    return std::move(*held);
}

// A folder of our own under the user's temporary folder, made new under a name nobody
// chose before us; removed with what it holds unless kept.
struct PrivateFolder {
    fs::path path;
    bool keep = false;
    ~PrivateFolder() {
        if (keep || path.empty()) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

core::Status make_private_folder(PrivateFolder& folder) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return core::CoreError::os(ec.value());
    core::Status made = message("no new folder could be made under " + core::utf8_from_path(temp));
    for (int attempt = 0; attempt < 5; ++attempt) {
        const fs::path dir = temp / ("vorn-update" + core::temp_file_suffix());
        made = core::create_owner_only_dir(dir);
        if (made) {
            folder.path = dir;
            return {};
        }
        if (!fs::exists(dir, ec)) break;
    }
    return made;
}

}  // namespace

core::Status install_update(core::HostSystem& host, const Updater& updater,
                            const UpdateOffer& offer, const fs::path& target) {
    auto held = download_verified(host, updater, offer, target);
    if (!held) return held.error();
    return {};
}

core::Status run_update_installer(core::HostSystem& host, const Updater& updater,
                                  const UpdateOffer& offer) {
    PrivateFolder folder;
    VORN_TRY(make_private_folder(folder));
    const fs::path installer = folder.path / update_installer_name;
    {
        auto held = download_verified(host, updater, offer, installer);
        if (!held) return held.error();
        // Started while still held, by its full path; the installer holds it on.
        VORN_TRY(start_held_replacement(std::move(*held), installer, {"/S"}));
    }
    folder.keep = true;
    return {};
}

}  // namespace vorn::app
