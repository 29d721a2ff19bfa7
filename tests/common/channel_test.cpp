#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kiv::common {
namespace {

TEST(Channel, DeliversInSendOrderAndClosesWhenEverySenderIsGone) {
  auto [sender, receiver] = make_channel<std::string>();
  {
    Sender<std::string> copy = sender;
    EXPECT_TRUE(sender.send("a"));
    EXPECT_TRUE(copy.send("b"));
  }
  EXPECT_EQ(receiver.try_receive(), "a");
  EXPECT_EQ(receiver.receive(), "b");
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
    threads.emplace_back([t, copy = sender]() mutable {
      for (int i = 0; i < kPerThread; ++i) copy.send(t * kPerThread + i);
    });
  }
  { Sender<int> gone = std::move(sender); }
  std::vector<int> last(3, -1);
  int count = 0;
  while (auto value = receiver.receive()) {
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
