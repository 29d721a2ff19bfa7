/*
 * Ties the members of each fit record to their JSON keys and offers three readers for whole texts.
 * Each constexpr table is handed to `KIV_JSON_RECORD` further down, and nested records use the
 * table of their own type, so a rule set on `FitObject` holds in each record that contains one. A
 * new member needs an entry in its table to take part in the JSON form.
 */
#include "orchestrator/yox_production/fits/fit_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kFitVec3 = json::record<FitVec3>(
    "FitVec3", Unknown::Refuse,
    field("x", &FitVec3::x),
    field("y", &FitVec3::y),
    field("z", &FitVec3::z));

constexpr auto kFitQuat = json::record<FitQuat>(
    "FitQuat", Unknown::Refuse,
    field("x", &FitQuat::x),
    field("y", &FitQuat::y),
    field("z", &FitQuat::z),
    field("w", &FitQuat::w));

// A default-built object is not an identity transform: its scale is 0, 0, 0 and its rotation 0, 0,
// 0, 0. Code that creates one has to fill in the values before it is written.
constexpr auto kFitObject = json::record<FitObject>(
    "FitObject", Unknown::Refuse,
    field("path", &FitObject::path),
    field("localPosition", &FitObject::local_position),
    field("localRotation", &FitObject::local_rotation),
    field("localScale", &FitObject::local_scale));

constexpr auto kFitIdentity = json::record<FitIdentity>(
    "FitIdentity", Unknown::Refuse,
    field("sha256", &FitIdentity::sha256),
    field("prefabPath", &FitIdentity::prefab_path),
    field("name", &FitIdentity::name));

// An extra key makes the whole file unreadable, so a new key has to be known to this table before
// any writer puts it into a file.
constexpr auto kStoredFit = json::record<StoredFit>(
    "StoredFit", Unknown::Refuse,
    field("schemaVersion", &StoredFit::schema_version),
    field("fitId", &StoredFit::fit_id),
    field("name", &StoredFit::name),
    field("createdAt", &StoredFit::created_at),
    field("updatedAt", &StoredFit::updated_at),
    field("garment", &StoredFit::garment),
    field("avatar", &StoredFit::avatar),
    field("objects", &StoredFit::objects));

constexpr auto kBaselineGarment = json::record<BaselineGarment>(
    "BaselineGarment", Unknown::Refuse,
    field("sourceId", &BaselineGarment::source_id),
    field("ownerKey", &BaselineGarment::owner_key),
    field("objects", &BaselineGarment::objects).defaulted());

// Tolerance for unknown keys ends at this level: an extra key inside one of the garments is still
// refused by `kBaselineGarment` and fails the whole read.
constexpr auto kFitBaseline = json::record<FitBaseline>(
    "FitBaseline", Unknown::Ignore,
    field("schemaVersion", &FitBaseline::schema_version),
    field("runId", &FitBaseline::run_id),
    field("garments", &FitBaseline::garments).defaulted());

// An entry with only a "sourceId" reads as a garment without changes. Moved objects carry their
// full transforms, while missing ones are paths alone.
constexpr auto kGarmentFitChanges = json::record<GarmentFitChanges>(
    "GarmentFitChanges", Unknown::Refuse,
    field("sourceId", &GarmentFitChanges::source_id),
    field("moved", &GarmentFitChanges::moved).defaulted(),
    field("missing", &GarmentFitChanges::missing).defaulted());

// "writtenAt" is taken as plain text here; `current_fit_changes` checks its form when it needs to
// compare it.
constexpr auto kFitChangesFile = json::record<FitChangesFile>(
    "FitChangesFile", Unknown::Ignore,
    field("schemaVersion", &FitChangesFile::schema_version),
    field("runId", &FitChangesFile::run_id),
    field("writtenAt", &FitChangesFile::written_at),
    field("fitChanges", &FitChangesFile::fit_changes).defaulted());

constexpr auto kAppliedFit = json::record<AppliedFit>(
    "AppliedFit", Unknown::Refuse,
    field("sourceId", &AppliedFit::source_id),
    field("fitId", &AppliedFit::fit_id),
    field("name", &AppliedFit::name),
    field("objects", &AppliedFit::objects));

// The JSON of an `AppliedFit` does not read as a `FitRef`, because its "objects" key is unknown
// here and therefore refused.
constexpr auto kFitRef = json::record<FitRef>(
    "FitRef", Unknown::Refuse,
    field("sourceId", &FitRef::source_id),
    field("fitId", &FitRef::fit_id),
    field("name", &FitRef::name));

}  // namespace

// These stand outside the unnamed namespace because they complete the codecs the header declares
// for other sources, and below it because they name its tables.
KIV_JSON_RECORD(FitVec3, kFitVec3)
KIV_JSON_RECORD(FitQuat, kFitQuat)
KIV_JSON_RECORD(FitObject, kFitObject)
KIV_JSON_RECORD(FitIdentity, kFitIdentity)
KIV_JSON_RECORD(StoredFit, kStoredFit)
KIV_JSON_RECORD(BaselineGarment, kBaselineGarment)
KIV_JSON_RECORD(FitBaseline, kFitBaseline)
KIV_JSON_RECORD(GarmentFitChanges, kGarmentFitChanges)
KIV_JSON_RECORD(FitChangesFile, kFitChangesFile)
KIV_JSON_RECORD(AppliedFit, kAppliedFit)
KIV_JSON_RECORD(FitRef, kFitRef)

Result<StoredFit, std::string> read_stored_fit(std::string_view text) { return json::from_text<StoredFit>(text); }

Result<FitBaseline, std::string> read_fit_baseline(std::string_view text) {
  return json::from_text<FitBaseline>(text);
}

// Success says only that the text parses. Whether the report belongs to a line and is recent
// enough is decided in `current_fit_changes`.
Result<FitChangesFile, std::string> read_fit_changes_file(std::string_view text) {
  return json::from_text<FitChangesFile>(text);
}

}  // namespace kiv::orchestrator
