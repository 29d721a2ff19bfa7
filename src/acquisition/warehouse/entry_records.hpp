// How a warehouse item (entry) and its artifact copies are shown to the
// front end: the card of a listing and the detail of one entry. They are the
// library store's own records (zov-store/warehouse_items.hpp), written with
// their codecs; every member is always present, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"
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

// The outcome of expanding one stored zip archive copy into member copies.
// "files" and "unitypackageCandidates" are 0 unless the state is
// "expanded"; "errorCode" ("kiv.library." + the failure's code) is null then.
struct ExpansionReport {
  std::string archive_copy_id;
  std::string state;  // "expanded", "failed" or "cancelled"
  std::uint64_t files = 0;
  std::uint64_t unitypackage_candidates = 0;
  std::optional<std::string> error_code;

  bool operator==(const ExpansionReport&) const = default;
};
KIV_JSON_CODEC(ExpansionReport);

}  // namespace kiv::acquisition::warehouse
