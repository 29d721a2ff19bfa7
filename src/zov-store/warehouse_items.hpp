// Warehouse items: the entries of the local warehouse, each a folder of
// artifact copies, with the artifact mode that says whether the rest of the
// system uses an item's unity package as it came or a VPM package generated
// from it; plus the global default mode and the relations between items and
// marketplace products through the artifact mappings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/inline_text.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// Stored "use_original_unitypackage" and "generate_vpm" (not the copy role
// "generated_vpm").
enum class ArtifactMode : std::uint8_t { UseOriginalUnitypackage, GenerateVpm };
std::string_view stored_text(ArtifactMode mode);
// Exactly one of the two texts; else `CorruptValue` "artifact mode".
ZovResult<ArtifactMode> parse_artifact_mode(std::string_view text);
KIV_JSON_CODEC(ArtifactMode);

// The views' summary of an inspection verdict: untrusted and inspected are
// pending, admitted is clean, rejected is quarantined.
enum class ArtifactState : std::uint8_t { Pending, Clean, Quarantined };
ArtifactState artifact_state_of(ArtifactInspectionState state);
KIV_JSON_CODEC(ArtifactState);

struct WarehouseItemRow {
  std::string warehouse_item_id;
  std::string display_name;
  std::string folder_name;
  std::string kind;
  std::string created_at;
  std::optional<std::string> artifact_mode;

  bool operator==(const WarehouseItemRow&) const = default;
};

// A copy as a listing shows it. The path and identity are held without a
// heap text each (a listing may hold a hundred thousand copies).
struct WarehouseArtifactRef {
  InlineText relative_path;
  ArtifactDigest artifact_sha256;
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
  bool source_correlated = false;
  std::vector<std::string> mapped_product_ids;
  CopyRole role = CopyRole::Original;

  bool operator==(const WarehouseArtifactFact&) const = default;
};
KIV_JSON_CODEC(WarehouseArtifactFact);

// The members shared by a listing's card (with its copies' references) and
// one entry's detail (with its copies' facts).
template <class Artifact>
struct WarehouseEntry {
  std::string warehouse_item_id;
  std::string folder_name;
  std::string display_name;
  std::string kind;
  std::optional<ArtifactMode> artifact_mode;  // the item's own
  ArtifactMode effective_artifact_mode = ArtifactMode::UseOriginalUnitypackage;
  std::string created_at;
  std::vector<Artifact> artifacts;  // by relative path

  bool operator==(const WarehouseEntry&) const = default;
};
using WarehouseEntryCard = WarehouseEntry<WarehouseArtifactRef>;
using WarehouseEntryDetail = WarehouseEntry<WarehouseArtifactFact>;
KIV_JSON_CODEC(WarehouseEntryCard);
KIV_JSON_CODEC(WarehouseEntryDetail);

// A new item ("whi-" id, also its folder name) of kind "downloaded_material"
// or "imported_material". Refusals: "warehouse display name", "warehouse
// item kind".
ZovResult<WarehouseItemRow> create_warehouse_item(ZovStore& store, std::string_view display_name,
                                                  std::string_view kind,
                                                  std::string_view created_at);

// Every item in id order with its copies in relative-path order (copies whose
// content is not registered are left out); an item without a mode of its own
// follows `fallback`.
ZovResult<std::vector<WarehouseEntryCard>> list_warehouse_items_with_artifacts(ZovStore& store,
                                                                               ArtifactMode fallback);

// The same items with no artifacts read (every `artifacts` list empty), for a
// view that reads the copies of a few items only.
ZovResult<std::vector<WarehouseEntryCard>> list_warehouse_items_without_artifacts(ZovStore& store,
                                                                                  ArtifactMode fallback);

// Every item's id and kind in id order: the listing without its copies, for
// callers that only tell downloaded from imported material.
struct WarehouseItemKindRow {
  std::string warehouse_item_id;
  std::string kind;

  bool operator==(const WarehouseItemKindRow&) const = default;
};
ZovResult<std::vector<WarehouseItemKindRow>> list_warehouse_item_kinds(ZovStore& store);

// One item with its copies and their mapped products; none for an unknown id.
ZovResult<std::optional<WarehouseEntryDetail>> read_warehouse_item_detail(
    ZovStore& store, std::string_view warehouse_item_id, ArtifactMode fallback);

// Sets or (none) clears the item's own mode; "unknown warehouse item {}".
ZovResult<void> set_warehouse_item_artifact_mode(ZovStore& store, std::string_view warehouse_item_id,
                                                 std::optional<ArtifactMode> mode);

ZovResult<std::optional<ArtifactMode>> read_warehouse_default_artifact_mode(ZovStore& store);
ZovResult<ArtifactMode> set_warehouse_default_artifact_mode(ZovStore& store, ArtifactMode mode);

// The item's copies in relative-path order, registered content or not.
ZovResult<std::vector<ArtifactCopy>> list_warehouse_item_copies(ZovStore& store,
                                                                std::string_view warehouse_item_id);

// Each product mapped to a content of the item, once, ascending.
ZovResult<std::vector<std::string>> list_products_of_warehouse_item(
    ZovStore& store, std::string_view warehouse_item_id);

// Each item holding a content mapped to the product, once, ascending.
ZovResult<std::vector<std::string>> list_warehouse_items_of_product(ZovStore& store,
                                                                    std::string_view product_id);

}  // namespace kiv::zov_store
