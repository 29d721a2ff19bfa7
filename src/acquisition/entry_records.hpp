// How a warehouse item (entry) and its artifact copies are shown to the
// front end: the card of a listing and the detail of one entry. Written
// only; every member is always present, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::acquisition::warehouse {

enum class ArtifactMode : std::uint8_t { UseOriginalUnitypackage, GenerateVpm };
KIV_JSON_CODEC(ArtifactMode);

// The shown state: untrusted and inspected copies show as pending, admitted
// ones as clean, rejected ones as quarantined.
enum class ArtifactState : std::uint8_t { Pending, Clean, Quarantined };
KIV_JSON_CODEC(ArtifactState);

// The stored inspection states of the library database folded into the
// shown state; "pending" for a text outside the four.
ArtifactState shown_artifact_state(std::string_view stored_state);

enum class CopyRole : std::uint8_t { Original, GeneratedVpm };
KIV_JSON_CODEC(CopyRole);

struct WarehouseArtifactRef {
  std::string relative_path;
  std::string artifact_sha256;
  ArtifactState state = ArtifactState::Pending;
  std::uint64_t size_bytes = 0;
  CopyRole role = CopyRole::Original;

  bool operator==(const WarehouseArtifactRef&) const = default;
};
KIV_JSON_CODEC(WarehouseArtifactRef);

struct WarehouseArtifactFact {
  std::string relative_path;
  std::string artifact_sha256;
  ArtifactState state = ArtifactState::Pending;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> inspected_at;
  std::optional<std::string> rejection_reason;
  bool source_correlated = false;  // exactly when mapped_product_ids is not empty
  std::vector<std::string> mapped_product_ids;  // ascending
  CopyRole role = CopyRole::Original;

  bool operator==(const WarehouseArtifactFact&) const = default;
};
KIV_JSON_CODEC(WarehouseArtifactFact);

// The members shared by a card and a detail.
template <class Artifact>
struct WarehouseEntry {
  std::string warehouse_item_id;
  std::string folder_name;
  std::string display_name;
  std::string kind;  // "downloaded_material" or "imported_material"
  std::optional<ArtifactMode> artifact_mode;  // the item's own
  ArtifactMode effective_artifact_mode = ArtifactMode::UseOriginalUnitypackage;
  std::string created_at;
  std::vector<Artifact> artifacts;  // by relative path

  bool operator==(const WarehouseEntry&) const = default;
};
using WarehouseEntryCard = WarehouseEntry<WarehouseArtifactRef>;
using WarehouseEntryDetail = WarehouseEntry<WarehouseArtifactFact>;

// The item's own mode when set, else the warehouse-wide default.
inline ArtifactMode effective_artifact_mode(std::optional<ArtifactMode> own, ArtifactMode default_mode) {
  return own ? *own : default_mode;
}

json::Value serialize_warehouse_artifact_ref(const WarehouseArtifactRef& artifact);
json::Value serialize_warehouse_artifact_fact(const WarehouseArtifactFact& artifact);
json::Value serialize_warehouse_entry_card(const WarehouseEntryCard& card);
json::Value serialize_warehouse_entry_detail(const WarehouseEntryDetail& detail);

}  // namespace kiv::acquisition::warehouse
