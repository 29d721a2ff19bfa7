// Processor and graphics-adapter load, sampled for the play-time monitor.
//
// The sampler reads three counters (total processor time, per-process GPU
// engine utilisation, per-adapter dedicated memory use) and the list of
// display adapters, and merges them into one entry per physical part of each
// adapter. The platform supplies the counters and the adapter list; all the
// logic here is portable and runs against fakes in tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/resource_counters.hpp"

namespace kiv::project_manager {

enum class GpuKind { Unknown, Integrated, Discrete };

// "unknown", "integrated" or "discrete".
std::string_view gpu_kind_text(GpuKind kind);

struct DisplayAdapterInfo {
  std::string id;    // "luid_0x<high>_0x<low>", eight lower-case hex digits each
  std::string name;  // the adapter description
  GpuKind kind = GpuKind::Unknown;
  std::optional<std::uint64_t> dedicated_total_bytes;
  bool operator==(const DisplayAdapterInfo&) const = default;
};

struct GpuUsage {
  std::string id;  // counter key: adapter id + "_phys_" + physical part
  std::string name;
  GpuKind kind = GpuKind::Unknown;
  std::optional<double> usage_percent;
  std::optional<std::uint64_t> dedicated_used_bytes;
  std::optional<std::uint64_t> dedicated_total_bytes;
  bool operator==(const GpuUsage&) const = default;
};

struct SystemResourceSample {
  std::optional<double> cpu_usage_percent;
  std::vector<GpuUsage> gpus;  // ascending byte order of id
  bool operator==(const SystemResourceSample&) const = default;
};

// The key of a GPU counter instance name and, for engine instances, the
// engine id: "pid_4321_luid_0x..._0x..._phys_0_eng_3_engtype_3D" gives
// ("luid_0x..._0x..._phys_0", "3"). Nothing when the name holds no adapter key.
struct GpuCounterInstance {
  std::string key;
  std::optional<std::string> engine_id;
  bool operator==(const GpuCounterInstance&) const = default;
};
std::optional<GpuCounterInstance> parse_gpu_counter_instance(std::string_view name);

// The busiest engine of one adapter part: values summed per engine id (one
// instance per process and engine), the largest sum, held to 0..100.
// Non-finite and negative values are ignored; nothing when none is left.
using EngineValues = std::vector<std::pair<std::string, double>>;
std::optional<double> aggregate_engine_utilisation(const EngineValues& engines);

// The adapter id text of a LUID.
std::string adapter_id_from_luid(std::uint32_t high, std::uint32_t low);

// Adapters as reported by the platform, reduced to the ones sampled: at most
// the first 32, without remote or software adapters or unreadable descriptions.
std::vector<DisplayAdapterInfo> build_display_adapters(
    const std::vector<platform::RawDisplayAdapter>& raw);

// The counter items that carry a usable value: status valid or new, finite
// and not negative (minus zero read as zero), with a readable instance name.
std::vector<std::pair<std::string, double>> usable_counter_items(
    const std::vector<platform::CounterItem>& items);

// One GPU entry per key that has engine values or a dedicated use and whose
// adapter is known, in ascending byte order of key.
std::vector<GpuUsage> build_gpu_usage_records(
    const std::map<std::string, EngineValues>& engines,
    const std::map<std::string, std::uint64_t>& dedicated_use,
    const std::vector<DisplayAdapterInfo>& adapters);

// The processor value of a counter reading: absent unless the status is valid
// or new and the value finite and not negative; at most 100.
std::optional<double> processor_percent(const std::optional<platform::CounterReading>& reading);

class SystemResourceSampler {
 public:
  // Opens the counters (with their first collection) and lists the adapters.
  // Never fails: what cannot be opened yields no values.
  SystemResourceSampler(std::unique_ptr<platform::PerfCounterSource> counters,
                        std::unique_ptr<platform::DisplayAdapterSource> adapters);
  ~SystemResourceSampler();
  SystemResourceSampler(const SystemResourceSampler&) = delete;
  SystemResourceSampler& operator=(const SystemResourceSampler&) = delete;

  // Takes one sample. Every 15th sample lists the adapters again and reopens
  // the counters if a failed collection closed them.
  SystemResourceSample sample();
  // Closes the counter query when one is open.
  void close();

  const std::vector<DisplayAdapterInfo>& adapters() const { return adapters_; }
  bool counters_open() const { return open_; }

 private:
  void open_counters();
  void enumerate_adapters();

  std::unique_ptr<platform::PerfCounterSource> counters_;
  std::unique_ptr<platform::DisplayAdapterSource> adapter_source_;
  bool open_ = false;
  std::optional<platform::CounterHandle> processor_;
  std::optional<platform::CounterHandle> engine_;
  std::optional<platform::CounterHandle> dedicated_;
  std::vector<DisplayAdapterInfo> adapters_;
  std::uint32_t sample_count_ = 0;
};

// A sampler over this system's counters and adapters.
std::unique_ptr<SystemResourceSampler> open_system_resource_sampler();

}  // namespace kiv::project_manager
