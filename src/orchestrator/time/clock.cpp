#include "orchestrator/time/clock.hpp"

namespace kiv::orchestrator {

std::string SystemClock::format_now_rfc3339_millis() const {
  return format_rfc3339_millis(precise_system_now());
}

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace kiv::orchestrator
