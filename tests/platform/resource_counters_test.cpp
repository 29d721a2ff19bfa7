/*
 * Drives counter sources through their call order: open a query, add counters, collect, then read
 * by the id that adding returned. A stat file in a temporary folder gives the /proc reader known
 * figures, so its percentages can be checked exactly. The system sources run against the real
 * machine, so those tests check ranges and failures instead of values. Preprocessor branches pick
 * the Windows or POSIX expectations, and Wine skips what it cannot show.
 */
#include "platform/resource_counters.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"

namespace kiv::platform {
namespace resource_counters_test {

namespace fs = std::filesystem;

TEST(ProcStatCounterSource, ProcessorShareFromDeltasBetweenCollections) {
  test_support::TempDir dir;
  const fs::path stat = dir.path() / "stat";
  // The temporary stream truncates the file and closes at the end of the statement, so collect()
  // sees the complete new text.
  auto write = [&](const char* text) { std::ofstream(stat) << text; };
  ProcStatCounterSource source(stat);
  // The stat file does not exist yet: opening the query and adding a counter must not depend on
  // it.
  ASSERT_TRUE(source.open_query());
  EXPECT_FALSE(source.add_english_counter(kGpuEngineUtilisationCounter));
  auto cpu = source.add_english_counter(kProcessorTimeCounter);
  ASSERT_TRUE(cpu);

  write("cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(source.collect());
  // A share is a difference between two collections, so the first one has nothing to compare with.
  EXPECT_NE(source.read_counter_value(*cpu)->status, kCounterStatusValid) << "one reading only";

  // +50 user, +50 system, +50 idle, +50 iowait: half of the time was busy.
  write("cpu  150 0 150 850 50 0 0 0 0 0\n");
  // The totals go from 1000 to 1200 and idle plus iowait from 800 to 900, so 100 of 200 ticks were
  // busy: 50 percent.
  ASSERT_TRUE(source.collect());
  auto reading = source.read_counter_value(*cpu);
  EXPECT_EQ(reading->status, kCounterStatusValid);
  EXPECT_DOUBLE_EQ(reading->value, 50.0);

  ASSERT_TRUE(source.collect());  // no time passed
  // Unchanged text makes the total delta 0, which must read as 0 and not as a division by zero.
  EXPECT_DOUBLE_EQ(source.read_counter_value(*cpu)->value, 0.0);

  write("garbage\n");
  EXPECT_FALSE(source.collect());
  fs::remove(stat);
  EXPECT_FALSE(source.collect());
  EXPECT_TRUE(source.read_counter_array(*cpu).empty());
}

TEST(SystemPerfCounterSource, ReadsThisMachinesProcessorShare) {
  auto source = system_perf_counter_source();
#ifdef _WIN32
  EXPECT_FALSE(source->add_english_counter(kProcessorTimeCounter)) << "no query open";
  ASSERT_TRUE(source->open_query());
  EXPECT_FALSE(source->add_english_counter("\\No Such Object\\No Such Counter"));
  // No add has succeeded so far, so 7 is an id that was never handed out.
  EXPECT_FALSE(source->read_counter_value(7));
  EXPECT_TRUE(source->read_counter_array(7).empty());
  if (test_support::running_under_wine()) {
    // Wine has neither counter: its samples carry no values.
    EXPECT_FALSE(source->add_english_counter(kProcessorTimeCounter));
    EXPECT_FALSE(source->add_english_counter(kGpuDedicatedUsageCounter));
    GTEST_SKIP() << "Wine lacks the processor and GPU counters; only a real Windows machine reads them";
  }
#else
  ASSERT_TRUE(source->open_query());
#endif
  auto cpu = source->add_english_counter(kProcessorTimeCounter);
  ASSERT_TRUE(cpu);
  ASSERT_TRUE(source->collect());
  // The second collection supplies the other end of the interval; the load is unknown, so only the
  // 0 to 100 range is checked.
  ASSERT_TRUE(source->collect());
  auto reading = source->read_counter_value(*cpu);
  ASSERT_TRUE(reading);
  EXPECT_GE(reading->value, 0.0);
  EXPECT_LE(reading->value, 100.0);
#ifdef _WIN32
  source->close_query();
  EXPECT_FALSE(source->read_counter_value(*cpu)) << "the counters go with the query";
#endif
}

#ifndef _WIN32
TEST(SystemDisplayAdapterSource, NoAdaptersWithoutDxgi) {
  EXPECT_TRUE(system_display_adapter_source()->enumerate_adapters()->empty());
}
#else
TEST(DxgiAdapterSource, ListsAdaptersWithoutFailing) {
  // Under Wine with a display, Direct3D 12 (vkd3d) ends the process when no
  // Vulkan driver is installed; the adapter kinds are shown with fakes.
  if (test_support::running_under_wine() && std::getenv("DISPLAY") != nullptr) {
    GTEST_SKIP() << "Wine's Direct3D 12 aborts without a Vulkan driver when a display is set";
  }
  auto adapters = system_display_adapter_source()->enumerate_adapters();
  // Headless Wine finds no adapter (DXGI_ERROR_NOT_FOUND on the first index).
  if (!adapters || adapters->empty()) GTEST_SKIP() << "no display adapter on this machine";
  for (const auto& adapter : *adapters) EXPECT_TRUE(adapter.description) << adapter.luid_low;
}
#endif

}  // namespace resource_counters_test
}  // namespace kiv::platform
