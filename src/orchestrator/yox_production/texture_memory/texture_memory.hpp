// Texture memory of an assembled avatar: the GPU bytes of one texture from
// its size, mip chain, format and faces; the rank a platform total earns
// against the rank budgets; and the snapshot of the textures' import
// settings that revision states keep, with its comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/analyses/analysis_paths.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;

inline constexpr std::uint32_t kMaxTextureEdge = 16384;

// Bytes of the texture (all faces, the whole mip chain when `mipmap`), or
// none for an edge outside 1..16384, faces other than 1 or 6, or a format
// name the estimate does not know (names match exactly).
std::optional<std::uint64_t> estimate_texture_bytes(std::uint32_t width, std::uint32_t height, bool mipmap,
                                                    std::string_view format, std::uint32_t faces);

// The largest total (inclusive) that still earns `rank` on `platform`; none
// for very_poor and unknown.
std::optional<std::uint64_t> texture_rank_budget(TextureRank rank, TexturePlatform platform);

// The first rank from excellent up whose budget holds the total; very_poor
// above the poor budget. Never unknown.
TextureRank texture_rank_for_bytes(std::uint64_t total_bytes, TexturePlatform platform);

inline constexpr std::size_t kMaxReportTextures = 2048;

// The facts' "textureMemory": no reports, or the "pc" then the "android"
// report, each checked texture by texture (bounds, the bridge's estimate
// against ours, the extra rules of editable textures) and as a whole
// (completeness, total, rank); result_invalid "Texture memory facts are
// malformed." for any break.
Result<std::vector<TextureMemoryReport>, AppErrorV1> read_texture_memory_report(const json::Value& value);

// The import settings of every texture of the line's last inspection, keyed
// "<platform as compact JSON>:<path>" in key order, each {"width","height",
// "format","maxSize","mipmap"}; none when the facts hold no such texture.
std::optional<json::Value> read_texture_import_settings_from_facts(const ProductionRun& line);

// Whether a key present in both snapshots maps to different values; numbers
// differ by kind too (1 is not 1.0). False unless both are objects.
bool texture_settings_changed(const json::Value& recorded, const json::Value& current);

}  // namespace kiv::orchestrator
