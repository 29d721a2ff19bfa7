// What the production requests to the editor bridge carry of the player's
// reviewed changes, and the entries of the editor work lane:
// - `OutfitRemoval` (with its roots and objects): the inventory of what the
//   system owns for one outfit in the work scene, as the bridge reported it
//   and the player reviewed it. It goes back to the bridge unchanged, every
//   key present, since the bridge deletes only an inventory equal to the
//   one it observes. Its readers refuse unknown keys and need every key.
// - `OutfitRemovalApplied`: the bridge's receipt of a removal it carried out.
// - `FaceTrackingPatch`: the confirmed run of a creator's patch menu.
// - `TextureImportChange`: one reviewed import-setting change of a texture.
// - `LaneEntry`: a production command running or waiting on the lane.
// Every key is always written, in table order; nothing is null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::orchestrator {

struct OutfitRemovalRoot {
  std::string kind;  // "outfit" or "menu"
  std::string global_object_id;

  bool operator==(const OutfitRemovalRoot&) const = default;
};
KIV_JSON_CODEC(OutfitRemovalRoot);

struct OutfitRemovalObject {
  std::string global_object_id;
  std::string path;  // a label for the review only
  std::string type_name;
  bool manual = false;  // the player must confirm this scene addition

  bool operator==(const OutfitRemovalObject&) const = default;
};
KIV_JSON_CODEC(OutfitRemovalObject);

struct OutfitRemoval {
  std::string source_id;
  std::string avatar_global_object_id;
  std::vector<OutfitRemovalRoot> roots;
  std::vector<OutfitRemovalObject> objects;
  std::string blocked_reason;  // empty when the outfit can be removed

  bool operator==(const OutfitRemoval&) const = default;
};
KIV_JSON_CODEC(OutfitRemoval);

struct OutfitRemovalApplied {
  std::string source_id;
  std::string avatar_global_object_id;
  std::vector<std::string> deleted_object_ids;  // in the inventory's order

  bool operator==(const OutfitRemovalApplied&) const = default;
};
KIV_JSON_CODEC(OutfitRemovalApplied);

struct FaceTrackingPatch {
  std::string menu_id;
  std::string avatar_global_object_id;
  bool confirm_trusted_code = false;

  bool operator==(const FaceTrackingPatch&) const = default;
};
KIV_JSON_CODEC(FaceTrackingPatch);

struct TextureImportChange {
  std::string path;
  TexturePlatform platform = TexturePlatform::Pc;
  std::uint32_t max_size = 0;
  std::string format;

  bool operator==(const TextureImportChange&) const = default;
};
KIV_JSON_CODEC(TextureImportChange);

struct LaneEntry {
  std::string task_id;
  std::string run_id;
  std::string operation;  // the "yox.production." method of the command

  bool operator==(const LaneEntry&) const = default;
};
KIV_JSON_CODEC(LaneEntry);

}  // namespace kiv::orchestrator
