#pragma once
// The compressed asset table the pages are served from, and the rules that turn a page request
// into an entry and its headers. The table is generated at build time by vorn_asset_table()
// (shell/AssetTable.cmake); nothing here touches the web view.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace vorn::shell {

struct AssetEntry {
    const char* key;            // the file's path in the assets folder, with a leading slash
    const unsigned char* data;  // compressed content: brotli, zlib in the Windows build
    std::size_t size;           // compressed size
    std::size_t raw_size;       // uncompressed size
};

struct PageHashes {
    const char* page;                     // "/index.html"
    std::span<const char* const> hashes;  // "'sha256-...'" of the page's inline scripts
};

struct AssetTable {
    std::span<const AssetEntry> entries;         // sorted by key
    std::span<const char* const> script_hashes;  // one per .js entry, sorted
    std::span<const PageHashes> inline_hashes;   // per page
};

const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The key of the entry that answers a request for `uri` under `origin` ("vorn://localhost"):
// query and fragment cut, origin and one trailing slash removed, percent-decoded, then the
// path, path.html, path/index.html and last index.html are tried. Empty when none exists.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view uri,
                                             std::string_view origin);

// The whole uncompressed content of an entry.
core::Result<std::string> decompress_asset(const AssetEntry& entry);

// The Content-Type of an entry, chosen from its key.
std::string content_type_for(std::string_view key);

// The Content-Security-Policy header of a page: the configured `policy` with the script hashes
// that apply to `key` (all script hashes, then the page's inline hashes) added to script-src,
// after 'self'. Without any hash the policy is returned unchanged.
std::string page_policy(std::string_view policy, const AssetTable& table, std::string_view key);

}  // namespace vorn::shell
