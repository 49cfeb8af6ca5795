/*
 * These tests fix the exact characters a batch is made of, so a change in format shows as a failed
 * comparison. Deliveries are built through the public makers, passed to write_batch, and the
 * resulting text and chunks compared with literals. One table covers the kinds alone and mixed,
 * and a second test runs the base64 over all 256 byte values. No window or page is needed.
 */
#include "delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::shell {
namespace {

// A literal passed here ends at its first NUL, which is why the sample with a zero byte is an
// array instead.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The batch text and its chunks are what every page interface reads: this pins them.
TEST(DeliveryBatch, WritesEachKindInSendOrderWithTheBytesBeside) {
    // Three bytes fill a group and one is left over: 00 ff fe gives "AP/+", with both of the
    // alphabet's non-alphanumeric digits, and 80 gives "gA==".
    const std::uint8_t high[] = {0x00, 0xff, 0xfe, 0x80};
    // The second reply's id is the largest 64-bit value, which would lose digits if it passed
    // through a double.
    struct Case {
        const char* what;
        std::vector<Delivery> items;
        const char* text;
        std::vector<std::string> chunks;
    } cases[] = {
        {"nothing", {}, "[]", {}},
        {"an answer and a refusal",
         {Delivery::reply(7, Json{{"ok", Json::array({1, "x", nullptr})}}),
          Delivery::reply(18446744073709551615u, Json{{"err", "no such site"}})},
         R"([["r",7,{"ok":[1,"x",null]}],["r",18446744073709551615,{"err":"no such site"}]])",
         {}},
        {"events, their names and payloads in ASCII",
         {Delivery::event("vorn://drag-drop", Json{{"type", "drop"}, {"paths", {"/tmp/ä b"}}}),
          Delivery::event("tick", nullptr), Delivery::event("\"quoted\"", "\xff")},
         R"([["e","vorn://drag-drop",{"type":"drop","paths":["/tmp/\u00e4 b"]}],)"
         R"(["e","tick",null],["e","\"quoted\"","\ufffd"]])",
         {}},
        {"a channel's JSON message",
         {Delivery::channel_json(3, Json{{"exit", 4294967295u}})},
         R"([["c",3,"j",{"exit":4294967295}]])",
         {}},
        {"a channel's bytes, every length of base64's last group",
         {Delivery::channel_bytes(1, bytes("")), Delivery::channel_bytes(1, bytes("f")),
          Delivery::channel_bytes(1, bytes("fo")), Delivery::channel_bytes(1, bytes("foo")),
          Delivery::channel_bytes(2, high)},
         R"([["c",1,"b",0],["c",1,"b",1],["c",1,"b",2],["c",1,"b",3],["c",2,"b",4]])",
         {"", "Zg==", "Zm8=", "Zm9v", "AP/+gA=="}},
        {"all kinds mixed: only bytes take a chunk",
         {Delivery::channel_json(1, Json{{"n", 1}}), Delivery::channel_bytes(1, bytes("hello")),
          Delivery::event("tick", 2), Delivery::channel_bytes(9, bytes("\x1b[0m")),
          Delivery::reply(5, Json{{"ok", nullptr}})},
         R"([["c",1,"j",{"n":1}],["c",1,"b",0],["e","tick",2],["c",9,"b",1],)"
         R"(["r",5,{"ok":null}]])",
         {"aGVsbG8=", "G1swbQ=="}},
    };
    // The loop variable is not const because each case gives its deliveries away to write_batch.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Batch batch = write_batch(std::move(c.items));
        EXPECT_EQ(batch.text, c.text);
        EXPECT_EQ(batch.chunks, c.chunks);
    }
}

// Every byte value, as any standard base64 encoder writes them.
TEST(DeliveryBatch, AChunkIsTheStandardBase64OfItsBytes) {
    // 256 bytes make 85 full groups and one byte over, 0xff, hence the "/w==" at the end of the
    // 344 characters.
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    Batch batch = write_batch({Delivery::channel_bytes(1, all)});
    EXPECT_EQ(batch.chunks,
              std::vector<std::string>{
                  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
                  "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
                  "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
                  "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
                  "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="});
}

}  // namespace
}  // namespace vorn::shell
