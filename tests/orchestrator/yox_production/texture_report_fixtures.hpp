// Texture-memory reports for the tests of the plan and its apply: editable
// square textures with mipmaps, whose estimates and totals agree with the
// estimate the reader checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"

namespace texture_report_fixtures {

namespace ko = kiv::orchestrator;
using kiv::json::Value;
using ko::TexturePlatform;
using ko::TextureRank;

// Builds reports that agree with themselves, so a test that needs a broken one changes a field
// afterwards. texture() makes one entry, report() derives total, completeness and rank from a list
// of them, and facts_of() puts the two platforms into the JSON form the reader takes.
inline ko::TextureInfo texture(const std::string& path, std::uint32_t edge, const std::string& format,
                               std::uint32_t max_size = 0, bool editable = true) {
  ko::TextureInfo t;
  // Two textures with one path also get one id unless the test changes it.
  t.id = "id:" + path;
  t.path = path;
  t.width = edge;
  t.height = edge;
  t.format = format;
  t.mipmap = true;
  t.faces = 1;
  t.known = true;
  t.estimated_bytes = *ko::estimate_texture_bytes(edge, edge, true, format, 1);
  // Zero means no separate limit, so the max size equals the edge.
  t.max_size = max_size == 0 ? edge : max_size;
  t.editable = editable;
  return t;
}

inline ko::TextureMemoryReport report(TexturePlatform platform, std::vector<ko::TextureInfo> textures) {
  ko::TextureMemoryReport r;
  r.platform = platform;
  r.textures = std::move(textures);
  r.complete = true;
  for (const auto& t : r.textures) {
    r.total_bytes += t.estimated_bytes;
    // One unknown texture makes the whole report incomplete.
    r.complete = r.complete && t.known;
  }
  r.rank = r.complete ? ko::texture_rank_for_bytes(r.total_bytes, platform) : TextureRank::Unknown;
  return r;
}

// The order matters: the reader expects PC first.
inline Value facts_of(const ko::TextureMemoryReport& pc, const ko::TextureMemoryReport& android) {
  return Value::array({kiv::json::to_value(pc), kiv::json::to_value(android)});
}

}  // namespace texture_report_fixtures
