// The open-file handle of POSIX systems: a file descriptor. The build puts
// this folder on the include path of the POSIX build (common/file_io.hpp).
#pragma once

namespace kiv::common {

using NativeFileHandle = int;
// "No file" in handle fields of requests.
inline constexpr NativeFileHandle kNoFileHandle = -1;

}  // namespace kiv::common
