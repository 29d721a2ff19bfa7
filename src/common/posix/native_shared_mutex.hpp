// The reader-writer lock of POSIX builds (common/shared_mutex.hpp). The build
// puts this folder on the include path of the POSIX build.
#pragma once

#include <shared_mutex>

namespace kiv::common {

using SharedMutex = std::shared_mutex;

}  // namespace kiv::common
