#include "ca_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn::core {

namespace {

struct PemBlock {
    std::string name;
    std::string der;
};

// Every PEM block of the text in order; false when a block is damaged.
bool read_pem_blocks(std::string_view text, std::vector<PemBlock>& blocks) {
    if (text.size() > INT_MAX) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio) return false;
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
    return ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
}

bool is_ca(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return false;
    int critical = 0;
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr));
    if (!bc) return false;
    const bool ca = bc->ca != 0;
    BASIC_CONSTRAINTS_free(bc);
    return ca;
}

}  // namespace

std::string no_local_ca_message(std::string_view reason) {
    return "the server has no local CA yet (" + std::string(reason) +
           "); check that the environment is running with 'sudo vorn host status' on the server";
}

bool is_one_ca_certificate(std::string_view text) {
    std::vector<PemBlock> blocks;
    if (!read_pem_blocks(text, blocks)) return false;
    if (blocks.size() != 1 || blocks[0].name != "CERTIFICATE") return false;
    return is_ca(blocks[0].der);
}

Status check_ca_certificate(std::string_view text) {
    if (is_one_ca_certificate(text)) return {};
    return CoreError::message(no_local_ca_message(kNotOneCaCertificate));
}

}  // namespace vorn::core
