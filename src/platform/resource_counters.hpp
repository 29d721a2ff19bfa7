// Sources of machine load figures: performance counters and display adapters.
//
// The counter source is shaped after a counter query: open a query, add
// counters by their English paths, collect, then read one counter as a value
// or as an array of (instance, value) items. On POSIX only the processor
// counter exists (from /proc/stat deltas) and there are no display adapters.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

inline constexpr std::string_view kProcessorTimeCounter =
    "\\Processor Information(_Total)\\% Processor Time";
inline constexpr std::string_view kGpuEngineUtilisationCounter =
    "\\GPU Engine(*)\\Utilization Percentage";
inline constexpr std::string_view kGpuDedicatedUsageCounter =
    "\\GPU Adapter Memory(*)\\Dedicated Usage";

// Counter item statuses that carry data: valid, and new.
inline constexpr std::uint32_t kCounterStatusValid = 0;
inline constexpr std::uint32_t kCounterStatusNewData = 1;
inline constexpr std::uint32_t kCounterStatusInvalid = 0xC0000BBA;

using CounterHandle = std::uint32_t;

struct CounterItem {
  std::optional<std::string> instance;  // absent: the instance name did not convert
  std::uint32_t status = kCounterStatusValid;
  double value = 0;
};

struct CounterReading {
  std::uint32_t status = kCounterStatusValid;
  double value = 0;
};

class PerfCounterSource {
 public:
  virtual ~PerfCounterSource() = default;
  virtual bool open_query() = 0;
  // A handle, or nothing when the counter cannot be added.
  virtual std::optional<CounterHandle> add_english_counter(std::string_view path) = 0;
  virtual bool collect() = 0;
  // Every item of the counter; empty when the read fails.
  virtual std::vector<CounterItem> read_counter_array(CounterHandle counter) = 0;
  // The counter's value, or nothing when the read fails.
  virtual std::optional<CounterReading> read_counter_value(CounterHandle counter) = 0;
  virtual void close_query() = 0;
};

// One display adapter as the enumeration reports it.
struct RawDisplayAdapter {
  std::uint32_t luid_high = 0;
  std::uint32_t luid_low = 0;
  std::optional<std::string> description;  // absent: the description could not be read
  std::uint32_t flags = 0;                 // bit 0: remote, bit 1: software
  bool device_created = false;             // a Direct3D 12 device (level 11_0) exists
  std::optional<bool> uma;                 // the architecture query's answer, when it succeeded
  std::uint64_t dedicated_video_memory = 0;
  std::optional<std::uint32_t> node_count;  // the device's node count
};

class DisplayAdapterSource {
 public:
  virtual ~DisplayAdapterSource() = default;
  // The adapters in index order, up to the first index that fails; nothing
  // when the enumeration cannot start.
  virtual std::optional<std::vector<RawDisplayAdapter>> enumerate_adapters() = 0;
};

// This system's sources.
std::unique_ptr<PerfCounterSource> system_perf_counter_source();
std::unique_ptr<DisplayAdapterSource> system_display_adapter_source();

// The processor counter from a /proc/stat file: the share of non-idle time
// between the last two collections (0 when no time passed between them).
class ProcStatCounterSource final : public PerfCounterSource {
 public:
  explicit ProcStatCounterSource(std::filesystem::path stat_file = "/proc/stat")
      : stat_file_(std::move(stat_file)) {}
  bool open_query() override;
  std::optional<CounterHandle> add_english_counter(std::string_view path) override;
  bool collect() override;
  std::vector<CounterItem> read_counter_array(CounterHandle counter) override;
  std::optional<CounterReading> read_counter_value(CounterHandle counter) override;
  void close_query() override;

 private:
  struct Times {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
  };
  std::filesystem::path stat_file_;
  bool open_ = false;
  std::optional<Times> previous_;
  std::optional<Times> current_;
};

// Test double: counters and answers are set by the test; calls are counted.
class FakePerfCounterSource final : public PerfCounterSource {
 public:
  bool open_query() override;
  std::optional<CounterHandle> add_english_counter(std::string_view path) override;
  bool collect() override;
  std::vector<CounterItem> read_counter_array(CounterHandle counter) override;
  std::optional<CounterReading> read_counter_value(CounterHandle counter) override;
  void close_query() override;

  bool open_succeeds = true;
  // Paths that add_english_counter refuses.
  std::vector<std::string> refused_counters;
  // Answers of the next collections, first to last; true once they run out.
  std::deque<bool> collect_results;
  // Per counter path: the array items and the single value (absent = read fails).
  std::map<std::string, std::vector<CounterItem>, std::less<>> arrays;
  std::map<std::string, std::optional<CounterReading>, std::less<>> values;

  int opens = 0;
  int closes = 0;
  int collections = 0;

 private:
  std::vector<std::string> added_;  // handle i + 1 is added_[i]
  const std::string* path_of(CounterHandle counter) const;
};

// Test double answering a set list (absent = the enumeration cannot start).
class FakeDisplayAdapterSource final : public DisplayAdapterSource {
 public:
  std::optional<std::vector<RawDisplayAdapter>> enumerate_adapters() override {
    ++enumerations;
    return adapters;
  }
  std::optional<std::vector<RawDisplayAdapter>> adapters = std::vector<RawDisplayAdapter>{};
  int enumerations = 0;
};

}  // namespace kiv::platform
