/*
 * Ties the records of the editor bridge and the work lane to their JSON form, through constant
 * tables that pair each key with a struct member. The tables stay private to this file, and the
 * macro lines at the end bind them to the codecs declared beside the structs. Reading or writing
 * an outfit inventory therefore passes through its own table and then through those of its roots
 * and objects.
 */
#include "orchestrator/yox_production/lines/work_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kOutfitRemovalRootDesc = json::record<OutfitRemovalRoot>(
    "OutfitRemovalRoot", Unknown::Refuse,
    field("kind", &OutfitRemovalRoot::kind),
    field("globalObjectId", &OutfitRemovalRoot::global_object_id));

constexpr auto kOutfitRemovalObjectDesc = json::record<OutfitRemovalObject>(
    "OutfitRemovalObject", Unknown::Refuse,
    field("globalObjectId", &OutfitRemovalObject::global_object_id),
    field("path", &OutfitRemovalObject::path),
    field("typeName", &OutfitRemovalObject::type_name),
    field("manual", &OutfitRemovalObject::manual));

// Roots and objects are nested records with strict tables of their own, so one unknown key inside
// a single object makes the whole inventory unreadable, not just that object.
constexpr auto kOutfitRemovalDesc = json::record<OutfitRemoval>(
    "OutfitRemoval", Unknown::Refuse,
    field("sourceId", &OutfitRemoval::source_id),
    field("avatarGlobalObjectId", &OutfitRemoval::avatar_global_object_id),
    field("roots", &OutfitRemoval::roots),
    field("objects", &OutfitRemoval::objects),
    field("blockedReason", &OutfitRemoval::blocked_reason));

// The deleted ids are plain strings here, not object records; the removal job matches them against
// the "globalObjectId" of the inventory's objects.
constexpr auto kOutfitRemovalAppliedDesc = json::record<OutfitRemovalApplied>(
    "OutfitRemovalApplied", Unknown::Refuse,
    field("sourceId", &OutfitRemovalApplied::source_id),
    field("avatarGlobalObjectId", &OutfitRemovalApplied::avatar_global_object_id),
    field("deletedObjectIds", &OutfitRemovalApplied::deleted_object_ids));

constexpr auto kFaceTrackingPatchDesc = json::record<FaceTrackingPatch>(
    "FaceTrackingPatch", Unknown::Refuse,
    field("menuId", &FaceTrackingPatch::menu_id),
    field("avatarGlobalObjectId", &FaceTrackingPatch::avatar_global_object_id),
    field("confirmTrustedCode", &FaceTrackingPatch::confirm_trusted_code));

constexpr auto kTextureImportChangeDesc = json::record<TextureImportChange>(
    "TextureImportChange", Unknown::Refuse,
    field("path", &TextureImportChange::path),
    field("platform", &TextureImportChange::platform),
    field("maxSize", &TextureImportChange::max_size),
    field("format", &TextureImportChange::format));

constexpr auto kLaneEntryDesc = json::record<LaneEntry>(
    "LaneEntry", Unknown::Refuse,
    field("taskId", &LaneEntry::task_id),
    field("runId", &LaneEntry::run_id),
    field("operation", &LaneEntry::operation));

}  // namespace

// These lines must come after the tables they name, and in the namespace of the record types. A
// new record needs both a table above and a line here.
KIV_JSON_RECORD(OutfitRemovalRoot, kOutfitRemovalRootDesc)
KIV_JSON_RECORD(OutfitRemovalObject, kOutfitRemovalObjectDesc)
KIV_JSON_RECORD(OutfitRemoval, kOutfitRemovalDesc)
KIV_JSON_RECORD(OutfitRemovalApplied, kOutfitRemovalAppliedDesc)
KIV_JSON_RECORD(FaceTrackingPatch, kFaceTrackingPatchDesc)
KIV_JSON_RECORD(TextureImportChange, kTextureImportChangeDesc)
KIV_JSON_RECORD(LaneEntry, kLaneEntryDesc)

}  // namespace kiv::orchestrator
