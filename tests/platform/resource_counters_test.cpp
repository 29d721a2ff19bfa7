#include "platform/resource_counters.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kiv::platform {
namespace resource_counters_test {

namespace fs = std::filesystem;

TEST(ProcStatCounterSource, ProcessorShareFromDeltasBetweenCollections) {
  fs::path stat = fs::temp_directory_path() / ("kiv-stat-" + std::to_string(::getpid()));
  auto write = [&](const char* text) { std::ofstream(stat) << text; };
  ProcStatCounterSource source(stat);
  ASSERT_TRUE(source.open_query());
  EXPECT_FALSE(source.add_english_counter(kGpuEngineUtilisationCounter));
  auto cpu = source.add_english_counter(kProcessorTimeCounter);
  ASSERT_TRUE(cpu);

  write("cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(source.collect());
  EXPECT_NE(source.read_counter_value(*cpu)->status, kCounterStatusValid) << "one reading only";

  // +50 user, +50 system, +50 idle, +50 iowait: half of the time was busy.
  write("cpu  150 0 150 850 50 0 0 0 0 0\n");
  ASSERT_TRUE(source.collect());
  auto reading = source.read_counter_value(*cpu);
  EXPECT_EQ(reading->status, kCounterStatusValid);
  EXPECT_DOUBLE_EQ(reading->value, 50.0);

  ASSERT_TRUE(source.collect());  // no time passed
  EXPECT_DOUBLE_EQ(source.read_counter_value(*cpu)->value, 0.0);

  write("garbage\n");
  EXPECT_FALSE(source.collect());
  fs::remove(stat);
  EXPECT_FALSE(source.collect());
  EXPECT_TRUE(source.read_counter_array(*cpu).empty());
}

TEST(ProcStatCounterSource, ReadsThisMachine) {
  auto source = system_perf_counter_source();
  ASSERT_TRUE(source->open_query());
  auto cpu = source->add_english_counter(kProcessorTimeCounter);
  ASSERT_TRUE(cpu);
  ASSERT_TRUE(source->collect());
  ASSERT_TRUE(source->collect());
  auto reading = source->read_counter_value(*cpu);
  ASSERT_TRUE(reading);
  EXPECT_GE(reading->value, 0.0);
  EXPECT_LE(reading->value, 100.0);
  EXPECT_TRUE(system_display_adapter_source()->enumerate_adapters()->empty());
}

}  // namespace
}  // namespace kiv::platform
