/*
 * Checks a Recipe's fields against fixed bounds and answers either success or a recipe_invalid
 * error. validate_production_recipe runs from top to bottom, and later checks rely on earlier
 * ones: the format version is settled first and decides which rules hold, and the material ids
 * gathered in check 4 are what the Avatar, outfits, lighting entries and fits must refer to. The
 * small text predicates before it hold no state and do the byte and character work; those outside
 * the detail namespace can be called on their own.
 */
#include "orchestrator/yox_recipe/recipe_validation.hpp"

#include <algorithm>
#include <set>

#include "common/unicode.hpp"
#include "orchestrator/records/deployment_validation.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_validation {

constexpr std::string_view kHeader = "Unsupported or malformed Recipe header.";
constexpr std::string_view kOptimizerVersion =
    "Recipe formatVersion 0.6 is reserved for lines with Avatar Optimizer enabled.";
constexpr std::string_view kOptimizerPin = "Recipe 0.6 requires a pinned com.belvor9.avatar-optimizer dependency.";
constexpr std::string_view kMaterials = "Recipe material references must identify bounded original packages.";
constexpr std::string_view kAvatar = "Invalid Avatar reference.";
constexpr std::string_view kOutfits = "Invalid or ambiguous outfit declaration.";
constexpr std::string_view kSwitchGroups = "Invalid switch group declaration.";
constexpr std::string_view kPackages = "Recipe dependencies require exact observed package versions.";
constexpr std::string_view kAdjustmentCounts = "Recipe adjustments exceed their bounds.";
constexpr std::string_view kLighting =
    "Recipe lighting adjustments name bounded material paths and serialized values.";
constexpr std::string_view kSdkFixes = "Recipe SDK fixes name the SDK's exact words.";
constexpr std::string_view kFits = "Recipe fits reference declared material IDs with bounded object paths.";

constexpr std::size_t kMaxPackageNameChars = 240;
constexpr std::size_t kMaxBoneBytes = 80;
constexpr std::size_t kMaxToggleChars = 80;
constexpr std::size_t kMaxAssetPathBytes = 2048;
constexpr std::size_t kMaxSdkFixChars = 600;
constexpr std::size_t kMaxFitObjectPathChars = 512;

// Answers a Result<void>, so a check can end the whole validation with one return. The error code
// is the same for every check and only the sentence tells them apart.
Result<void, AppErrorV1> invalid(std::string_view detail) {
  return Err(new_yox_production_error("recipe_invalid", std::string(detail)));
}

// Plain range comparisons, unlike std::isalnum, do not depend on the locale and refuse the bytes
// of non-ASCII characters.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, so callers that need at least one character test that themselves. The
// predicate is a plain function pointer, hence only lambdas without captures fit.
bool all_chars(std::string_view text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

bool is_pin_key_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_pin_version_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '+' || c == '-'; }

// Pieces between '/' (an empty text is one empty piece).
template <class Fn>
bool all_slash_pieces(std::string_view text, Fn&& ok) {
  // Splits without copying: "a//b" gives "a", "" and "b", and "a/" ends with an empty piece. A
  // callback that refuses empty pieces thereby catches leading, doubled and trailing slashes
  // alike.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (!ok(piece)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
  // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() &&
         common::equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool guid_allowed(const std::optional<std::string>& guid, bool guid_versions) {
  // An absent guid passes in every format; a present one needs format 0.5 or 0.6 and exactly 32
  // lower-case hex digits.
  return !guid || (guid_versions && is_lower_hex_of(*guid, 32));
}

bool check_material(const RecipeMaterial& material, bool v04) {
  if (!is_lower_hex_of(material.sha256, 64)) return false;
  // In format 0.4 the id is derived from the content, "m-" followed by the digest, and a product
  // id may not be present. The digest has just been checked, so such an id is 66 bytes long, which
  // the fit check counts on.
  if (v04 && (material.id != "m-" + material.sha256 || material.booth_product_id)) return false;
  if (!is_plain_identifier(material.id)) return false;
  if (material.booth_product_id && !is_marketplace_product_id(*material.booth_product_id)) return false;
  const std::string_view name = material.package_name;
  // The name has to be a bare file name, so separators and colons are refused. The extension
  // matches in any letter case: "Dress.UnityPackage" passes.
  return is_valid_bounded_display_text(name, kMaxPackageNameChars) &&
         ends_with_ignore_ascii_case(name, ".unitypackage") && name.find_first_of("/\\:") == name.npos;
}

bool check_fit_object_path(std::string_view path) {
  if (common::code_point_count(path) > kMaxFitObjectPathChars) return false;
  // An empty path is accepted on purpose of this first test, since splitting it would give one
  // empty piece and fail. "Body/Hair" passes; "/Body", "Body/" and "Body//Hair" do not.
  return path.empty() || all_slash_pieces(path, [](std::string_view piece) { return !piece.empty(); });
}

}  // namespace detail_recipe_validation

