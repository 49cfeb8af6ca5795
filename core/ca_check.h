#pragma once
// The certificate the server sends for its environments becomes a trusted root on this
// laptop, so it is checked before anything is written: one certificate, and a CA's.

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace vorn::core {

inline constexpr const char* kNotOneCaCertificate = "what it sent is not one CA certificate";

// "the server has no local CA yet ({reason}); check that the environment is running with
// 'sudo vorn host status' on the server"
std::string no_local_ca_message(std::string_view reason);

// When the text holds exactly one PEM block, a CERTIFICATE that OpenSSL parses whole, whose
// basicConstraints say CA:TRUE: that certificate written out again by OpenSSL. Only this is
// ever stored or trusted, never the text itself: other readers (certutil, GnuTLS) may find a
// certificate in it that OpenSSL skipped, such as one under a damaged or lower-case header.
std::optional<std::string> one_ca_certificate(std::string_view text);
bool is_one_ca_certificate(std::string_view text);

// Whether the validity times of a certificate's DER are ones that every reader takes alike:
// UTCTime "YYMMDDHHMMSSZ" or GeneralizedTime "YYYYMMDDHHMMSSZ" of a real date and time. A
// time OpenSSL, GnuTLS or crypt32 cannot read (or reads its own way) would make the trusted
// root fail, or hold, differently in each program that reads it.
bool validity_times_readable(std::string_view der);

// one_ca_certificate, or the no-local-CA error naming kNotOneCaCertificate.
Result<std::string> check_ca_certificate(std::string_view text);

}  // namespace vorn::core
