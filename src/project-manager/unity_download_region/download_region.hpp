// The user's download region (China mainland or elsewhere), which decides
// where installers are downloaded from, and a cache of it: finding it costs
// a network request, so the answer is kept for ten minutes per slot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "common/poisonable_mutex.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/time/monotonic_clock.hpp"

namespace kiv::project_manager {

// China mainland, elsewhere ("other"), or unknown when the detection failed.
using orchestrator::DownloadRegion;

// How long an answer is kept: reused while at most 599 whole seconds old.
inline constexpr std::int64_t kRegionCacheMaxAgeSeconds = 599;

// One cache, owned by the service that asks for the region. The mutex
// guards `entry` and is held for a whole detection, so concurrent callers
// wait for it and then read its answer.
struct RegionCacheSlot {
  common::PoisonableMutex mutex;
  std::optional<std::pair<orchestrator::MonotonicClock::TimePoint, DownloadRegion>> entry;
};

// The detection: China mainland, elsewhere, or no answer.
using RegionDetector = std::function<std::optional<DownloadRegion>()>;

// The cached region, detecting it again when the slot is empty or its
// answer is 600 seconds old or more; a failed detection is cached as
// unknown. A poisoned slot answers unknown and stays as it is. Never fails.
DownloadRegion detect_download_region_cached(RegionCacheSlot& slot, const RegionDetector& detect,
                                             const orchestrator::MonotonicClock& clock);

// The region in a trace endpoint's answer: the line that begins "loc="
// holding exactly two upper-case letters; "CN" is China mainland, any other
// pair elsewhere; no such line gives no answer.
std::optional<DownloadRegion> download_region_from_trace(std::string_view trace);

}  // namespace kiv::project_manager
