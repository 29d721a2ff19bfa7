/*
 * Checks the sender and receiver that make_channel returns: order of delivery, and what each end
 * sees once the other is gone. Senders can be copied, and the receiver sees the channel closed
 * after the last copy is gone and the queue is drained. Tests drop an end by moving it into a
 * local of a short block, because the bindings themselves live until the test returns.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kiv::common {
namespace channel_test {

TEST(Channel, DeliversInSendOrderAndClosesWhenEverySenderIsGone) {
  auto [sender, receiver] = make_channel<std::string>();
  {
    Sender<std::string> copy = sender;
    EXPECT_TRUE(sender.send("a"));
    EXPECT_TRUE(copy.send("b"));
  }
  EXPECT_EQ(receiver.try_receive(), "a");
  EXPECT_EQ(receiver.receive(), "b");
  // An empty result means either nothing queued yet or closed; is_closed tells the two apart.
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_FALSE(receiver.receive_for(std::chrono::milliseconds(1)));  // timed out, still open
  EXPECT_FALSE(receiver.is_closed());

  EXPECT_TRUE(sender.send("last"));
  { Sender<std::string> gone = std::move(sender); }
  EXPECT_FALSE(receiver.is_closed());  // a value is still queued
  EXPECT_EQ(receiver.receive(), "last");
  EXPECT_TRUE(receiver.is_closed());
  EXPECT_FALSE(receiver.receive());  // returns at once instead of waiting
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_FALSE(sender.is_closed());
  { Receiver<int> gone = std::move(receiver); }
  EXPECT_TRUE(sender.is_closed());
  EXPECT_FALSE(sender.send(1));
}

TEST(Channel, ValuesFromSeveralThreadsKeepEachSendersOrder) {
  auto [sender, receiver] = make_channel<int>();
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The capture copies the sender on this thread, before the original is dropped below, so the
    // channel cannot close early.
    threads.emplace_back([t, copy = sender]() mutable {
      for (int i = 0; i < kPerThread; ++i) copy.send(t * kPerThread + i);
    });
  }
  { Sender<int> gone = std::move(sender); }
  std::vector<int> last(3, -1);
  int count = 0;
  // Ends when all three copies are gone and the queue is empty; with the original still alive it
  // would wait forever.
  while (auto value = receiver.receive()) {
    // The value names its sender: 1203 / 500 is 2, so thread 2 sent it with i = 203.
    const int t = *value / kPerThread;
    EXPECT_GT(*value, last[t]);
    last[t] = *value;
    ++count;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(count, 3 * kPerThread);
}

}  // namespace
}  // namespace kiv::common
#include "common/channel.hpp"

namespace channel_test {

using kiv::common::make_channel;
using kiv::common::RecvStatus;

TEST(Channel, DeliversInOrderThenDisconnectsAfterTheLastSender) {
  auto [sender, receiver] = make_channel<std::string>();
  ASSERT_TRUE(sender.send("x"));
  // Copied before the original goes, so one sender is alive throughout.
  auto second = sender;
  { auto gone = std::move(sender); }
  std::thread producer([s = std::move(second)]() mutable {
    for (int i = 0; i < 100; ++i) s.send(std::to_string(i));
  });

  std::vector<std::string> got;
  std::string message;
  RecvStatus status;
  // The time limit turns a missing disconnect into a failed status check instead of a hang.
  while ((status = receiver.recv_for(message, std::chrono::seconds(5))) == RecvStatus::Message) {
    got.push_back(message);
  }
  producer.join();
  EXPECT_EQ(status, RecvStatus::Disconnected);
  // "x" plus 100 numbers; the assertion guards the indexing below.
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(got.front(), "x");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i) + 1], std::to_string(i));
}

TEST(Channel, TimeoutWhileSendersLiveAndRefusedSendWithoutReceiver) {
  auto [sender, receiver] = make_channel<int>();
  int value = 0;
  EXPECT_EQ(receiver.recv_for(value, std::chrono::milliseconds(1)), RecvStatus::Timeout);
  EXPECT_EQ(receiver.try_recv(value), RecvStatus::Timeout);
  { auto dropped = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
