// The fetched certificate authority is checked with OpenSSL against certificates, keys and
// texts made by the real openssl.
#include "ca_check.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_certs.h"

namespace vorn::core {
namespace {

using test::CertKind;
using test::make_test_cert;
using test::read_text;

TEST(CaCheck, AcceptsOneCaCertificateWithTextAroundIt) {
    test::TempDir t;
    const std::string ca = read_text(make_test_cert(t.path(), "ca"));
    EXPECT_TRUE(is_one_ca_certificate(ca));
    // As a file made with `openssl x509 -text` holds it: a description first.
    EXPECT_TRUE(is_one_ca_certificate("Certificate:\n    Data: ...\n" + ca));
    auto checked = check_ca_certificate("Certificate:\n    Data: ...\n" + ca);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked, ca);  // as openssl wrote it, without the text around it
}

TEST(CaCheck, OnlyTheCheckedCertificateIsKeptFromATextOthersReadDifferently) {
    // OpenSSL skips a block under a damaged, lower-case or mid-line header; certutil and GnuTLS
    // may take it. What is kept must be the certificate OpenSSL checked, and nothing else.
    test::TempDir t;
    const std::string ca = read_text(make_test_cert(t.path(), "ca"));
    const std::string other = read_text(make_test_cert(t.path(), "other"));
    const std::string header = "-----BEGIN CERTIFICATE-----\n";
    const std::string other_body = other.substr(header.size());
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"damaged first header", "-----BEGIN CERTIFICATE-----x\n" + other_body + ca},
        {"lower-case first header", "-----begin certificate-----\n" + other_body + ca},
        {"header in mid-line", "note: " + header + other_body + ca},
        {"CR LF line ends",
         [&] {
             std::string crlf;
             for (char c : ca) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
    };
    for (const auto& c : cases) {
        auto checked = check_ca_certificate(c.text);
        ASSERT_TRUE(checked.ok()) << c.name;
        EXPECT_EQ(*checked, ca) << c.name;
        EXPECT_EQ(checked->find(other_body.substr(0, 64)), std::string::npos) << c.name;
    }
}

TEST(CaCheck, RefusesEverythingElse) {
    test::TempDir t;
    const std::string ca = read_text(make_test_cert(t.path(), "ca"));
    const std::string other = read_text(make_test_cert(t.path(), "other"));
    const std::string key = read_text(t / "ca.key");
    const std::string body_start = "-----BEGIN CERTIFICATE-----\n";
    // The first Base64 characters carry the outer DER sequence's tag.
    std::string damaged = ca;
    damaged[ca.find(body_start) + body_start.size()] = 'A';
    std::string truncated = ca.substr(0, ca.size() - 40);

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"two certificates", ca + other},
        {"leaf with CA:FALSE", read_text(make_test_cert(t.path(), "leaf", CertKind::LeafCaFalse))},
        {"leaf without basicConstraints",
         read_text(make_test_cert(t.path(), "bare", CertKind::LeafNoConstraints))},
        {"a private key", key},
        {"a CA certificate with its key", ca + key},
        {"garbage", "BEGIN CERTIFICATE but nothing of the sort\n"},
        {"empty", ""},
        {"damaged DER", damaged},
        {"cut off", truncated},
        {"not DER inside", body_start + "aGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(is_one_ca_certificate(c.text)) << c.name;
        auto s = check_ca_certificate(c.text);
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_EQ(s.error().text(),
                  "the server has no local CA yet (what it sent is not one CA certificate); check "
                  "that the "
                  "environment is running with 'sudo vorn host status' on the server")
            << c.name;
    }
}

}  // namespace
}  // namespace vorn::core
