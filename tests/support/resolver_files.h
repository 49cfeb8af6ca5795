#pragma once
// Pairs of /etc/resolv.conf and /etc/nsswitch.conf and whether the C library then sends name
// lookups through systemd-resolved: its stub listener among the name servers it asks, or the
// "resolve" service on the hosts line. The unit tests read them with the laptop's own check;
// a test in a mount namespace gives the same files to the real C library.

namespace vorn::test {

struct ResolverFiles {
    const char* name;
    const char* resolv;    // nullptr: no file
    const char* nsswitch;  // nullptr: no file
    bool through_resolved;
};

inline constexpr ResolverFiles kResolverFiles[] = {
    {"stub listener", "# generated\nnameserver 127.0.0.53\n", nullptr, true},
    {"stub with tabs", "nameserver\t127.0.0.53\t# stub\n", nullptr, true},
    {"commented stub", "# nameserver 127.0.0.53\nnameserver 1.1.1.1\n", nullptr, false},
    {"stub on a last line without a line feed", "nameserver 127.0.0.53", nullptr, true},
    {"stub after other servers", "nameserver 1.1.1.1\nnameserver ::1\nnameserver 127.0.0.53\n",
     nullptr, true},
    // Name servers as the C library reads them.
    {"indented nameserver", "  nameserver 127.0.0.53\n", nullptr, false},
    {"tab-indented nameserver", "\tnameserver 127.0.0.53\n", nullptr, false},
    {"no blank after the keyword", "nameserver127.0.0.53\n", nullptr, false},
    {"keyword in capitals", "NAMESERVER 127.0.0.53\n", nullptr, false},
    {"CR LF lines", "nameserver 127.0.0.53\r\n", nullptr, false},
    {"CR LF line with a comment after the address", "nameserver 127.0.0.53 # stub\r\n", nullptr,
     true},
    {"a comment touching the address", "nameserver 127.0.0.53#stub\n", nullptr, false},
    {"three numbers", "nameserver 127.0.53\n", nullptr, true},
    {"two numbers", "nameserver 127.53\n", nullptr, true},
    {"one number", "nameserver 2130706485\n", nullptr, true},
    {"hex and octal", "nameserver 0x7f.0.0.065\n", nullptr, true},
    {"a leading zero makes octal", "nameserver 127.0.0.053\n", nullptr, false},
    {"an octal number with an 8", "nameserver 127.0.0.08\n", nullptr, false},
    {"a dot too many", "nameserver 127.0.0.53.\n", nullptr, false},
    {"a byte too large", "nameserver 127.0.0.309\n", nullptr, false},
    {"the stub as a fourth server",
     "nameserver 1.1.1.1\nnameserver 9.9.9.9\nnameserver fe80::1%eth0\nnameserver 127.0.0.53\n",
     nullptr, false},
    {"unreadable servers are not counted",
     "nameserver 1.1.1.1\nnameserver bogus\nnameserver 1::2::3\nnameserver 300.0.0.1\n"
     "nameserver :1\nnameserver 127.0.0.53\n",
     nullptr, true},
    {"an IPv6 server with a trailing IPv4 part counts",
     "nameserver ::ffff:1.2.3.4\nnameserver 1:2:3:4:5:6:1.2.3.4\nnameserver ::1\n"
     "nameserver 127.0.0.53\n",
     nullptr, false},
    {"unreadable resolv.conf", nullptr, nullptr, true},
    // The hosts line of nsswitch.conf.
    {"hosts: resolve", "nameserver 1.1.1.1\n",
     "passwd: files\nhosts: files resolve [!UNAVAIL=return] dns\n", true},
    {"hosts: without resolve", "nameserver 1.1.1.1\n", "hosts: files mdns4_minimal dns resolver\n",
     false},
    {"resolve on another line", "nameserver 1.1.1.1\n", "networks: resolve\nhosts: files\n", false},
    {"indented hosts:", "nameserver 1.1.1.1\n", "  \thosts: files resolve\n", true},
    {"actions without a blank", "nameserver 1.1.1.1\n",
     "hosts: files resolve[!UNAVAIL=return] dns\n", true},
    {"no blank after the colon", "nameserver 1.1.1.1\n", "hosts:resolve\n", true},
    {"blank before the colon", "nameserver 1.1.1.1\n", "hosts :files resolve\n", true},
    {"a '#' after the services is no comment", "nameserver 1.1.1.1\n", "hosts: files # resolve\n",
     true},
    {"a '#' touching a service", "nameserver 1.1.1.1\n", "hosts: files #resolve\n", false},
    {"commented-out line", "nameserver 1.1.1.1\n", "#hosts: files resolve\nhosts: files\n", false},
    {"a later line replaces", "nameserver 1.1.1.1\n", "hosts: resolve\nhosts: files dns\n", false},
    {"database names are case-sensitive", "nameserver 1.1.1.1\n", "Hosts: resolve\n", false},
    {"another database", "nameserver 1.1.1.1\n", "hostsx: resolve\n", false},
    {"CR LF hosts line", "nameserver 1.1.1.1\r\n", "hosts: files resolve\r\n", true},
    {"hosts line without a line feed", "nameserver 1.1.1.1\n", "hosts: files resolve", false},
    {"a last line without a line feed is not read", "nameserver 1.1.1.1\n",
     "hosts: files resolve\nhosts: files dns", true},
    {"no nsswitch.conf", "nameserver 1.1.1.1\n", nullptr, false},
    {"the stub alone is enough", "nameserver 127.0.0.53\n", "hosts: files dns\n", true},
    {"resolve alone is enough", "nameserver 10.0.0.1\n", "hosts: resolve files\n", true},
};

}  // namespace vorn::test
