/*
 * Checks the mode that writes resource samples as JSON lines until its input says stop. The line
 * format is tested directly; the loop runs on a second thread with pipes for input and output and
 * with fake counters, so the test plays the parent process. The loop ends in one of three ways: a
 * byte arrives, the input closes, or a write fails. The first two are successes and the last is an
 * error.
 */
#include "provider-host/entry/observer_mode.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/resource_counters.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::provider_host {
namespace observer_mode_test {

using namespace std::chrono_literals;
using project_manager::GpuKind;
using project_manager::GpuUsage;
using project_manager::SystemResourceSample;

// Unknown values are written as null and keep their place, so each line has the same members in
// the same order. Quotes in a name are escaped.
TEST(ResourceSampleLine, MembersInOrderWithNulls) {
  SystemResourceSample sample;
  sample.cpu_usage_percent = 12.5;
  sample.gpus.push_back(GpuUsage{"luid_0x00000000_0x0000d1a5_phys_0", "GPU \"X\"",
                                 GpuKind::Discrete, 70.0, 1500000000u, 8589934592u});
  sample.gpus.push_back(GpuUsage{"luid_0x00000000_0x00000010_phys_0", "iGPU", GpuKind::Integrated,
                                 std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(resource_sample_line(sample),
            R"({"cpuUsagePercent":12.5,"gpus":[)"
            R"({"id":"luid_0x00000000_0x0000d1a5_phys_0","name":"GPU \"X\"","kind":"discrete",)"
            R"("usagePercent":70.0,"dedicatedUsedBytes":1500000000,"dedicatedTotalBytes":8589934592},)"
            R"({"id":"luid_0x00000000_0x00000010_phys_0","name":"iGPU","kind":"integrated",)"
            R"("usagePercent":null,"dedicatedUsedBytes":null,"dedicatedTotalBytes":null}]})");
  EXPECT_EQ(resource_sample_line({}), R"({"cpuUsagePercent":null,"gpus":[]})");
  SystemResourceSample not_finite;
  // JSON has no form for NaN, so such a reading is written like an absent one.
  not_finite.cpu_usage_percent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(resource_sample_line(not_finite), R"({"cpuUsagePercent":null,"gpus":[]})");
}

// The observer over fake counters, its input and output on pipes.
struct ObserverFixture : ::testing::Test {
  // Not an owner: it points into the sampler, is set by start(), and is valid as long as the
  // sampler lives.
  platform::FakePerfCounterSource* counters = nullptr;
  std::unique_ptr<project_manager::SystemResourceSampler> sampler;
  platform::Pipe input = std::move(platform::make_pipe()).value();
  platform::Pipe output = std::move(platform::make_pipe()).value();
  std::future<Result<void, std::string>> mode;

  void start(std::chrono::milliseconds period) {
    auto c = std::make_unique<platform::FakePerfCounterSource>();
    // The pointer is kept before ownership moves into the sampler; afterwards there is no other
    // way to reach the fake.
    counters = c.get();
    c->values[std::string(platform::kProcessorTimeCounter)] = platform::CounterReading{0, 25};
    sampler = std::make_unique<project_manager::SystemResourceSampler>(
        std::move(c), std::make_unique<platform::FakeDisplayAdapterSource>());
    // The async policy forces a thread of its own; a deferred call would not run until get(). The
    // period is captured by copy because the parameter is gone once start() returns.
    mode = std::async(std::launch::async, [this, period] {
      return run_observer_mode(input.read.get(), output.write.get(), *sampler, period);
    });
  }
  // The limit applies to each byte, not to the whole line. A timeout is marked in the returned
  // text, so a comparison fails visibly instead of hanging; at the end of the output, whatever was
  // read so far is returned.
  std::string read_line(std::chrono::milliseconds limit) {
    std::string line;
    char c;
    while (true) {
      pollfd p{output.read.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return line + "<timeout>";
      if (::read(output.read.get(), &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }
};

TEST_F(ObserverFixture, FirstLineAtOnceThenOnePerPeriodUntilAByte) {
  // With a period of 10 seconds, a line within 2 seconds can only be the one written at once, and
  // the mode's quick end below can only come from the input.
  start(10s);
  EXPECT_EQ(read_line(2s), R"({"cpuUsagePercent":25.0,"gpus":[]})");
  ASSERT_EQ(mode.wait_for(50ms), std::future_status::timeout) << "waits for the period";
  ASSERT_TRUE(platform::write_all(input.write.get(), "\n"));
  ASSERT_EQ(mode.wait_for(2s), std::future_status::ready) << "a byte ends the wait at once";
  EXPECT_TRUE(mode.get());
  // Read after get(), when the other thread has finished. The counters are closed exactly once.
  EXPECT_EQ(counters->closes, 1);
}

TEST_F(ObserverFixture, EndOfInputStopsAndLinesKeepComing) {
  start(20ms);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_line(2s), R"({"cpuUsagePercent":25.0,"gpus":[]})");
  // Closing the only write end gives the loop an end of input, which stops it as a byte would, and
  // without an error.
  input.write.reset();
  ASSERT_EQ(mode.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(mode.get());
}

TEST_F(ObserverFixture, BrokenOutputEndsTheModeWithTheSystemText) {
  // The reader is gone before the loop starts, so the very first line fails. The input stays open,
  // which leaves the failed write as the only reason to end.
  output.read.reset();
  start(10s);
  ASSERT_EQ(mode.wait_for(2s), std::future_status::ready);
  auto r = mode.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::broken_pipe).message());
  // The counters are closed once on the failing path as well.
  EXPECT_EQ(counters->closes, 1);
}

}  // namespace
}  // namespace kiv::provider_host
