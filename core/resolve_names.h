#pragma once
// The one look-up both host layers make. Included after the platform's own socket headers
// (<netdb.h> and <arpa/inet.h>, or <ws2tcpip.h>), which declare the same calls.

#include <string>
#include <vector>

namespace vorn::core::detail {

// An address written as one is its own answer; a name gets every address the resolver knows.
inline std::vector<std::string> resolve_with_system_resolver(const std::string& name) {
    unsigned char probe[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, name.c_str(), probe) == 1 ||
        ::inet_pton(AF_INET6, name.c_str(), probe) == 1) {
        return {name};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), "0", &hints, &res) != 0) return {};
    std::vector<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* addr =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (::inet_ntop(a->ai_family, addr, text, sizeof text)) out.emplace_back(text);
    }
    ::freeaddrinfo(res);
    return out;
}

}  // namespace vorn::core::detail
