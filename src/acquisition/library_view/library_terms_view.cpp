/*
 * Turns each product's baseline terms into the "vn3" and "use" members of the list rows, and tests
 * rows against the VN3 filter. Both annotators find a row's product through row_product_key; a row
 * without one gets its answer without a baseline being asked for. The filter test only reads what
 * annotate_rows_with_vn3 wrote, so annotating has to come first. When a baseline cannot be had,
 * annotate_rows_with_vn3 stops with the earlier rows already changed, while annotate_rows_with_use
 * writes nothing until its evaluation has succeeded.
 */
#include "acquisition/library_view/library_terms_view.hpp"

#include <array>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "acquisition/library_view/library_filters.hpp"
#include "acquisition/terms/terms_presets.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_terms_view {

// "partial" counts as readable here although match_vn3_items accepts only "parsed", so such a row
// shows "readable" with a null match. A status not named here falls through to "unreadable".
std::string_view vn3_state_of(std::string_view status) {
  if (status == "parsed" || status == "partial") return "readable";
  if (status == "pending" || status == "not_observed") return "unread";
  if (status == "no_vn3") return "no_vn3";
  return "unreadable";
}

// One of these four codes on item "X" withholds the answer for every letter, even when the asked
// letters are present and permitted. The same codes on another item do not block here.
bool blocks_every_item(const ProductTermsDetail& baseline) {
  for (const auto& problem : baseline.warnings) {
    if (problem.item != std::optional<std::string>("X")) continue;
    if (problem.code == "missing_item" || problem.code == "duplicate_item" || problem.code == "unknown_heading" ||
        problem.code == "summary_conflict") {
      return true;
    }
  }
  return false;
}

}  // namespace detail_library_terms_view

std::optional<std::string> row_product_key(const json::Value& row) {
  const std::string* kind = row_text_at(row, {"kind"});
  if (kind && *kind == "product") {
    // A product row without its own key has none: it does not go on to the metadata or source
    // match below.
    const std::string* key = row_text_at(row, {"product", "productId"});
    return key ? std::optional<std::string>(*key) : std::nullopt;
  }
  if (const std::string* key = row_text_at(row, {"metadata", "productId"})) return *key;
  const std::string* basis = row_text_at(row, {"sourceMatch", "basis"});
  if (basis && *basis == "mapping") {
    if (const std::string* key = row_text_at(row, {"sourceMatch", "product", "productId"})) return *key;
  }
  return std::nullopt;
}

// The answer is the strictest one met, with "contact" above "conditional" above "allowed". With
// include_contact, a permitted item with a condition, then a contact_licensor item, then a plain
// permitted one give "conditional", "contact" and still "contact". An empty letter list would
// yield "allowed" for a parsed, unblocked baseline, so a caller has to handle "nothing asked"
// itself.
std::optional<std::string> match_vn3_items(const ProductTermsDetail& baseline, const std::vector<std::string>& letters,
                                           bool include_contact) {
  if (detail_library_terms_view::blocks_every_item(baseline) || baseline.state != "parsed") return std::nullopt;
  std::string answer = "allowed";
  for (const auto& letter : letters) {
    const zov_store::TermItem* item = nullptr;
    for (const auto& candidate : baseline.effective_items) {
      // If a letter occurs more than once, the first item decides.
      if (candidate.item == letter) {
        item = &candidate;
        break;
      }
    }
    // A letter the terms do not mention counts as a refusal, not as permission.
    if (!item) return std::nullopt;
    if (item->value == "permitted") {
      // Raising only from "allowed" keeps an earlier "contact" from being lowered to
      // "conditional".
      if (item->condition && answer == "allowed") answer = "conditional";
    } else if (item->value == "contact_licensor" && include_contact) {
      answer = "contact";
    } else {
      return std::nullopt;
    }
  }
  return answer;
}

