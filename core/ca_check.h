#pragma once
// The certificate the server sends for its environments becomes a trusted root on this
// laptop, so it is checked before anything is written: one certificate, and a CA's.

#include <string>
#include <string_view>

#include "result.h"

namespace vorn::core {

inline constexpr const char* kNotOneCaCertificate = "what it sent is not one CA certificate";

// "the server has no local CA yet ({reason}); check that the environment is running with
// 'sudo vorn host status' on the server"
std::string no_local_ca_message(std::string_view reason);

// True when the text holds exactly one PEM block, a CERTIFICATE that OpenSSL parses whole,
// whose basicConstraints say CA:TRUE.
bool is_one_ca_certificate(std::string_view text);

// is_one_ca_certificate, or the no-local-CA error naming kNotOneCaCertificate.
Status check_ca_certificate(std::string_view text);

}  // namespace vorn::core
