// The SDK fix job: applies the VRChat SDK's Auto Fix, in Unity, to the
// items of the SDK's last check that the creator picked, behind a
// protecting snapshot that is restored when the fix fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::size_t kMaxSdkFixItems = 16;

// The texts of the SDK's last check that it can fix ("canFix" exactly
// true, a text "text"), in the check's order; none when the check is
// missing or malformed.
std::vector<std::string> fixable_sdk_items(const ProductionRun& line);

// Gates that record nothing: a settled phase ("ready" or "succeeded"), 1 to
// 16 distinct items each offered by the last check, an unchanged project.
// After that the result is the run end's.
Result<void, AppErrorV1> run_sdk_fix_job(const ProductionService& service, std::string_view run_id,
                                         const std::vector<std::string>& items, TaskContext& task);

}  // namespace kiv::orchestrator
