/*
 * Checks the recheck facts in a line's result against the reviewed plan entries. The facts go
 * through the report reader first, so the comparisons work on reports whose totals and ranks have
 * already been verified. Each selected entry is then looked up, and the budget is tested last.
 */
#include "orchestrator/yox_production/texture_memory/texture_import_checks.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"

namespace kiv::orchestrator {

bool texture_change_retained(const std::vector<TextureInfo>& rechecked, const TexturePlanEntry& entry) {
  return std::any_of(rechecked.begin(), rechecked.end(), [&](const TextureInfo& texture) {
    // All four values must match on the same texture; a matching path with another size or format
    // does not count.
    return texture.path == entry.proposed.path && texture.known && texture.format == entry.proposed.format &&
           texture.max_size == entry.proposed.max_size && texture.estimated_bytes == entry.estimated_bytes;
  });
}

Result<void, AppErrorV1> verify_texture_import(const json::Value& result, TexturePlatform platform,
                                               const std::vector<TexturePlanEntry>& selected,
                                               std::size_t plan_entry_count, bool reaches_target,
                                               TextureRank target) {
  // Stays null when the facts are missing. The reader rejects null as result_invalid, so that case
  // never reaches the texture_verification_failed errors below.
  json::Value memory(nullptr);
  if (result.is_object()) {
    const auto facts = result.find("facts");
    if (facts != result.end() && facts->is_object()) {
      const auto found = facts->find("textureMemory");
      if (found != facts->end()) memory = *found;
    }
  }
  KIV_TRY(std::vector<TextureMemoryReport> reports, read_texture_memory_report(memory));
  const auto report = std::find_if(reports.begin(), reports.end(),
                                   [&](const TextureMemoryReport& r) { return r.platform == platform; });
  // The reader accepts an empty array, so a valid answer may still hold no report for the
  // platform.
  if (report == reports.end()) {
    return Err(new_yox_production_error("texture_verification_failed", "The texture recheck has no active Avatar."));
  }
  for (const TexturePlanEntry& entry : selected) {
    if (!texture_change_retained(report->textures, entry)) {
      return Err(new_yox_production_error("texture_verification_failed",
                                          "Unity did not retain the reviewed texture settings."));
    }
  }
  // The target was predicted for the whole plan, so a partial selection is not held to it.
  if (selected.size() == plan_entry_count && reaches_target) {
    const std::optional<std::uint64_t> budget = texture_rank_budget(target, platform);
    if (!budget) fatal("a texture plan's target rank has a budget");
    // Unknown textures add 0 bytes, so the total of an incomplete report proves nothing about the
    // budget. A total equal to the budget passes.
    if (!report->complete || report->total_bytes > *budget) {
      return Err(new_yox_production_error("texture_verification_failed",
                                          "The complete reviewed texture plan did not reach its predicted target."));
    }
  }
  return ok;
}

}  // namespace kiv::orchestrator
