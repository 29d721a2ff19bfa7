// A production line's revision history: before a step changes the work
// project, the line's restorable state (`RevisionState`) is captured with a
// short summary for the user (`RevisionSummary`) as one `ProductionRevision`
// at the front of the line's "revisions" list (newest first, at most 50; the
// bound belongs to the recorder).
//
// Writers put every key in table order, "selection" and "avatar" as null
// when none, and a summary's "optimizer" only when true. The compact text of
// a `RevisionState` is the input of the restore digest; its maps are
// byte-ordered so equal states give equal text. `RevisionSource` refuses
// keys it does not know and needs all four; the other three skip unknown
// keys and take defaults for what is missing: a state reads from 0 to 10
// array values, a summary 0 to 6, a revision 5 or 6. Every reader refuses a
// key given twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

// A prepared source as a revision keeps it.
struct RevisionSource {
  std::string source_id;
  SourceRole role = SourceRole::Auto;
  std::string name;
  std::string sha256;  // the source's digest text as the line recorded it

  bool operator==(const RevisionSource&) const = default;
};
KIV_JSON_CODEC(RevisionSource);

// The revision's view of a prepared source: its id, role, name and digest.
RevisionSource revision_source_from(const PreparedSource& source);

struct RevisionState {
  json::Value texture_memory;  // the texture import settings, null when none
  bool face_tracking_manual = false;
  std::vector<SourceChoice> choices;
  std::vector<RevisionSource> sources;
  std::optional<AssemblySelection> selection;
  std::vector<MaterialLighting> lighting;
  std::vector<std::string> sdk_fixes;
  TextMap package_versions;  // package name -> version text
  std::vector<AppliedFit> fits;
  bool optimizer = false;

  bool operator==(const RevisionState&) const = default;
};
KIV_JSON_CODEC(RevisionState);

struct RevisionSummary {
  std::optional<std::string> avatar;
  std::vector<std::string> outfits;
  std::vector<std::string> sources;
  std::uint32_t lighting_materials = 0;
  std::vector<std::string> sdk_fixes;
  bool optimizer = false;

  bool operator==(const RevisionSummary&) const = default;
};
KIV_JSON_CODEC(RevisionSummary);

struct ProductionRevision {
  std::string id;  // "rev-" and nanoseconds since the epoch, "_" appended until unique
  ProductionStepKind before = ProductionStepKind::Materials;
  std::string taken_at;
  RevisionState state;
  RevisionSummary summary;
  bool edited_in_unity = false;

  bool operator==(const ProductionRevision&) const = default;
};
KIV_JSON_CODEC(ProductionRevision);

}  // namespace kiv::orchestrator