Result<json::Value, Code> annotate_rows_with_vn3(const ProductTermsSource& baselines, std::vector<json::Value>& rows,
                                                 const Vn3Filter& filter,
                                                 const std::optional<json::Value>& source_category) {
  std::unordered_map<std::string, ProductTermsDetail> cache;
  std::uint64_t readable = 0, no_vn3 = 0, unread = 0, unreadable = 0;
  std::array<std::uint64_t, 23> items{};
  for (auto& row : rows) {
    // Only the counts depend on the category; a row outside it is still annotated.
    const bool counted = !source_category || row_has_source_category(*source_category, row);
    json::Value vn3 = json::Value::object();
    const auto key = row_product_key(row);
    if (!key) {
      vn3["state"] = "no_vn3";
      vn3["match"] = nullptr;
      vn3["hasSpecialNote"] = false;
      no_vn3 += counted;
      row["vn3"] = std::move(vn3);
      continue;
    }
    auto cached = cache.find(*key);
    if (cached == cache.end()) {
      auto baseline = baselines(*key);
      if (!baseline) return Err(Code("store_failed"));
      cached = cache.emplace(*key, std::move(baseline).value()).first;
    }
    const ProductTermsDetail& baseline = cached->second;
    const std::string_view state = detail_library_terms_view::vn3_state_of(baseline.state);
    vn3["state"] = std::string(state);
    // Without asked items the match stays null, rather than the "allowed" an empty letter list
    // would give.
    auto match = filter.items.empty() ? std::nullopt : match_vn3_items(baseline, filter.items, filter.include_contact);
    vn3["match"] = match ? json::Value(*match) : json::Value(nullptr);
    vn3["hasSpecialNote"] = baseline.has_special_note;
    row["vn3"] = std::move(vn3);
    if (!counted) continue;
    readable += state == "readable";
    no_vn3 += state == "no_vn3";
    unread += state == "unread";
    unreadable += state == "unreadable";
    // Each letter from A (index 0) to W (index 22) is tested alone, whatever items the filter asks
    // for, though include_contact still applies. A row permitting A and C adds one to both, so the
    // item counts can sum to more than the rows.
    for (std::size_t letter = 0; letter < items.size(); ++letter) {
      const std::vector<std::string> one{std::string(1, static_cast<char>('A' + letter))};
      items[letter] += match_vn3_items(baseline, one, filter.include_contact).has_value();
    }
  }
  json::Value counts = json::Value::object();
  counts["readable"] = readable;
  counts["noVn3"] = no_vn3;
  counts["unread"] = unread;
  counts["unreadable"] = unreadable;
  json::Value letters = json::Value::object();
  for (std::size_t letter = 0; letter < items.size(); ++letter) {
    letters[std::string(1, static_cast<char>('A' + letter))] = items[letter];
  }
  counts["items"] = std::move(letters);
  return counts;
}

// A row without a "vn3" object passes only if the filter asks for neither a state nor items.
bool row_passes_vn3_filter(const json::Value& row, const Vn3Filter& filter) {
  const json::Value* vn3 = nullptr;
  if (row.is_object()) {
    auto found = row.find("vn3");
    if (found != row.end() && found->is_object()) vn3 = &*found;
  }
  if (filter.state) {
    const std::string* state = vn3 ? row_text_at(*vn3, {"state"}) : nullptr;
    if (!state || *state != *filter.state) return false;
  }
  if (!filter.items.empty()) {
    if (!vn3) return false;
    // The stored match was worked out for the items given at annotation, so the same filter has to
    // be used in both steps; the letters are not compared again here.
    auto match = vn3->find("match");
    if (match == vn3->end() || match->is_null()) return false;
  }
  return true;
}

void derive_terms_use_label(const std::vector<ProductUse>& decisions, std::map<std::string, std::string>& labels) {
  for (const auto& use : decisions) {
    std::string label;
    if (use.decision == "conforms") {
      label = use.conditions.empty() ? "allowed" : "conditional";
    } else if (use.decision == "nonconforming") {
      label = "forbidden";
    } else if (use.decision == "contact_licensor") {
      label = "contact";
    } else {
      // Any other decision ends here, and only the source state tells a product without VN3 terms
      // from one that could not be decided.
      label = use.source_state == "no_vn3" ? "no_terms" : "unknown";
    }
    labels.insert_or_assign(use.product_id, std::move(label));
  }
}

Result<void, Code> annotate_rows_with_use(const ProductTermsSource& baselines, std::vector<json::Value>& rows,
                                          std::string_view preset_id) {
  std::set<std::string> keys;
  // Runs parallel to the rows, with an empty entry for a row without a product, so index i means
  // the same row in the last loop. The set beside it removes repeats, so a product shared by
  // several rows is evaluated once.
  std::vector<std::optional<std::string>> row_keys;
  row_keys.reserve(rows.size());
  for (const auto& row : rows) {
    row_keys.push_back(row_product_key(row));
    if (row_keys.back()) keys.insert(*row_keys.back());
  }
  auto check = evaluate_terms_use_with(shared_terms_presets(), preset_id, {keys.begin(), keys.end()}, baselines);
  if (!check) return Err(Code("store_failed"));
  std::map<std::string, std::string> labels;
  derive_terms_use_label(check->products, labels);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string status = "no_terms";
    if (row_keys[i]) {
      auto label = labels.find(*row_keys[i]);
      // "unknown" marks a product the evaluation returned no label for; "no_terms" stays for rows
      // that have no product at all.
      status = label == labels.end() ? "unknown" : label->second;
    }
    json::Value use = json::Value::object();
    use["presetId"] = std::string(preset_id);
    use["status"] = std::move(status);
    rows[i]["use"] = std::move(use);
  }
  return ok;
}

}  // namespace kiv::acquisition::library_view
