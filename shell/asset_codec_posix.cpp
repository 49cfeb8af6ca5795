// The Linux table's entries are brotli streams (vorn_gen_assets without --deflate).
#include <brotli/decode.h>

#include <cstdint>

#include "assets.h"

namespace vorn::shell {

core::Result<std::string> decompress_asset(const AssetEntry& entry) {
    std::string out(entry.raw_size, '\0');
    // Goes in as the room in out and comes back as the number of bytes written. A stream longer
    // than raw_size runs out of room and fails; a shorter one decodes successfully, so only the
    // comparison with raw_size catches it.
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(entry.size, entry.data, &size,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size)
        return core::CoreError::message(std::string("the asset ") + entry.key +
                                        " cannot be decompressed");
    return out;
}

}  // namespace vorn::shell
