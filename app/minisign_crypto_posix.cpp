/*
 * Wraps libsodium's BLAKE2b-512, in one call or piece by piece, and its Ed25519 check.
 * minisign_crypto_ready has to succeed before the rest is used; Blake2b512 keeps its running hash
 * in State, so the header needs no libsodium types.
 */
#include <sodium.h>

#include <mutex>

#include "minisign_crypto.h"

namespace vorn::app {

bool minisign_crypto_ready() {
    static std::once_flag once;
    static bool ready = false;
    // sodium_init gives 1 when the library was already started, so only a negative result is a
    // failure; call_once makes later callers reuse the answer.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view bytes) {
    std::array<std::uint8_t, 64> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    return hash;
}

struct Blake2b512::State {
    crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    // The length set here must equal the one finish asks for, 64 bytes.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_final(&state_->hash, hash.data(), hash.size());
    return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

}  // namespace vorn::app
