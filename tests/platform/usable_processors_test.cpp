/*
 * Checks that the processor count follows the thread's affinity mask and that the pool size stays
 * between 1 and 8. The Linux tests narrow the mask on a short-lived thread; the last test runs
 * everywhere with the mask it finds.
 */
#include "platform/usable_processors.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

namespace kiv::platform {
namespace usable_processors_test {

#if defined(__linux__)
// Runs `body` on a thread confined to the first `count` processors the
// process may use, so that the test's own affinity is left alone.
template <class Body>
void on_processors(int count, Body body) {
  std::thread confined([&] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A failed ASSERT returns from this lambda only: the body is skipped, the failure is recorded
    // and the join still happens.
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    // Processor numbers may have gaps: with 2, 5 and 6 allowed and a count of 2, the new mask
    // holds 2 and 5.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      CPU_SET(cpu, &narrowed);
      ++taken;
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    body();
  });
  confined.join();
}

TEST(UsableProcessors, FollowTheAffinityMaskNotTheHardware) {
  on_processors(1, [] {
    EXPECT_EQ(usable_processor_count(), 1u);
    EXPECT_EQ(pool_thread_count(), 1u);
  });
  if (usable_processor_count() < 2) GTEST_SKIP() << "the process may use only one processor";
  on_processors(2, [] {
    EXPECT_EQ(usable_processor_count(), 2u);
    EXPECT_EQ(pool_thread_count(), 2u);
    EXPECT_EQ(pool_thread_count(1), 1u);
  });
}
#endif

TEST(UsableProcessors, PoolIsCappedAndNeverEmpty) {
  EXPECT_GE(usable_processor_count(), 1u);
  // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
  EXPECT_LE(usable_processor_count(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LE(pool_thread_count(), 8u);
  EXPECT_EQ(pool_thread_count(0), 1u);
  EXPECT_EQ(pool_thread_count(1), 1u);
}

}  // namespace usable_processors_test
}  // namespace kiv::platform
