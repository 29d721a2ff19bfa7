#include "platform/resource_counters.hpp"

namespace kiv::platform {
namespace {

class NoDisplayAdapters final : public DisplayAdapterSource {
 public:
  std::optional<std::vector<RawDisplayAdapter>> enumerate_adapters() override {
    return std::vector<RawDisplayAdapter>{};
  }
};

}  // namespace

std::unique_ptr<PerfCounterSource> system_perf_counter_source() {
  return std::make_unique<ProcStatCounterSource>();
}

std::unique_ptr<DisplayAdapterSource> system_display_adapter_source() {
  return std::make_unique<NoDisplayAdapters>();
}

}  // namespace kiv::platform
