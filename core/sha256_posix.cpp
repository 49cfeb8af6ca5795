/*
 * Hashes the bytes with one OpenSSL call and returns the digest as hexadecimal text.
 */
#include <openssl/evp.h>

#include "sha256.h"

namespace vorn::core {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // The buffer fits OpenSSL's largest digest; length holds the part the call filled, 32 bytes
    // for SHA-256.
    return lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace vorn::core
