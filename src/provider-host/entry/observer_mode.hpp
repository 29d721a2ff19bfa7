// The system-resources observer mode: one JSON line per sample on standard
// output, about every 2 seconds, until standard input yields a byte or ends.
#pragma once

#include <chrono>
#include <string>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "project-manager/system_resources/system_resource_sampler.hpp"

namespace kiv::provider_host {

// The sample as one compact JSON object (no newline): "cpuUsagePercent",
// then "gpus" with "id", "name", "kind", "usagePercent",
// "dedicatedUsedBytes", "dedicatedTotalBytes"; absent or non-finite numbers
// are null.
std::string resource_sample_line(const project_manager::SystemResourceSample& sample);

// Samples and writes lines to `output_fd` until a byte, the end, or a read
// error on `input_fd` (watched by a detached thread on a duplicate of it).
// The first line is written at once; a stop request is noticed at the
// latest one period later. A failed write ends the mode with the operating
// system's text. The sampler is closed on return.
Result<void, std::string> run_observer_mode(
    common::NativeFileHandle input_fd, common::NativeFileHandle output_fd,
    project_manager::SystemResourceSampler& sampler,
    std::chrono::milliseconds period = std::chrono::milliseconds(2000));

}  // namespace kiv::provider_host
