#include "platform/drive_lister.hpp"

namespace kiv::platform {

std::vector<std::string> drive_roots_from_mask(std::uint32_t mask) {
  std::vector<std::string> roots;
  for (int i = 0; i < 26; ++i) {
    if ((mask >> i) & 1u) roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  }
  return roots;
}

Result<std::vector<std::string>, std::error_code> FakeDriveLister::list_logical_drives() {
  if (mask_ == 0) return Err(error_);
  return drive_roots_from_mask(mask_);
}

}  // namespace kiv::platform
