/*
 * Parses minisign keys and signatures into fixed-size fields, then checks a signature against a
 * whole text or a ready hash. Both readers share file_lines for plain or Base64 input, and both
 * verify functions share finish_check, differing only in how the file's signature is tested.
 * signed_version reads a comment that is bound to the signature only once a verify call has
 * succeeded.
 */
#include "minisign.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "minisign_crypto.h"
#include "text.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

// The file's lines, whether given as the file's text or as that text in Base64.
std::optional<std::vector<std::string>> file_lines(std::string_view text) {
    std::string file(text);
    // Base64 input counts only when its decoded text opens with the same words; everything else,
    // empty text included, gives nullopt.
    if (!file.starts_with("untrusted comment:")) {
        auto decoded = core::base64_decode(text);
        if (!decoded || !decoded->starts_with("untrusted comment:")) return std::nullopt;
        file = std::move(*decoded);
    }
    return core::lines(file);
}

// Copies exactly N bytes without looking at the size, so callers must check the blob's length
// first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(bytes.begin(), N, out.begin());
}

}  // namespace

core::Result<MinisignKey> read_minisign_key(std::string_view text) {
    const auto bad = [] { return message("the update key is not a minisign public key"); };
    if (!minisign_crypto_ready()) return message("the signature library could not start");
    auto lines = file_lines(text);
    if (!lines || lines->size() < 2) return bad();
    auto blob = core::base64_decode((*lines)[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
    if (!blob || blob->size() != 42 || !blob->starts_with("Ed")) return bad();
    MinisignKey key;
    copy_into(key.id, std::string_view(*blob).substr(2, 8));
    copy_into(key.key, std::string_view(*blob).substr(10, 32));
    return key;
}

core::Result<MinisignSignature> read_minisign_signature(std::string_view text) {
    const auto bad = [] { return message("the update signature is not a minisign signature"); };
    if (!minisign_crypto_ready()) return message("the signature library could not start");
    auto lines = file_lines(text);
    if (!lines || lines->size() < 4) return bad();
    auto blob = core::base64_decode((*lines)[1]);
    // 2 + 8 + 64 bytes; the first two then choose between a signed hash and a signed file.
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
    auto global = core::base64_decode((*lines)[3]);
    if (!global || global->size() != 64) return bad();
    copy_into(sig.global_signature, *global);
    return sig;
}

namespace {

// The key ids match, `verified` says whether the file's signature holds, and the global
// signature binds the trusted comment.
core::Status finish_check(const MinisignKey& key, const MinisignSignature& sig,
                          const std::function<bool()>& verified) {
    if (!minisign_crypto_ready()) return message("the signature library could not start");
    if (sig.key_id != key.id) return message("the update was signed with another key");
    // Called only after the ids match, so a signature from another key costs no hashing in
    // verify_minisign.
    if (!verified()) return message("the update's signature does not match the downloaded file");
    // The global signature covers the 64 signature bytes followed directly by the comment, so a
    // comment can't be moved to another signature.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (!ed25519_verify(sig.global_signature, global, key.key))
        return message("the update's trusted comment does not match its signature");
    return {};
}

bool verify_hash(const MinisignKey& key, const MinisignSignature& sig,
                 const std::array<std::uint8_t, 64>& hash) {
    return ed25519_verify(sig.signature,
                          std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                          key.key);
}

}  // namespace

core::Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                             std::string_view text) {
    return finish_check(key, sig, [&] {
        return sig.prehashed ? verify_hash(key, sig, blake2b_512(text))
                             : ed25519_verify(sig.signature, text, key.key);
    });
}

core::Status verify_minisign_hash(const MinisignKey& key, const MinisignSignature& sig,
                                  const std::array<std::uint8_t, 64>& hash) {
    // A legacy signature covers the file itself, so a hash alone can't confirm it and it is
    // refused as a mismatch.
    return finish_check(key, sig, [&] { return sig.prehashed && verify_hash(key, sig, hash); });
}

std::string signed_version(std::string_view trusted_comment) {
    // The first match wins: "a:1\tversion:2.0.0\tb:2" gives "2.0.0", 8 being the length of
    // "version:".
    for (const auto& field : core::split(trusted_comment, '\t'))
        if (field.starts_with("version:")) return field.substr(8);
    return {};
}

}  // namespace vorn::app
