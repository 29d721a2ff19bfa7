// The terms presets: the fixed list of uses that the terms use check can
// evaluate ("vrchat_personal", "vtuber_individual", ...). Built into the
// program as a JSON document and read once on first use into one
// process-wide read-only list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::acquisition {

struct Preset {
  std::string id;
  std::vector<std::string> items;  // the VN3 item letters the use touches
  bool commercial = false;
  // Letters that need an explicit permission for commercial and non-profit use.
  std::vector<std::string> explicit_commercial;
  std::vector<std::string> advisory_items;  // letters that only give advice

  bool operator==(const Preset&) const = default;
};
KIV_JSON_CODEC(Preset);

// The presets document: only "presets" is read.
struct PresetsDocument {
  std::vector<Preset> presets;

  bool operator==(const PresetsDocument&) const = default;
};
KIV_JSON_CODEC(PresetsDocument);

// Reads a presets document by the rules of the vocabulary reader (unknown
// keys skipped, repeated keys refused); the list in document order.
Result<std::vector<Preset>, std::string> parse_terms_presets_json(std::string_view text);

std::string_view embedded_terms_presets_text();

// The process-wide presets, read from the built-in document on first use. A
// document that does not read ends the process with "versioned presets".
const std::vector<Preset>& shared_terms_presets();

// The first preset with the id, or null.
const Preset* find_terms_preset(const std::vector<Preset>& presets, std::string_view id);

}  // namespace kiv::acquisition
