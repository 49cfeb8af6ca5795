#pragma once
// The two primitives a minisign check needs, from the platform's crypto library: libsodium
// on Linux, libgcrypt on Windows (Debian builds no libsodium for it).

#include <array>
#include <cstdint>
#include <string_view>

namespace vorn::app {

// Whether the library started; every call below needs it.
bool minisign_crypto_ready();

std::array<std::uint8_t, 64> blake2b_512(std::string_view bytes);

// Ed25519, the signature over `message` by `key`; a signature whose S is not below the group
// order is refused, as RFC 8032 asks.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& key);

}  // namespace vorn::app
