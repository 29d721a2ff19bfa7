/*
 * Turns applied fits into JSON and prepared sources into Recipe candidates, and copies chosen fits
 * from one list to another. Both JSON forms pass the optional id and name through the same null
 * mapping; the plan entry adds a digest of the objects instead of the objects themselves. The
 * functions share no state, and results keep the order of their input.
 */
#include "orchestrator/yox_production/fits/plan_fit_helpers.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

namespace detail_plan_fit_helpers {

// Keeps the key present when the text is absent; an empty string stays a string.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace detail_plan_fit_helpers

std::vector<json::Value> fit_refs_to_json_values(const std::vector<AppliedFit>& fits) {
  std::vector<json::Value> out;
  out.reserve(fits.size());
  for (const AppliedFit& fit : fits) {
    json::Value ref = json::Value::object();
    ref["sourceId"] = fit.source_id;
    ref["fitId"] = detail_plan_fit_helpers::text_or_null(fit.fit_id);
    ref["name"] = detail_plan_fit_helpers::text_or_null(fit.name);
    out.push_back(std::move(ref));
  }
  return out;
}

json::Value plan_fit_entry(const AppliedFit& fit) {
  json::Value objects = json::Value::array();
  // List order counts: the same objects in another order give another digest, while a new name
  // leaves it unchanged.
  for (const FitObject& object : fit.objects) objects.push_back(json::to_value(object));
  json::Value entry = json::Value::object();
  entry["sourceId"] = fit.source_id;
  entry["fitId"] = detail_plan_fit_helpers::text_or_null(fit.fit_id);
  entry["name"] = detail_plan_fit_helpers::text_or_null(fit.name);
  entry["objectsSha256"] = common::to_hex_lower(json_digest(objects));
  return entry;
}

std::vector<json::Value> plan_fit_entries(const std::vector<AppliedFit>& fits) {
  std::vector<json::Value> out;
  out.reserve(fits.size());
  for (const AppliedFit& fit : fits) out.push_back(plan_fit_entry(fit));
  return out;
}

// Entries that line_fits already holds for a source stay beside the new ones. The two lists must
// be different vectors, since push_back may reallocate the one being read.
void append_applied_fits_of_sources(std::vector<AppliedFit>& line_fits, const std::vector<AppliedFit>& fits,
                                    const SourceIdSet& source_ids) {
  for (const AppliedFit& fit : fits) {
    if (source_ids.count(fit.source_id) != 0) line_fits.push_back(fit);
  }
}

std::vector<RecipeMaterialCandidate> list_prepared_sources_as_packages(const std::vector<PreparedSource>& sources) {
  std::vector<RecipeMaterialCandidate> out;
  out.reserve(sources.size());
  for (const PreparedSource& source : sources) {
    std::string_view name = source.name;
    // "a/b\c.zip" becomes "c.zip"; a name without a separator is kept whole.
    if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string_view digest = source.sha256;
    constexpr std::string_view kPrefix = "sha256:";
    if (digest.substr(0, kPrefix.size()) == kPrefix) digest.remove_prefix(kPrefix.size());
    out.push_back(RecipeMaterialCandidate{source.source_id, std::string(name), std::string(digest), {}});
  }
  return out;
}

}  // namespace kiv::orchestrator
