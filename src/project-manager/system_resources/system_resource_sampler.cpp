#include "project-manager/system_resources/system_resource_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace kiv::project_manager {
namespace {

constexpr std::string_view kPhys = "_phys_";
constexpr std::uint32_t kRefreshEvery = 15;
constexpr std::size_t kMaxAdapters = 32;
constexpr std::uint32_t kRemoteFlag = 1;
constexpr std::uint32_t kSoftwareFlag = 2;

// An unsigned 32-bit decimal: optional '+', then one or more digits.
bool is_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

bool usable_value(double& value) {
  if (!std::isfinite(value) || value < 0) return false;
  if (value == 0) value = 0;  // minus zero reads as zero
  return true;
}

std::uint64_t saturating_u64(double value) {
  // 2^64 is exactly representable; anything at or above it saturates.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string_view prefix_of_key(std::string_view key) {
  auto at = key.rfind(kPhys);
  return at == std::string_view::npos ? key : key.substr(0, at);
}

}  // namespace

std::string_view gpu_kind_text(GpuKind kind) {
  switch (kind) {
    case GpuKind::Integrated:
      return "integrated";
    case GpuKind::Discrete:
      return "discrete";
    case GpuKind::Unknown:
      break;
  }
  return "unknown";
}

std::optional<GpuCounterInstance> parse_gpu_counter_instance(std::string_view name) {
  auto start = name.find("luid_");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view text = name.substr(start);
  if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  GpuCounterInstance out;
  std::string_view key = text;
  if (auto eng = text.find("_eng_"); eng != std::string_view::npos) {
    std::string_view rest = text.substr(eng + 5);
    out.engine_id = std::string(rest.substr(0, rest.find('_')));
    key = text.substr(0, eng);
  }
  auto phys = key.rfind(kPhys);
  if (phys == std::string_view::npos || !is_u32_decimal(key.substr(phys + kPhys.size()))) {
    return std::nullopt;
  }
  out.key = std::string(key);
  return out;
}

std::optional<double> aggregate_engine_utilisation(const EngineValues& engines) {
  std::map<std::string, double> sums;
  for (const auto& [engine, value] : engines) {
    if (!std::isfinite(value) || value < 0) continue;
    sums[engine] += value;
  }
  if (sums.empty()) return std::nullopt;
  double best = 0;
  for (const auto& [engine, sum] : sums) best = std::max(best, sum);
  return std::clamp(best, 0.0, 100.0);
}

std::string adapter_id_from_luid(std::uint32_t high, std::uint32_t low) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "luid_0x%08x_0x%08x", high, low);
  return buf;
}

std::vector<DisplayAdapterInfo> build_display_adapters(
    const std::vector<platform::RawDisplayAdapter>& raw) {
  std::vector<DisplayAdapterInfo> out;
  for (std::size_t i = 0; i < raw.size() && i < kMaxAdapters; ++i) {
    const auto& a = raw[i];
    if (!a.description) continue;
    if (a.flags & (kRemoteFlag | kSoftwareFlag)) continue;
    DisplayAdapterInfo info;
    info.id = adapter_id_from_luid(a.luid_high, a.luid_low);
    info.name = *a.description;
    if (a.device_created && a.uma) info.kind = *a.uma ? GpuKind::Integrated : GpuKind::Discrete;
    if (info.kind == GpuKind::Discrete && a.dedicated_video_memory != 0 && a.device_created &&
        a.node_count == 1u) {
      info.dedicated_total_bytes = a.dedicated_video_memory;
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::pair<std::string, double>> usable_counter_items(
    const std::vector<platform::CounterItem>& items) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& item : items) {
    if (item.status != platform::kCounterStatusValid &&
        item.status != platform::kCounterStatusNewData) {
      continue;
    }
    double value = item.value;
    if (!usable_value(value) || !item.instance) continue;
    out.emplace_back(*item.instance, value);
  }
  return out;
}

std::vector<GpuUsage> build_gpu_usage_records(const std::map<std::string, EngineValues>& engines,
                                              const std::map<std::string, std::uint64_t>& dedicated_use,
                                              const std::vector<DisplayAdapterInfo>& adapters) {
  std::set<std::string> keys;  // std::string orders by bytes (as unsigned char)
  for (const auto& [key, values] : engines) keys.insert(key);
  for (const auto& [key, used] : dedicated_use) keys.insert(key);

  std::vector<GpuUsage> out;
  for (const auto& key : keys) {
    std::string_view prefix = prefix_of_key(key);
    auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                [&](const DisplayAdapterInfo& a) { return a.id == prefix; });
    if (adapter == adapters.end()) continue;
    GpuUsage usage;
    usage.id = key;
    usage.name = adapter->name;
    usage.kind = adapter->kind;
    if (auto it = engines.find(key); it != engines.end()) {
      usage.usage_percent = aggregate_engine_utilisation(it->second);
    }
    if (adapter->kind == GpuKind::Discrete) {
      if (auto it = dedicated_use.find(key); it != dedicated_use.end()) {
        usage.dedicated_used_bytes = it->second;
      }
    }
    // An adapter reported in several physical parts cannot say which part
    // its total belongs to.
    std::string part_prefix = std::string(prefix) + std::string(kPhys);
    bool other_part = std::any_of(keys.begin(), keys.end(), [&](const std::string& other) {
      return other != key && other.compare(0, part_prefix.size(), part_prefix) == 0;
    });
    if (!other_part) usage.dedicated_total_bytes = adapter->dedicated_total_bytes;
    out.push_back(std::move(usage));
  }
  return out;
}

