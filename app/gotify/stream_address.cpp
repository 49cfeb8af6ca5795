#include "stream_address.h"

#include <algorithm>
#include <cctype>

namespace vorn::app {

namespace {

core::CoreError unreadable(std::string_view url, std::string_view why) {
    return core::CoreError::message("invalid stream address " + std::string(url) + ": " +
                                    std::string(why));
}

bool same_host(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string default_port(std::string_view scheme) {
    return scheme == "wss" || scheme == "https" ? "443" : "80";
}

// Whether the last label (a single trailing dot aside) is a number in the forms that the C
// library's address readers take: decimal or octal digits, or "0x" and hex digits. Such a
// host is an IPv4 address to a resolver, however short.
bool ends_in_a_number(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    // Bytes of a non-ASCII name are above 127: never digits, and never handed to <cctype>.
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    };
    const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), hex);
    return std::all_of(last.begin(), last.end(), decimal);
}

constexpr std::size_t npos = std::string_view::npos;

// The part of `text` from `at` up to the next `separator`; `at` moves past that separator, or
// to npos after the last part.
std::string_view next_part(std::string_view text, std::size_t& at, char separator) {
    const std::size_t stop = text.find(separator, at);
    const std::string_view part = text.substr(at, stop == npos ? npos : stop - at);
    at = stop == npos ? npos : stop + 1;
    return part;
}

// Four decimal numbers of at most 255, without leading zeros: the only IPv4 form that every
// address reader takes the same way (the C library's inet_pton and Windows' alike).
bool strict_ipv4(std::string_view text) {
    int parts = 0;
    for (std::size_t at = 0; at != npos;) {
        const std::string_view part = next_part(text, at, '.');
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || ++parts > 4) return false;
    }
    return parts == 4;
}

// The 16-bit groups of one side of "::", or -1 when the side is not groups of one to four hex
// digits; the last group of the address (`last`) may be a dotted IPv4 address, worth two.
int ipv6_groups(std::string_view side, bool last) {
    if (side.empty()) return 0;
    int groups = 0;
    for (std::size_t at = 0; at != npos;) {
        const std::string_view group = next_part(side, at, ':');
        if (at == npos && last && group.find('.') != npos)
            return strict_ipv4(group) ? groups + 2 : -1;
        if (group.empty() || group.size() > 4 ||
            !std::all_of(group.begin(), group.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return -1;
        ++groups;
    }
    return groups;
}

// RFC 4291's text forms: eight groups, or fewer around one "::" that stands for at least one
// group of zeros. No zone index: the host may not hold "%".
bool strict_ipv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    if (gap == npos) return ipv6_groups(text, true) == 8;
    const std::string_view left = text.substr(0, gap), right = text.substr(gap + 2);
    if (right.find("::") != npos) return false;
    const int l = ipv6_groups(left, false), r = ipv6_groups(right, true);
    return l >= 0 && r >= 0 && l + r <= 7;
}

}  // namespace

std::string stream_address(std::string_view server) {
    std::string s(server);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.starts_with("https://"))
        s = "wss://" + s.substr(8);
    else if (s.starts_with("http://"))
        s = "ws://" + s.substr(7);
    return s + "/stream";
}

std::string WsAddress::host_header() const {
    const std::string name = ipv6 ? "[" + host + "]" : host;
    return port == default_port(scheme) ? name : name + ":" + port;
}

core::Result<WsAddress> parse_ws_address(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return unreadable(url, "no scheme");
    WsAddress a;
    a.scheme = std::string(url.substr(0, colon));
    for (unsigned char c : a.scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return unreadable(url, "the scheme holds an unusable character");
    std::string_view rest = url.substr(colon + 3);
    const std::size_t path_at = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_at);
    a.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
    if (const auto hash = a.target.find('#'); hash != std::string::npos) a.target.erase(hash);
    if (a.target.empty() || a.target[0] != '/') a.target.insert(0, "/");
    // A user name and password in the address would travel with every request.
    if (authority.find('@') != std::string_view::npos)
        return unreadable(url, "user names in the address are not supported");
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t end = authority.find(']');
        if (end == std::string_view::npos) return unreadable(url, "unclosed [");
        a.host = std::string(authority.substr(1, end - 1));
        a.ipv6 = true;
        std::string_view after = authority.substr(end + 1);
        if (!after.empty()) {
            if (after[0] != ':') return unreadable(url, "text after the IPv6 address");
            port = after.substr(1);
        }
    } else {
        const std::size_t c = authority.rfind(':');
        a.host = std::string(authority.substr(0, c));
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (a.host.empty()) return unreadable(url, "empty host");
    for (unsigned char c : a.host)
        if (c <= ' ' || c == 0x7F || c == '\\' || c == '%')
            return unreadable(url, "the host holds an unusable character");
    if (a.ipv6) {
        if (!strict_ipv6(a.host))
            return unreadable(url, "the host in brackets is not an IPv6 address");
        a.ip = true;
    } else if (strict_ipv4(a.host)) {
        a.ip = true;
    } else if (a.host.find_first_of(":[]") != std::string::npos) {
        return unreadable(url, "an IPv6 address must stand in brackets");
    } else if (ends_in_a_number(a.host)) {
        return unreadable(url, "a numeric host must be an IPv4 address of four decimal numbers");
    }
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
            std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0)
            return unreadable(url, "invalid port number");
        a.port = std::string(port);
    } else {
        a.port = default_port(a.scheme);
    }
    for (unsigned char c : a.target)
        if (c <= ' ' || c == 0x7F)
            return unreadable(url, "the path holds a space or control character");
    return a;
}

bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 32 && c != '\t') || c == 127; });
}

core::Result<WsAddress> redirect_target(const WsAddress& from, std::string_view location) {
    const core::CoreError elsewhere =
        core::CoreError::message("the server redirected to another address");
    // One rule for both forms, so what goes on the request line never depends on how the
    // server wrote the address: a space or control byte anywhere (a TAB too, which a header
    // value may hold) refuses it, the fragment is the client's own and never sent, and a
    // byte over 0x7F travels percent-encoded.
    if (std::any_of(location.begin(), location.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7F; }))
        return elsewhere;
    location = location.substr(0, location.find('#'));
    WsAddress to;
    if (location.starts_with('/') && !location.starts_with("//")) {
        to = from;
        to.target = std::string(location);
    } else {
        auto parsed = parse_ws_address(location);
        if (!parsed) return elsewhere;
        to = std::move(*parsed);
        if (to.scheme == "https") to.scheme = "wss";
        if (to.scheme == "http") to.scheme = "ws";
        if (to.scheme != "ws" && to.scheme != "wss") return elsewhere;
        // The client token goes along: only to the same host, and never in the clear after TLS.
        if (!same_host(to.host, from.host) || (from.tls() && !to.tls())) return elsewhere;
    }
    std::string target;
    for (unsigned char c : to.target) {
        if (c < 0x80) {
            target += static_cast<char>(c);
            continue;
        }
        static constexpr char hex[] = "0123456789ABCDEF";
        target += {'%', hex[c >> 4], hex[c & 0xF]};
    }
    to.target = std::move(target);
    return to;
}

}  // namespace vorn::app
