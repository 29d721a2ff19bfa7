/*
 * Checks task ids built from a nanosecond time and a counter, ids derived from a command text, and
 * the clocks that supply the time. A counting source fed a fixed time can be compared as whole
 * text, while the system source is checked for shape and counter alone. The threaded case joins
 * its workers before it reads the ids they collected.
 */
#include "orchestrator/time/task_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/time/clock.hpp"
#include "support/start_line.hpp"

namespace kiv::orchestrator {
namespace task_id_test {

// Reads what follows the last dash, so the time part is skipped and padding vanishes:
// "task-1500000000-0001" gives 1.
std::uint64_t counter_of(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

TEST(TaskId, FormatAndCounterPadding) {
  EXPECT_EQ(format_task_id(1'700'000'000'123'456'700, 1), "task-1700000000123456700-0001");
  EXPECT_EQ(format_task_id(0, 9999), "task-0-9999");
  EXPECT_EQ(format_task_id(5, 10000), "task-5-10000");
  EXPECT_EQ(format_task_id(5, UINT64_MAX), "task-5-18446744073709551615");

  CountingTaskIdSource source([] { return SystemTime(std::chrono::nanoseconds(1'500'000'000)); });
  EXPECT_EQ(source.next_task_id(), "task-1500000000-0001");
  // Number 1 is used above and the loop uses 2 to 9999, so the next id is the first with five
  // digits: the padding is a minimum width, not a limit.
  for (int i = 2; i < 10000; ++i) source.next_task_id();
  EXPECT_EQ(source.next_task_id(), "task-1500000000-10000");

  // A time before the epoch is written as 0, which keeps a minus sign out of the id.
  CountingTaskIdSource before_epoch([] { return SystemTime(std::chrono::nanoseconds(-5)); });
  EXPECT_EQ(before_epoch.next_task_id(), "task-0-0001");
}

TEST(TaskId, SystemSourceUsesThePreciseClock) {
  auto source = make_task_id_source();
  auto other = make_task_id_source();
  // The two zeros before the counter hold the time to steps of 100 ns, and the first digit class
  // refuses a zero time.
  const std::regex shape("task-[1-9][0-9]*00-[0-9]{4,}");
  for (int i = 1; i <= 20; ++i) {
    const std::string id = source->next_task_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    EXPECT_EQ(counter_of(id), static_cast<std::uint64_t>(i));
  }
  // Sources count separately.
  EXPECT_EQ(counter_of(other->next_task_id()), 1u);
}

TEST(TaskId, ConcurrentIdsAreUniqueAndOrderedPerThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // A frozen time makes every nanosecond part equal: only the counter
  // can keep the ids apart.
  CountingTaskIdSource source([] { return SystemTime(std::chrono::nanoseconds(42)); });
  // Sized before the threads start, so the outer vector never moves and each thread appends to its
  // own list without a lock.
  std::vector<std::vector<std::string>> ids(kThreads);
  kiv::test_support::StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(source.next_task_id());
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::uint64_t> counters;
  for (const auto& list : ids) {
    std::uint64_t last = 0;
    for (const auto& id : list) {
      const std::uint64_t c = counter_of(id);
      ASSERT_GT(c, last) << id;
      last = c;
      counters.insert(c);
    }
  }
  // 16000 distinct values with lowest 1 and highest 16000 leave no room for a gap.
  ASSERT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(*counters.begin(), 1u);
  EXPECT_EQ(*counters.rbegin(), static_cast<std::uint64_t>(kThreads * kPerThread));
}

TEST(TaskId, CommandDerivedIds) {
  // The digits are the first twelve of the SHA-256 of "abc"; only the prefix differs between the
  // two kinds.
  EXPECT_EQ(command_task_id(kProductionTaskIdPrefix, "abc"), "prod-ba7816bf8f01");
  EXPECT_EQ(command_task_id(kDemoTaskIdPrefix, "abc"), "demo-ba7816bf8f01");
  EXPECT_EQ(command_task_id(kDemoTaskIdPrefix, "abc"), command_task_id(kDemoTaskIdPrefix, "abc"));
  EXPECT_NE(command_task_id(kDemoTaskIdPrefix, "abd"), command_task_id(kDemoTaskIdPrefix, "abc"));
}

TEST(Clock, SystemAndFakeClocks) {
  auto clock = make_system_clock();
  // Both bounds are cut to milliseconds like the text between them; a finer lower bound could lie
  // above the parsed value.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto parsed = parse_rfc3339_utc_timestamp(clock->format_now_rfc3339_millis());
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, after);

  FakeClock fake(SystemTime(std::chrono::milliseconds(946'684'800'000)));
  const Clock& as_clock = fake;
  EXPECT_EQ(as_clock.format_now_rfc3339_millis(), "2000-01-01T00:00:00.000Z");
  fake.advance(std::chrono::milliseconds(1'500));
  EXPECT_EQ(as_clock.format_now_rfc3339_millis(), "2000-01-01T00:00:01.500Z");
  fake.set(SystemTime());
  EXPECT_EQ(as_clock.format_now_rfc3339_millis(), "1970-01-01T00:00:00.000Z");

  const auto precise = precise_system_now().time_since_epoch();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(precise).count() % 100, 0);
}

}  // namespace
}  // namespace kiv::orchestrator
