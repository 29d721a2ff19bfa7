/*
 * Gives the bridge runner interface its two forms: one passes each request to `run_bridge_command`
 * with options fixed at construction, the other answers from memory without starting a process.
 * The fake's queue, handler and call list share one mutex, so a test may script and inspect it
 * while other threads run commands.
 */
#include "unity-bridge/bridge/bridge_runner.hpp"

#include <nlohmann/json.hpp>

namespace kiv::unity_bridge {

EditorBridgeRunner::EditorBridgeRunner(std::filesystem::path editor_executable,
                                       std::shared_ptr<orchestrator::ProcessRunner> process_runner,
                                       std::chrono::nanoseconds time_limit) {
  options_.editor_executable = std::move(editor_executable);
  options_.process_runner = std::move(process_runner);
  // A limit of 0 or -5 seconds becomes 1200 seconds here, so `time_limit()` reports the value that
  // runs really use.
  options_.time_limit = time_limit > std::chrono::nanoseconds::zero()
                            ? time_limit
                            : std::chrono::nanoseconds(kDefaultBridgeTimeLimit);
  options_.production_entry = false;
}

Result<UnityResult, BridgeRunError> EditorBridgeRunner::run(const std::filesystem::path& project_root,
                                                            const BridgeCommand& request,
                                                            const orchestrator::StopCheck& stop) {
  return run_bridge_command(options_, project_root, request, stop);
}

UnityResult echo_result(const BridgeCommand& request) {
  UnityResult result;
  result.schema_version = request.schema_version;
  result.command_id = request.command_id;
  result.status = orchestrator::UnityResultStatus::Succeeded;
  result.data = json::Value::object();
  return result;
}

// Records the call before choosing an answer, so calls that end in a scripted error are listed
// too. A queued answer wins over the handler, and the handler over the echo. The stop check is
// ignored.
Result<UnityResult, BridgeRunError> FakeBridgeRunner::run(const std::filesystem::path& project_root,
                                                          const BridgeCommand& request,
                                                          const orchestrator::StopCheck&) {
  std::function<Answer(const Call&)> handler;
  Call call{project_root, request};
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    if (!answers_.empty()) {
      Answer answer = std::move(answers_.front());
      answers_.pop_front();
      return answer;
    }
    // Copied under the lock but called after it is released, so a handler may itself use `push` or
    // `calls` without a deadlock.
    handler = handler_;
  }
  if (handler) return handler(call);
  return echo_result(request);
}

void FakeBridgeRunner::push(Answer answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

void FakeBridgeRunner::set_handler(std::function<Answer(const Call&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<FakeBridgeRunner::Call> FakeBridgeRunner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace kiv::unity_bridge
