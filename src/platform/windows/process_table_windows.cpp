// The process table on Windows: the process snapshot is not read yet, so
// every read fails (the list cannot be taken) rather than report an empty
// machine.
#include "platform/process_table.hpp"

namespace kiv::platform {
namespace detail_process_table_windows {

class UnreadProcessTable final : public ProcessTable {
 public:
  Result<std::vector<ProcessEntry>, ProcessError> snapshot() const override { return Err(unsupported()); }
  Result<ProcessIdentity, ProcessError> read_identity(std::uint32_t) const override { return Err(unsupported()); }

 private:
  static ProcessError unsupported() {
    return ProcessError{ProcessErrorKind::Other, std::make_error_code(std::errc::function_not_supported)};
  }
};

}  // namespace detail_process_table_windows

std::shared_ptr<const ProcessTable> system_process_table() {
  static const std::shared_ptr<const ProcessTable> table =
      std::make_shared<detail_process_table_windows::UnreadProcessTable>();
  return table;
}

}  // namespace kiv::platform
