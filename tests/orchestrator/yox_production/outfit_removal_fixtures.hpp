// Removal inventories for the outfit removal tests and benchmark: an
// outfit root, a menu root and objects beneath them with Unity's global
// object id form, and the bridge receipt of a removal.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"

namespace outfit_removal_fixtures {

inline std::string global_object_id(const std::string& source_id, std::size_t n) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", n * 2654435761U);
  return "GlobalObjectId_V1-2-" + source_id + hex + "-" + std::to_string(n) + "-0";
}

// `count` objects (at least two): the outfit root, the menu root, then
// components and children, every third one a scene addition.
inline kiv::orchestrator::OutfitRemoval inventory(const std::string& source_id, const std::string& avatar_id,
                                                 std::size_t count) {
  kiv::orchestrator::OutfitRemoval removal;
  removal.source_id = source_id;
  removal.avatar_global_object_id = avatar_id;
  removal.roots = {{"outfit", global_object_id(source_id, 0)}, {"menu", global_object_id(source_id, 1)}};
  for (std::size_t i = 0; i < count; ++i) {
    const bool game_object = i < 2 || i % 2 == 0;
    removal.objects.push_back({global_object_id(source_id, i),
                               "Mika/" + source_id + "/Part " + std::to_string(i),
                               game_object ? "UnityEngine.GameObject" : "UnityEngine.SkinnedMeshRenderer",
                               i > 1 && i % 3 == 0});
  }
  return removal;
}

inline std::vector<std::string> object_ids(const kiv::orchestrator::OutfitRemoval& removal) {
  std::vector<std::string> ids;
  for (const auto& object : removal.objects) ids.push_back(object.global_object_id);
  return ids;
}

// The bridge's facts after removing `removal` with `deleted` reported.
inline kiv::json::Value removal_receipt(const kiv::orchestrator::OutfitRemoval& removal,
                                        std::vector<std::string> deleted) {
  kiv::json::Value facts = kiv::json::Value::object();
  facts["outfitRemoval"] = kiv::json::Value::array();
  facts["outfitRemovalApplied"] = kiv::json::Value::array();
  facts["outfitRemovalApplied"].push_back(kiv::json::to_value(
      kiv::orchestrator::OutfitRemovalApplied{removal.source_id, removal.avatar_global_object_id, std::move(deleted)}));
  return facts;
}

}  // namespace outfit_removal_fixtures
