// The machine's drive roots ("C:\" and so on).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace kiv::platform {

class DriveLister {
 public:
  virtual ~DriveLister() = default;
  // The drive roots in letter order, or the operating-system error.
  virtual Result<std::vector<std::string>, std::error_code> list_logical_drives() = 0;
};

// The roots named by a logical-drive bit mask: bit i set gives the letter
// 'A' + i followed by ":\", for i from 0 to 25 in increasing order; higher
// bits are ignored.
std::vector<std::string> drive_roots_from_mask(std::uint32_t mask);

// This system's lister: GetLogicalDrives on Windows. A POSIX system has no
// drive letters: the list is empty.
std::unique_ptr<DriveLister> system_drive_lister();

// Test double answering from a logical-drive mask as the Windows call does:
// a mask of 0 is a failure with `error`.
class FakeDriveLister final : public DriveLister {
 public:
  explicit FakeDriveLister(std::uint32_t mask,
                           std::error_code error = std::make_error_code(std::errc::io_error))
      : mask_(mask), error_(error) {}
  Result<std::vector<std::string>, std::error_code> list_logical_drives() override;

 private:
  std::uint32_t mask_;
  std::error_code error_;
};

}  // namespace kiv::platform
