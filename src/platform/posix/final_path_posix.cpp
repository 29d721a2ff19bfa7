#include "platform/final_path.hpp"

namespace kiv::platform {

Result<std::filesystem::path, std::error_code> resolve_final_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return Err(error);
  return resolved;
}

}  // namespace kiv::platform
