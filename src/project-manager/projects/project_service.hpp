// The project service: what the project methods and their tasks share. The
// host's start-up builds it once; it is only read afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

// The bytes available to this user on the volume of a folder.
using FreeSpaceQuery = std::function<Result<std::uint64_t, IoError>(const std::filesystem::path& folder)>;

// The operating system's answer (statvfs: available blocks times block size).
Result<std::uint64_t, IoError> query_available_disk_bytes(const std::filesystem::path& folder);

struct ProjectService {
  // Where the settings files of the two environment managers may lie, first
  // match wins.
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  // The Unity editor root folders.
  std::vector<std::filesystem::path> editor_roots;
  // Runs "project.setNote" and "project.import-copy".
  orchestrator::TaskRuntimePtr runtime;
  // "capturedAt", "importedAt" and "markedAt" times.
  std::shared_ptr<const orchestrator::Clock> clock = orchestrator::make_system_clock();
  FreeSpaceQuery free_space = query_available_disk_bytes;
};

}  // namespace kiv::project_manager
