#include "ca_check.h"

namespace vorn::core {

std::string no_local_ca_message(std::string_view reason) {
    return "the server has no local CA yet (" + std::string(reason) +
           "); check that the environment is running with 'sudo vorn host status' on the server";
}

bool is_one_ca_certificate(std::string_view text) {
    return one_ca_certificate(text).has_value();
}

Result<std::string> check_ca_certificate(std::string_view text) {
    if (auto pem = one_ca_certificate(text)) return std::move(*pem);
    return CoreError::message(no_local_ca_message(kNotOneCaCertificate));
}

}  // namespace vorn::core