bool is_valid_bounded_display_text(std::string_view text, std::size_t max_chars) {
  return !common::is_blank(text) && common::code_point_count(text) <= max_chars && !common::contains_control(text);
}

bool is_valid_recipe_id(std::string_view text) {
  return !text.empty() && text.size() <= 100 &&
         detail_recipe_validation::all_chars(text, [](char c) { return detail_recipe_validation::is_ascii_alnum(c) || c == '-'; });
}

bool is_lower_hex_of(std::string_view text, std::size_t length) {
  return text.size() == length &&
         detail_recipe_validation::all_chars(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_recipe_asset_path(std::string_view text, std::string_view suffix, std::size_t max_bytes) {
  // 7 is the length of "Assets/". A text that is only that prefix gets past this line but fails
  // further down.
  if (text.size() < 7 || text.size() > max_bytes) return false;
  if (!text.starts_with("Assets/") || !text.ends_with(suffix)) return false;
  // NUL needs its own search: find_first_of takes a C string here, which would end at a NUL placed
  // in the set.
  if (text.find('\0') != text.npos || text.find_first_of(":\\") != text.npos) return false;
  // Whole pieces are compared, so "Assets/../x.prefab" is refused while "Assets/a..b.prefab"
  // passes.
  return detail_recipe_validation::all_slash_pieces(
      text, [](std::string_view piece) { return !piece.empty() && piece != "." && piece != ".."; });
}

bool is_valid_prefab_asset_path(std::string_view text) {
  return is_recipe_asset_path(text, ".prefab", detail_recipe_validation::kMaxAssetPathBytes);
}

bool is_bounded_json_number_text(std::string_view text) {
  using detail_recipe_validation::is_digit;
  // The empty test also protects the read of the first character below.
  if (text.empty() || text.size() > 64) return false;
  std::size_t i = 0;
  // Moves i past a run of digits and answers its length; 0 means that a required digit is missing.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  if (text[i] == '-') ++i;
  if (i >= text.size()) return false;
  // A leading zero takes exactly one digit. For "01" the index stays at 1, nothing below consumes
  // the second digit, and the final comparison fails.
  if (text[i] == '0') {
    ++i;
  } else if (text[i] >= '1' && text[i] <= '9') {
    digits();
  } else {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // JSON wants a digit after the point, so "1." is refused; the exponent below follows the same
    // rule and refuses "1e+".
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Text left over means that it was not one whole literal. For "-0.5e+3" the index goes 1 after
  // the sign, 2 after the zero, 4 after the fraction and 7 after the exponent, which equals the
  // size.
  return i == text.size();
}

bool is_marketplace_product_id(std::string_view text) {
  return !text.empty() && text.size() <= 20 && text.front() != '0' &&
         detail_recipe_validation::all_chars(text, detail_recipe_validation::is_digit);
}

bool validate_recipe_package_pins(const TextMap& packages) {
  namespace d = detail_recipe_validation;
  // An empty map passes here; that the required packages are present is tested separately by check
  // 8.
  return std::all_of(packages.begin(), packages.end(), [](const auto& pin) {
    const std::string& key = pin.first;
    const std::string& version = pin.second;
    return !key.empty() && key.size() <= 128 && key.find('.') != key.npos && d::all_chars(key, d::is_pin_key_char) &&
           !version.empty() && version.size() <= 80 && d::all_chars(version, d::is_pin_version_char);
  });
}

Result<void, AppErrorV1> validate_production_recipe(const ProductionRecipe& recipe) {
  namespace d = detail_recipe_validation;
  const std::string& version = recipe.format_version;
  const bool v04 = version == "0.4";
  // A version that sets neither flag is refused by the header check, so from there on a false
  // guid_versions means format 0.4.
  const bool guid_versions = version == "0.5" || version == "0.6";

  // 1. Header.
  if ((!v04 && !guid_versions) || !is_valid_recipe_id(recipe.recipe_id) ||
      !is_valid_bounded_display_text(recipe.title, kMaxRecipeTitleChars) ||
      (recipe.editor_version != "2022.3.22f1" && recipe.editor_version != "2022.3.22f1c1") ||
      recipe.materials.empty() || recipe.materials.size() > kMaxRecipeMaterials || recipe.outfits.empty() ||
      recipe.outfits.size() > kMaxRecipeOutfits) {
    return d::invalid(d::kHeader);
  }

  // 2-3. The optimizer and the format version go together.
  const bool optimizer = recipe.adjustments && recipe.adjustments->optimizer;
  // Fails in both directions: 0.6 without the optimizer, and 0.4 or 0.5 with it.
  if ((version == "0.6") != optimizer) return d::invalid(d::kOptimizerVersion);
  if (version == "0.6" && !recipe.packages.contains(std::string(kAvatarOptimizerPackage))) {
    return d::invalid(d::kOptimizerPin);
  }

  // 4. Materials; their ids form the set the later checks look up.
  std::set<std::string, std::less<>> material_ids;
  for (const RecipeMaterial& material : recipe.materials) {
    // The insert answers false for an id already seen, so duplicates fail like malformed
    // materials. It runs only after the material itself has passed.
    if (!d::check_material(material, v04) || !material_ids.insert(material.id).second) {
      return d::invalid(d::kMaterials);
    }
  }

  // 5. Avatar.
  if (!material_ids.contains(recipe.avatar.material_id) || !is_valid_prefab_asset_path(recipe.avatar.prefab_path) ||
      !d::guid_allowed(recipe.avatar.prefab_guid, guid_versions)) {
    return d::invalid(d::kAvatar);
  }

  // 6. Outfits: one per material.
  std::set<std::string, std::less<>> outfit_materials;
  for (const RecipeOutfit& outfit : recipe.outfits) {
    // The insert refuses a second outfit of the same material. Bone names are limited in bytes but
    // toggle names in characters, and a toggle name may be empty. An empty bone is accepted unless
    // the outfit is attached to a bone.
    const bool ok = material_ids.contains(outfit.material_id) && outfit_materials.insert(outfit.material_id).second &&
                    is_valid_prefab_asset_path(outfit.prefab_path) &&
                    d::guid_allowed(outfit.prefab_guid, guid_versions) && outfit.bone.size() <= d::kMaxBoneBytes &&
                    !common::contains_control(outfit.bone) &&
                    common::code_point_count(outfit.toggle_name) <= d::kMaxToggleChars &&
                    !common::contains_control(outfit.toggle_name) &&
                    (outfit.mode != BindingMode::AttachToBone || !outfit.bone.empty());
    if (!ok) return d::invalid(d::kOutfits);
  }

  // 7. Switch groups.
  if (!validate_outfit_switch_groups(recipe.outfits)) return d::invalid(d::kSwitchGroups);

  // 8. Package pins.
  if (recipe.packages.size() > kMaxRecipePackages || !recipe.packages.contains(std::string(kVrchatAvatarsPackage)) ||
      !recipe.packages.contains(std::string(kModularAvatarPackage)) || !validate_recipe_package_pins(recipe.packages)) {
    return d::invalid(d::kPackages);
  }

  // 9. Nothing more to check without adjustments.
  if (!recipe.adjustments) return ok;
  const RecipeAdjustments& adjustments = *recipe.adjustments;

  // 10. Counts.
  if (adjustments.lighting.size() > kMaxRecipeLighting || adjustments.sdk_fixes.size() > kMaxRecipeSdkFixes) {
    return d::invalid(d::kAdjustmentCounts);
  }

  // 11. Lighting entries.
  for (const RecipeLighting& entry : adjustments.lighting) {
    // Formats 0.5 and 0.6 must name a declared material for each entry; format 0.4 must leave the
    // field out.
    const bool id_ok = guid_versions ? (entry.material_id && material_ids.contains(*entry.material_id))
                                     : !entry.material_id.has_value();
    if (!is_recipe_asset_path(entry.material, ".mat", d::kMaxAssetPathBytes) || !id_ok ||
        !is_bounded_json_number_text(entry.min) || !is_bounded_json_number_text(entry.max)) {
      return d::invalid(d::kLighting);
    }
  }

  // 12. SDK fixes, in the SDK's own words.
  for (const std::string& fix : adjustments.sdk_fixes) {
    if (fix.empty() || common::code_point_count(fix) > d::kMaxSdkFixChars || fix.find('\0') != fix.npos) {
      return d::invalid(d::kSdkFixes);
    }
  }

  // 13. Fits.
  if (adjustments.fits.size() > kMaxRecipeFits) return d::invalid(d::kFits);
  for (const RecipeFit& fit : adjustments.fits) {
    // 66 is the two bytes of "m-" plus 64 hex digits, the shape check 4 gives each material id of
    // format 0.4.
    if (fit.objects.size() > kMaxRecipeFitObjects || !material_ids.contains(fit.material_id) ||
        (v04 && (fit.material_id.size() != 66 || !fit.material_id.starts_with("m-")))) {
      return d::invalid(d::kFits);
    }
    for (const FitObject& object : fit.objects) {
      if (!d::check_fit_object_path(object.path)) return d::invalid(d::kFits);
    }
  }

  // 14.
  return ok;
}

}  // namespace kiv::orchestrator
