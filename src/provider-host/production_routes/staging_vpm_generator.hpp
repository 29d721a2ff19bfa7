// The warehouse's VPM package generator in the shipped program: the material
// pipeline's generate-VPM route over the production jobs' executor services
// (the production Unity Editor's bridge runner, the identity document).
//
// Each generation creates the staging folder the warehouse task named (user
// only, refused when anything is already there) and keeps in it the staging
// projects' root and the artefact store the package is packed into; the
// task copies the archive out and deletes the folder. One package id per
// warehouse item: the item's folder is the identity's source key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "unity-bridge/material_exec/material_execution.hpp"

namespace kiv::provider_host {

class StagingVpmGenerator final : public acquisition::warehouse::VpmGenerationService {
 public:
  explicit StagingVpmGenerator(unity_bridge::MaterialExecutorServices services) : services_(std::move(services)) {}

  Result<acquisition::warehouse::GeneratedVpmPackage, acquisition::warehouse::VpmGenerationFailure>
  generate_vpm_through_staging_project(const acquisition::warehouse::VpmGenerationRequest& request) override;

 private:
  unity_bridge::MaterialExecutorServices services_;
};

// The run id of a generation: "genvpm-" and the first 16 hex digits of the
// SHA-256 of the staging folder's name. The correlation id cannot serve: it
// may hold characters a staging session id refuses, and it may repeat.
std::string generation_run_id(const std::filesystem::path& staging_folder);

// The failure code of a pipeline failure's detail: the text before its
// first ": ", so that no message or path of the detail reaches the task's
// error.
std::string_view material_failure_code(std::string_view detail);

}  // namespace kiv::provider_host
