/*
 * Turns request params into a checked platform and target rank, stopping at the first bad member
 * so that the user gets one text at a time.
 */
#include "orchestrator/yox_production/texture_memory/texture_options.hpp"

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace {

const json::Value& member_or_null(const json::Value& params, const char* key) {
  // Static, so the returned reference outlives the call; params that are not an object end up here
  // too.
  static const json::Value null_value;
  if (!params.is_object()) return null_value;
  const auto it = params.find(key);
  return it == params.end() ? null_value : *it;
}

AppErrorV1 params_invalid(std::string_view text) {
  return yox_production_error_from_str("params_invalid", text);
}

}  // namespace

Result<TextureMemoryOptions, AppErrorV1> read_texture_memory_options(const json::Value& params) {
  auto platform = json::from_value<TexturePlatform>(member_or_null(params, "platform"));
  if (!platform) return Err(params_invalid("Choose PC or Android."));
  auto rank = json::from_value<TextureRank>(member_or_null(params, "targetRank"));
  if (!rank) return Err(params_invalid("Choose a target texture rank."));
  // Both names parse as ranks but have no budget, so a plan could not aim at them.
  if (*rank == TextureRank::VeryPoor || *rank == TextureRank::Unknown) {
    return Err(params_invalid("Choose Excellent, Good, Medium or Poor."));
  }
  return TextureMemoryOptions{*platform, *rank};
}

}  // namespace kiv::orchestrator
