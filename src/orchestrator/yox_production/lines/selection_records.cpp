/*
 * Defines the JSON form of the editor, source choice and selection records, and reads four
 * production route params. The tables pair JSON keys with struct members, and KIV_JSON_RECORD ties
 * each table to its type, so the outfits inside a selection follow the same rules as an outfit
 * read alone. The param readers sit on top and turn a decoding failure into a production error
 * with the code for that param.
 */
#include "orchestrator/yox_production/lines/selection_records.hpp"

#include <utility>

#include "common/codec_impl.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kProductionEditor = json::record<ProductionEditor>(
    "ProductionEditor", Unknown::Ignore,
    field("path", &ProductionEditor::path),
    field("version", &ProductionEditor::version));

constexpr auto kSourceChoice = json::record<SourceChoice>(
    "SourceChoice", Unknown::Refuse,
    field("sourceId", &SourceChoice::source_id),
    field("role", &SourceChoice::role));

// Default and omission must agree for a written record to read back equal: saved is left out when
// true and a missing one reads as true. Both defaulted fields stand last because the array form
// may stop before them. Refusing unknown keys matters here: a misspelt "saved" would otherwise
// read as true unnoticed.
constexpr auto kOutfitSelection = json::record<OutfitSelection>(
    "OutfitSelection", Unknown::Refuse,
    field("sourceId", &OutfitSelection::source_id),
    field("prefabPath", &OutfitSelection::prefab_path),
    field("mode", &OutfitSelection::mode),
    field("bone", &OutfitSelection::bone),
    field("toggleName", &OutfitSelection::toggle_name),
    field("active", &OutfitSelection::active),
    field("saved", &OutfitSelection::saved).defaulted([] { return true; }).omit_when_true(),
    field("group", &OutfitSelection::group).defaulted().omit_when_empty());

constexpr auto kAssemblySelection = json::record<AssemblySelection>(
    "AssemblySelection", Unknown::Refuse,
    field("avatarPrefab", &AssemblySelection::avatar_prefab),
    field("outfits", &AssemblySelection::outfits));

// Shared by the readers that pass on the decoder's own message; the caller supplies the error
// code.
template <class T>
Result<T, AppErrorV1> read_param(const json::Value& value, std::string_view code) {
  auto read = json::read_value<T>(value, json::ReadCtx{});
  if (!read) return Err(yox_production_error_from_text(code, std::move(read).error().message));
  return std::move(read).value();
}

}  // namespace

KIV_JSON_RECORD(ProductionEditor, kProductionEditor)
KIV_JSON_RECORD(SourceChoice, kSourceChoice)
KIV_JSON_RECORD(OutfitSelection, kOutfitSelection)
KIV_JSON_RECORD(AssemblySelection, kAssemblySelection)

Result<AssemblySelection, AppErrorV1> read_selection_param(const json::Value& selection) {
  return read_param<AssemblySelection>(selection, "selection_invalid");
}

// An empty list or a repeated source id passes here. validate_production_source_choices refuses
// those later, under the same code.
Result<std::vector<SourceChoice>, AppErrorV1> read_source_choices_param(const json::Value& sources) {
  return read_param<std::vector<SourceChoice>>(sources, "sources_invalid");
}

Result<TextMap, AppErrorV1> read_material_choices_param(const json::Value& material_choices) {
  // The decoder's message is dropped for a fixed text. The ids themselves are not looked up, so an
  // unknown material or source passes this step.
  auto read = json::read_value<TextMap>(material_choices, json::ReadCtx{});
  if (!read) {
    return Err(yox_production_error_from_str("params_invalid", "Material choices map material IDs to source IDs."));
  }
  return std::move(read).value();
}

Result<TextMap, AppErrorV1> read_recipe_export_sources_param(const json::Value& sources) {
  auto read = json::read_value<TextMap>(sources, json::ReadCtx{});
  if (!read) return Err(yox_production_error_from_str("recipe_sources_invalid", "Expected material source choices."));
  return std::move(read).value();
}

}  // namespace kiv::orchestrator
