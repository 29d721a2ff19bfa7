// Parameters of the recipe and project-draft methods read as records: the
// object form only; what each does with other members is said at its record.
#pragma once

#include <string>

#include "common/codec.hpp"

namespace kiv::provider_host::recipe {

// {"recipeId"}: "recipe.get" (which also refuses other members) and
// "recipe.resolve". Other members are ignored here.
struct RecipeIdParams {
  std::string recipe_id;

  bool operator==(const RecipeIdParams&) const = default;
};
KIV_JSON_CODEC(RecipeIdParams);

// {"projectPath"} and nothing else: the methods that name one project
// folder.
struct ProjectPathParams {
  std::string project_path;

  bool operator==(const ProjectPathParams&) const = default;
};
KIV_JSON_CODEC(ProjectPathParams);

}  // namespace kiv::provider_host::recipe
