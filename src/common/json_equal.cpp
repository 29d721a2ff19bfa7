#include <nlohmann/json.hpp>

#include "common/json_equal.hpp"

namespace kiv::json {

bool equal_ignoring_member_order(const Value& a, const Value& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !equal_ignoring_member_order(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal_ignoring_member_order(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace kiv::json
