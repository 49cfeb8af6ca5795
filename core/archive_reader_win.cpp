// Debian has no mingw build of libarchive: the archive is inflated with zlib and its tar
// headers read here, as far as Mutagen's downloads need (ustar, GNU long names, pax paths).
#include <zlib.h>

#include <cstdint>
#include <optional>

#include "archive_reader.h"

namespace vorn::core {
namespace {

constexpr std::size_t kBlock = 512;

// Every gzip member of the bytes, one after the other, inflated.
std::optional<std::string> gunzip(std::string_view bytes) {
    std::string out;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buf[65536];
    int r = Z_OK;
    while (true) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (r == Z_STREAM_END) {
            if (z.avail_in == 0) break;
            if (inflateReset(&z) != Z_OK) break;
            continue;
        }
        if (r != Z_OK) break;
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END || out.empty()) return std::nullopt;
    return out;
}

// A numeric header field: octal digits, or base-256 when the first byte's high bit is set.
std::optional<std::uint64_t> number(std::string_view field) {
    std::uint64_t v = 0;
    if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
        for (std::size_t i = 1; i < field.size(); ++i) {
            if (v >> 55) return std::nullopt;
            v = (v << 8) | static_cast<unsigned char>(field[i]);
        }
        return v;
    }
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (v >> 60) return std::nullopt;
        v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    return v;
}

std::string text_field(std::string_view field) {
    return std::string(field.substr(0, field.find('\0')));
}

bool checksum_ok(std::string_view header) {
    const auto stored = number(header.substr(148, 8));
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == *stored;
}

// The "path" record of a pax extended header ("<length> path=<value>\n" records).
std::optional<std::string> pax_path(std::string_view records) {
    while (!records.empty()) {
        const auto space = records.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        std::size_t len = 0;
        for (char c : records.substr(0, space)) {
            if (c < '0' || c > '9') return std::nullopt;
            len = len * 10 + static_cast<std::size_t>(c - '0');
        }
        if (len <= space || len > records.size()) return std::nullopt;
        std::string_view record = records.substr(space + 1, len - space - 1);
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        if (record.starts_with("path=")) return std::string(record.substr(5));
        records.remove_prefix(len);
    }
    return std::nullopt;
}

}  // namespace

Status read_tar_gz(std::string_view bytes, const std::function<bool(const ArchiveMember&)>& want,
                   const std::function<Status(const ArchiveMember&, std::string)>& take) {
    const auto tar = gunzip(bytes);
    if (!tar) return CoreError::message(kArchiveUnreadable);
    const std::string_view all(*tar);
    std::optional<std::string> next_path;
    std::size_t at = 0;
    while (true) {
        if (at + kBlock > all.size()) return CoreError::message(kArchiveUnreadable);
        const std::string_view header = all.substr(at, kBlock);
        if (header.find_first_not_of('\0') == std::string_view::npos) return {};
        if (!checksum_ok(header)) return CoreError::message(kArchiveUnreadable);
        const auto size = number(header.substr(124, 12));
        if (!size || *size > all.size() - at - kBlock)
            return CoreError::message(kArchiveUnreadable);
        const std::string_view content = all.substr(at + kBlock, static_cast<std::size_t>(*size));
        at += kBlock + (static_cast<std::size_t>(*size) + kBlock - 1) / kBlock * kBlock;

        const char type = header[156];
        if (type == 'L') {  // GNU: the next member's long name
            next_path = text_field(content);
            continue;
        }
        if (type == 'x') {  // pax: the next member's extended header
            if (auto p = pax_path(content)) next_path = std::move(*p);
            continue;
        }
        if (type == 'g') continue;  // pax global header: nothing a member needs
        std::string path;
        if (next_path) {
            path = std::move(*next_path);
            next_path.reset();
        } else {
            const std::string name = text_field(header.substr(0, 100));
            const std::string prefix = header.substr(257, 6).starts_with("ustar")
                                           ? text_field(header.substr(345, 155))
                                           : "";
            path = prefix.empty() ? name : prefix + "/" + name;
        }
        const ArchiveMember member{path, type == '0' || type == '\0' || type == '7'};
        if (!want(member)) continue;
        VORN_TRY(take(member, std::string(content)));
    }
}

}  // namespace vorn::core
