#include "orchestrator/yox_recipe_share/share_text.hpp"

#include <array>

#include "common/base64.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace detail_share_text {

constexpr std::string_view kTooLarge = "Recipe exceeds the sharing size limit.";
constexpr std::string_view kDamaged = "The Recipe text is damaged or unsupported.";
constexpr std::string_view kBadFormat = "The Recipe contains unsupported content or has an invalid format.";
constexpr std::string_view kStatementMissing = "Every referenced material needs one BOOTH source statement.";
constexpr std::string_view kStatementUnsupported = "Unsupported source statement.";
constexpr std::string_view kIdsDisagree = "Material and source BOOTH IDs disagree.";

// Tested in this order.
constexpr std::array<std::string_view, 3> kSharePrefixes = {"kivr0.6.", "kivr0.5.", "kivr0.4."};

AppErrorV1 too_large() { return yox_production_error_from_str("recipe_share_too_large", kTooLarge); }
AppErrorV1 share_invalid(std::string_view detail) {
  return yox_production_error_from_str("recipe_share_invalid", detail);
}

bool is_share_version(std::string_view version) { return version == "0.4" || version == "0.5" || version == "0.6"; }

const std::string& statement_product_id(const RecipeSourceStatement& statement) {
  if (const auto* plain = std::get_if<std::string>(&statement.form)) return *plain;
  return std::get<BoothRecipeSource>(statement.form).booth_product_id;
}

bool is_acceptable_shop_name(const std::string& name) {
  return !common::is_blank(name) && common::code_point_count(name) <= kMaxShareShopNameChars &&
         !common::contains_control(name);
}

}  // namespace detail_share_text

bool is_canonical_decimal_id(std::string_view text) {
  if (text.empty() || text.size() > 20 || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<void, AppErrorV1> check_recipe_source_statements(const SharedRecipe& shared) {
  using namespace detail_share_text;
  KIV_TRY_VOID(validate_production_recipe(shared.recipe));
  const auto& materials = shared.recipe.materials;
  if (!is_share_version(shared.format_version) || shared.recipe.format_version != shared.format_version ||
      shared.sources.size() != materials.size()) {
    return Err(share_invalid(kStatementMissing));
  }
  for (const RecipeMaterial& material : materials) {
    auto found = shared.sources.find(material.id);
    if (found == shared.sources.end() || !is_canonical_decimal_id(statement_product_id(found->second))) {
      return Err(share_invalid(kStatementMissing));
    }
  }
  const bool plain_allowed = shared.format_version == "0.4";
  for (const RecipeMaterial& material : materials) {
    const RecipeSourceStatement& statement = shared.sources.find(material.id)->second;
    const auto* booth = std::get_if<BoothRecipeSource>(&statement.form);
    if ((booth != nullptr) == plain_allowed) return Err(share_invalid(kStatementUnsupported));
    if (booth != nullptr && booth->shop_name && !is_acceptable_shop_name(*booth->shop_name)) {
      return Err(share_invalid(kStatementUnsupported));
    }
    if (material.booth_product_id && *material.booth_product_id != statement_product_id(statement)) {
      return Err(share_invalid(kIdsDisagree));
    }
  }
  return ok;
}

Result<std::string, AppErrorV1> encode_recipe_share_text(const SharedRecipe& shared) {
  using namespace detail_share_text;
  KIV_TRY_VOID(check_recipe_source_statements(shared));
  const std::string body = canonical_shared_recipe_json(shared);
  if (body.size() > kMaxShareBodyBytes) return Err(too_large());
  return "kivr" + shared.format_version + "." + common::encode_base64url_unpadded(body);
}

Result<SharedRecipe, AppErrorV1> read_recipe_share_text(std::string_view text) {
  using namespace detail_share_text;
  if (text.size() > kMaxShareTextBytes) return Err(too_large());
  const std::string_view trimmed = common::trim_white_space(text);
  std::string decoded;
  std::string_view body = trimmed;
  for (std::string_view prefix : kSharePrefixes) {
    if (trimmed.starts_with(prefix)) {
      auto bytes = common::decode_base64url_unpadded(trimmed.substr(prefix.size()));
      if (!bytes) return Err(share_invalid(kDamaged));
      decoded = std::move(*bytes);
      body = decoded;
      break;
    }
  }
  if (body.size() > kMaxShareBodyBytes) return Err(too_large());
  auto shared = read_shared_recipe_json(body);
  if (!shared) return Err(share_invalid(kBadFormat));
  KIV_TRY_VOID(check_recipe_source_statements(*shared));
  return std::move(shared).value();
}

}  // namespace kiv::orchestrator
