#include "provider-host/params/dependency_params.hpp"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

namespace kiv::provider_host {

namespace detail_dependency_params {

DependencyParamsError param_error(std::string_view parameter, std::string message) {
  return DependencyParamsError{false, std::string(parameter), std::move(message)};
}

// The first key of `params` (in received order) outside `allowed`.
template <std::size_t N>
std::optional<std::string> first_key_outside(const json::Value& params,
                                             const std::array<std::string_view, N>& allowed) {
  for (auto it = params.begin(); it != params.end(); ++it) {
    bool known = false;
    for (std::string_view key : allowed) known = known || it.key() == key;
    if (!known) return it.key();
  }
  return std::nullopt;
}

// An integer stored as such that fits the signed 64-bit range; a fraction,
// an exponent form read as a float, or a larger unsigned value is none.
std::optional<std::int64_t> stored_integer(const json::Value& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

}  // namespace detail_dependency_params

Result<DependenciesLookupParams, DependencyParamsError> parse_dependencies_lookup_params(const json::Value& params) {
  using namespace detail_dependency_params;
  if (!params.is_object()) return Err(param_error("params", "expected an object"));
  static constexpr std::array<std::string_view, 4> kKeys = {"name", "depKind", "limit", "offset"};
  if (auto key = first_key_outside(params, kKeys)) return Err(DependencyParamsError{true, *key, {}});

  DependenciesLookupParams out;
  const auto name = params.find("name");
  if (name == params.end() || name->is_null()) return Err(param_error("name", "required"));
  if (!name->is_string()) return Err(param_error("name", "expected a string"));
  out.name = name->get<std::string>();
  if (out.name.empty()) return Err(param_error("name", "minLength 1"));

  if (const auto kind = params.find("depKind"); kind != params.end() && !kind->is_null()) {
    if (!kind->is_string()) return Err(param_error("depKind", "expected a string or null"));
    auto read = json::from_value<DependencyKind>(*kind);
    if (!read) {
      return Err(param_error("depKind", kind->get<std::string>() + " is outside the frozen ZOV v0.2 closed set"));
    }
    out.dep_kind = *read;
  }

  if (const auto limit = params.find("limit"); limit != params.end() && !limit->is_null()) {
    const auto number = stored_integer(*limit);
    if (!number) return Err(param_error("limit", "expected an integer"));
    if (*number < 1 || *number > 200) return Err(param_error("limit", "out of range 1\u2013200"));
    out.limit = *number;
  }
  if (const auto offset = params.find("offset"); offset != params.end() && !offset->is_null()) {
    const auto number = stored_integer(*offset);
    if (!number) return Err(param_error("offset", "expected an integer"));
    if (*number < 0) return Err(param_error("offset", "out of range (minimum 0)"));
    out.offset = *number;
  }
  return out;
}

Result<std::string, DependencyParamsError> parse_dependencies_list_by_product_params(const json::Value& params) {
  using namespace detail_dependency_params;
  if (!params.is_object()) return Err(param_error("params", "expected an object"));
  static constexpr std::array<std::string_view, 1> kKeys = {"productId"};
  if (auto key = first_key_outside(params, kKeys)) return Err(DependencyParamsError{true, *key, {}});
  const auto id = params.find("productId");
  if (id == params.end() || !id->is_string()) return Err(param_error("productId", "required, a namespaced string"));
  const std::string& text = id->get_ref<const std::string&>();
  if (text.empty()) return Err(param_error("productId", "minLength 1"));
  constexpr std::string_view kPrefix = "booth:";
  bool digits = text.size() > kPrefix.size() && text.starts_with(kPrefix);
  for (std::size_t i = kPrefix.size(); digits && i < text.size(); ++i) digits = text[i] >= '0' && text[i] <= '9';
  if (!digits) return Err(param_error("productId", "must match ^booth:[0-9]+$"));
  return text;
}

}  // namespace kiv::provider_host
