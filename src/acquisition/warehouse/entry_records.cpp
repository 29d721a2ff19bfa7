/*
 * Turns warehouse records into JSON through their codecs and folds a stored inspection state into
 * the shown one. The serializers add nothing of their own, so the JSON layout is decided by each
 * record's codec.
 */
#include "acquisition/warehouse/entry_records.hpp"

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"

namespace kiv::acquisition::warehouse {

// Parses the text first and folds only a parsed state, so an unknown text yields Pending instead
// of an error.
ArtifactState shown_artifact_state(std::string_view stored_state) {
  auto state = zov_store::parse_inspection_state(stored_state);
  return state ? zov_store::artifact_state_of(*state) : ArtifactState::Pending;
}

json::Value serialize_warehouse_artifact_ref(const WarehouseArtifactRef& artifact) {
  return json::to_value(artifact);
}

json::Value serialize_warehouse_artifact_fact(const WarehouseArtifactFact& artifact) {
  return json::to_value(artifact);
}

json::Value serialize_warehouse_entry_card(const WarehouseEntryCard& card) { return json::to_value(card); }

json::Value serialize_warehouse_entry_detail(const WarehouseEntryDetail& detail) { return json::to_value(detail); }

namespace detail_entry_records {

// Ties each JSON key to its member; the keys are spelt separately, so renaming a member leaves the
// JSON unchanged.
constexpr auto kExpansionReport = json::record<ExpansionReport>(
    "ExpansionReport", json::Unknown::Refuse,
    json::field("archiveCopyId", &ExpansionReport::archive_copy_id),
    json::field("state", &ExpansionReport::state),
    json::field("files", &ExpansionReport::files),
    json::field("unitypackageCandidates", &ExpansionReport::unitypackage_candidates),
    json::field("errorCode", &ExpansionReport::error_code));

}  // namespace detail_entry_records

// Goes with the KIV_JSON_CODEC declaration in the header.
KIV_JSON_RECORD(ExpansionReport, detail_entry_records::kExpansionReport)

}  // namespace kiv::acquisition::warehouse
