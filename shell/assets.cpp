/*
 * Turns a page request into a table key, a content type and a policy header, working only from the
 * table it is given. resolve_asset_key cleans the address and probes find_asset with one candidate
 * path after another; the key it returns is the form content_type_for and page_policy expect. The
 * lookups depend on the entries being sorted by key, since the search is binary.
 */
#include "assets.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "text.h"

namespace vorn::shell {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound stops at the first key not less than the wanted one, which can be the end or a
    // different key. The pointer returned is into the table's own entries.
    if (it == table.entries.end() || std::string_view(it->key) != key) return nullptr;
    return &*it;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // %2F gives 2 * 16 + 15 = 47, a slash. An escape that is cut short or not hexadecimal,
        // such as %zz, stays as written.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view uri,
                                             std::string_view origin) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view path;
    if (uri.starts_with(origin)) path = uri.substr(origin.size());
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Decoding comes after the cut at ? and #, so an escaped %3F stays part of the path.
    std::string decoded = core::decode_utf8_lossy(percent_decode(path));
    if (decoded.empty()) decoded = "/index.html";
    if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
    // /terminal misses as it stands and can hit as /terminal.html. With /index.html tried last,
    // nullopt means the table lacks that page too.
    for (const std::string& candidate :
         {decoded, decoded + ".html", decoded + "/index.html", std::string("/index.html")}) {
        if (find_asset(table, candidate)) return candidate;
    }
    return std::nullopt;
}

std::string content_type_for(std::string_view key) {
    struct Type {
        const char* suffix;
        const char* type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {"LICENSE", "text/plain; charset=utf-8"},
    };
    // Case matters, so /LOGO.PNG falls through to the default. LICENSE has no dot and matches by
    // the end of the name alone.
    for (const auto& t : types)
        if (key.ends_with(t.suffix)) return t.type;
    return "application/octet-stream";
}

std::string page_policy(std::string_view policy, const AssetTable& table, std::string_view key) {
    std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
    for (const auto& page : table.inline_hashes)
        if (std::string_view(page.page) == key)
            hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    if (hashes.empty()) return std::string(policy);

    std::vector<std::string> directives;
    for (const auto& part : core::split(policy, ';')) {
        std::string d(core::trim(part));
        if (!d.empty()) directives.push_back(d);
    }
    auto is_script_src = [](const std::string& d) {
        return d == "script-src" || d.starts_with("script-src ");
    };
    auto it = std::find_if(directives.begin(), directives.end(), is_script_src);
    // Without a script-src, browsers judge scripts by default-src, so a new directive has to carry
    // the hashes. push_back may move the elements, hence the fresh iterator.
    if (it == directives.end()) {
        directives.push_back("script-src");
        it = directives.end() - 1;
    }
    if (it->find(" 'self'") == std::string::npos) *it += " 'self'";
    for (const auto& h : hashes) *it += " " + h;

    // Joined from trimmed, non-empty parts, so a trailing semicolon in the configured policy
    // disappears.
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

}  // namespace vorn::shell
