#include "platform/usable_processors.hpp"

#include <algorithm>

namespace kiv::platform {

unsigned pool_thread_count(unsigned cap) { return std::clamp(usable_processor_count(), 1u, std::max(1u, cap)); }

}  // namespace kiv::platform
