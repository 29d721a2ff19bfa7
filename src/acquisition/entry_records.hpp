// How a warehouse item (entry) and its artifact copies are shown to the
// front end: the card of a listing and the detail of one entry. They are the
// library store's own records (zov-store/warehouse_items.hpp), written with
// their codecs; every member is always present, an absent value as null.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::warehouse {

using zov_store::ArtifactMode;
using zov_store::ArtifactState;
using zov_store::CopyRole;
using zov_store::WarehouseArtifactFact;
using zov_store::WarehouseArtifactRef;
using zov_store::WarehouseEntryCard;
using zov_store::WarehouseEntryDetail;

// The stored inspection states of the library database folded into the
// shown state; "pending" for a text outside the four.
ArtifactState shown_artifact_state(std::string_view stored_state);

// The item's own mode when set, else the warehouse-wide default.
inline ArtifactMode effective_artifact_mode(std::optional<ArtifactMode> own, ArtifactMode default_mode) {
  return own ? *own : default_mode;
}

json::Value serialize_warehouse_artifact_ref(const WarehouseArtifactRef& artifact);
json::Value serialize_warehouse_artifact_fact(const WarehouseArtifactFact& artifact);
json::Value serialize_warehouse_entry_card(const WarehouseEntryCard& card);
json::Value serialize_warehouse_entry_detail(const WarehouseEntryDetail& detail);

}  // namespace kiv::acquisition::warehouse
