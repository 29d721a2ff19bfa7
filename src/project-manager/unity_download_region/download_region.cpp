#include "project-manager/unity_download_region/download_region.hpp"

#include <chrono>

namespace kiv::project_manager {

DownloadRegion detect_download_region_cached(RegionCacheSlot& slot, const RegionDetector& detect,
                                             const orchestrator::MonotonicClock& clock) {
  common::PoisonableMutex::Guard guard(slot.mutex);
  if (guard.poisoned()) return DownloadRegion::Unknown;
  if (slot.entry) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - slot.entry->first);
    if (age.count() <= kRegionCacheMaxAgeSeconds) return slot.entry->second;
  }
  const DownloadRegion region = detect().value_or(DownloadRegion::Unknown);
  slot.entry = std::make_pair(clock.now(), region);
  return region;
}

std::optional<DownloadRegion> download_region_from_trace(std::string_view trace) {
  std::size_t start = 0;
  while (start <= trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string_view::npos) end = trace.size();
    std::string_view line = trace.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 4) == "loc=") {
      std::string_view code = line.substr(4);
      const bool letters = code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
      if (!letters) return std::nullopt;
      return code == "CN" ? DownloadRegion::ChinaMainland : DownloadRegion::Other;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace kiv::project_manager
