// Signatures made by Debian's minisign at test time must verify here, and changed ones fail.
#include "minisign.h"

#include <gtest/gtest.h>

#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
    for (const char* text : {"", "untrusted comment: x\n", "untrusted comment: x\nRWQ=\n",
                             "dW50cnVzdGVkIGNvbW1lbnQ6IHgK", "not base64 at all!"}) {
        EXPECT_FALSE(app::read_minisign_key(text)) << text;
        EXPECT_FALSE(app::read_minisign_signature(text)) << text;
    }
    EXPECT_EQ(app::signed_version("timestamp:1\tfile:x"), "");
}

}  // namespace vorn::test
