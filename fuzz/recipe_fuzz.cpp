// The Recipe reader (saved and shared Recipes).
#include "common/codec_io.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "support/record_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orch = kiv::orchestrator;
  // The first lambda turns text into a recipe and the second turns a recipe into pretty text,
  // giving the shared check both directions of the trip.
  kiv::fuzz::check_record_round_trip(
      kiv::fuzz::bytes_of(data, size),
      [](std::string_view text) { return orch::read_production_recipe_json(text); },
      [](const orch::ProductionRecipe& recipe) { return kiv::json::to_pretty(recipe); });
  return 0;
}
