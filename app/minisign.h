#pragma once
// Checking minisign signatures: Ed25519 over the BLAKE2b-512 hash of the file ("ED") or over
// the file itself ("Ed"), plus the global signature that binds the trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace vorn::app {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The public key from a minisign public-key file, or from that file's whole text in Base64
// (the form the update settings carry).
core::Result<MinisignKey> read_minisign_key(std::string_view text);
// A .minisig file's text, or that text in Base64.
core::Result<MinisignSignature> read_minisign_signature(std::string_view text);

// Succeeds only when the key ids match and both signatures verify.
core::Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                             std::string_view message);

// As verify_minisign for a prehashed ("ED") signature, given the BLAKE2b-512 hash of the
// message (Blake2b512), so that a large file need not be held whole to be checked.
core::Status verify_minisign_hash(const MinisignKey& key, const MinisignSignature& sig,
                                  const std::array<std::uint8_t, 64>& hash);

// The "version:" field of a trusted comment split at tab characters, or empty.
std::string signed_version(std::string_view trusted_comment);

}  // namespace vorn::app
