#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <optional>
#include <vector>

#include "ca_check.h"
#include "text.h"

namespace vorn::core {
namespace {

struct PemBlock {
    std::string name;
    std::string der;
};

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Every PEM block of the text in order, read as OpenSSL reads them: a block opens at a line
// "-----BEGIN {name}-----" and must close with "-----END {name}-----"; text between blocks is
// skipped. False when a block is damaged.
bool read_pem_blocks(std::string_view text, std::vector<PemBlock>& blocks) {
    constexpr std::string_view begin = "-----BEGIN ", end = "-----END ", dashes = "-----";
    std::optional<PemBlock> open;
    std::string body;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::string_view line =
            without_cr(text.substr(at, lf == std::string_view::npos ? lf : lf - at));
        at = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!open) {
            if (line.starts_with(begin) && line.ends_with(dashes) &&
                line.size() > begin.size() + dashes.size())
                open = PemBlock{std::string(line.substr(
                                    begin.size(), line.size() - begin.size() - dashes.size())),
                                {}};
            continue;
        }
        if (line.starts_with(end)) {
            if (line != std::string(end) + open->name + std::string(dashes)) return false;
            // crypt32's decoder takes a body without its padding, or with text after it:
            // one text must have one reading.
            auto der = base64_decode(body);
            if (!der || der->empty()) return false;
            open->der = std::move(*der);
            blocks.push_back(std::move(*open));
            open.reset();
            body.clear();
            continue;
        }
        // Headers such as "Proc-Type:" belong to encrypted keys, never to a certificate.
        if (line.find(':') != std::string_view::npos) return false;
        body.append(line).append("\n");
    }
    return !open;
}

// True when the DER is exactly one certificate whose basic constraints say it is a CA.
bool is_ca_der(const std::string& der) {
    PCCERT_CONTEXT cert =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()));
    if (!cert) return false;
    bool ca = false;
    if (cert->cbCertEncoded == der.size()) {
        PCERT_EXTENSION ext = ::CertFindExtension(
            szOID_BASIC_CONSTRAINTS2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
        CERT_BASIC_CONSTRAINTS2_INFO info{};
        DWORD size = sizeof info;
        if (ext &&
            ::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData,
                                  ext->Value.cbData, 0, nullptr, &info, &size))
            ca = info.fCA != FALSE;
    }
    ::CertFreeCertificateContext(cert);
    return ca;
}

// The certificate written out as OpenSSL writes one: lines of 64 characters, line feeds.
std::optional<std::string> to_pem(const std::string& der) {
    DWORD size = 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR;
    if (!::CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), flags, nullptr, &size))
        return std::nullopt;
    std::string body(size, '\0');
    if (!::CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), flags, body.data(), &size))
        return std::nullopt;
    body.resize(size);
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    std::string line;
    for (char c : body) {
        if (c == '\n' || c == '\r') continue;
        line += c;
        if (line.size() == 64) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
    return out + "-----END CERTIFICATE-----\n";
}

}  // namespace

std::optional<std::string> one_ca_certificate(std::string_view text) {
    std::vector<PemBlock> blocks;
    if (!read_pem_blocks(text, blocks)) return std::nullopt;
    if (blocks.size() != 1 || blocks[0].name != "CERTIFICATE") return std::nullopt;
    if (!is_ca_der(blocks[0].der) || !validity_times_readable(blocks[0].der)) return std::nullopt;
    return to_pem(blocks[0].der);
}

}  // namespace vorn::core
