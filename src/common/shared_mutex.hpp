// `SharedMutex`: a reader-writer lock for std::unique_lock (writers) and
// std::shared_lock (readers). On POSIX it is std::shared_mutex. On Windows
// it is the system's slim reader-writer lock: mingw-w64's std::shared_mutex
// is the winpthreads rwlock, which under contention lets a writer in beside
// another writer or beside readers.
#pragma once

#include "native_shared_mutex.hpp"
