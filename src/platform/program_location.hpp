// Where the running program is, and where the system looks for the programs
// it starts by name: the facts a caller needs to find a helper program
// shipped beside this one before one on the search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

// The running program's own file, absolute; none when the system does not
// tell it.
std::optional<std::filesystem::path> own_executable_path();

// The file name of the program called `name`: "<name>.exe" on Windows, the
// name itself elsewhere.
std::string program_file_name(std::string_view name);

// The folders the PATH variable lists, in its order; empty entries (and, on
// Windows, the quotes around an entry) left out. None when PATH is unset.
std::vector<std::filesystem::path> search_path_folders();

}  // namespace kiv::platform
