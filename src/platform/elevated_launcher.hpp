// Launching an installer with administrator rights (the shell's "runas" verb).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace kiv::platform {

struct ElevatedLaunchRequest {
  std::filesystem::path program;
  std::string parameters;           // the whole parameter text, passed as is
  std::uint64_t wait_milliseconds;  // how long to wait for the process to end
  // The open verified program file, held (without write or delete sharing
  // on Windows) until the process has started; kNoFileHandle: none.
  common::NativeFileHandle program_fd = common::kNoFileHandle;
};

struct ElevatedLaunchResult {
  std::optional<std::int32_t> exit_code;  // present when the process ended in time
  bool timed_out = false;                 // the wait ended first; the process goes on
};

struct ElevatedLaunchError {
  enum class Kind {
    Os,              // the shell, the wait or the exit-code read failed
    MissingProcess,  // the shell started nothing it could hand back
    Unsupported,     // this system has no elevated launch
  };
  Kind kind;
  std::error_code error;  // Os only
};

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  // Launches hidden, with no working folder, and waits up to the limit.
  virtual Result<ElevatedLaunchResult, ElevatedLaunchError> launch(
      const ElevatedLaunchRequest& request) = 0;
};

// This system's launcher. POSIX has no elevated shell launch: every launch
// fails with Unsupported.
std::shared_ptr<ElevatedLauncher> system_elevated_launcher();

// Test double: records each request and answers with a set outcome.
class RecordingElevatedLauncher final : public ElevatedLauncher {
 public:
  Result<ElevatedLaunchResult, ElevatedLaunchError> launch(
      const ElevatedLaunchRequest& request) override;
  void answer(Result<ElevatedLaunchResult, ElevatedLaunchError> outcome);
  std::vector<ElevatedLaunchRequest> requests() const;

 private:
  mutable std::mutex mu_;
  std::vector<ElevatedLaunchRequest> requests_;
  Result<ElevatedLaunchResult, ElevatedLaunchError> outcome_ = ElevatedLaunchResult{0, false};
};

}  // namespace kiv::platform
