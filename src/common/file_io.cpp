#include "common/file_io.hpp"

#include <cerrno>

namespace kiv::common {

std::string error_text(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) return std::generic_category().message(condition.value());
  return error.message();
}

int portable_errno(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) return condition.value();
  return EIO;
}

}  // namespace kiv::common
