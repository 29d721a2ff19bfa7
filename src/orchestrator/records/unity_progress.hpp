// The progress of one Unity Editor run as the user sees it: the stage the
// Editor has reached, an item count while it imports assets, and when it was
// last seen doing something. Production steps publish it as task progress;
// it is only written, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::orchestrator {

// In the order a run passes through them. `Fingerprint` is set by the
// production steps after the Editor has ended.
enum class UnityStage : std::uint8_t {
  Starting,
  License,
  Packages,
  Importing,
  Compiling,
  Bridge,
  Previews,
  Finishing,
  Fingerprint,
};
KIV_JSON_CODEC(UnityStage);
std::string_view to_string(UnityStage value);

// Written as {"stage", "current", "total", "lastActivityAt"}; the two counts
// are left out when absent.
struct UnityProgress {
  UnityStage stage = UnityStage::Starting;
  std::optional<std::uint32_t> current;
  std::optional<std::uint32_t> total;
  std::string last_activity_at;

  bool operator==(const UnityProgress&) const = default;
};
KIV_JSON_CODEC(UnityProgress);

}  // namespace kiv::orchestrator
