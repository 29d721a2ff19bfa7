/*
 * Estimates texture sizes, ranks their totals and reads the texture memory reports found in a
 * line's facts. The reader does not take the reported numbers on faith: it computes each known
 * texture's bytes, the total, the completeness and the rank again with the same estimate and
 * budgets the rest of the code uses. Separately, the import settings are gathered from the raw
 * facts into a keyed snapshot, and two such snapshots can be compared for changes.
 */
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"

#include <array>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_texture_memory {

// Size of one square block with block_edge pixels a side. An edge of 1 makes the block a single
// pixel, so uncompressed formats need no separate formula.
struct BlockFormat {
  std::string_view name;
  std::uint32_t bytes_per_block;
  std::uint32_t block_edge;
};

// Crunched formats take the size of their block format once decoded.
constexpr std::array<BlockFormat, 43> kFormats = {{
    {"Alpha8", 1, 1},        {"R8", 1, 1},
    {"R16", 2, 1},           {"RG16", 2, 1},
    {"RHalf", 2, 1},         {"RGB16", 2, 1},
    {"RGBA16", 2, 1},        {"ARGB16", 2, 1},
    {"RGB24", 3, 1},         {"RGBA32", 4, 1},
    {"ARGB32", 4, 1},        {"BGRA32", 4, 1},
    {"RFloat", 4, 1},        {"RGHalf", 4, 1},
    {"RGFloat", 8, 1},       {"RGBAHalf", 8, 1},
    {"RGBAFloat", 16, 1},    {"DXT1", 8, 4},
    {"DXT1Crunched", 8, 4},  {"DXT5", 16, 4},
    {"DXT5Crunched", 16, 4}, {"BC4", 8, 4},
    {"BC5", 16, 4},          {"BC6H", 16, 4},
    {"BC7", 16, 4},          {"ETC_RGB4", 8, 4},
    {"ETC_RGB4Crunched", 8, 4}, {"ETC2_RGB", 8, 4},
    {"ETC2_RGBA1", 8, 4},    {"ETC2_RGBA8", 16, 4},
    {"ETC2_RGBA8Crunched", 16, 4}, {"EAC_R", 8, 4},
    {"EAC_R_SIGNED", 8, 4},  {"EAC_RG", 16, 4},
    {"EAC_RG_SIGNED", 16, 4}, {"ASTC_4x4", 16, 4},
    {"ASTC_RGB_4x4", 16, 4}, {"ASTC_RGBA_4x4", 16, 4},
    {"ASTC_5x5", 16, 5},     {"ASTC_6x6", 16, 6},
    {"ASTC_8x8", 16, 8},     {"ASTC_10x10", 16, 10},
    {"ASTC_12x12", 16, 12},
}};

constexpr std::uint64_t kMiB = 1'048'576;
// excellent, good, medium, poor
constexpr std::array<std::uint64_t, 4> kPcBudgets = {40 * kMiB, 75 * kMiB, 110 * kMiB, 150 * kMiB};
// Both tables are indexed by the numeric value of TextureRank, so their order must follow the
// enumeration.
constexpr std::array<std::uint64_t, 4> kAndroidBudgets = {10 * kMiB, 18 * kMiB, 25 * kMiB, 40 * kMiB};

