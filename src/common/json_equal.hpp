// Equality of JSON values as JSON defines it, for the ordered value type.
#pragma once

#include "common/json.hpp"

namespace kiv::json {

// Objects are equal when they have the same member names with equal values,
// whatever their order (the ordered value type's own == compares the order
// too); arrays compare element by element; scalars as nlohmann compares them.
bool equal_ignoring_member_order(const Value& a, const Value& b);

}  // namespace kiv::json
