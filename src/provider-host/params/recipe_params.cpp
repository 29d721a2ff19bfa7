#include "provider-host/params/recipe_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::recipe {

using json::field;

namespace {
constexpr auto kRecipeIdParams =
    json::record<RecipeIdParams>("RecipeIdParams", json::Unknown::Ignore,
                                 field("recipeId", &RecipeIdParams::recipe_id))
        .objects_only();
constexpr auto kProjectPathParams =
    json::record<ProjectPathParams>("ProjectPathParams", json::Unknown::Refuse,
                                    field("projectPath", &ProjectPathParams::project_path))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(RecipeIdParams, kRecipeIdParams)
KIV_JSON_RECORD(ProjectPathParams, kProjectPathParams)

}  // namespace kiv::provider_host::recipe
