// The Unity-work operations of a serving host: each command kind runs the
// production job that carries it out. Kinds whose job this build does not
// have answer "kiv.yox_production.unavailable" as the task's error.
#pragma once

#include <memory>

#include "provider-host/yox_production_routes/unity_work_command.hpp"

namespace kiv::provider_host {

std::shared_ptr<const UnityWorkOperations> make_host_unity_work_operations();

}  // namespace kiv::provider_host
