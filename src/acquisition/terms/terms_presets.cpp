/*
 * Reads terms presets from JSON and keeps one parsed copy of the embedded set for the whole
 * process. The embedded text goes through the same parser as any other text, and lookups by id run
 * over a list the caller supplies.
 */
#include "acquisition/terms/terms_presets.hpp"

#include "acquisition/terms/embedded_json.hpp"
#include "common/codec_impl.hpp"

namespace kiv::acquisition {

using json::field;
using json::Unknown;

// Only "advisoryItems" has a default, so a preset may leave it out, as all embedded ones but
// "game_development" do.
KIV_JSON_RECORD(Preset, json::record<Preset>("Preset", Unknown::Ignore, field("id", &Preset::id),
                                             field("items", &Preset::items),
                                             field("commercial", &Preset::commercial),
                                             field("explicitCommercial", &Preset::explicit_commercial),
                                             field("advisoryItems", &Preset::advisory_items)
                                                 .defaulted()
                                                 .omit_when_empty()))

KIV_JSON_RECORD(PresetsDocument,
                json::record<PresetsDocument>("PresetsDocument", Unknown::Ignore,
                                              field("presets", &PresetsDocument::presets))
                    .objects_only())

Result<std::vector<Preset>, std::string> parse_terms_presets_json(std::string_view text) {
  // The document's "version" has no field in the record and is ignored as unknown. A read error
  // goes back to the caller as text.
  auto read = read_embedded_json<PresetsDocument>(text);
  if (!read) return Err(std::move(read).error());
  return std::move(read->presets);
}

std::string_view embedded_terms_presets_text() {
  static constexpr std::string_view kText = R"json({
  "version": "1",
  "presets": [
    {"id": "vrchat_personal", "items": ["C", "J"], "commercial": false, "explicitCommercial": []},
    {"id": "vtuber_individual", "items": ["A", "C", "O"], "commercial": true, "explicitCommercial": ["A"]},
    {"id": "vtuber_corporate", "items": ["B", "O"], "commercial": true, "explicitCommercial": []},
    {"id": "game_development", "items": ["R"], "commercial": true, "explicitCommercial": [], "advisoryItems": ["N"]},
    {"id": "outfit_for_sale", "items": ["S", "T"], "commercial": true, "explicitCommercial": []},
    {"id": "merchandise_publication", "items": ["P", "Q"], "commercial": true, "explicitCommercial": []},
    {"id": "adult_content", "items": ["F"], "commercial": false, "explicitCommercial": []}
  ]
}
)json";
  // The view refers to static storage and stays valid for the whole run.
  return kText;
}

const std::vector<Preset>& shared_terms_presets() {
  static const std::vector<Preset> presets = [] {
    auto read = parse_terms_presets_json(embedded_terms_presets_text());
    // The text is built into the program, so a parse failure cannot be mended at run time and is
    // treated as fatal.
    if (!read) fatal_embedded_document("versioned presets", read.error());
    return std::move(read).value();
  }();
  return presets;
}

// Ids are compared exactly and the first match wins. The pointer refers into the caller's vector,
// so it lasts only as long as that vector is alive and unchanged; an unknown id gives null.
const Preset* find_terms_preset(const std::vector<Preset>& presets, std::string_view id) {
  for (const auto& preset : presets) {
    if (preset.id == id) return &preset;
  }
  return nullptr;
}

}  // namespace kiv::acquisition