// JSON values compared with the number kind: an integer never equals a
// float, whatever their values.
bool same_json(const json::Value& a, const json::Value& b) {
  const bool a_float = a.is_number_float();
  const bool b_float = b.is_number_float();
  // Comes before the type comparison because the library stores signed and unsigned integers as
  // different types: a signed 1 and an unsigned 1 are equal here.
  if (a.is_number() && b.is_number()) {
    if (a_float != b_float) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    // Recurses instead of using == on the whole array, since the library's == treats 1 and 1.0 as
    // equal at any depth.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` is enough to show that both have the same
    // keys.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Returns a copy, with null for both a missing member and a value that is not an object, so
// lookups can be chained without checks between them.
json::Value member_or_null(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json::Value(nullptr) : *it;
}

// A power of two has a single bit set: 1024 & 1023 is 0, while 768 & 767 is 512. Zero would pass
// the bit test and is excluded first.
bool is_power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool texture_within_contract(const TextureInfo& t) {
  if (t.id.empty() || t.id.size() > 256 || t.path.size() > 4096 || t.width > kMaxTextureEdge ||
      t.height > kMaxTextureEdge || t.format.size() > 64 || (t.faces != 1 && t.faces != 6) ||
      t.max_size > kMaxTextureEdge || t.reason.size() > 128) {
    return false;
  }
  if (t.known) {
    // The estimate is optional, and an empty one equals no number, so a texture marked known with
    // an unlisted format or a zero side is rejected.
    if (estimate_texture_bytes(t.width, t.height, t.mipmap, t.format, t.faces) != t.estimated_bytes) return false;
  } else if (t.estimated_bytes != 0) {
    return false;
  }
  // Editable textures meet stricter rules: a known size, a single face, a valid asset path and
  // powers of two for both sides and the limit.
  if (t.editable) {
    return t.known && t.faces == 1 && is_valid_texture_asset_path(t.path) && is_power_of_two(t.width) &&
           is_power_of_two(t.height) && is_power_of_two(t.max_size) && t.max_size >= 32;
  }
  return true;
}

// Recomputes the summary from the textures and requires an exact match. A report without textures
// must be complete, with total 0 and rank Excellent.
bool report_within_contract(const TextureMemoryReport& report) {
  if (report.textures.size() > kMaxReportTextures) return false;
  std::set<std::string_view> ids;
  std::set<std::string_view> editable_paths;
  bool complete = true;
  std::uint64_t total = 0;
  for (const auto& texture : report.textures) {
    if (!texture_within_contract(texture) || !ids.insert(texture.id).second) return false;
    // Paths must be unique only among editable textures; others may share one as long as their ids
    // differ.
    if (texture.editable && !editable_paths.insert(texture.path).second) return false;
    complete = complete && texture.known;
    total += texture.estimated_bytes;  // wraps, as the bridge's sum does
  }
  // One unknown texture makes the rank Unknown, however small the sum of the others is.
  const TextureRank rank = complete ? texture_rank_for_bytes(total, report.platform) : TextureRank::Unknown;
  return report.complete == complete && report.total_bytes == total && report.rank == rank;
}

}  // namespace detail_texture_memory

Result<std::vector<TextureMemoryReport>, AppErrorV1> read_texture_memory_report(const json::Value& value) {
  const auto malformed = [] { return new_yox_production_error("result_invalid", "Texture memory facts are malformed."); };
  if (!value.is_array()) return Err(malformed());
  std::vector<TextureMemoryReport> reports;
  for (const auto& element : value) {
    auto report = json::from_value<TextureMemoryReport>(element);
    if (!report) return Err(malformed());
    reports.push_back(std::move(report).value());
  }
  // An empty array is a valid answer and gives no reports; the caller has to handle the missing
  // platform.
  if (reports.empty()) return reports;
  // Exactly two reports in fixed order: PC first, Android second. The reverse order is malformed
  // as well.
  if (reports.size() != 2 || reports[0].platform != TexturePlatform::Pc ||
      reports[1].platform != TexturePlatform::Android) {
    return Err(malformed());
  }
  for (const auto& report : reports) {
    if (!detail_texture_memory::report_within_contract(report)) return Err(malformed());
  }
  return reports;
}

std::optional<std::uint64_t> estimate_texture_bytes(std::uint32_t width, std::uint32_t height, bool mipmap,
                                                    std::string_view format, std::uint32_t faces) {
  if (width == 0 || height == 0 || width > kMaxTextureEdge || height > kMaxTextureEdge) return std::nullopt;
  if (faces != 1 && faces != 6) return std::nullopt;
  const detail_texture_memory::BlockFormat* found = nullptr;
  for (const auto& entry : detail_texture_memory::kFormats) {
    if (entry.name == format) found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  const std::uint64_t per_block = std::uint64_t{faces} * found->bytes_per_block;
  const std::uint64_t edge = found->block_edge;
  const auto level_bytes = [&](std::uint64_t w, std::uint64_t h) {
    // Rounds each side up to whole blocks, since a partly covered block takes its full size. DXT1
    // at 10x6 needs 3 x 2 blocks of 8 bytes, so 48 for one face.
    return per_block * ((w + edge - 1) / edge) * ((h + edge - 1) / edge);
  };
  if (!mipmap) return level_bytes(width, height);
  std::uint64_t total = 0;
  std::uint64_t w = width;
  std::uint64_t h = height;
  // Adds each mip level down to 1x1. RGBA32 at 4x2 gives 32 + 8 + 4 = 44 bytes. The size checks
  // above ensure both sides start at 1 or more, so the loop ends.
  while (true) {
    total += level_bytes(w, h);
    if (w == 1 && h == 1) break;
    // The shorter side reaches 1 first and stays there while the longer one is still halved.
    w = w / 2 == 0 ? 1 : w / 2;
    h = h / 2 == 0 ? 1 : h / 2;
  }
  return total;
}

std::optional<std::uint64_t> texture_rank_budget(TextureRank rank, TexturePlatform platform) {
  const auto index = static_cast<std::size_t>(rank);
  // Ranks whose value lies past the tables have no budget, so callers must be ready for none.
  if (index >= 4) return std::nullopt;
  return platform == TexturePlatform::Pc ? detail_texture_memory::kPcBudgets[index]
                                         : detail_texture_memory::kAndroidBudgets[index];
}

TextureRank texture_rank_for_bytes(std::uint64_t total_bytes, TexturePlatform platform) {
  // Goes from the smallest budget up, so the first match is the best rank. Budgets are inclusive:
  // exactly 25 MiB on Android is Medium, one byte more is Poor.
  for (TextureRank rank : {TextureRank::Excellent, TextureRank::Good, TextureRank::Medium, TextureRank::Poor}) {
    if (total_bytes <= *texture_rank_budget(rank, platform)) return rank;
  }
  return TextureRank::VeryPoor;
}

// Works on the raw JSON and not through the report reader, so malformed parts are passed over
// instead of failing the whole snapshot.
std::optional<json::Value> read_texture_import_settings_from_facts(const ProductionRun& line) {
  const json::Value facts = detail_texture_memory::member_or_null(line.result, "facts");
  const json::Value reports = detail_texture_memory::member_or_null(facts, "textureMemory");
  if (!reports.is_array()) return std::nullopt;
  std::map<std::string, json::Value, std::less<>> settings;
  for (const auto& report : reports) {
    const json::Value textures = detail_texture_memory::member_or_null(report, "textures");
    if (!textures.is_array()) continue;
    // Written as JSON text, so a string platform keeps its quotes in the key. Snapshots match only
    // when their keys are built in this same way.
    const std::string platform = json::write_compact(detail_texture_memory::member_or_null(report, "platform"));
    for (const auto& texture : textures) {
      const json::Value path = detail_texture_memory::member_or_null(texture, "path");
      if (!path.is_string() || !is_valid_texture_asset_path(path.get_ref<const std::string&>())) continue;
      json::Value value = json::Value::object();
      for (std::string_view key : {"width", "height", "format", "maxSize", "mipmap"}) {
        // A missing setting is stored as null, so its later appearance counts as a change.
        value[std::string(key)] = detail_texture_memory::member_or_null(texture, key);
      }
      // A repeated platform and path keeps the settings of the last texture read.
      settings[platform + ":" + path.get<std::string>()] = std::move(value);
    }
  }
  // Gives none instead of an empty object, so a line without usable textures has no snapshot to
  // compare.
  if (settings.empty()) return std::nullopt;
  json::Value snapshot = json::Value::object();
  for (auto& [key, value] : settings) snapshot[key] = std::move(value);
  return snapshot;
}

bool texture_settings_changed(const json::Value& recorded, const json::Value& current) {
  if (!recorded.is_object() || !current.is_object()) return false;
  // Compares only keys present in both snapshots; a texture added or removed since is not a change
  // of settings.
  for (auto it = recorded.begin(); it != recorded.end(); ++it) {
    auto other = current.find(it.key());
    if (other != current.end() && !detail_texture_memory::same_json(it.value(), *other)) return true;
  }
  return false;
}

}  // namespace kiv::orchestrator
