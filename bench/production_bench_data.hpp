// Generated production data the production-line and Recipe benches share.
#pragma once

#include <string>
#include <string_view>

#include "orchestrator/yox_production/fits/fit_records.hpp"

namespace kiv::bench {

// The i-th object of a generated garment fit: "<parent>/Garment_<i>" with a
// transform that differs from one i to the next.
inline orchestrator::FitObject bench_fit_object(int i, std::string_view parent = "Armature/Hips/Spine/Chest") {
  orchestrator::FitObject o;
  o.path = std::string(parent) + "/Garment_" + std::to_string(i);
  o.local_position = {0.001 * i, -0.25 + 1e-4 * i, 1.5e-7 * i};
  o.local_rotation = {0, 0.1 * (i % 7), 0.7071067811865476, 0.7071067811865476};
  o.local_scale = {1, 1, 1 + 0.01 * (i % 5)};
  return o;
}

}  // namespace kiv::bench
