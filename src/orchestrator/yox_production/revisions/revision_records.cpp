/*
 * Maps the four revision records to and from JSON through one descriptor table each, and cuts a
 * prepared source down to the part a revision keeps. The tables set which keys are required, which
 * take defaults and in what order they are written.
 */
#include "orchestrator/yox_production/revisions/revision_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// The digest has to be present because check_revision_sources_available compares the library's
// package with it.
constexpr auto kRevisionSourceDesc = json::record<RevisionSource>(
    "RevisionSource", Unknown::Refuse,
    field("sourceId", &RevisionSource::source_id),
    field("role", &RevisionSource::role),
    field("name", &RevisionSource::name),
    field("sha256", &RevisionSource::sha256));

// The order of these fields is part of the restore digest's input. Moving, renaming or adding one
// changes the digest of an otherwise equal state, so a plan digest issued before the change no
// longer matches.
constexpr auto kRevisionStateDesc = json::record<RevisionState>(
    "RevisionState", Unknown::Ignore,
    field("textureMemory", &RevisionState::texture_memory).defaulted(),
    field("faceTrackingManual", &RevisionState::face_tracking_manual).defaulted(),
    field("choices", &RevisionState::choices).defaulted(),
    field("sources", &RevisionState::sources).defaulted(),
    field("selection", &RevisionState::selection).defaulted(),
    field("lighting", &RevisionState::lighting).defaulted(),
    field("sdkFixes", &RevisionState::sdk_fixes).defaulted(),
    field("packageVersions", &RevisionState::package_versions).defaulted(),
    field("fits", &RevisionState::fits).defaulted(),
    field("optimizer", &RevisionState::optimizer).defaulted());

// Leaving out a false optimizer loses nothing, since a missing key reads back as false.
constexpr auto kRevisionSummaryDesc = json::record<RevisionSummary>(
    "RevisionSummary", Unknown::Ignore,
    field("avatar", &RevisionSummary::avatar).defaulted(),
    field("outfits", &RevisionSummary::outfits).defaulted(),
    field("sources", &RevisionSummary::sources).defaulted(),
    field("lightingMaterials", &RevisionSummary::lighting_materials).defaulted(),
    field("sdkFixes", &RevisionSummary::sdk_fixes).defaulted(),
    field("optimizer", &RevisionSummary::optimizer).defaulted().omit_when_false());

// Only editedInUnity may be missing, and it then reads as false.
constexpr auto kProductionRevisionDesc = json::record<ProductionRevision>(
    "ProductionRevision", Unknown::Ignore,
    field("id", &ProductionRevision::id),
    field("before", &ProductionRevision::before),
    field("takenAt", &ProductionRevision::taken_at),
    field("state", &ProductionRevision::state),
    field("summary", &ProductionRevision::summary),
    field("editedInUnity", &ProductionRevision::edited_in_unity).defaulted());

}  // namespace

KIV_JSON_RECORD(RevisionSource, kRevisionSourceDesc)
KIV_JSON_RECORD(RevisionState, kRevisionStateDesc)
KIV_JSON_RECORD(RevisionSummary, kRevisionSummaryDesc)
KIV_JSON_RECORD(ProductionRevision, kProductionRevisionDesc)

RevisionSource revision_source_from(const PreparedSource& source) {
  // The values are matched by position. Three of the four are strings, so swapping two of them
  // would still compile.
  return RevisionSource{source.source_id, source.role, source.name, source.sha256};
}

}  // namespace kiv::orchestrator
