// The open-file handle of Windows: a HANDLE. The build puts this folder on
// the include path of the Windows build (common/file_io.hpp).
#pragma once

namespace kiv::common {

using NativeFileHandle = void*;
// "No file" in handle fields of requests (INVALID_HANDLE_VALUE counts too).
inline constexpr NativeFileHandle kNoFileHandle = nullptr;

}  // namespace kiv::common
