// What start-up builds the production jobs service from: the folder of the
// material-intake build records and the pipeline material changes run
// through.
#pragma once

#include <filesystem>
#include <memory>

namespace kiv::provider_host {

class MaterialChangePipeline;

struct ProductionJobsConfig {
  std::filesystem::path build_records_folder;
  std::shared_ptr<MaterialChangePipeline> pipeline;
};

}  // namespace kiv::provider_host
