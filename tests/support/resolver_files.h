/*
 * Holds a compile-time table of file contents, each row with the verdict expected for it. The
 * first group varies resolv.conf and leaves nsswitch.conf out; the next groups vary the hosts line
 * and its criteria blocks while the name server is an ordinary one, so that only one route can
 * decide the verdict. The last two rows show that either route is enough alone. Rows do not depend
 * on each other or on their order. Since the same rows are also held against the real C library, a
 * new one must record what the library does, not what seems sensible.
 */
#pragma once
// Pairs of /etc/resolv.conf and /etc/nsswitch.conf and whether the C library then sends name
// lookups through systemd-resolved: its stub listener among the name servers it asks, or the
// "resolve" service on the hosts line. The unit tests read them with the laptop's own check;
// a test in a mount namespace gives the same files to the real C library.

#include <optional>
#include <string_view>

namespace vorn::test {

using namespace std::string_view_literals;

// The contents are string views because some rows hold a NUL byte. Such a literal needs the sv
// suffix, as a view made from a plain literal would end at the NUL and lose the part the row is
// about. All text is in string literals, so the views stay valid for the whole run.
struct ResolverFiles {
    const char* name;
    std::optional<std::string_view> resolv;    // nullopt: no file
    // The service must be the whole word "resolve", so "resolver" does not match. A later hosts
    // line replaces an earlier one, even when it is bare. A carriage return does no harm on this
    // line, whereas in resolv.conf one that touches the address spoils it.
    std::optional<std::string_view> nsswitch;  // nullopt: no file
    // True when either route applies: the stub is among the name servers that are asked, or
    // "resolve" is reached on the hosts line that takes effect.
    bool through_resolved;
};

inline constexpr ResolverFiles kResolverFiles[] = {
    {"stub listener", "# generated\nnameserver 127.0.0.53\n", std::nullopt, true},
    {"stub with tabs", "nameserver\t127.0.0.53\t# stub\n", std::nullopt, true},
    {"commented stub", "# nameserver 127.0.0.53\nnameserver 1.1.1.1\n", std::nullopt, false},
    {"stub on a last line without a line feed", "nameserver 127.0.0.53", std::nullopt, true},
    {"stub after other servers", "nameserver 1.1.1.1\nnameserver ::1\nnameserver 127.0.0.53\n",
     std::nullopt, true},
    // Name servers as the C library reads them.
    {"indented nameserver", "  nameserver 127.0.0.53\n", std::nullopt, false},
    {"tab-indented nameserver", "\tnameserver 127.0.0.53\n", std::nullopt, false},
    {"no blank after the keyword", "nameserver127.0.0.53\n", std::nullopt, false},
    {"keyword in capitals", "NAMESERVER 127.0.0.53\n", std::nullopt, false},
    {"CR LF lines", "nameserver 127.0.0.53\r\n", std::nullopt, false},
    {"CR LF line with a comment after the address", "nameserver 127.0.0.53 # stub\r\n",
     std::nullopt, true},
    {"a comment touching the address", "nameserver 127.0.0.53#stub\n", std::nullopt, false},
    {"three numbers", "nameserver 127.0.53\n", std::nullopt, true},
    {"two numbers", "nameserver 127.53\n", std::nullopt, true},
    {"one number", "nameserver 2130706485\n", std::nullopt, true},
    {"hex and octal", "nameserver 0x7f.0.0.065\n", std::nullopt, true},
    {"a leading zero makes octal", "nameserver 127.0.0.053\n", std::nullopt, false},
    {"an octal number with an 8", "nameserver 127.0.0.08\n", std::nullopt, false},
    {"a dot too many", "nameserver 127.0.0.53.\n", std::nullopt, false},
    {"a byte too large", "nameserver 127.0.0.309\n", std::nullopt, false},
    {"the stub as a fourth server",
     "nameserver 1.1.1.1\nnameserver 9.9.9.9\nnameserver fe80::1%eth0\nnameserver 127.0.0.53\n",
     std::nullopt, false},
    {"unreadable servers are not counted",
     "nameserver 1.1.1.1\nnameserver bogus\nnameserver 1::2::3\nnameserver 300.0.0.1\n"
     "nameserver :1\nnameserver 127.0.0.53\n",
     std::nullopt, true},
    {"an IPv6 server with a trailing IPv4 part counts",
     "nameserver ::ffff:1.2.3.4\nnameserver 1:2:3:4:5:6:1.2.3.4\nnameserver ::1\n"
     "nameserver 127.0.0.53\n",
     std::nullopt, false},
    {"a leading part over 255", "nameserver 383.0.0.53\n", std::nullopt, false},
    {"a NUL ends the line", "nameserver 127.0.0.53\0junk\n"sv, std::nullopt, true},
    {"unreadable resolv.conf", std::nullopt, std::nullopt, true},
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
    {"no nsswitch.conf", "nameserver 1.1.1.1\n", std::nullopt, false},
    // Criteria blocks: one the library cannot read drops the whole file, and a second one in
    // a row, or one before any service, ends the list there.
    {"criteria in any case and spacing", "nameserver 1.1.1.1\n",
     "hosts: files [ !unavail = Return notfound=CONTINUE ] resolve\n", true},
    {"an unreadable action drops the file", "nameserver 1.1.1.1\n",
     "hosts: files resolve [SUCCESS=skip]\n", false},
    {"an unreadable status drops the file", "nameserver 1.1.1.1\n",
     "hosts: resolve [FOUND=return]\n", false},
    {"an empty block drops the file", "nameserver 1.1.1.1\n", "hosts: resolve []\n", false},
    {"an unclosed block drops the file", "nameserver 1.1.1.1\n",
     "hosts: files resolve [NOTFOUND=return\n", false},
    {"a block without its action drops the file", "nameserver 1.1.1.1\n",
     "hosts: resolve [NOTFOUND]\n", false},
    {"an unreadable block on another database's line drops the file", "nameserver 1.1.1.1\n",
     "passwd: files [SUCCESS=skip]\nhosts: files resolve\n", false},
    {"a line of a database the library does not know is not read", "nameserver 1.1.1.1\n",
     "sudoers: files [SUCCESS=skip]\nhosts: files resolve\n", true},
    {"a second block in a row ends the list", "nameserver 1.1.1.1\n",
     "hosts: files [NOTFOUND=return] [UNAVAIL=return] resolve\n", false},
    {"a block before any service ends the list", "nameserver 1.1.1.1\n",
     "hosts: [NOTFOUND=return] resolve\n", false},
    {"a bare hosts line empties it", "nameserver 1.1.1.1\n", "hosts: files resolve\nhosts\n",
     false},
    {"a NUL ends the hosts line", "nameserver 1.1.1.1\n", "hosts: files resolve\0[x\n"sv, true},
    {"a NUL after the database name ends the line unread", "nameserver 1.1.1.1\n",
     "hosts: files resolve\nhosts\0: files\n"sv, true},
    {"the stub alone is enough", "nameserver 127.0.0.53\n", "hosts: files dns\n", true},
    {"resolve alone is enough", "nameserver 10.0.0.1\n", "hosts: resolve files\n", true},
};

}  // namespace vorn::test
