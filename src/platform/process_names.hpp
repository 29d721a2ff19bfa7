// The names of the programs running on the machine, as a Windows process
// snapshot gives them: the executable's file name of every process
// ("Unity Hub.exe", "Unity.Licensing.Client.exe").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

// The most characters of one name, as the Windows snapshot keeps them.
inline constexpr std::size_t kMaxProcessNameCharacters = 260;

// The executable file names of the running processes, in no particular
// order, or nothing when the list cannot be taken. On POSIX each name is the
// last component of the process's first command-line argument (split at '/'
// and at '\', so programs run under Wine show their Windows names; the
// kernel's short "comm" name is cut to 15 characters and is not used).
// Processes without a command line (kernel threads) and processes that end
// while the list is taken are left out.
std::optional<std::vector<std::string>> list_running_process_names();

// The file name of a program's first argument: the text after its last '/'
// or '\', as UTF-8 with invalid bytes replaced, at most 260 characters.
std::string executable_name_from_argument(std::string_view argument);

}  // namespace kiv::platform
