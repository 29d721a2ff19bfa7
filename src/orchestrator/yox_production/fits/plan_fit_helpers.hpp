// The fits and sources of a line as the plan review and the Recipe code see
// them: the short references of applied fits, the plan entries that pin a
// fit's objects by digest, the merge of chosen fits into a line, and the
// prepared sources offered as Recipe material candidates.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::orchestrator {

using SourceIdSet = std::set<std::string, std::less<>>;

// {"sourceId", "fitId" (or null), "name" (or null)} per fit, in order.
std::vector<json::Value> fit_refs_to_json_values(const std::vector<AppliedFit>& fits);

// {"sourceId", "fitId", "name", "objectsSha256"}: the last is the 64 hex
// digits of SHA-256 over the compact JSON of the fit's object list. The
// writer cannot fail (a non-finite number is written as null), so neither
// can this.
json::Value plan_fit_entry(const AppliedFit& fit);
std::vector<json::Value> plan_fit_entries(const std::vector<AppliedFit>& fits);

// Appends, in order, the fits of `fits` whose source is in `source_ids`.
void append_applied_fits_of_sources(std::vector<AppliedFit>& line_fits, const std::vector<AppliedFit>& fits,
                                    const SourceIdSet& source_ids);

// One candidate per prepared source: its id, the part of its name after the
// last '/' or '\', its digest without "sha256:", no product ids.
std::vector<RecipeMaterialCandidate> list_prepared_sources_as_packages(const std::vector<PreparedSource>& sources);

}  // namespace kiv::orchestrator
