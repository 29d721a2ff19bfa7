// The filters of the library list as tests on its JSON rows: source, state,
// text, description links and availability together, the use and source
// category retains, the list of source categories and the page. A missing
// member, or one of another JSON type than a test expects, fails that test;
// no test reports an error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace kiv::acquisition::library_view {

// The member of a row at a path of object keys, or null when a step is
// missing or not an object; the text variant also null when the member is
// not a string. Shared by the filters, the sort and the terms view.
const json::Value* row_member_at(const json::Value& row, std::initializer_list<const char*> path);
const std::string* row_text_at(const json::Value& row, std::initializer_list<const char*> path);

struct FilterContext {
  std::string source = "all";
  std::string state = "all";
  std::optional<std::string> availability;
  std::string text;  // already lower-cased (full mapping)
  // Present exactly when the query names "descriptionLinksTo".
  std::optional<std::set<std::string>> linking_products;
};

bool library_row_matches(const FilterContext& filter, const json::Value& row);
// Keeps the rows for which `library_row_matches` holds, in order.
void retain_matching_rows(std::vector<json::Value>& rows, const FilterContext& filter);
void retain_use_allowed_rows(std::vector<json::Value>& rows);
std::vector<std::string> collect_source_categories(const std::vector<json::Value>& rows);
// The row's "sourceCategory" (null when missing) equals `raw` as JSON.
bool row_has_source_category(const json::Value& raw, const json::Value& row);
void retain_source_category_rows(std::vector<json::Value>& rows, const json::Value& raw);
std::vector<json::Value> page_rows(std::vector<json::Value>&& rows, std::uint64_t offset, std::uint64_t limit);

}  // namespace kiv::acquisition::library_view
