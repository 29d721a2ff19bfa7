// The parameter records of "library.list" (`Query`, with its VN3 filter) and
// "library.productFiles" (`ProductFilesRequest`), and the checks that the two
// handlers apply to them before any read. Both records take the object form
// or the positional array form; an unknown key fails the reading.
//
// Every refusal is the short code "invalid_params"; the reader's own text is
// never passed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "common/result.hpp"

namespace kiv::acquisition::library_view {

using Code = std::string;

struct Vn3Filter {
  std::optional<std::string> state;  // "no_vn3", "unread", "unreadable", "readable"
  std::vector<std::string> items;    // item letters "A" to "W"
  bool include_contact = false;

  bool operator==(const Vn3Filter&) const = default;
};
KIV_JSON_CODEC(Vn3Filter);

struct Query {
  std::string schema_version;
  std::optional<std::string> sort;
  std::optional<Vn3Filter> vn3;
  std::optional<std::string> use;
  std::optional<std::string> use_mode;
  std::string source = "all";
  std::string state = "all";
  std::string text;
  std::optional<std::string> availability_status;
  std::optional<std::string> source_category;
  std::optional<std::string> description_links_to;
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;

  bool operator==(const Query&) const = default;
};
KIV_JSON_CODEC(Query);

struct ProductFilesRequest {
  std::string schema_version;  // "0.1"
  std::string product_id;      // "booth:" and digits

  bool operator==(const ProductFilesRequest&) const = default;
};
KIV_JSON_CODEC(ProductFilesRequest);

// The "source" and "state" default.
inline constexpr std::string_view kDefaultFilterAll = "all";
inline constexpr std::uint64_t kMaxListOffset = 9007199254740991ULL;  // 2^53 - 1

// A list query that passed every rule, with the raw "sourceCategory" value
// of the params (null included) when the key was there.
struct CheckedQuery {
  Query query;
  std::optional<json::Value> raw_source_category;
};

// The explicit-null rule, the reading and the fourteen value rules, in that
// order; "invalid_params" at the first failure.
Result<CheckedQuery, Code> check_library_query(const json::Value& params);

// Reading and the two value rules of the product files request.
Result<ProductFilesRequest, Code> check_product_files_request(const json::Value& params);

// "booth:" followed by one or more ASCII digits and nothing else (leading
// zeros allowed).
bool is_booth_key_with_digits(std::string_view text);

// The ids of the built-in terms presets, in document order.
std::vector<std::string> list_terms_preset_ids();

}  // namespace kiv::acquisition::library_view
