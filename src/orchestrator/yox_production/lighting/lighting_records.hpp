// Lighting limits of lilToon materials: the pair a material's
// "_LightMinLimit" and "_LightMaxLimit" hold, kept as the text the material
// file writes (JSON strings, never numbers). `MaterialLighting` is what a
// revision records per material and is read back; the review records
// (`LightingLimits`, `LightingEntry`, `LightingSkip`) are only written: the
// apply step rebuilds the plan and compares its digest instead of reading
// a review back. Every key is always written; readers refuse unknown keys.
#pragma once

#include <string>

#include "common/codec.hpp"

namespace kiv::orchestrator {

struct LightingLimits {
  std::string min;
  std::string max;

  bool operator==(const LightingLimits&) const = default;
};
KIV_JSON_CODEC(LightingLimits);

// A material the lighting plan would change.
struct LightingEntry {
  std::string material;  // asset path of the material file
  std::string source_id;
  LightingLimits current;
  LightingLimits proposed;

  bool operator==(const LightingEntry&) const = default;
};
KIV_JSON_CODEC(LightingEntry);

// A material the plan leaves alone, and why ("shared_with_avatar").
struct LightingSkip {
  std::string material;
  std::string reason;

  bool operator==(const LightingSkip&) const = default;
};
KIV_JSON_CODEC(LightingSkip);

struct MaterialLighting {
  std::string material;
  std::string min;
  std::string max;

  bool operator==(const MaterialLighting&) const = default;
};
KIV_JSON_CODEC(MaterialLighting);

}  // namespace kiv::orchestrator
