#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "text.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
    const std::string trimmed = core::trim(text);
    std::string out(trimmed.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), trimmed.data(),
                          trimmed.size(), " \t\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != trimmed.data() + trimmed.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The file's lines, whether given as the file's text or as that text in Base64.
std::optional<std::vector<std::string>> file_lines(std::string_view text) {
    std::string file(text);
    if (!file.starts_with("untrusted comment:")) {
        auto decoded = base64_decode(text);
        if (!decoded || !decoded->starts_with("untrusted comment:")) return std::nullopt;
        file = std::move(*decoded);
    }
    return core::lines(file);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(bytes.begin(), N, out.begin());
}

}  // namespace

core::Result<MinisignKey> read_minisign_key(std::string_view text) {
    const auto bad = [] { return message("the update key is not a minisign public key"); };
    if (!sodium_ready()) return message("the signature library could not start");
    auto lines = file_lines(text);
    if (!lines || lines->size() < 2) return bad();
    auto blob = base64_decode((*lines)[1]);
    if (!blob || blob->size() != 42 || !blob->starts_with("Ed")) return bad();
    MinisignKey key;
    copy_into(key.id, std::string_view(*blob).substr(2, 8));
    copy_into(key.key, std::string_view(*blob).substr(10, 32));
    return key;
}

core::Result<MinisignSignature> read_minisign_signature(std::string_view text) {
    const auto bad = [] { return message("the update signature is not a minisign signature"); };
    if (!sodium_ready()) return message("the signature library could not start");
    auto lines = file_lines(text);
    if (!lines || lines->size() < 4) return bad();
    auto blob = base64_decode((*lines)[1]);
    if (!blob || blob->size() != 74) return bad();
    MinisignSignature sig;
    if (blob->starts_with("ED"))
        sig.prehashed = true;
    else if (blob->starts_with("Ed"))
        sig.prehashed = false;
    else
        return bad();
    copy_into(sig.key_id, std::string_view(*blob).substr(2, 8));
    copy_into(sig.signature, std::string_view(*blob).substr(10, 64));
    constexpr std::string_view prefix = "trusted comment: ";
    if (!(*lines)[2].starts_with(prefix)) return bad();
    sig.trusted_comment = (*lines)[2].substr(prefix.size());
    auto global = base64_decode((*lines)[3]);
    if (!global || global->size() != 64) return bad();
    copy_into(sig.global_signature, *global);
    return sig;
}

core::Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                             std::string_view text) {
    if (!sodium_ready()) return message("the signature library could not start");
    if (sig.key_id != key.id) return message("the update was signed with another key");
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    int verified = -1;
    if (sig.prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, text.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        verified =
            crypto_sign_verify_detached(sig.signature.data(), bytes, text.size(), key.key.data());
    }
    if (verified != 0) return message("the update's signature does not match the downloaded file");
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return message("the update's trusted comment does not match its signature");
    return {};
}

std::string signed_version(std::string_view trusted_comment) {
    for (const auto& field : core::split(trusted_comment, '\t'))
        if (field.starts_with("version:")) return field.substr(8);
    return {};
}

}  // namespace vorn::app
