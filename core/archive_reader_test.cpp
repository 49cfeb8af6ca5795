// Tar header forms that one GNU tar never writes, built here byte by byte: a ustar header
// whose path is split into prefix and name, and a pax header whose path is not its first
// record. The same archives go to libarchive on Linux and to the Windows build's own reader.
#include "archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::core {
namespace {

constexpr std::size_t kBlock = 512;

void put(std::string& block, std::size_t at, std::string_view text) {
    block.replace(at, text.size(), text);
}

std::string octal(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    for (std::size_t i = digits; i-- > 0 && value > 0; value /= 8)
        text[i] = static_cast<char>('0' + value % 8);
    return text;
}

// One ustar header and its content, padded to whole blocks.
std::string member(char type, std::string_view name, std::string_view content,
                   std::string_view prefix = "") {
    std::string header(kBlock, '\0');
    put(header, 0, name);
    put(header, 100, "0000644");
    put(header, 108, "0000000");
    put(header, 116, "0000000");
    put(header, 124, octal(content.size(), 11));
    put(header, 136, octal(1700000000, 11));
    put(header, 148, "        ");
    header[156] = type;
    put(header, 257,
        std::string_view("ustar\0"
                         "00",
                         8));
    put(header, 345, prefix);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    put(header, 148, octal(sum, 6) + std::string(1, '\0'));
    std::string padded(content);
    padded.resize((content.size() + kBlock - 1) / kBlock * kBlock, '\0');
    return header + padded;
}

// The member with header bytes at `at` replaced, and its checksum made again.
std::string patched(std::string m, std::size_t at, std::string_view bytes) {
    put(m, at, bytes);
    put(m, 148, "        ");
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(m[i]);
    put(m, 148, octal(sum, 6) + std::string(1, '\0'));
    return m;
}

// A hard link to `target` whose header gives a size but no content follows it.
std::string sized_link(std::string_view target, std::string_view magic = {}) {
    std::string m = patched(member('1', "link", ""), 124, octal(2, 11));
    m = patched(std::move(m), 157, target);
    return magic.empty() ? m : patched(std::move(m), 257, magic);
}

// "<length> <key>=<value>\n", the length counting itself.
std::string pax_record(std::string_view key, std::string_view value) {
    const std::size_t rest = key.size() + value.size() + 3;  // ' ', '=', '\n'
    std::size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length) ++length;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A gzip member holding the bytes in stored (uncompressed) deflate blocks.
std::string gzip(std::string_view bytes) {
    std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 65535);
        out += static_cast<char>(at + n == bytes.size() ? 1 : 0);
        const auto len = static_cast<std::uint16_t>(n);
        const auto nlen = static_cast<std::uint16_t>(~len);
        for (std::uint16_t v : {len, nlen}) {
            out += static_cast<char>(v & 0xff);
            out += static_cast<char>(v >> 8);
        }
        out.append(bytes.substr(at, n));
        at += n;
    } while (at < bytes.size());
    put_le32(out, crc32(bytes));
    put_le32(out, static_cast<std::uint32_t>(bytes.size()));
    return out;
}

std::string tar_gz(const std::vector<std::string>& members) {
    std::string tar;
    for (const auto& m : members) tar += m;
    tar += std::string(2 * kBlock, '\0');
    return gzip(tar);
}

