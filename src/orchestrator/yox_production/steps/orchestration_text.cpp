/*
 * Cleans and limits reported text, condenses step durations and answers small per-item questions
 * about steps, materials and deployments. The functions share no state and do not call one
 * another; they work from their arguments and return new values, so they can be called in any
 * order. A missing item is handled differently from one to the next: it can be fatal, become a
 * placeholder or leave an optional empty.
 */
#include "orchestrator/yox_production/steps/orchestration_text.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace kiv::orchestrator {

namespace detail_orchestration_text {

bool is_id_safe_char(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') || cp == U'-';
}

// Tab and carriage return fall in the dropped range, so "a\r\n\tb" comes out as "a\nb".
bool is_dropped_control(char32_t cp) { return (cp <= 0x1F && cp != U'\n') || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace detail_orchestration_text

std::string keep_id_safe_chars(std::string_view text, std::size_t max_chars) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= max_chars) break;
    // Multi-byte sequences never hold ASCII bytes, so a byte walk is exact.
    if (detail_orchestration_text::is_id_safe_char(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

std::string strip_control_chars_keep_newlines(std::string_view text, std::size_t max_chars) {
  std::string out;
  // Counts code points, not bytes, so the returned string can be longer in bytes than `max_chars`.
  std::size_t kept = 0;
  for (const char32_t cp : common::decode_utf8_lossy(text)) {
    if (kept >= max_chars) break;
    if (detail_orchestration_text::is_dropped_control(cp)) continue;
    common::append_utf8(out, cp);
    ++kept;
  }
  return out;
}

std::pair<std::string, std::int64_t> median_step_seconds(std::string key, std::vector<std::int64_t> durations_ms) {
  if (durations_ms.empty()) return {std::move(key), 0};
  std::sort(durations_ms.begin(), durations_ms.end());
  const std::size_t n = durations_ms.size();
  std::int64_t median = 0;
  if (n % 2 == 1) {
    median = durations_ms[n / 2];
  } else {
    // Averaged without overflow; integer division rounds toward zero.
    const std::int64_t a = durations_ms[n / 2 - 1];
    const std::int64_t b = durations_ms[n / 2];
    // The sum of two 64-bit values can exceed 64 bits, so it is formed in 128 bits; half of it
    // fits again.
    const __int128 sum = static_cast<__int128>(a) + b;
    median = static_cast<std::int64_t>(sum / 2);
  }
  // Adding 500 before the division rounds to the nearest second. For 1000 and 2000 ms the median
  // is 1500, and (1500 + 500) / 1000 gives 2; a median of 1300 gives 1.
  return {std::move(key), (median + 500) / 1000};
}

bool find_latest_snapshot_or_change_step(const std::vector<ProductionStep>& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // The newest matching step decides: "snapshot" then "optimizer" gives true, the reverse order
    // gives false. Other keys are passed over, a step's state is not looked at, and an empty list
    // gives false.
    if (it->key == "snapshot") return false;
    if (it->key == "optimizer" || it->key == "face_tracking" || it->key == "texture_memory" ||
        it->key == "outfit_removal") {
      return true;
    }
  }
  return false;
}

SourceChoice recipe_material_source_choice(const RecipeMaterial& material,
                                           const std::map<std::string, std::string>& resolved,
                                           std::string_view avatar_material_id,
                                           const std::vector<RecipeOutfit>& outfits) {
  const auto found = resolved.find(material.id);
  if (found == resolved.end()) fatal("no entry found for key");
  SourceChoice choice;
  choice.source_id = found->second;
  // The avatar test comes first, so a material that an outfit also names still gets the Avatar
  // role.
  if (material.id == avatar_material_id) {
    choice.role = SourceRole::Avatar;
  } else if (std::any_of(outfits.begin(), outfits.end(),
                         [&](const RecipeOutfit& outfit) { return outfit.material_id == material.id; })) {
    choice.role = SourceRole::Outfit;
  } else {
    choice.role = SourceRole::Dependency;
  }
  return choice;
}

DeploymentObservation observe_requested_component(std::string_view component,
                                                  const std::vector<DeploymentObservation>& observed) {
  for (const DeploymentObservation& observation : observed) {
    if (observation.component == component) return observation;
  }
  DeploymentObservation missing;
  missing.component = std::string(component);
  missing.presence = DeploymentReason::DetectionFailed;
  return missing;
}

Result<ShareMaterialProduct, AppErrorV1> resolve_share_material_product(std::string_view material_id,
                                                                        std::string_view sha256,
                                                                        std::string_view format_version,
                                                                        const ProductLookup& lookup,
                                                                        const SavedRecipeSourceChoices& saved) {
  ShareMaterialProduct entry{std::string(material_id), std::string(sha256), std::nullopt};
  // Returns before `lookup` is called, so for other formats a failing lookup cannot fail the
  // share.
  if (format_version != "0.5" && format_version != "0.6") return entry;
  auto product = lookup(sha256);
  if (!product) return Err(std::move(product).error());
  if (product.value()) {
    entry.booth_product_id = std::move(*product.value());
    return entry;
  }
  const auto choice = saved.find(material_id);
  // A choice saved for another digest is ignored, since it was made for a different package. A
  // matching one may itself hold no product, which leaves the entry without one.
  if (choice != saved.end() && choice->second.sha256 == sha256) entry.booth_product_id = choice->second.booth_product_id;
  return entry;
}

}  // namespace kiv::orchestrator
