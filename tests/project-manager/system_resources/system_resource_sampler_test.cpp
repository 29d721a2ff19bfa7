/*
 * Checks how raw performance counter readings and the list of display adapters become one sample
 * of processor and GPU load. The first tests cover the pure steps: parsing instance names,
 * dropping unusable values, combining engine loads and classifying adapters. The fixture tests
 * then run a whole sampler over fake sources, where counter instances are joined to adapters by
 * their LUID text. They also pin the sampler's cycle of fifteen samples, on which it refreshes the
 * adapters and reopens counters closed by a failure. The last test samples the real machine.
 */
#include "project-manager/system_resources/system_resource_sampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/under_wine.hpp"

namespace kiv::project_manager {
namespace system_resource_sampler_test {

using platform::CounterItem;
using platform::CounterReading;
using platform::RawDisplayAdapter;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The key runs from "luid_" through the number after "phys_"; a pid prefix and a "#1" style suffix
// are dropped. No engine part gives nullopt, while a bare "_eng_" gives an empty id. The physical
// number must fit 32 bits: 4294967295 passes, one more is refused. A leading plus sign is accepted
// and stays in the key. Text after "#" is ignored, so "phys_0#_eng_3" has no engine.
TEST(GpuCounterInstance, KeyAndEngineFromInstanceNames) {
  struct Case {
    std::string name;
    std::optional<GpuCounterInstance> parsed;
  };
  const std::string key = "luid_0x00000000_0x0000d1a5_phys_0";
  const Case cases[] = {
      {"pid_4321_" + key + "_eng_3_engtype_3D", GpuCounterInstance{key, "3"}},
      {key, GpuCounterInstance{key, std::nullopt}},
      {key + "#1", GpuCounterInstance{key, std::nullopt}},
      {"pid_1_" + key + "_eng_12_engtype_Copy#2", GpuCounterInstance{key, "12"}},
      {key + "_eng_", GpuCounterInstance{key, ""}},
      {key + "_eng_7", GpuCounterInstance{key, "7"}},
      {"luid_0x1_0x2_phys_+4294967295", GpuCounterInstance{"luid_0x1_0x2_phys_+4294967295", {}}},
      {"luid_0x1_0x2_phys_4294967296", std::nullopt},
      {"luid_0x1_0x2_phys_", std::nullopt},
      {"luid_0x1_0x2_phys_0x", std::nullopt},
      {"luid_0x1_0x2", std::nullopt},
      {"pid_1_eng_3", std::nullopt},
      {"luid_0x1_0x2_phys_0#_eng_3", GpuCounterInstance{"luid_0x1_0x2_phys_0", {}}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gpu_counter_instance(c.name), c.parsed) << c.name;
}

// Values are added up per engine id and the largest sum wins, so 30 + 25 = 55 on engine 0 loses to
// 70 on engine 1. A sum of 60 + 55 = 115 is capped at 100. NaN, negative and infinite values are
// skipped one by one, which leaves 4 in the fourth case. With nothing usable the result is
// nullopt, not 0, so an unknown load is not shown as idle.
TEST(EngineUtilisation, BusiestEngineSummedOverProcesses) {
  struct Case {
    EngineValues engines;
    std::optional<double> result;
  };
  const Case cases[] = {
      {{{"0", 30}, {"0", 25}, {"1", 70}}, 70.0},
      {{{"0", 60}, {"0", 55}}, 100.0},
      {{{"0", 12.5}}, 12.5},
      {{{"0", kNaN}, {"0", -5}, {"1", kInf}, {"1", 4}}, 4.0},
      {{{"0", kNaN}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(aggregate_engine_utilisation(c.engines), c.result);
}

TEST(CounterItems, OnlyValidFiniteNonNegativeNamedValuesAreKept) {
  std::vector<CounterItem> items = {
      {"a", platform::kCounterStatusValid, 1},
      {"b", platform::kCounterStatusNewData, 2},
      {"c", 2, 3},                                  // other status
      {"d", platform::kCounterStatusValid, kNaN},
      {"e", platform::kCounterStatusValid, -1},
      {std::nullopt, platform::kCounterStatusValid, 4},  // name did not convert
      {"f", platform::kCounterStatusValid, -0.0},
  };
  auto kept = usable_counter_items(items);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], (std::pair<std::string, double>{"a", 1}));
  EXPECT_EQ(kept[1], (std::pair<std::string, double>{"b", 2}));
  EXPECT_EQ(kept[2].first, "f");
  // Negative zero passes a "not below zero" test and compares equal to 0, so only the sign bit
  // shows that it was turned into plain zero.
  EXPECT_FALSE(std::signbit(kept[2].second));
}

// Statuses 0 and 1 count as readings and 2 does not. Too high a value is capped, 130 becoming 100,
// but an infinite or negative one is dropped rather than clamped.
TEST(ProcessorPercent, StatusRangeAndCap) {
  EXPECT_EQ(processor_percent(CounterReading{0, 42.5}), 42.5);
  EXPECT_EQ(processor_percent(CounterReading{1, 130}), 100.0);
  EXPECT_EQ(processor_percent(CounterReading{2, 42.5}), std::nullopt);
  EXPECT_EQ(processor_percent(CounterReading{0, kInf}), std::nullopt);
  EXPECT_EQ(processor_percent(CounterReading{0, -1}), std::nullopt);
  EXPECT_FALSE(std::signbit(*processor_percent(CounterReading{0, -0.0})));
  EXPECT_EQ(processor_percent(std::nullopt), std::nullopt);
}

// An empty uma stands for an adapter whose device could not be created, which is why
// device_created follows from it. The defaults are 8 GiB and one node; flags and the high LUID
// half are left for the test to set.
RawDisplayAdapter adapter(std::uint32_t low, std::string name, std::optional<bool> uma,
                          std::uint64_t memory = 8ull << 30, std::uint32_t nodes = 1) {
  RawDisplayAdapter a;
  a.luid_low = low;
  a.description = std::move(name);
  a.device_created = uma.has_value();
  a.uma = uma;
  a.dedicated_video_memory = memory;
  a.node_count = nodes;
  return a;
}

// Eight adapters go in and five come out: those with flags 1 or 2 and the one without a
// description are dropped. The kind follows uma: false is discrete, true is integrated, empty is
// unknown. The discrete adapter reports its memory total, but a second node or zero memory removes
// it, and an integrated adapter has none.
TEST(DisplayAdapters, FilteredAndClassified) {
  std::vector<RawDisplayAdapter> raw = {
      adapter(0xD1A5, "Discrete GPU", false),
      adapter(0x10, "Integrated GPU", true),
      adapter(0x11, "No Device", std::nullopt),
      adapter(0x12, "Linked GPU", false, 8ull << 30, 2),
      adapter(0x13, "Zero Memory", false, 0),
  };
  raw.push_back(adapter(0x14, "Remote", false));
  raw.back().flags = 1;
  raw.push_back(adapter(0x15, "Microsoft Basic Render Driver", std::nullopt));
  raw.back().flags = 2;
  raw.push_back(adapter(0x16, "", false));
  raw.back().description.reset();
  raw.back().luid_high = 0xABCDEF01;
  auto list = build_display_adapters(raw);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], (DisplayAdapterInfo{"luid_0x00000000_0x0000d1a5", "Discrete GPU",
                                         GpuKind::Discrete, 8ull << 30}));
  EXPECT_EQ(list[1], (DisplayAdapterInfo{"luid_0x00000000_0x00000010", "Integrated GPU",
                                         GpuKind::Integrated, std::nullopt}));
  EXPECT_EQ(list[2].kind, GpuKind::Unknown);
  EXPECT_EQ(list[3].dedicated_total_bytes, std::nullopt) << "more than one node";
  EXPECT_EQ(list[4].dedicated_total_bytes, std::nullopt) << "no dedicated memory";
  // The high half comes first, and each half is padded to eight lower-case hex digits. Counter
  // instance names are matched against this text, so its form must not drift.
  EXPECT_EQ(adapter_id_from_luid(0xABCDEF01, 0x2), "luid_0xabcdef01_0x00000002");

  // The list is cut at 32 entries. The 40 adapters share one LUID, so this also shows that equal
  // ones are not merged.
  std::vector<RawDisplayAdapter> many(40, adapter(0x1, "GPU", false));
  EXPECT_EQ(build_display_adapters(many).size(), 32u);
}

// A sampler over fakes; the adapters are set before it opens.
struct SamplerFixture : ::testing::Test {
  // Borrowed pointers to the fakes that were handed to the sampler. Calling open again replaces
  // both them and the sampler, so a pointer copied earlier must not be used afterwards.
  platform::FakePerfCounterSource* counters = nullptr;
  platform::FakeDisplayAdapterSource* adapters = nullptr;
  std::unique_ptr<SystemResourceSampler> sampler;

