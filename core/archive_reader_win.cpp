// Debian has no mingw build of libarchive: the archive is inflated with zlib and its tar
// headers read here (ustar, GNU and pax), with libarchive's readings of the forms it bends.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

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

std::size_t padded(std::uint64_t size) {
    return static_cast<std::size_t>((size + kBlock - 1) / kBlock * kBlock);
}

// What one pax extended header says about the member after it, read as libarchive 3.6 reads
// it: records one after another over the whole body, each "<length> <key>=<value>\n" with the
// length counting the whole record. A malformed record ends the reading with a warning: the
// size records before it still count, the path does not. A key that starts with '=' fails
// the archive.
struct PaxRecords {
    std::string path;  // the last path record's value up to any NUL; empty: the header's name
    std::optional<std::uint64_t> size;
    bool warned = false;
    bool fatal = false;
};

PaxRecords read_pax(std::string_view body) {
    PaxRecords out;
    std::string path;
    while (!body.empty()) {
        std::size_t i = 0, length = 0;
        for (; i < body.size() && body[i] != ' '; ++i) {
            if (body[i] < '0' || body[i] > '9' ||
                (length = length * 10 + (body[i] - '0')) > 999999) {
                out.warned = true;
                return out;
            }
        }
        if (length < 1 || length > body.size() || body[length - 1] != '\n') {
            out.warned = true;
            return out;
        }
        const std::string_view line = body.substr(i + 1, length - i - 2);
        if (line.starts_with('=')) {
            out.fatal = true;
            return out;
        }
        // The key ends at '='; a NUL before it, or no '=', is an unreadable record.
        const std::size_t eq = line.find_first_of(std::string_view("=\0", 2));
        if (eq == std::string_view::npos || line[eq] == '\0') {
            out.warned = true;
            return out;
        }
        const std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        value = value.substr(0, value.find('\0'));
        if (key == "path") {
            path = std::string(value);
        } else if (key == "size") {
            std::size_t d = value.find_first_not_of(" \t");
            if (d != std::string_view::npos && value[d] == '-') {
                out.fatal = true;  // a negative size: no reading of it is safe
                return out;
            }
            std::uint64_t v = 0;
            for (; d < value.size() && value[d] >= '0' && value[d] <= '9'; ++d)
                v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(value[d] - '0'),
                                            1ULL << 62);
            out.size = v;
        }
        body.remove_prefix(length);
    }
    out.path = std::move(path);
    return out;
}

enum class TarFormat { unknown, old, ustar, gnu, pax };

// A header that only describes the member after it.
struct Special {
    char type;
    std::string body;
};

}  // namespace

// The members as libarchive 3.6 (what the Linux build reads them with) reads them, so that an
// archive means the same on both systems: which headers are members, which bytes are a
// member's content, its path, and whether it is a plain file.
Status read_tar_gz(std::string_view bytes, const std::function<bool(const ArchiveMember&)>& want,
                   const std::function<Status(const ArchiveMember&, std::string)>& take) {
    const auto tar = gunzip(bytes);
    if (!tar) return CoreError::message(kArchiveUnreadable);
    const std::string_view all(*tar);
    const auto unreadable = [] { return CoreError::message(kArchiveUnreadable); };
    TarFormat format = TarFormat::unknown;
    std::vector<Special> specials;
    std::size_t at = 0;
    for (bool first = true;; first = false) {
        if (at == all.size()) return {};  // a writer that left out the closing blocks
        if (at + kBlock > all.size()) return unreadable();
        const std::string_view header = all.substr(at, kBlock);
        if (header.find_first_not_of('\0') == std::string_view::npos) return {};
        if (!checksum_ok(header)) return unreadable();
        const char type = header[156];
        const auto ascii_alnum = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        // libarchive takes the bytes for a tar archive only when its first type flag is one.
        if (first && type != '\0' && !ascii_alnum(type)) return unreadable();
        if (specials.size() == 32) return unreadable();
        const auto size = number(header.substr(124, 12));
        if (!size) return unreadable();

        switch (type) {
            case 'A':  // Solaris ACL
            case 'g':  // pax global header: nothing a member needs
            case 'X':  // pax, Sun's letter
            case 'x':
                format = TarFormat::pax;
                [[fallthrough]];
            case 'K':  // GNU long link name
            case 'L':  // GNU long name
                if (*size > 1048576 || *size > all.size() - at - kBlock) return unreadable();
                specials.push_back({type, std::string(all.substr(at + kBlock, *size))});
                at += kBlock + padded(*size);
                continue;
            case 'V':  // GNU volume header: libarchive reads on from the next block
                at += kBlock;
                continue;
            default:
                break;
        }

        const std::string_view magic = header.substr(257, 8);
        const bool gnu = magic == std::string_view("ustar  \0", 8);
        const bool ustar = !gnu && magic.starts_with("ustar");
        format = gnu     ? TarFormat::gnu
                 : ustar ? (format == TarFormat::pax ? TarFormat::pax : TarFormat::ustar)
                         : TarFormat::old;
        std::string path = text_field(header.substr(0, 100));
        if (ustar) {
            const std::string prefix = text_field(header.substr(345, 155));
            if (!prefix.empty()) path = prefix + (prefix.ends_with('/') ? "" : "/") + path;
        }
        std::uint64_t length = *size;
        bool regular = true;  // unknown type flags are plain files, as POSIX says
        switch (type) {
            case '1':  // hard link: a file only when it has a size and names no target
                regular = length > 0 && header[157] == '\0';
                // Its size counts only in a pax archive, or in a ustar one whose header is
                // not strictly POSIX; otherwise no content follows whatever the size says.
                if (format != TarFormat::pax &&
                    (format != TarFormat::ustar || magic == std::string_view("ustar\0"
                                                                             "00",
                                                                             8)))
                    length = 0;
                break;
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
                regular = false;
                length = 0;
                break;
            case 'D':  // GNU incremental folder
            case 'M':  // GNU continuation from another volume
                regular = false;
                break;
            default:
                break;
        }
        // The special headers apply from the innermost out, so the outermost path wins; the
        // pax body of the innermost pax header is the only one read whole: libarchive keeps
        // one such body, and reading it again fails.
        bool warned = false, pax_read = false;
        const std::string* pax_body = nullptr;
        for (const Special& s : specials)
            if (s.type == 'x' || s.type == 'X') pax_body = &s.body;
        for (auto s = specials.rbegin(); s != specials.rend(); ++s) {
            if (s->type == 'L') {
                path = text_field(s->body);
            } else if (s->type == 'x' || s->type == 'X') {
                if (pax_read) {
                    warned |= !pax_body->empty();
                    continue;
                }
                pax_read = true;
                const PaxRecords pax = read_pax(*pax_body);
                if (pax.fatal) return unreadable();
                if (pax.size) length = *pax.size;
                if (!pax.warned && !pax.path.empty()) path = pax.path;
                warned |= pax.warned;
            } else if (s->type == 'A') {
                warned = true;  // only Solaris' own ACL texts read without a warning
            }
        }
        specials.clear();
        // A plain file named with a trailing '/' is a folder, unless the headers warned.
        if (regular && !warned && path.ends_with('/')) regular = false;
        if (length > all.size() - at - kBlock) return unreadable();
        const std::string_view content = all.substr(at + kBlock, static_cast<std::size_t>(length));
        at += kBlock + padded(length);
        const ArchiveMember member{path, regular};
        if (!want(member)) continue;
        VORN_TRY(take(member, std::string(content)));
    }
}

}  // namespace vorn::core
