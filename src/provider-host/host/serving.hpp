// The serving host as the process entry runs it: the task database opened,
// the host state built, and the frame loop run on the process's standard
// streams.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "provider-host/host/host_error.hpp"

namespace kiv::provider_host {

// "provider-{pid}-{nanos}": the process id and the nanoseconds since the Unix
// epoch (0 for a clock before it), both in decimal, read once.
std::string make_provider_instance_id();

// Opens (creating and migrating) the task database at `database`, builds a
// host state without optional services, and runs the frame loop with
// `input_fd` (taken over, closed by the reader) and `output_fd` until the end
// of input or an accepted shutdown.
Result<void, HostError> serve_task_database(const std::filesystem::path& database, int input_fd,
                                            int output_fd);

}  // namespace kiv::provider_host
