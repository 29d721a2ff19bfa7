#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"

namespace {

using kiv::common::make_channel;
using kiv::common::RecvStatus;

TEST(Channel, DeliversInOrderThenDisconnectsAfterTheLastSender) {
  auto [sender, receiver] = make_channel<std::string>();
  ASSERT_TRUE(sender.send("x"));
  auto second = sender;
  { auto gone = std::move(sender); }
  std::thread producer([s = std::move(second)]() mutable {
    for (int i = 0; i < 100; ++i) s.send(std::to_string(i));
  });

  std::vector<std::string> got;
  std::string message;
  RecvStatus status;
  while ((status = receiver.recv_for(message, std::chrono::seconds(5))) == RecvStatus::Message) {
    got.push_back(message);
  }
  producer.join();
  EXPECT_EQ(status, RecvStatus::Disconnected);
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
