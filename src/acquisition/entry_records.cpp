#include "acquisition/entry_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::acquisition::warehouse {

using json::field;
using json::Unknown;

namespace detail_entry_records {

constexpr auto kArtifactMode =
    json::enumeration<ArtifactMode>("ArtifactMode", "use_original_unitypackage", "generate_vpm");
constexpr auto kArtifactState =
    json::enumeration<ArtifactState>("ArtifactState", "pending", "clean", "quarantined");
constexpr auto kCopyRole = json::enumeration<CopyRole>("CopyRole", "original", "generated_vpm");

constexpr auto kArtifactRef = json::record<WarehouseArtifactRef>(
    "WarehouseArtifactRef", Unknown::Refuse,
    field("relativePath", &WarehouseArtifactRef::relative_path),
    field("artifactSha256", &WarehouseArtifactRef::artifact_sha256),
    field("state", &WarehouseArtifactRef::state),
    field("sizeBytes", &WarehouseArtifactRef::size_bytes),
    field("role", &WarehouseArtifactRef::role));

constexpr auto kArtifactFact = json::record<WarehouseArtifactFact>(
    "WarehouseArtifactFact", Unknown::Refuse,
    field("relativePath", &WarehouseArtifactFact::relative_path),
    field("artifactSha256", &WarehouseArtifactFact::artifact_sha256),
    field("state", &WarehouseArtifactFact::state),
    field("sizeBytes", &WarehouseArtifactFact::size_bytes),
    field("suggestedFileName", &WarehouseArtifactFact::suggested_file_name),
    field("inspectedAt", &WarehouseArtifactFact::inspected_at),
    field("rejectionReason", &WarehouseArtifactFact::rejection_reason),
    field("sourceCorrelated", &WarehouseArtifactFact::source_correlated),
    field("mappedProductIds", &WarehouseArtifactFact::mapped_product_ids),
    field("role", &WarehouseArtifactFact::role));

template <class Artifact>
constexpr auto describe_entry(std::string_view name) {
  using E = WarehouseEntry<Artifact>;
  return json::record<E>(
      name, Unknown::Refuse,
      field("warehouseItemId", &E::warehouse_item_id),
      field("folderName", &E::folder_name),
      field("displayName", &E::display_name),
      field("kind", &E::kind),
      field("artifactMode", &E::artifact_mode),
      field("effectiveArtifactMode", &E::effective_artifact_mode),
      field("createdAt", &E::created_at),
      field("artifacts", &E::artifacts));
}

constexpr auto kEntryCard = describe_entry<WarehouseArtifactRef>("WarehouseEntryCard");
constexpr auto kEntryDetail = describe_entry<WarehouseArtifactFact>("WarehouseEntryDetail");

}  // namespace detail_entry_records

KIV_JSON_ENUM(ArtifactMode, detail_entry_records::kArtifactMode)
KIV_JSON_ENUM(ArtifactState, detail_entry_records::kArtifactState)
KIV_JSON_ENUM(CopyRole, detail_entry_records::kCopyRole)
KIV_JSON_RECORD(WarehouseArtifactRef, detail_entry_records::kArtifactRef)
KIV_JSON_RECORD(WarehouseArtifactFact, detail_entry_records::kArtifactFact)

ArtifactState shown_artifact_state(std::string_view stored_state) {
  if (stored_state == "admitted") return ArtifactState::Clean;
  if (stored_state == "rejected") return ArtifactState::Quarantined;
  return ArtifactState::Pending;
}

json::Value serialize_warehouse_artifact_ref(const WarehouseArtifactRef& artifact) {
  return json::to_value(artifact);
}

json::Value serialize_warehouse_artifact_fact(const WarehouseArtifactFact& artifact) {
  return json::to_value(artifact);
}

json::Value serialize_warehouse_entry_card(const WarehouseEntryCard& card) {
  return json::detail::write_record(card, detail_entry_records::kEntryCard);
}

json::Value serialize_warehouse_entry_detail(const WarehouseEntryDetail& detail) {
  return json::detail::write_record(detail, detail_entry_records::kEntryDetail);
}

}  // namespace kiv::acquisition::warehouse
