#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "sha256.h"

namespace vorn::core {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok =
        BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes at most 4 GiB a call.
    for (std::string_view rest = bytes; ok && !rest.empty();) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
        ok = BCRYPT_SUCCESS(::BCryptHashData(
            hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0));
        rest.remove_prefix(chunk);
    }
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash) ::BCryptDestroyHash(hash);
    if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
    // A digest that cannot be made matches no expected digest.
    if (!ok) return std::string(64, '-');
    return lower_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace vorn::core
