// The line capacity: how many production jobs may use the Unity Editor at
// once (1, 2 or 3), the only member of "settings.json" in the production
// data folder. Read once when the editor work lanes open; saved by the
// capacity route, which then applies it to the running lanes.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::uint32_t kDefaultProductionCapacity = 1;

// Writes {"capacity": n} (two-space layout) through "settings.pending";
// params_invalid "Capacity must be 1, 2 or 3." for any other value (nothing
// written), store_failed with the system's message for a file failure (the
// previous file stays).
Result<void, AppErrorV1> save_production_capacity_setting(const ProductionService& service, std::uint64_t capacity);

// The stored capacity; 1 when the file is missing, unreadable, not JSON,
// not an object, or its "capacity" is not an unsigned integer from 1 to 3.
std::uint32_t read_production_capacity_setting(const ProductionService& service);

}  // namespace kiv::orchestrator