TEST(ArchiveReader, ReadsTheUstarPrefixAndAPaxPathAfterOtherRecords) {
    const std::string deep =
        "mutagen_windows_amd64/a-rather-long-folder-name-01/a-rather-long-folder-name-02/"
        "a-rather-long-folder-name-03";
    const std::string long_path = deep + "/a-rather-long-folder-name-04/mutagen.exe";
    const struct {
        const char* name;
        std::vector<std::string> members;
        std::string path;  // of the last member
    } cases[] = {
        {"plain name", {member('0', "mutagen.exe", "MZ")}, "mutagen.exe"},
        {"ustar prefix", {member('0', "mutagen.exe", "MZ", deep)}, deep + "/mutagen.exe"},
        {"pax path first",
         {member('x', "PaxHeaders/mutagen.exe",
                 pax_record("path", long_path) + pax_record("mtime", "1700000000.5")),
          member('0', "mutagen.exe", "MZ")},
         long_path},
        {"pax path after mtime and size",
         {member('x', "PaxHeaders/mutagen.exe",
                 pax_record("mtime", "1700000000.5") + pax_record("size", "2") +
                     pax_record("path", long_path)),
          member('0', "mutagen.exe", "MZ")},
         long_path},
        {"pax header without a path",
         {member('x', "PaxHeaders/mutagen.exe", pax_record("mtime", "1700000000.5")),
          member('0', "mutagen.exe", "MZ", "bin")},
         "bin/mutagen.exe"},
        {"folder before the file",
         {member('5', "mutagen_windows_amd64/", "", ""),
          member('0', "mutagen.exe", "MZ", "mutagen_windows_amd64")},
         "mutagen_windows_amd64/mutagen.exe"},
    };
    for (const auto& c : cases) {
        std::vector<ArchiveMember> seen;
        std::string content;
        const auto r = read_tar_gz(
            tar_gz(c.members),
            [&](const ArchiveMember& m) {
                seen.push_back(m);
                return m.regular;
            },
            [&](const ArchiveMember&, std::string bytes) {
                content = std::move(bytes);
                return Status{};
            });
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_EQ(seen.back().path, c.path) << c.name;
        EXPECT_TRUE(seen.back().regular) << c.name;
        EXPECT_EQ(content, "MZ") << c.name;
    }
}

// Every member as "path:file|other:content", or nullopt when the archive is refused.
std::optional<std::string> listing(std::string_view archive) {
    std::string out;
    const auto r = read_tar_gz(
        archive, [](const ArchiveMember&) { return true; },
        [&](const ArchiveMember& m, std::string bytes) {
            out += (out.empty() ? "" : " | ") + m.path + (m.regular ? ":file:" : ":other:") + bytes;
            return Status{};
        });
    if (!r.ok()) return std::nullopt;
    return out;
}

