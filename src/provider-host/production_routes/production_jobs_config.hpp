// What start-up builds the production jobs service from: the folder of the
// material-intake build records and the pipeline material changes run
// through; with a production Unity Editor also the warehouse's VPM package
// generator over the same pipeline.
#pragma once

#include <filesystem>
#include <memory>

namespace kiv::acquisition::warehouse {
class VpmGenerationService;
}

namespace kiv::provider_host {

class MaterialChangePipeline;

struct ProductionJobsConfig {
  std::filesystem::path build_records_folder;
  std::shared_ptr<MaterialChangePipeline> pipeline;
  // Absent without a production Unity Editor: a generator that could only
  // fail is none, and generation answers "unavailable".
  std::shared_ptr<acquisition::warehouse::VpmGenerationService> vpm_generation;
};

}  // namespace kiv::provider_host
