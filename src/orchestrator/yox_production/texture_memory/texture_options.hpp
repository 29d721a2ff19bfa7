// The two options of a texture-memory plan or apply request: the build
// platform and the performance rank the textures are to reach. The
// production routes read them from the request's params with
// `read_texture_memory_options`, which answers every failure with the
// production error "params_invalid" and a text for the user.
#pragma once

#include "common/json.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

struct TextureMemoryOptions {
  TexturePlatform platform = TexturePlatform::Pc;
  TextureRank target_rank = TextureRank::Poor;

  bool operator==(const TextureMemoryOptions&) const = default;
};

// Reads "platform" first ("Choose PC or Android."), then "targetRank"
// ("Choose a target texture rank."), then refuses a rank that cannot be a
// target, "very_poor" or "unknown" ("Choose Excellent, Good, Medium or
// Poor."). An absent member reads as null.
Result<TextureMemoryOptions, AppErrorV1> read_texture_memory_options(const json::Value& params);

}  // namespace kiv::orchestrator
