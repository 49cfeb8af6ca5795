#include <cerrno>
#include <cstring>

#include "result.h"

namespace vorn::core {

CoreError CoreError::os(int code) {
    // strerror_r's GNU form may return a static text rather than fill the buffer.
    char buf[256];
    const char* text = strerror_r(code, buf, sizeof buf);
    return CoreError(Kind::Io, std::string(text) + " (os error " + std::to_string(code) + ")",
                     code);
}

// The system's codes and the C library's are both errno here.
CoreError CoreError::os(const std::error_code& ec) {
    return os(ec.value());
}

CoreError CoreError::from_errno() {
    return os(errno);
}

}  // namespace vorn::core