  // The sampler opens its counters and lists the adapters while it is constructed, so everything
  // that affects opening must be set before that. The setup runs after the default processor value
  // is stored and can therefore override it. The raw pointers are taken before the moves, which
  // leave the unique pointers null.
  void open(std::vector<RawDisplayAdapter> list,
            std::function<void(platform::FakePerfCounterSource&)> setup = {}) {
    auto c = std::make_unique<platform::FakePerfCounterSource>();
    auto a = std::make_unique<platform::FakeDisplayAdapterSource>();
    counters = c.get();
    adapters = a.get();
    a->adapters = std::move(list);
    c->values[std::string(platform::kProcessorTimeCounter)] = CounterReading{0, 37.5};
    if (setup) setup(*c);
    sampler = std::make_unique<SystemResourceSampler>(std::move(c), std::move(a));
  }
  // Replaces the whole array. It works after open because the values are read when a sample is
  // taken.
  void engines(std::vector<CounterItem> items) {
    counters->arrays[std::string(platform::kGpuEngineUtilisationCounter)] = std::move(items);
  }
  void dedicated(std::vector<CounterItem> items) {
    counters->arrays[std::string(platform::kGpuDedicatedUsageCounter)] = std::move(items);
  }
};

const std::string kDiscrete = "luid_0x00000000_0x0000d1a5";
const std::string kIntegrated = "luid_0x00000000_0x00000010";

// The parts come out by id (0x10, 0x11, 0xd1a5), not as enumerated. Both parts of the linked
// adapter get an entry of their own. The discrete one shows 70 because engine 1 beats 30 + 25 on
// engine 0. The integrated adapter reports no dedicated usage although a counter gives 2e8 for it.
TEST_F(SamplerFixture, MergesCountersWithAdaptersPerPhysicalPart) {
  open({adapter(0xD1A5, "Discrete GPU", false), adapter(0x10, "Integrated GPU", true),
        adapter(0x11, "Linked GPU", std::nullopt)});
  const std::string linked = "luid_0x00000000_0x00000011";
  engines({
      {"pid_1_" + kDiscrete + "_phys_0_eng_0_engtype_3D", 0, 30},
      {"pid_2_" + kDiscrete + "_phys_0_eng_0_engtype_3D#1", 0, 25},
      {"pid_2_" + kDiscrete + "_phys_0_eng_1_engtype_Copy", 0, 70},
      {"pid_3_" + kIntegrated + "_phys_0_eng_0_engtype_3D", 0, 10},
      {"pid_3_" + linked + "_phys_0_eng_0_engtype_3D", 0, 5},
      {"pid_3_" + linked + "_phys_1_eng_0_engtype_3D", 0, 6},
      {"pid_4_luid_0x00000000_0x0000ffff_phys_0_eng_0_engtype_3D", 0, 99},  // not enumerated
      {kDiscrete + "_phys_0", 0, 50},  // no engine id: ignored here
  });
  dedicated({
      {kDiscrete + "_phys_0", 0, 1.5e9},
      {kIntegrated + "_phys_0", 0, 2e8},
      {kDiscrete + "_phys_0_eng_1", 0, 7},  // an engine instance: ignored here
  });
  auto s = sampler->sample();
  EXPECT_EQ(s.cpu_usage_percent, 37.5) << "the opening already collected once";
  ASSERT_EQ(s.gpus.size(), 4u);
  EXPECT_EQ(s.gpus[0], (GpuUsage{kIntegrated + "_phys_0", "Integrated GPU", GpuKind::Integrated,
                                 10.0, std::nullopt, std::nullopt}));
  EXPECT_EQ(s.gpus[1], (GpuUsage{linked + "_phys_0", "Linked GPU", GpuKind::Unknown, 5.0,
                                 std::nullopt, std::nullopt}));
  EXPECT_EQ(s.gpus[2].id, linked + "_phys_1");
  EXPECT_EQ(s.gpus[3], (GpuUsage{kDiscrete + "_phys_0", "Discrete GPU", GpuKind::Discrete, 70.0,
                                 1500000000u, 8ull << 30}));
}

// A part is listed when either counter names it: phys_0 comes only from the engine values, phys_1
// only from the memory values. The adapter's total covers both parts together, so neither may
// claim it. The 1e30 bytes do not fit 64 bits and are clamped to the maximum, since converting
// such a double directly is undefined.
TEST_F(SamplerFixture, SeveralPhysicalPartsHideTheTotal) {
  open({adapter(0xD1A5, "Discrete GPU", false)});
  engines({{"pid_1_" + kDiscrete + "_phys_0_eng_0_engtype_3D", 0, 20}});
  dedicated({{kDiscrete + "_phys_1", 0, 1e30}});
  auto s = sampler->sample();
  ASSERT_EQ(s.gpus.size(), 2u);
  EXPECT_EQ(s.gpus[0].dedicated_total_bytes, std::nullopt);
  EXPECT_EQ(s.gpus[0].dedicated_used_bytes, std::nullopt);
  EXPECT_EQ(s.gpus[1].usage_percent, std::nullopt);
  EXPECT_EQ(s.gpus[1].dedicated_used_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s.gpus[1].dedicated_total_bytes, std::nullopt);
}

// Failures are graded. A query that does not open gives an empty sample without any collection, a
// refused counter loses only its own value, and a missing processor reading leaves just that field
// empty.
TEST_F(SamplerFixture, CountersThatCannotBeOpenedOrAddedGiveNoValues) {
  open({adapter(0xD1A5, "Discrete GPU", false)}, [](auto& c) { c.open_succeeds = false; });
  EXPECT_EQ(sampler->sample(), SystemResourceSample{});
  EXPECT_EQ(counters->collections, 0);

  open({adapter(0xD1A5, "Discrete GPU", false)}, [](auto& c) {
    c.refused_counters = {std::string(platform::kProcessorTimeCounter),
                          std::string(platform::kGpuDedicatedUsageCounter)};
  });
  engines({{"pid_1_" + kDiscrete + "_phys_0_eng_0_engtype_3D", 0, 20}});
  auto s = sampler->sample();
  EXPECT_EQ(s.cpu_usage_percent, std::nullopt);
  ASSERT_EQ(s.gpus.size(), 1u);
  EXPECT_EQ(s.gpus[0].usage_percent, 20.0);

  open({}, [](auto& c) {
    c.values[std::string(platform::kProcessorTimeCounter)] = std::nullopt;
  });
  EXPECT_EQ(sampler->sample().cpu_usage_percent, std::nullopt);
}

// Sample 16 meets the one scripted failure and closes the query. Samples 17 to 29 stay empty
// without a retry, and sample 30, the next multiple of 15, reopens it and already has values
// again.
TEST_F(SamplerFixture, FailedCollectionClosesUntilTheNextFifteenthSample) {
  open({adapter(0xD1A5, "Discrete GPU", false)});
  engines({{"pid_1_" + kDiscrete + "_phys_0_eng_0_engtype_3D", 0, 20}});
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(sampler->sample().gpus.size(), 1u) << i;
  EXPECT_EQ(adapters->enumerations, 2) << "at open and at the 15th sample";
  counters->collect_results = {false};
  for (int i = 16; i <= 29; ++i) {
    EXPECT_EQ(sampler->sample(), SystemResourceSample{}) << i;
  }
  EXPECT_EQ(counters->closes, 1);
  EXPECT_FALSE(sampler->counters_open());
  auto thirtieth = sampler->sample();
  EXPECT_EQ(counters->opens, 2);
  EXPECT_EQ(thirtieth.cpu_usage_percent, 37.5);
  EXPECT_EQ(thirtieth.gpus.size(), 1u);
  sampler.reset();
}

// Engine values of an adapter that is not listed yield no entry, so the new adapter stays
// invisible through sample 14 and appears at 15. When the refresh at sample 30 fails, the list is
// emptied instead of keeping the old one.
TEST_F(SamplerFixture, AdapterListRefreshedEveryFifteenthSample) {
  open({});
  engines({{"pid_1_" + kDiscrete + "_phys_0_eng_0_engtype_3D", 0, 20}});
  EXPECT_TRUE(sampler->sample().gpus.empty());
  adapters->adapters = std::vector<RawDisplayAdapter>{adapter(0xD1A5, "Discrete GPU", false)};
  for (int i = 2; i <= 14; ++i) EXPECT_TRUE(sampler->sample().gpus.empty());
  EXPECT_EQ(sampler->sample().gpus.size(), 1u);
  adapters->adapters.reset();  // the enumeration cannot start
  for (int i = 16; i <= 30; ++i) (void)sampler->sample();
  EXPECT_TRUE(sampler->adapters().empty());
}

TEST_F(SamplerFixture, CloseReleasesTheQueryOnce) {
  open({});
  sampler->close();
  sampler->close();
  EXPECT_EQ(counters->closes, 1);
}

constexpr const char* kNoProcessorInformation =
    "Wine's performance counters have no Processor Information object";

TEST(SystemSampler, SamplesThisMachine) {
  if (test_support::running_under_wine()) GTEST_SKIP() << kNoProcessorInformation;
  auto sampler = open_system_resource_sampler();
  auto s = sampler->sample();
  // A missing value must end the test here, because the range checks below dereference it.
  ASSERT_TRUE(s.cpu_usage_percent);
  EXPECT_GE(*s.cpu_usage_percent, 0.0);
  EXPECT_LE(*s.cpu_usage_percent, 100.0);
  EXPECT_TRUE(s.gpus.empty());
}

}  // namespace
}  // namespace kiv::project_manager
