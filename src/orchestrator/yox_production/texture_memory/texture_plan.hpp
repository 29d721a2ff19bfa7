// The texture-memory plan of one platform: new import settings for the
// editable textures the editor reported (the platform's compressed format
// first, then halved max sizes down to 512) until the estimated total fits
// the target rank's budget or nothing more can be proposed; its digest,
// which binds the reviewed plan to the line and its work project; the
// review answer; and the choice of reviewed entries an apply accepts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;
class ProductionService;

inline constexpr std::uint32_t kSmallestPlannedMaxSize = 512;

// The format the first pass proposes: "BC7" on PC, "ASTC_4x4" on Android.
std::string_view texture_target_format(TexturePlatform platform);

// Plans one report that passed `read_texture_memory_report`; a target
// beyond poor is params_invalid "Choose Excellent, Good, Medium or Poor.".
Result<TextureMemoryPlan, AppErrorV1> plan_texture_memory(const TextureMemoryReport& report, TextureRank target);

// SHA-256 hex of {"operation":"texture_memory","runId","revision",
// "projectRoot","projectFingerprint","plan"} in compact JSON.
std::string texture_plan_digest(const ProductionRun& line, std::string_view fingerprint,
                                const TextureMemoryPlan& plan);

struct TexturePlanWithDigest {
  TextureMemoryPlan plan;
  std::string digest;
};

// The line's work-project fingerprint now, compared with its recorded one.
using FingerprintCompare = std::function<Result<FingerprintComparison, AppErrorV1>(const ProductionRun&)>;

// Checks the line (assembled, measured, unchanged project), plans the
// requested platform's report and digests the plan.
Result<TexturePlanWithDigest, AppErrorV1> plan_texture_memory_for_run(const ProductionRun& line,
                                                                      TexturePlatform platform, TextureRank target,
                                                                      const FingerprintCompare& compare);

// {"schemaVersion":"0.1","runId","planDigest","plan"} of the stored line,
// with the fingerprint compared by the service's production steps.
Result<json::Value, AppErrorV1> build_texture_memory_review(const ProductionService& service, std::string_view run_id,
                                                            TexturePlatform platform, TextureRank target);

// The plan entries the creator chose, in the order named; textures_invalid
// for a repeated path, a path the plan does not propose, or no path.
Result<std::vector<TexturePlanEntry>, AppErrorV1> select_reviewed_texture_entries(
    const TextureMemoryPlan& plan, const std::vector<std::string>& paths);

}  // namespace kiv::orchestrator
