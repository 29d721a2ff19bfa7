// Garment fits: the local transforms of the objects of one garment instance
// in the avatar's work scene, as the editor bridge reports them and as saved
// fits, the assembly baseline, the fit change report and a line's applied
// fits keep them.
//
// Numbers are doubles from reading to writing: a reader takes any JSON
// number (a number beyond a double does not parse), writers print the
// shortest text that reads back to the same double. An object path is the
// bridge's: "" for the garment root, else the names from the root's child
// down, joined by "/", a shared sibling name followed by "#" and its
// 1-based position; readers keep it as text.
//
// Every record here refuses unknown keys except the two whole files,
// `FitBaseline` and `FitChangesFile`, which skip them. Writers put every
// key, "fitId" and "name" of an applied fit as null when absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::orchestrator {

struct FitVec3 {
  double x = 0;
  double y = 0;
  double z = 0;

  bool operator==(const FitVec3&) const = default;
};
KIV_JSON_CODEC(FitVec3);

// The editor's local rotation: vector part x, y, z and scalar part w, kept
// as given (neither normalised nor checked).
struct FitQuat {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;

  bool operator==(const FitQuat&) const = default;
};
KIV_JSON_CODEC(FitQuat);

struct FitObject {
  std::string path;
  FitVec3 local_position;
  FitQuat local_rotation;
  FitVec3 local_scale;

  bool operator==(const FitObject&) const = default;
};
KIV_JSON_CODEC(FitObject);

// Which prefab, from which material package, a saved fit belongs to.
struct FitIdentity {
  std::string sha256;  // the source package digest without "sha256:"
  std::string prefab_path;
  std::string name;

  bool operator==(const FitIdentity&) const = default;
};
KIV_JSON_CODEC(FitIdentity);

// One saved fit file, "fits/<fitId>.json".
struct StoredFit {
  std::string schema_version;
  std::string fit_id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  FitIdentity garment;
  FitIdentity avatar;
  std::vector<FitObject> objects;

  bool operator==(const StoredFit&) const = default;
};
KIV_JSON_CODEC(StoredFit);

// The baseline of one garment instance after assembly. "objects" may be
// left out (an empty list).
struct BaselineGarment {
  std::string source_id;
  std::string owner_key;
  std::vector<FitObject> objects;

  bool operator==(const BaselineGarment&) const = default;
};
KIV_JSON_CODEC(BaselineGarment);

// ".kiv/yox-fit-baseline.json" of a work project.
struct FitBaseline {
  std::string schema_version;
  std::string run_id;
  std::vector<BaselineGarment> garments;

  bool operator==(const FitBaseline&) const = default;
};
KIV_JSON_CODEC(FitBaseline);

// The changes of one garment against its baseline; both lists may be left
// out (empty).
struct GarmentFitChanges {
  std::string source_id;
  std::vector<FitObject> moved;
  std::vector<std::string> missing;

  bool operator==(const GarmentFitChanges&) const = default;
};
KIV_JSON_CODEC(GarmentFitChanges);

// ".kiv/bridge/yox-fit-changes.json" of a work project.
struct FitChangesFile {
  std::string schema_version;
  std::string run_id;
  std::string written_at;
  std::vector<GarmentFitChanges> fit_changes;

  bool operator==(const FitChangesFile&) const = default;
};
KIV_JSON_CODEC(FitChangesFile);

// The transforms a line applied to one garment source: a saved fit's (with
// its id and name) or a Recipe's fit adjustments (without). The array form
// holds all four values, null allowed for the id and name.
struct AppliedFit {
  std::string source_id;
  std::optional<std::string> fit_id;
  std::optional<std::string> name;
  std::vector<FitObject> objects;

  bool operator==(const AppliedFit&) const = default;
};
KIV_JSON_CODEC(AppliedFit);

// The saved fit chosen for a garment source in a Recipe apply plan.
struct FitRef {
  std::string source_id;
  std::optional<std::string> fit_id;
  std::optional<std::string> name;

  bool operator==(const FitRef&) const = default;
};
KIV_JSON_CODEC(FitRef);

// Whole-file readers: the text must be one JSON value (only whitespace may
// follow); messages end with " at line L column C".
Result<StoredFit, std::string> read_stored_fit(std::string_view text);
Result<FitBaseline, std::string> read_fit_baseline(std::string_view text);
Result<FitChangesFile, std::string> read_fit_changes_file(std::string_view text);

}  // namespace kiv::orchestrator
