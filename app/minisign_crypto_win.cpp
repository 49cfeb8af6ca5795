#include <gcrypt.h>

#include <algorithm>
#include <mutex>

#include "minisign_crypto.h"

namespace vorn::app {

namespace {

// The order of Ed25519's base point, 2^252 + 27742317777372353535851937790883648493, in the
// little-endian form S takes in a signature.
constexpr std::array<std::uint8_t, 32> group_order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// libgcrypt reduces S modulo the order without a word, so S + order would verify as S does.
bool below_group_order(const std::uint8_t* s) {
    return std::lexicographical_compare(std::make_reverse_iterator(s + 32),
                                        std::make_reverse_iterator(s), group_order.rbegin(),
                                        group_order.rend());
}

// Released when it goes out of scope.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};

}  // namespace

bool minisign_crypto_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // Nothing secret is held, so no locked memory pool (which would want privileges).
        ready = gcry_check_version(GCRYPT_VERSION) != nullptr &&
                gcry_control(GCRYCTL_DISABLE_SECMEM, 0) == 0 &&
                gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
    });
    return ready;
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view bytes) {
    std::array<std::uint8_t, 64> hash{};
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash.data(), bytes.data(), bytes.size());
    return hash;
}

struct Blake2b512::State {
    gcry_md_hd_t hash = nullptr;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    gcry_md_open(&state_->hash, GCRY_MD_BLAKE2B_512, 0);
}

Blake2b512::~Blake2b512() {
    gcry_md_close(state_->hash);
}

void Blake2b512::update(std::string_view bytes) {
    if (state_->hash) gcry_md_write(state_->hash, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
    // A hash that could not be opened gives zeros, which no signature matches.
    std::array<std::uint8_t, 64> hash{};
    if (const unsigned char* done = state_->hash ? gcry_md_read(state_->hash, 0) : nullptr)
        std::copy_n(done, hash.size(), hash.begin());
    return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& key) {
    if (!below_group_order(signature.data() + 32)) return false;
    Sexp k, data, sig;
    const int length = static_cast<int>(message.size());
    if (message.size() > 0x7fffffff ||
        gcry_sexp_build(&k.value, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                        key.data()) != 0 ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        length, message.data()) != 0 ||
        gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                        signature.data(), 32, signature.data() + 32) != 0)
        return false;
    return gcry_pk_verify(sig.value, data.value, k.value) == 0;
}

}  // namespace vorn::app
