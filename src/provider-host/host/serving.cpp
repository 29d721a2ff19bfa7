#include "provider-host/host/serving.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "provider-host/host/frame_loop.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/unity_license/license_service.hpp"

namespace kiv::provider_host {

std::string make_provider_instance_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "provider-" + std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos);
}

Result<void, HostError> serve_task_database(const std::filesystem::path& database, int input_fd,
                                            int output_fd) {
  StdinReader reader(input_fd);
  auto store = orchestrator::open_task_store(database);
  if (!store) return Err(HostError::store(store.error().to_string()));
  auto state = std::make_unique<HostState>();
  state->provider_instance_id = make_provider_instance_id();
  state->task_store = std::move(store).value();
  // No Unity work lane and no editor verifier yet: the licence snapshot is
  // served, the licence check is refused as unavailable.
  auto unity_license = make_host_unity_license_service(database);
  if (!unity_license) return Err(HostError::io(unity_license.error()));
  state->unity_license = std::move(unity_license).value();
  auto environment = make_host_environment_service();
  if (!environment) return Err(HostError::io(environment.error()));
  state->environment = std::move(environment).value();
  FrameOutput out(output_fd);
  return run_frame_loop(std::move(reader), out, *state);
}

}  // namespace kiv::provider_host
