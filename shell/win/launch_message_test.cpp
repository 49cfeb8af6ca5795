// The hand-over format between launches: what goes in comes out, and anything else is nothing.
#include "launch_message.h"

#include <gtest/gtest.h>

namespace vorn::shell::win {
namespace {

TEST(LaunchMessage, ArgumentsAndFolderComeBackExactly) {
    // Empty arguments must keep their places, and no arguments must differ from three empty ones.
    // The explicit length of 10 keeps the zero byte and the text behind it, where the bare literal
    // would end at "nul".
    const LaunchMessage cases[] = {
        {{"C:\\Program Files\\vorn\\vorn-laptop-app.exe", "with space", "",
          "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "--hidden"},
         "C:\\Users\\J\xC3\xBCrgen\\code folder"},
        {{}, ""},
        {{"", "", ""}, "C:\\"},
        {{std::string("nul\0inside", 10)}, "x"},
    };
    for (const auto& c : cases) {
        const auto back = decode_launch_message(encode_launch_message(c));
        // Stops here on a refusal, since the lines below dereference the result.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->args, c.args);
        EXPECT_EQ(back->cwd, c.cwd);
    }
}

TEST(LaunchMessage, EveryCutOffOrForeignMessageIsNothing) {
    // 47 bytes in all. The empty last argument matters: cut to 43, only its zero length is
    // missing, and that must still be noticed.
    const std::string good = encode_launch_message({{"app.exe", "two words", ""}, "C:\\code"});
    // Cut anywhere: every count is checked against what is there.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decode_launch_message(good.substr(0, n))) << "cut to " << n;

    // Written out here so that the messages below can carry counts and lengths the encoder would
    // not produce.
    auto u32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    // Each entry aims at one check. The last is well formed throughout, but its 16 bytes of magic
    // and counts put it over the limit, so only the size check can refuse it.
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"a byte left over", good + "x"},
        {"another format", "VLM2" + good.substr(4)},
        {"plain text", "vorn-laptop-app.exe --hidden"},
        {"a count far past the data", "VLM1" + u32(0) + u32(0xffffffff)},
        {"a length past the data", "VLM1" + u32(0) + u32(1) + u32(100) + "short"},
        {"a folder longer than the message", "VLM1" + u32(0xfffffff0)},
        {"an argument that is not UTF-8", "VLM1" + u32(0) + u32(1) + u32(2) + "\xC3\x28"},
        {"a folder that is not UTF-8", "VLM1" + u32(1) + "\xFF" + u32(0)},
        {"past the size limit", "VLM1" + u32(0) + u32(1) + u32(launch_message_max_bytes) +
                                    std::string(launch_message_max_bytes, 'a')},
    };
    for (const auto& r : refused) EXPECT_FALSE(decode_launch_message(r.bytes)) << r.name;
}

}  // namespace
}  // namespace vorn::shell::win
