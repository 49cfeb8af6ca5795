#pragma once
// The two primitives a minisign check needs, from the platform's crypto library: libsodium
// on Linux, libgcrypt on Windows (Debian builds no libsodium for it).

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vorn::app {

// Whether the library started; every call below needs it.
bool minisign_crypto_ready();

std::array<std::uint8_t, 64> blake2b_512(std::string_view bytes);

// The same hash over bytes given a piece at a time, so that a large file is never held whole.
class Blake2b512 {
  public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    void update(std::string_view bytes);
    // Once, after the last piece.
    std::array<std::uint8_t, 64> finish();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Ed25519, the signature over `message` by `key`; a signature whose S is not below the group
// order is refused, as RFC 8032 asks.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& key);

}  // namespace vorn::app
