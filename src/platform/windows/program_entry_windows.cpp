// The program entry on Windows: wmain (linked with -municode), its UTF-16
// arguments as UTF-8.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/windows/os_path.hpp"
#include "platform/program_entry.hpp"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) arguments.push_back(kiv::common::windows::utf8_from_wide(argv[i]));
  return kiv::platform::program_main(std::move(arguments));
}