// Forms where a reader has to choose, each read as libarchive reads it (found by running it
// on these archives): the Linux run holds libarchive to the table, the Windows run its own
// reader.
TEST(ArchiveReader, FormsThatReadersBendAreReadAsLibarchiveReadsThem) {
    const std::string gnu_magic("ustar  \0", 8);
    const std::string pax_mtime = pax_record("mtime", "1");
    std::string no_closing_blocks;
    for (const auto& m : {member('0', "m", "MZ"), member('0', "n", "NN")}) no_closing_blocks += m;
    const struct {
        const char* name;
        std::string archive;
        std::optional<std::string> seen;  // nullopt: refused
    } cases[] = {
        // A record whose length does not end at a line feed ends the reading of its header:
        // no path from it, while a size before it still counts.
        {"pax record without its line feed",
         tar_gz({member('x', "PaxHeaders/m", "20 path=long/path/xx"), member('0', "m", "MZ"),
                 member('x', "PaxHeaders/n", pax_record("path", "long/n") + "20 mtime=170000000xx"),
                 member('0', "n", "NN"),
                 member('x', "PaxHeaders/o", pax_record("size", "1") + "9 x=y"),
                 member('0', "o", "OO")}),
         "m:file:MZ | n:file:NN | o:file:O"},
        {"pax record with a bad length or no key",
         tar_gz({member('x', "PaxHeaders/m", pax_record("path", "long/m") + std::string(3, '\0')),
                 member('0', "m", "MZ"),
                 member('x', "PaxHeaders/n", pax_record("path", "long/n") + "3 path=x\n"),
                 member('0', "n", "NN"), member('x', "PaxHeaders/o", "9 pathxx\n"),
                 member('0', "o", "OO")}),
         "m:file:MZ | n:file:NN | o:file:OO"},
        {"pax record whose key starts with '='",
         tar_gz({member('x', "PaxHeaders/m", "8 =path\n"), member('0', "m", "MZ")}), std::nullopt},
        // A pax path ends at a NUL; an empty one leaves the header's name; a later record
        // replaces an earlier one.
        {"pax path holding a NUL",
         tar_gz({member('x', "PaxHeaders/m", pax_record("path", std::string("a\0b/m", 5))),
                 member('0', "m", "MZ"),
                 member('x', "PaxHeaders/n", pax_record("path", std::string("\0b/n", 4))),
                 member('0', "n", "NN"),
                 member('x', "PaxHeaders/o",
                        pax_record("path", std::string("x\0y", 3)) + pax_record("path", "other")),
                 member('0', "o", "OO")}),
         "a:file:MZ | n:file:NN | other:file:OO"},
        // A hard link's size is content only in a pax archive (or under a header that is
        // not strict ustar); GNU, old and ustar archives carry none after it.
        {"hard link with a size",
         tar_gz({member('0', "m", "MZ"), sized_link("m"), sized_link("m", gnu_magic),
                 sized_link("m", std::string_view("\0\0\0\0\0\0\0\0", 8)), member('0', "n", "NN"),
                 member('x', "PaxHeaders/link", pax_mtime),
                 patched(member('1', "link", "XY"), 157, "m"), member('0', "o", "OO")}),
         "m:file:MZ | link:other: | link:other: | link:other: | n:file:NN | link:other:XY | "
         "o:file:OO"},
        {"hard link with a size and no target is a file",
         tar_gz({sized_link(""), member('0', "m", "MZ"), member('1', "empty", "")}),
         "link:file: | m:file:MZ | empty:other:"},
        {"hard link in GNU form after a pax header",
         tar_gz({member('x', "PaxHeaders/m", pax_mtime), member('0', "m", "MZ"),
                 sized_link("m", gnu_magic), member('0', "n", "NN")}),
         "m:file:MZ | link:other: | n:file:NN"},
        // Per POSIX, a type flag a reader does not know is a plain file.
        {"unknown type flags",
         tar_gz({member('Z', "z", "ZZ"), member('z', "lower", "zz"), member('8', "eight", "88"),
                 member('\x80', "high", "hh"), member(' ', "space", "ss"),
                 member('M', "continued", "cc"), member('D', "folder", "dd")}),
         "z:file:ZZ | lower:file:zz | eight:file:88 | high:file:hh | space:file:ss | "
         "continued:other:cc | folder:other:dd"},
        {"a first type flag that is no letter or digit", tar_gz({member(' ', "space", "ss")}),
         std::nullopt},
        {"links, devices and folders carry no content whatever their size",
         tar_gz({patched(member('2', "sym", ""), 124, octal(2, 11)),
                 patched(member('5', "dir", ""), 124, octal(512, 11)), member('0', "m", "MZ")}),
         "sym:other: | dir:other: | m:file:MZ"},
        {"special headers that are not members",
         tar_gz({member('X', "PaxHeaders/m", pax_record("path", "sun/m")), member('0', "m", "MZ"),
                 member('K', "././@LongLink", "target"), member('0', "n", "NN"),
                 member('V', "volume", ""), member('0', "o", "OO")}),
         "sun/m:file:MZ | n:file:NN | o:file:OO"},
        {"the outermost path wins",
         tar_gz({member('L', "././@LongLink", "fromL"),
                 member('x', "PaxHeaders/m", pax_record("path", "fromX")), member('0', "m", "MZ"),
                 member('x', "PaxHeaders/n", pax_record("path", "fromX")),
                 member('L', "././@LongLink", "fromL"), member('0', "n", "NN"),
                 member('x', "PaxHeaders/o", pax_record("path", "first")),
                 member('x', "PaxHeaders/o", pax_record("path", "second")),
                 member('0', "o", "OO")}),
         "fromL:file:MZ | fromX:file:NN | second:file:OO"},
        {"a pax size is the content's",
         tar_gz({member('x', "PaxHeaders/m", pax_record("size", "1")), member('0', "m", "MZ"),
                 member('x', "PaxHeaders/n", pax_record("size", "600")),
                 patched(member('0', "n", "NN" + std::string(598, 'q')), 124, octal(2, 11)),
                 member('0', "o", "OO")}),
         "m:file:M | n:file:NN" + std::string(598, 'q') + " | o:file:OO"},
        {"names: a prefix's own slash, GNU's prefix area, a trailing slash",
         tar_gz({member('0', "m", "MZ", "bin/"),
                 patched(member('0', "n", "NN", "junk"), 257, gnu_magic),
                 member('0', "folder/", ""), member('x', "PaxHeaders/o", "9 x=y"),
                 member('0', "warned/", "")}),
         "bin/m:file:MZ | n:file:NN | folder/:other: | warned/:file:"},
        {"no closing blocks", gzip(no_closing_blocks), "m:file:MZ | n:file:NN"},
    };
    for (const auto& c : cases) {
        const auto seen = listing(c.archive);
        if (!c.seen) {
            EXPECT_FALSE(seen) << c.name << ": " << *seen;
            continue;
        }
        if (!seen) {
            ADD_FAILURE() << c.name << ": refused";
            continue;
        }
        EXPECT_EQ(*seen, *c.seen) << c.name;
    }
}

}  // namespace
}  // namespace vorn::core