std::optional<double> processor_percent(const std::optional<platform::CounterReading>& reading) {
  if (!reading) return std::nullopt;
  if (reading->status != platform::kCounterStatusValid &&
      reading->status != platform::kCounterStatusNewData) {
    return std::nullopt;
  }
  double value = reading->value;
  if (!usable_value(value)) return std::nullopt;
  return std::min(value, 100.0);
}

SystemResourceSampler::SystemResourceSampler(
    std::unique_ptr<platform::PerfCounterSource> counters,
    std::unique_ptr<platform::DisplayAdapterSource> adapters)
    : counters_(std::move(counters)), adapter_source_(std::move(adapters)) {
  open_counters();
  enumerate_adapters();
}

SystemResourceSampler::~SystemResourceSampler() { close(); }

void SystemResourceSampler::close() {
  if (!open_) return;
  counters_->close_query();
  open_ = false;
}

void SystemResourceSampler::open_counters() {
  processor_.reset();
  engine_.reset();
  dedicated_.reset();
  if (!counters_->open_query()) return;
  open_ = true;
  processor_ = counters_->add_english_counter(platform::kProcessorTimeCounter);
  engine_ = counters_->add_english_counter(platform::kGpuEngineUtilisationCounter);
  dedicated_ = counters_->add_english_counter(platform::kGpuDedicatedUsageCounter);
  // The first collection gives the rate counters a starting point.
  (void)counters_->collect();
}

void SystemResourceSampler::enumerate_adapters() {
  auto raw = adapter_source_->enumerate_adapters();
  adapters_ = raw ? build_display_adapters(*raw) : std::vector<DisplayAdapterInfo>{};
}

SystemResourceSample SystemResourceSampler::sample() {
  ++sample_count_;  // wraps
  if (sample_count_ % kRefreshEvery == 0) {
    enumerate_adapters();
    if (!open_) open_counters();
  }
  SystemResourceSample out;
  if (!open_) return out;
  if (!counters_->collect()) {
    close();
    return out;
  }

  std::map<std::string, EngineValues> engines;
  if (engine_) {
    for (auto& [name, value] : usable_counter_items(counters_->read_counter_array(*engine_))) {
      auto instance = parse_gpu_counter_instance(name);
      if (!instance || !instance->engine_id) continue;
      engines[instance->key].emplace_back(*instance->engine_id, value);
    }
  }
  std::map<std::string, std::uint64_t> dedicated_use;
  if (dedicated_) {
    for (auto& [name, value] : usable_counter_items(counters_->read_counter_array(*dedicated_))) {
      auto instance = parse_gpu_counter_instance(name);
      if (!instance || instance->engine_id) continue;
      dedicated_use[instance->key] = saturating_u64(value);
    }
  }
  out.gpus = build_gpu_usage_records(engines, dedicated_use, adapters_);
  if (processor_) out.cpu_usage_percent = processor_percent(counters_->read_counter_value(*processor_));
  return out;
}

std::unique_ptr<SystemResourceSampler> open_system_resource_sampler() {
  return std::make_unique<SystemResourceSampler>(platform::system_perf_counter_source(),
                                                 platform::system_display_adapter_source());
}

}  // namespace kiv::project_manager
