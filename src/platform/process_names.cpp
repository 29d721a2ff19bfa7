#include "platform/process_names.hpp"

#include "common/unicode.hpp"

namespace kiv::platform {

std::string executable_name_from_argument(std::string_view argument) {
  const auto cut = argument.find_last_of("/\\");
  if (cut != std::string_view::npos) argument.remove_prefix(cut + 1);
  const std::string text = common::to_utf8_lossy(argument);
  return std::string(common::truncate_code_points(text, kMaxProcessNameCharacters));
}

}  // namespace kiv::platform
