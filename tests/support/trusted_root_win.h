#pragma once
// A test's certificate authority in the prefix's user Root store, for clients that trust the
// system's store alone (WinHTTP, curl on Windows).

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "temp_dir.h"

namespace vorn::test {

// A certificate in the user's Root store while it lives, as an installed CA would be. The
// store is closed after each change: only then does wine write it where a chain check reads.
class TrustedRoot {
  public:
    explicit TrustedRoot(const std::filesystem::path& pem) {
        const std::string text = read_text(pem);
        DWORD size = 0;
        if (::CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                   nullptr, nullptr)) {
            der_.resize(size);
            ::CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                                   reinterpret_cast<BYTE*>(der_.data()), &size, nullptr, nullptr);
        }
        HCERTSTORE store = root();
        const bool added =
            store && !der_.empty() &&
            ::CertAddEncodedCertificateToStore(
                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                static_cast<DWORD>(der_.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (store) ::CertCloseStore(store, 0);
        if (!added) throw std::runtime_error("cannot put " + pem.string() + " into the Root store");
    }
    ~TrustedRoot() {
        // The prefix is shared by every test program of the run.
        HCERTSTORE store = root();
        if (!store) return;
        PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
            static_cast<DWORD>(der_.size()));
        if (PCCERT_CONTEXT found =
                wanted ? ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, wanted, nullptr)
                       : nullptr)
            ::CertDeleteCertificateFromStore(found);
        if (wanted) ::CertFreeCertificateContext(wanted);
        ::CertCloseStore(store, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

  private:
    static HCERTSTORE root() {
        return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                               L"Root");
    }
    std::string der_;
};

}  // namespace vorn::test
