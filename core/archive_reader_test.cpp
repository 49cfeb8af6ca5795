// Tar header forms that one GNU tar never writes, built here byte by byte: a ustar header
// whose path is split into prefix and name, and a pax header whose path is not its first
// record. The same archives go to libarchive on Linux and to the Windows build's own reader.
#include "archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace
}  // namespace vorn::core
