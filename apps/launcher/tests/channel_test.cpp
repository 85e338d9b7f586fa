/*
 * Pins down the contract of a channel with copyable senders and one receiver. Receiving polls and
 * returns nullopt when nothing is queued. The channel counts as closed for the receiver once no
 * sender is left, though queued messages can still be read, and for a sender once the receiver is
 * gone. The threaded tests add ordering: within one producer, and between senders whose sends do
 * not overlap.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace marrowfell::runtime {
namespace {

TEST(Channel, DeliversInOrderAndNeverWaitsWhenEmpty) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sender.send(i));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(receiver.try_receive(), i);
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, ClosesWhenTheLastSenderIsGoneAndKeepsWhatWasSent) {
    auto [sender, receiver] = make_channel<int>();
    // Held in an optional so that reset() can destroy this sender in the middle of the test.
    std::optional<Sender<int>> copy(sender);
    {
        const Sender<int> gone = std::move(sender);
        EXPECT_TRUE(gone.send(1));
    }
    EXPECT_FALSE(receiver.is_closed());  // a copy still sends
    EXPECT_TRUE(copy->send(2));
    copy.reset();
    // The moved-from `sender` is still in scope, so it must not count as a live one. Two messages
    // are queued here: closed does not mean empty.
    EXPECT_TRUE(receiver.is_closed());
    EXPECT_EQ(receiver.try_receive(), 1);
    EXPECT_EQ(receiver.try_receive(), 2);
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, DroppingTheReceiverReleasesMessagesAndDiscardsLaterSends) {
    const auto payload = std::make_shared<int>(0);
    auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
    sender.send(payload);
    sender.send(payload);
    // One reference is the local pointer, the other two are the queued copies.
    EXPECT_EQ(payload.use_count(), 3);
    { const auto dropped = std::move(receiver); }
    EXPECT_EQ(payload.use_count(), 1);  // released with the receiver, not with the sender
    EXPECT_TRUE(sender.is_closed());
    // A refused send returns false and must not keep its copy, so the count is back at 1 below.
    EXPECT_FALSE(sender.send(payload));
    EXPECT_EQ(payload.use_count(), 1);
}

// Many producers at once while the consumer drains: nothing lost or duplicated, and
// each producer's messages in its own order.
TEST(Channel, ManyProducersWithAConcurrentConsumer) {
    constexpr int kProducers = 4;
    constexpr int kEach = 50'000;
    auto [sender, receiver] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread owns a copy of the sender. Once the original is dropped below, the channel
        // closes when the last producer's copy goes.
        producers.emplace_back([p, s = sender] {
            for (int i = 0; i < kEach; ++i) s.send({p, i});
        });
    }
    { const auto release = std::move(sender); }

    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (!receiver.is_closed() || received < kProducers * kEach) {
        const auto message = receiver.try_receive();
        if (!message) {
            if (receiver.is_closed() && received == kProducers * kEach) break;
            std::this_thread::yield();
            continue;
        }
        // next[p] is the number due from producer p: after its 0 and 1, it is 2. A loss, a repeat
        // or a swap breaks the match at once.
        ASSERT_EQ(message->second, next[message->first]) << "producer " << message->first;
        ++next[message->first];
        ++received;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(received, kProducers * kEach);
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// A send that completed before another began is received first, whichever thread made
// it: this is what keeps a batch's last message last.
TEST(Channel, OrderFollowsCompletionAcrossSenders) {
    for (int round = 0; round < 2000; ++round) {
        auto [first, receiver] = make_channel<int>();
        const Sender<int> second = first;
        std::atomic<bool> first_done{false};
        std::thread a([&, s = first] {
            s.send(1);
            // Stored after send(1) has returned. The release pairs with the acquire load in the
            // other thread, so send(2) begins only after send(1) is complete.
            first_done.store(true, std::memory_order_release);
        });
        std::thread b([&] {
            while (!first_done.load(std::memory_order_acquire)) {
            }
            second.send(2);
        });
        a.join();
        b.join();
        // Both threads are joined, so both messages are queued and polling needs no retry.
        ASSERT_EQ(receiver.try_receive(), 1);
        ASSERT_EQ(receiver.try_receive(), 2);
    }
}

}  // namespace
}  // namespace marrowfell::runtime
