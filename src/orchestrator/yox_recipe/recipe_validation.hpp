// Whether a Recipe is one this system will store, share, resolve or apply.
// Every road on which a Recipe enters or is used runs the validation first.
// It is a pure function of the Recipe: fourteen checks in a fixed order,
// the first failure ends it with "recipe_invalid" and that check's sentence.
// Characters are Unicode scalar values, bytes are bytes; a control
// character is a code point 0-31 or 127-159.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxRecipeMaterials = 64;
inline constexpr std::size_t kMaxRecipeOutfits = 64;
inline constexpr std::size_t kMaxRecipeTitleChars = 120;
inline constexpr std::size_t kMaxRecipePackages = 64;
inline constexpr std::size_t kMaxRecipeLighting = 512;
inline constexpr std::size_t kMaxRecipeSdkFixes = 16;
inline constexpr std::size_t kMaxRecipeFits = 64;
inline constexpr std::size_t kMaxRecipeFitObjects = 2048;

// The package ids every Recipe pins, and the optimizer's.
inline constexpr std::string_view kVrchatAvatarsPackage = "com.vrchat.avatars";
inline constexpr std::string_view kModularAvatarPackage = "osmire.dev.modular-avatar";
inline constexpr std::string_view kAvatarOptimizerPackage = "com.belvor9.avatar-optimizer";

// Not blank after trimming white space, at most `max_chars` characters and
// no control character.
bool is_valid_bounded_display_text(std::string_view text, std::size_t max_chars);

// 1 to 100 bytes of ASCII letters, digits and '-'.
bool is_valid_recipe_id(std::string_view text);

// Exactly `length` bytes of '0'-'9' and 'a'-'f'.
bool is_lower_hex_of(std::string_view text, std::size_t length);

// 7 to `max_bytes` bytes beginning "Assets/" and ending with `suffix`
// (exact case), without NUL, ':' or '\', and no "/"-piece empty, "." or "..".
bool is_recipe_asset_path(std::string_view text, std::string_view suffix, std::size_t max_bytes);

// A Recipe's prefab path: an asset path ending ".prefab" of at most 2048 bytes.
bool is_valid_prefab_asset_path(std::string_view text);

// At most 64 bytes forming exactly one JSON number literal.
bool is_bounded_json_number_text(std::string_view text);

// 1 to 20 ASCII digits, the first not '0'.
bool is_marketplace_product_id(std::string_view text);

// Package pin keys: 1 to 128 bytes of ASCII letters, digits, '.', '_' and
// '-' holding at least one '.'; versions: 1 to 80 bytes of ASCII letters,
// digits, '.', '+' and '-'. True when every pin passes.
bool validate_recipe_package_pins(const TextMap& packages);

Result<void, AppErrorV1> validate_production_recipe(const ProductionRecipe& recipe);

}  // namespace kiv::orchestrator
