// Starting external programs: captured output, time limit, stop check, and
// a job that ends the program together with everything it started.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "platform/elevated_launcher.hpp"
#include "platform/process_job.hpp"

namespace kiv::orchestrator {

// Credential variables that no child inherits unless the caller sets them.
inline constexpr std::array<std::string_view, 14> kCredentialVariables = {
    "GITHUB_TOKEN",          "GH_TOKEN",
    "GH_ENTERPRISE_TOKEN",   "GIT_TOKEN",
    "NPM_TOKEN",             "NODE_AUTH_TOKEN",
    "CARGO_REGISTRY_TOKEN",  "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
    "AZURE_CLIENT_SECRET",   "GOOGLE_APPLICATION_CREDENTIALS",
    "OPENAI_API_KEY",        "ANTHROPIC_API_KEY",
};

struct ChildProcessOptions {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Taken out of the inherited environment (names compared ignoring case).
  std::vector<std::string> removed_environment{kCredentialVariables.begin(),
                                               kCredentialVariables.end()};
  // Installation folder of an NSIS installer: adds "/D=<folder>" last.
  std::optional<std::filesystem::path> nsis_install_dir;
  std::optional<std::filesystem::path> working_dir;
  // How long the child may run. Zero stops it at the first check.
  std::chrono::nanoseconds run_time_limit{0};
  // Bytes kept of standard output and, separately, of standard error.
  std::size_t output_limit_bytes = 0;
  // Limit of the child's address space (RLIMIT_AS), set right after the
  // start; the child is ended and the run fails when it cannot be set.
  std::optional<std::uint64_t> memory_limit_bytes;
  // Set in the child's environment (after the removals).
  std::map<std::string, std::string> environment;
  // Start through the elevated installer launch.
  bool elevated = false;
  // An open descriptor of the program file, checked by the caller: the
  // child runs exactly that file, even when `program` has been replaced
  // since. The caller keeps it open until the run returns. kNoFileHandle:
  // by path.
  common::NativeFileHandle program_fd = common::kNoFileHandle;
};

// The options with their defaults.
ChildProcessOptions new_child_process_options();

struct ProcessOutput {
  std::string stdout_text;  // at most the limit, plus the marker when truncated
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;  // present only when the child ended by itself
  bool time_limit_reached = false;
  bool stopped_on_request = false;
  bool job_drained = false;
  bool output_truncated = false;
};

struct ProcessError {
  enum class Kind { Os, InvalidInput, Other };
  Kind kind = Kind::Other;
  std::error_code os_error;  // Os only
  std::string message;       // InvalidInput and Other

  static ProcessError os(std::error_code error) { return {Kind::Os, error, {}}; }
  static ProcessError invalid_input(std::string text) { return {Kind::InvalidInput, {}, std::move(text)}; }
  static ProcessError other(std::string text) { return {Kind::Other, {}, std::move(text)}; }
  std::string to_string() const { return kind == Kind::Os ? os_error.message() : message; }
};

// Called about every 5 ms on the calling thread while the child runs; true
// ends the run.
using StopCheck = std::function<bool()>;

// Runs external programs. Stateless: one runner serves many threads at once.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // A run whose stop check never asks to stop.
  virtual Result<ProcessOutput, ProcessError> run_process(const ChildProcessOptions& options);
  virtual Result<ProcessOutput, ProcessError> run_process_with_stop_check(
      const ChildProcessOptions& options, const StopCheck& stop) = 0;
};

// The runner of this system.
class SystemProcessRunner final : public ProcessRunner {
 public:
  explicit SystemProcessRunner(
      std::shared_ptr<platform::ElevatedLauncher> elevated = platform::system_elevated_launcher(),
      platform::ProcessJob& job = platform::process_job());
  Result<ProcessOutput, ProcessError> run_process_with_stop_check(
      const ChildProcessOptions& options, const StopCheck& stop) override;

 private:
  Result<ProcessOutput, ProcessError> run_elevated_installer(const ChildProcessOptions& options);
  std::shared_ptr<platform::ElevatedLauncher> elevated_;
  platform::ProcessJob& job_;
};

// Whether `options` are a silent NSIS installer run that may be launched
// elevated: exactly the argument "/S", a time limit above zero and at most
// 7200 s, an absolute program and (when set) an absolute folder, both free
// of double quotes and control characters.
bool is_allowed_elevated_installer(const ChildProcessOptions& options);

// now + limit, held at the clock's largest time instead of overflowing; a
// negative limit counts as zero.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::nanoseconds limit);

}  // namespace kiv::orchestrator
