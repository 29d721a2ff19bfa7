// Texture memory as the editor bridge measures it for a line's Avatar, once
// per build platform, and the texture-memory plan built on that measurement:
// - `TextureInfo`: one texture as measured on one platform;
// - `TextureMemoryReport`: every texture of the Avatar on one platform, with
//   the total and its rank (the bridge reports "pc" then "android" under the
//   facts key "textureMemory");
// - `TexturePlanEntry` and `TextureMemoryPlan`: the proposed import-setting
//   changes of one platform (the change itself is `TextureImportChange`).
// Every key is always written, in table order. The two measured records are
// read back strictly: every key required, unknown keys refused, null refused;
// the readers check no bound (the report's acceptance does that). The plan
// records travel out only (the review and its digest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"

namespace kiv::orchestrator {

struct TextureInfo {
  std::string id;    // "<guid>:<local file id>", or "generated:<instance id>"
  std::string path;  // asset path; empty for a texture without an asset
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;  // the imported Unity format, or "Unknown"
  bool mipmap = false;
  std::uint32_t faces = 1;  // 6 for a cube map
  std::uint64_t estimated_bytes = 0;
  bool known = false;
  std::uint32_t max_size = 0;
  bool editable = false;
  std::string reason;  // why it is not editable; empty when it is

  bool operator==(const TextureInfo&) const = default;
};
KIV_JSON_CODEC(TextureInfo);

struct TextureMemoryReport {
  TexturePlatform platform = TexturePlatform::Pc;
  std::vector<TextureInfo> textures;
  std::uint64_t total_bytes = 0;
  bool complete = false;
  TextureRank rank = TextureRank::Unknown;

  bool operator==(const TextureMemoryReport&) const = default;
};
KIV_JSON_CODEC(TextureMemoryReport);

struct TexturePlanEntry {
  TextureInfo current;
  TextureImportChange proposed;
  std::uint64_t estimated_bytes = 0;  // after the change

  bool operator==(const TexturePlanEntry&) const = default;
};
KIV_JSON_CODEC(TexturePlanEntry);

struct TextureMemoryPlan {
  TexturePlatform platform = TexturePlatform::Pc;
  TextureRank target_rank = TextureRank::Poor;
  TextureMemoryReport current;
  std::vector<TexturePlanEntry> entries;
  std::uint64_t estimated_total_bytes = 0;
  TextureRank estimated_rank = TextureRank::Unknown;
  bool reaches_target = false;

  bool operator==(const TextureMemoryPlan&) const = default;
};
KIV_JSON_CODEC(TextureMemoryPlan);

}  // namespace kiv::orchestrator
