// Walking the process folders of a proc file system, for the process table
// and the POSIX window stand-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kiv::platform {

// Calls `visit` with the id, the folder name and the descriptor of the root
// folder (for *at calls relative to it) of every process folder below
// `proc_root` (the all-digit names of a non-zero id), in the order the
// folder lists them. Returns 0, or the errno of a failure to open or read
// the root folder.
int for_each_process_folder(const std::filesystem::path& proc_root,
                            const std::function<void(std::uint32_t pid, const char* name, int root_fd)>& visit);

}  // namespace kiv::platform
