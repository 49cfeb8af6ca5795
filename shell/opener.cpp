#include "opener.h"

#include <cctype>

#include "text.h"

namespace vorn::shell {

namespace {

bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// host[:port] up to the first '/', '?' or '#'.
bool valid_authority(std::string_view a) {
    std::string_view host = a, port;
    if (!a.empty() && a.front() == '[') {
        auto close = a.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (char c : a.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        host = a.substr(0, close + 1);
        std::string_view rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        auto colon = a.find(':');
        if (colon != std::string_view::npos) {
            host = a.substr(0, colon);
            port = a.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        for (char c : host)
            if (!host_char(c)) return false;
    }
    if (port.size() > 5) return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Characters that change how the address is shown or read without being seen: controls
// (C1 too, which some terminals and text views act on) and the bidirectional embeddings,
// overrides and isolates, which make a host read as another.
bool refused_code_point(char32_t c) {
    return c == ' ' || c == '\\' || core::is_control_code_point(c) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool is_web_address(std::string_view url) {
    if (!core::is_valid_utf8(url)) return false;
    for (std::size_t i = 0; i < url.size();)
        if (refused_code_point(core::next_code_point(url, i))) return false;
    std::string_view rest;
    if (url.starts_with("https://"))
        rest = url.substr(8);
    else if (url.starts_with("http://"))
        rest = url.substr(7);
    else
        return false;
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    return valid_authority(authority);
}

std::string not_web_address_text(std::string_view url) {
    return "not a web address: " + std::string(url);
}

}  // namespace vorn::shell
