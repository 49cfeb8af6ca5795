// The Windows table's entries are zlib streams (vorn_gen_assets --deflate): Debian builds no
// brotli decoder for mingw, and its zlib is already in the Windows build.
#include <zlib.h>

#include "assets.h"

namespace vorn::shell {

core::Result<std::string> decompress_asset(const AssetEntry& entry) {
    std::string out(entry.raw_size, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    // One byte more than the entry claims, so a stream longer than its recorded size fails
    // rather than being cut to fit.
    out.push_back('\0');
    uLongf room = size + 1;
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &room, entry.data,
                        static_cast<uLong>(entry.size));
    if (rc != Z_OK || room != size)
        return core::CoreError::message(std::string("the asset ") + entry.key +
                                        " cannot be decompressed");
    out.resize(size);
    return out;
}

}  // namespace vorn::shell
