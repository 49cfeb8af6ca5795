#include "outbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::shell {
namespace {

// An outbox over a queue that this test drains itself, as a backend's loop would.
struct Harness {
    int wakes = 0;
    std::shared_ptr<UiQueue> ui =
        std::make_shared<UiQueue>([this](std::shared_ptr<UiQueue>) { ++wakes; });
    std::vector<std::pair<std::uint64_t, Batch>> delivered;
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>(
        ui, [this](std::uint64_t load, Batch b) { delivered.emplace_back(load, std::move(b)); });
    void run() {
        while (ui->drain()) {
        }
    }
};

TEST(Outbox, AFloodGoesOutInOrderInBatchesOfAtMostTheLimit) {
    Harness h;
    h.outbox->set_load(3);
    PageChannels channels(h.outbox, 3);
    std::vector<std::uint8_t> bytes(100 * channel_chunk_limit + 5);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i / channel_chunk_limit);
    ASSERT_TRUE(channels.send_bytes(7, bytes));
    ASSERT_TRUE(channels.send_json(7, Json{{"exit", 0}}));
    EXPECT_EQ(h.wakes, 1);
    h.run();

    ASSERT_GE(h.delivered.size(), 3u);
    std::size_t chunks = 0;
    for (const auto& [load, batch] : h.delivered) {
        EXPECT_EQ(load, 3u);
        std::size_t size = batch.text.size();
        for (const auto& c : batch.chunks) size += c.size();
        EXPECT_LE(size, batch_size_limit);
        const Json elements = Json::parse(batch.text);
        for (std::size_t i = 0; i < batch.chunks.size(); ++i, ++chunks) {
            EXPECT_EQ(elements[i], Json::array({"c", 7, "b", i}));
            // Chunk n holds the bytes of value n, all of them.
            const std::vector<std::uint8_t> part(chunks < 100 ? channel_chunk_limit : 5,
                                                 static_cast<std::uint8_t>(chunks));
            EXPECT_EQ(batch.chunks[i], write_batch({Delivery::channel_bytes(7, part)}).chunks[0])
                << "chunk " << chunks;
        }
    }
    EXPECT_EQ(chunks, 101u);
    EXPECT_EQ(Json::parse(h.delivered.back().second.text).back(),
              Json::parse(R"(["c",7,"j",{"exit":0}])"));
}

// A reply larger than a batch still goes, in a batch of its own, and what follows it goes next.
TEST(Outbox, ADeliveryLargerThanABatchGoesAloneInTheFirst) {
    Harness h;
    h.outbox->set_load(1);
    const std::string reply(2 * batch_size_limit, 'r');
    ASSERT_TRUE(h.outbox->push(1, Delivery::reply(9, Json{{"ok", reply}})));
    h.outbox->emit("tick", 1);
    // A queue that never empties must fail the test, not hang it.
    for (int turns = 0; turns < 10 && h.ui->drain(); ++turns) {
    }
    ASSERT_EQ(h.delivered.size(), 2u);
    EXPECT_EQ(h.delivered[0].second.text, R"([["r",9,{"ok":")" + reply + R"("}]])");
    EXPECT_EQ(h.delivered[1].second.text, R"([["e","tick",1]])");
}

TEST(Outbox, NothingReachesAPageThatIsGone) {
    Harness h;
    h.outbox->set_load(1);
    // Meant for a page before or after the one shown: refused at once.
    EXPECT_FALSE(h.outbox->push(0, Delivery::event("tick", 1)));
    EXPECT_FALSE(h.outbox->push(2, Delivery::event("tick", 1)));
    // Queued for the page shown, which is then replaced before the queue runs: dropped.
    EXPECT_TRUE(h.outbox->push(1, Delivery::event("tick", 1)));
    h.outbox->set_load(2);
    EXPECT_FALSE(PageChannels(h.outbox, 1).send_json(1, Json{{"exit", 0}}));
    h.run();
    EXPECT_TRUE(h.delivered.empty());

    // The window closes with a message queued: dropped, and nothing is taken after.
    h.outbox->emit("tick", 2);
    h.outbox->close();
    h.outbox->emit("tick", 3);
    EXPECT_FALSE(h.outbox->push(2, Delivery::event("tick", 4)));
    h.run();
    EXPECT_TRUE(h.delivered.empty());

    // A fresh outbox delivers what it is handed, so the emptiness above is no accident.
    Harness fresh;
    fresh.outbox->emit("tick", 5);
    fresh.run();
    ASSERT_EQ(fresh.delivered.size(), 1u);
    EXPECT_EQ(fresh.delivered[0].second.text, R"([["e","tick",5]])");
}

}  // namespace
}  // namespace vorn::shell
