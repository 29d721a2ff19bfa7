// The start of a program on every system.
//
// Each system's entry point readies the process and calls `program_main`,
// which the program defines, with its arguments as UTF-8: `main` on POSIX,
// which first ignores SIGPIPE (a closed pipe is an error to report, not a
// signal); `wmain` on Windows, whose arguments arrive as UTF-16 (the narrow
// argv there is in the ANSI code page and loses what it cannot hold). The
// entry points are the object library kiv_program_entry
// (platform/posix/program_entry_posix.cpp, platform/windows/
// program_entry_windows.cpp), linked into the program; the platform library
// leaves them out.
#pragma once

#include <string>
#include <vector>

namespace kiv::platform {

// Runs the program on `arguments` (the program's name first) and returns
// its exit code.
int program_main(std::vector<std::string> arguments);

}  // namespace kiv::platform
