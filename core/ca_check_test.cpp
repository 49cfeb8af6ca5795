// The fetched certificate authority is checked with OpenSSL against certificates, keys and
// texts made by the real openssl.
#include "ca_check.h"

#include <gtest/gtest.h>

#include "system_host.h"
#include "temp_dir.h"
#include "test_certs.h"
#include "text.h"

namespace vorn::core {
namespace {

using test::CertKind;
using test::make_test_cert;
using test::read_text;

constexpr std::string_view kHeader = "-----BEGIN CERTIFICATE-----\n";
constexpr std::string_view kFooter = "-----END CERTIFICATE-----\n";

std::string der_of(const std::string& pem) {
    const std::size_t body = pem.find(kHeader) + kHeader.size();
    return base64_decode(pem.substr(body, pem.find(kFooter) - body)).value_or("");
}

// The DER as OpenSSL writes a certificate: Base64 in lines of 64 characters.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string pem_of(std::string_view der) {
    std::string b64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, der.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(der[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) b64 += k <= n ? kBase64[v >> (18 - 6 * k) & 63] : '=';
    }
    std::string pem(kHeader);
    for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    return pem + std::string(kFooter);
}

// The certificate with one validity time (13 characters of UTCTime) replaced; the signature
// no longer matches, which no reader of a trusted root checks.
std::string with_time(const std::string& pem, bool not_after, std::string_view time) {
    std::string der = der_of(pem);
    // The validity: a sequence of two UTCTimes of 13 characters each.
    const std::size_t validity = der.find(std::string_view("\x30\x1e\x17\x0d", 4));
    EXPECT_NE(validity, std::string::npos);
    if (validity == std::string::npos) return pem;
    der.replace(validity + 4 + (not_after ? 15 : 0), 13, time);
    return pem_of(der);
}

// A CA whose Base64 ends in padding: its DER's length is no multiple of 3.
std::string padded_ca(const std::filesystem::path& dir) {
    for (int tries = 0; tries < 50; ++tries) {
        std::string pem = read_text(make_test_cert(dir, "padded"));
        if (der_of(pem).size() % 3 != 0) return pem;
    }
    ADD_FAILURE() << "no CA certificate with Base64 padding";
    return "";
}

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

// A certificate whose validity times a reader cannot take is refused like one that cannot be
// parsed; on Linux the real openssl says "format error" for exactly the refused ones.
TEST(CaCheck, ValidityTimesMustBeReadableByEveryReader) {
    test::TempDir t;
    const std::string ca = read_text(make_test_cert(t.path(), "ca"));
    ASSERT_EQ(pem_of(der_of(ca)), ca);
    const struct {
        const char* name;
        bool not_after;
        const char* time;
        bool readable;
    } cases[] = {
        {"a plain time", true, "271231235959Z", true},
        {"29 February of a leap year", true, "280229000000Z", true},
        {"a letter", true, "2X1231235959Z", false},
        {"no Z", true, "2712312359590", false},
        {"month 13", true, "271301000000Z", false},
        {"month 0", true, "270001000000Z", false},
        {"day 0", true, "270100000000Z", false},
        {"30 February", true, "270230000000Z", false},
        {"29 February of a common year", true, "270229000000Z", false},
        {"hour 24", false, "261231240000Z", false},
        {"second 60", false, "261231235960Z", false},
    };
    for (const auto& c : cases) {
        const std::string pem = with_time(ca, c.not_after, c.time);
        const auto checked = one_ca_certificate(pem);
        EXPECT_EQ(checked.has_value(), c.readable) << c.name;
        if (checked) {
            EXPECT_EQ(*checked, pem) << c.name;
        }
#ifndef _WIN32
        test::write_text(t / "cert.pem", pem);
        const std::string file = (t / "cert.pem").string();
        auto verify =
            SystemHost().run_output("openssl", {"verify", "-CAfile", file, file}, std::nullopt);
        ASSERT_TRUE(verify.ok()) << c.name;
        EXPECT_EQ(
            (verify->stdout_text + verify->stderr_text).find("format error in certificate's") ==
                std::string::npos,
            c.readable)
            << c.name << ": " << verify->stdout_text << verify->stderr_text;
#endif
    }
}

// A PEM body has one reading: crypt32's lenient Base64 takes forms that OpenSSL refuses.
TEST(CaCheck, APemBodyThatOpenSslRefusesIsRefusedOnEverySystem) {
    test::TempDir t;
    const std::string ca = padded_ca(t.path());
    ASSERT_FALSE(ca.empty());
    ASSERT_TRUE(one_ca_certificate(ca));
    const std::size_t end = ca.find(kFooter);
    const std::size_t pad = ca.find('=');
    ASSERT_LT(pad, end);
    const std::string body = ca.substr(0, end), footer(kFooter);
    std::string unpadded = ca;
    unpadded.erase(pad, end - 1 - pad);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"without its padding", unpadded},
        {"text after the padding", body + "AAAA\n" + footer},
        {"padding twice", body.substr(0, body.size() - 1) + "=\n" + footer},
    };
    for (const auto& c : cases) EXPECT_FALSE(one_ca_certificate(c.text)) << c.name;

    // Bits that pad the last character, set: the same DER to OpenSSL, which ignores them;
    // refused by the strict decoder that reads the body on Windows.
    std::string pad_bits = ca;
    pad_bits[pad - 1] = kBase64[kBase64.find(ca[pad - 1]) | 1];
    ASSERT_NE(pad_bits, ca);
#ifdef _WIN32
    EXPECT_FALSE(one_ca_certificate(pad_bits));
#else
    EXPECT_EQ(one_ca_certificate(pad_bits), ca);
#endif
}

}  // namespace
}  // namespace vorn::core
