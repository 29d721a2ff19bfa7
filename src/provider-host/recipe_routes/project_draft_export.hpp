// "recipe.exportProjectDraft": a Unity project that a registered environment
// manager lists, exported as the first draft of a recipe document; and the
// host's exporter, which reads the project folder itself (its name, the
// system's identity file, ProjectVersion.txt and Packages/vpm-manifest.json).
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::project_manager {
struct ProjectService;
}

namespace kiv::provider_host {

struct ProductionRecordsService;
class ProjectDraftExporter;

// Always a complete response envelope: {"schemaVersion":"0.1","operation":
// "recipe.exportProjectDraft","result": the draft, ending with its own
// "schemaVersion":"kiv.recipe-export/v0.1"}, or the failure.
// The family's one method: the production-records service with its draft
// exporter and the project service, either of which may be absent.
struct RecipeExportServices {
  const ProductionRecordsService* orchestration;
  const project_manager::ProjectService* projects;
};
using RecipeExportMethodRow = MethodRow<const RecipeExportServices, json::Value>;
std::span<const RecipeExportMethodRow> recipe_export_method_table();

json::Value handle_recipe_export_request(const ProductionRecordsService* orchestration,
                                         const project_manager::ProjectService* projects, const json::Value& payload,
                                         std::string_view request_id, std::string_view correlation_id);

std::shared_ptr<const ProjectDraftExporter> make_project_folder_draft_exporter(
    std::shared_ptr<const orchestrator::Clock> clock);

}  // namespace kiv::provider_host
