// Parameters of "dependencies.lookup" and "dependencies.listByProduct".
// Both readers check every value themselves and stop at the first failure,
// which names the offending parameter (or the key that is not allowed). The
// route answers every failure alike and never passes its text on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "provider-host/records/dependency_records.hpp"

namespace kiv::provider_host {

struct DependenciesLookupParams {
  std::string name;
  std::optional<DependencyKind> dep_kind;
  std::int64_t limit = 50;
  std::int64_t offset = 0;

  bool operator==(const DependenciesLookupParams&) const = default;
};

// A refused parameter: a key that is not allowed (`key_not_allowed`, with
// the key in `parameter`), or a parameter with its message.
struct DependencyParamsError {
  bool key_not_allowed = false;
  std::string parameter;
  std::string message;

  bool operator==(const DependencyParamsError&) const = default;
};

Result<DependenciesLookupParams, DependencyParamsError> parse_dependencies_lookup_params(const json::Value& params);

// The product id ("booth:" and one or more ASCII digits).
Result<std::string, DependencyParamsError> parse_dependencies_list_by_product_params(const json::Value& params);

}  // namespace kiv::provider_host
