/*
 * Writes bytes as hexadecimal text, high half first: byte 0x0A becomes "0a".
 */
#include "sha256.h"

namespace vorn::core {

std::string lower_hex(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that b >> 4 stays within 0 to 15; a negative char would index before the table.
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

}  // namespace vorn::core
