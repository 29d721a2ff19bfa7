// What the texture import job checks in the fresh recheck after Unity
// applied the reviewed import settings: each reviewed texture kept its
// settings, and a complete plan that promised its target reached it.
#pragma once

#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"

namespace kiv::orchestrator {

// Some rechecked texture has the entry's path, is known, and carries the
// proposed format and maximum size with the entry's estimated bytes.
bool texture_change_retained(const std::vector<TextureInfo>& rechecked, const TexturePlanEntry& entry);

// Reads "facts"."textureMemory" of the line's result and verifies the
// `selected` entries on the `platform`'s report; when every plan entry was
// selected and the plan reaches its target, the report must be complete and
// within the target's budget. Errors: the report reader's, or
// texture_verification_failed.
Result<void, AppErrorV1> verify_texture_import(const json::Value& result, TexturePlatform platform,
                                               const std::vector<TexturePlanEntry>& selected,
                                               std::size_t plan_entry_count, bool reaches_target,
                                               TextureRank target);

}  // namespace kiv::orchestrator
