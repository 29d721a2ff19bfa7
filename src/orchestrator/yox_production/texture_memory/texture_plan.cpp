/*
 * Plans smaller import settings for one platform's textures, binds the plan to the line by a
 * digest, and picks the reviewed entries out of it. The review reads the stored line and passes it
 * to plan_texture_memory_for_run, which checks it, parses its measured facts, compares the project
 * fingerprint and only then plans. Planning is greedy: a running byte total falls with each
 * accepted change, first by format and then by halving, until it fits the budget or no change
 * helps. Changes are kept in a map by path, so a texture has one entry however often it is
 * changed.
 */
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/texture_memory/texture_halving.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"

namespace kiv::orchestrator {

namespace detail_texture_plan {

// The planned changes in the form the halving arithmetic reads.
PlannedTextureChanges planned_changes(const std::map<std::string, TexturePlanEntry, std::less<>>& entries) {
  // Rebuilt from the entries before each halving round, so a proposal starts from the settings
  // planned so far and not from the measured ones.
  PlannedTextureChanges planned;
  for (const auto& [path, entry] : entries) {
    planned[path] = PlannedTextureChange{entry.proposed.format, entry.proposed.max_size, entry.estimated_bytes};
  }
  return planned;
}

AppErrorV1 textures_invalid(std::string_view detail) {
  return new_yox_production_error("textures_invalid", std::string(detail));
}

}  // namespace detail_texture_plan

std::string_view texture_target_format(TexturePlatform platform) {
  return platform == TexturePlatform::Pc ? "BC7" : "ASTC_4x4";
}

Result<TextureMemoryPlan, AppErrorV1> plan_texture_memory(const TextureMemoryReport& report, TextureRank target) {
  const auto budget = texture_rank_budget(target, report.platform);
  if (!budget) return Err(new_yox_production_error("params_invalid", "Choose Excellent, Good, Medium or Poor."));
  const std::string format(texture_target_format(report.platform));
  std::uint64_t total = report.total_bytes;
  std::map<std::string, TexturePlanEntry, std::less<>> entries;

  for (const auto& texture : report.textures) {
    // Tested before each texture, so the pass stops as soon as the total fits; report order
    // therefore decides which textures change format.
    if (total <= *budget) break;
    if (!texture.editable) continue;
    const auto estimate = estimate_texture_bytes(texture.width, texture.height, texture.mipmap, format, 1);
    // Skips a format that saves nothing, which also keeps the unsigned subtraction below from
    // wrapping. A texture of 4,000,000 bytes with an estimate of 1,000,000 lowers the total by
    // 3,000,000.
    if (!estimate || *estimate >= texture.estimated_bytes) continue;
    entries[texture.path] = TexturePlanEntry{
        texture, TextureImportChange{texture.path, report.platform, texture.max_size, format}, *estimate};
    total -= texture.estimated_bytes - *estimate;
  }

  const TextureBytesEstimate estimate = estimate_texture_bytes;
  // Each round halves one texture, the one that saves most. With a budget of 100, a total of 160
  // and savings of 40 and 30 on offer, the first round takes the 40 and leaves 120, so another
  // round follows.
  while (total > *budget) {
    const PlannedTextureChanges planned = detail_texture_plan::planned_changes(entries);
    std::optional<TextureHalvingProposal<TextureInfo>> best;
    for (const auto& texture : report.textures) {
      if (!texture.editable) continue;
      auto proposal = propose_texture_halving(planned, texture, estimate);
      if (!proposal) continue;
      // Equal savings go to the path that sorts first, so the choice does not hang on report
      // order: of "b.png" and "a.png" saving 300 each, "a.png" wins.
      if (!best || proposal->saving > best->saving ||
          (proposal->saving == best->saving && texture.path < best->texture->path)) {
        best = std::move(proposal);
      }
    }
    // Without the zero check, a proposal that saves nothing would leave the total unchanged and
    // the loop might never end.
    if (!best || best->saving == 0) break;
    const TextureInfo& texture = *best->texture;
    // Replaces an earlier entry for the same path. Its current side is still the texture as
    // measured, so the entry describes the whole change and not just the last halving.
    entries[texture.path] = TexturePlanEntry{
        texture, TextureImportChange{texture.path, report.platform, best->new_max_size, best->format},
        best->new_estimated_bytes};
    total -= best->saving;
  }

  TextureMemoryPlan plan;
  plan.platform = report.platform;
  plan.target_rank = target;
  plan.current = report;
  // Map order puts the entries in path order, whatever order they were planned in.
  for (auto& [path, entry] : entries) plan.entries.push_back(std::move(entry));
  plan.estimated_total_bytes = total;
  // An incomplete report gives no rank and never reaches the target, even when the estimated total
  // is within the budget.
  plan.estimated_rank = report.complete ? texture_rank_for_bytes(total, report.platform) : TextureRank::Unknown;
  plan.reaches_target = report.complete && total <= *budget;
  return plan;
}

std::string texture_plan_digest(const ProductionRun& line, std::string_view fingerprint,
                                const TextureMemoryPlan& plan) {
  json::Value bound = json::Value::object();
  bound["operation"] = "texture_memory";
  bound["runId"] = line.run_id;
  // With the revision and the fingerprint bound in, the same plan gets another digest once the
  // line's revision or its project changes.
  bound["revision"] = line.revision;
  bound["projectRoot"] = line.project_root;
  bound["projectFingerprint"] = std::string(fingerprint);
  bound["plan"] = json::to_value(plan);
  return common::sha256_hex(json::write_compact(bound));
}

Result<TexturePlanWithDigest, AppErrorV1> plan_texture_memory_for_run(const ProductionRun& line,
                                                                      TexturePlatform platform, TextureRank target,
                                                                      const FingerprintCompare& compare) {
  if (line.phase != "succeeded") {
    return Err(new_yox_production_error("result_not_ready", "Assemble the Avatar before tuning textures."));
  }
  // The contains test must come first, because the const subscript of a JSON object may not be
  // used with an absent key.
  const json::Value* facts = line.result.is_object() && line.result.contains("facts") ? &line.result["facts"] : nullptr;
  if (facts == nullptr || !facts->is_object() || !facts->contains("textureMemory")) {
    return Err(new_yox_production_error("inspect_required", "Reinspect the work project to measure texture memory."));
  }
  auto reports = read_texture_memory_report((*facts)["textureMemory"]);
  if (!reports) return Err(std::move(reports).error());
  // Runs only after the stored facts have parsed; the current fingerprint it returns is reused for
  // the digest below.
  auto comparison = compare(line);
  if (!comparison) return Err(std::move(comparison).error());
  if (!comparison->equal) {
    return Err(new_yox_production_error("project_drift", "Reinspect changed work before planning textures."));
  }
  const auto report = std::find_if(reports->begin(), reports->end(),
                                   [&](const TextureMemoryReport& r) { return r.platform == platform; });
  // An empty list of reports is valid facts, so the requested platform may be absent here.
  if (report == reports->end()) {
    return Err(new_yox_production_error("inspect_required", "Inspect an assembled Avatar to measure texture memory."));
  }
  auto plan = plan_texture_memory(*report, target);
  if (!plan) return Err(std::move(plan).error());
  // Must be computed before the plan is moved into the result.
  std::string digest = texture_plan_digest(line, comparison->current, *plan);
  return TexturePlanWithDigest{std::move(plan).value(), std::move(digest)};
}

Result<json::Value, AppErrorV1> build_texture_memory_review(const ProductionService& service, std::string_view run_id,
                                                            TexturePlatform platform, TextureRank target) {
  auto line = read_production_run(service, run_id);
  if (!line) return Err(std::move(line).error());
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  auto planned = plan_texture_memory_for_run(*line, platform, target, [&](const ProductionRun& run) {
    return steps->compare_work_project_fingerprint(service, run);
  });
  if (!planned) return Err(std::move(planned).error());
  json::Value review = json::Value::object();
  review["schemaVersion"] = "0.1";
  review["runId"] = std::string(run_id);
  review["planDigest"] = planned->digest;
  review["plan"] = json::to_value(planned->plan);
  return review;
}

Result<std::vector<TexturePlanEntry>, AppErrorV1> select_reviewed_texture_entries(
    const TextureMemoryPlan& plan, const std::vector<std::string>& paths) {
  std::vector<TexturePlanEntry> selected;
  std::set<std::string_view> seen;
  for (const auto& path : paths) {
    // The set holds views into `paths`, which outlives it. A repeat is refused, not dropped, so
    // one texture cannot be selected twice.
    if (!seen.insert(path).second) return Err(detail_texture_plan::textures_invalid("Name each reviewed texture once."));
    const auto entry = std::find_if(plan.entries.begin(), plan.entries.end(),
                                    [&](const TexturePlanEntry& e) { return e.proposed.path == path; });
    if (entry == plan.entries.end()) {
      return Err(detail_texture_plan::textures_invalid("Choose reviewed texture entries."));
    }
    selected.push_back(*entry);
  }
  // Reached with nothing selected only when `paths` is empty, since each named path either adds an
  // entry or returns an error.
  if (selected.empty()) return Err(detail_texture_plan::textures_invalid("Choose at least one reviewed texture."));
  return selected;
}

}  // namespace kiv::orchestrator
