/*
 * Gives the four texture-memory records their JSON form through one constexpr field table each,
 * which fixes the key names and their order. The report's table reaches the texture table through
 * its textures, and the plan's table reaches both through its current report and its entries.
 */
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace detail_texture_memory_records {

// These keys also enter the plan digest, because texture_plan_digest hashes the plan's JSON with
// the measured textures inside it. Renaming or adding a key changes the digest of a plan that
// holds a texture.
constexpr auto kTextureInfoDesc = json::record<TextureInfo>(
    "TextureInfo", Unknown::Refuse,
    field("id", &TextureInfo::id),
    field("path", &TextureInfo::path),
    field("width", &TextureInfo::width),
    field("height", &TextureInfo::height),
    field("format", &TextureInfo::format),
    field("mipmap", &TextureInfo::mipmap),
    field("faces", &TextureInfo::faces),
    field("estimatedBytes", &TextureInfo::estimated_bytes),
    field("known", &TextureInfo::known),
    field("maxSize", &TextureInfo::max_size),
    field("editable", &TextureInfo::editable),
    field("reason", &TextureInfo::reason));

constexpr auto kTextureMemoryReportDesc = json::record<TextureMemoryReport>(
    "TextureMemoryReport", Unknown::Refuse,
    field("platform", &TextureMemoryReport::platform),
    field("textures", &TextureMemoryReport::textures),
    field("totalBytes", &TextureMemoryReport::total_bytes),
    field("complete", &TextureMemoryReport::complete),
    field("rank", &TextureMemoryReport::rank));

// The whole measured texture travels with the proposal, so the old format and max size can be read
// beside the new ones.
constexpr auto kTexturePlanEntryDesc = json::record<TexturePlanEntry>(
    "TexturePlanEntry", Unknown::Refuse,
    field("current", &TexturePlanEntry::current),
    field("proposed", &TexturePlanEntry::proposed),
    field("estimatedBytes", &TexturePlanEntry::estimated_bytes));

constexpr auto kTextureMemoryPlanDesc = json::record<TextureMemoryPlan>(
    "TextureMemoryPlan", Unknown::Refuse,
    field("platform", &TextureMemoryPlan::platform),
    field("targetRank", &TextureMemoryPlan::target_rank),
    field("current", &TextureMemoryPlan::current),
    field("entries", &TextureMemoryPlan::entries),
    field("estimatedTotalBytes", &TextureMemoryPlan::estimated_total_bytes),
    field("estimatedRank", &TextureMemoryPlan::estimated_rank),
    field("reachesTarget", &TextureMemoryPlan::reaches_target));

}  // namespace detail_texture_memory_records

// These lines pair with the KIV_JSON_CODEC declarations in the header; a record declared there
// needs both a table and a line here.
KIV_JSON_RECORD(TextureInfo, detail_texture_memory_records::kTextureInfoDesc)
KIV_JSON_RECORD(TextureMemoryReport, detail_texture_memory_records::kTextureMemoryReportDesc)
KIV_JSON_RECORD(TexturePlanEntry, detail_texture_memory_records::kTexturePlanEntryDesc)
KIV_JSON_RECORD(TextureMemoryPlan, detail_texture_memory_records::kTextureMemoryPlanDesc)

}  // namespace kiv::orchestrator
