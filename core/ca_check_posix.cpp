/*
 * Accepts a text only when it holds a single PEM block that is a CA certificate, and returns that
 * certificate as OpenSSL writes it. The text is split into decoded blocks, the one block is parsed
 * and its basicConstraints read, its validity times are checked on the same DER, and the parsed
 * certificate is encoded afresh. A failure at any step gives an empty result without saying which
 * step it was.
 */
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ca_check.h"

namespace vorn::core {

namespace {

struct PemBlock {
    std::string name;
    std::string der;
};

// Every PEM block of the text in order; false when a block is damaged.
bool read_pem_blocks(std::string_view text, std::vector<PemBlock>& blocks) {
    // The BIO takes its length as an int, so a longer text would not survive the cast below.
    if (text.size() > INT_MAX) return false;
    // The BIO reads the caller's bytes in place, so the text must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio) return false;
    // An error left by earlier OpenSSL calls could otherwise be mistaken for the reason this loop
    // ended.
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
        blocks.push_back({name, std::string(reinterpret_cast<const char*>(data),
                                            static_cast<std::size_t>(len))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    // The loop ends at "no start line" once the text holds no further block; any other
    // reason is a block that could not be read.
    const unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    // A text with no block at all also ends this way and returns true with an empty list; the
    // caller's count refuses it.
    return ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The certificate when the DER is exactly one that says CA:TRUE.
X509Ptr parse_ca(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    // d2i_X509 moves p past what it parsed, so p short of the end means extra bytes follow the
    // certificate.
    if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        return X509Ptr(nullptr, &X509_free);
    int critical = 0;
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr));
    // Null covers an extension that is absent, repeated or undecodable, so a certificate that says
    // nothing about being a CA is refused.
    if (!bc) return X509Ptr(nullptr, &X509_free);
    const bool ca = bc->ca != 0;
    BASIC_CONSTRAINTS_free(bc);
    return ca ? std::move(cert) : X509Ptr(nullptr, &X509_free);
}

std::optional<std::string> to_pem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return std::nullopt;
    char* data = nullptr;
    const long len = BIO_get_mem_data(out.get(), &data);
    if (len <= 0) return std::nullopt;
    // The bytes belong to the BIO, so they are copied before it is freed on return.
    return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

std::optional<std::string> one_ca_certificate(std::string_view text) {
    std::vector<PemBlock> blocks;
    if (!read_pem_blocks(text, blocks)) return std::nullopt;
    if (blocks.size() != 1 || blocks[0].name != "CERTIFICATE") return std::nullopt;
    auto cert = parse_ca(blocks[0].der);
    if (!cert || !validity_times_readable(blocks[0].der)) return std::nullopt;
    // Writing from the parsed certificate leaves behind whatever surrounded the block in the text.
    return to_pem(cert.get());
}

}  // namespace vorn::core
