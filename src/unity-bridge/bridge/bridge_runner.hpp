// The bridge runner: the replaceable object through which services run core
// editor commands in a project (material execution, inspections). The
// Editor-backed runner runs each request with the core entry point and a time
// limit of its own, so a hung Editor (a licence prompt, say) cannot hold its
// caller forever; the fake answers from a script and records every request.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "unity-bridge/bridge/bridge_run.hpp"

namespace kiv::unity_bridge {

class BridgeRunner {
 public:
  virtual ~BridgeRunner() = default;
  // Runs `request` in the project at `project_root` until the Editor ends;
  // `stop`, when given, is asked about every 5 ms whether to end the run.
  virtual Result<UnityResult, BridgeRunError> run(const std::filesystem::path& project_root,
                                                  const BridgeCommand& request,
                                                  const orchestrator::StopCheck& stop) = 0;
  Result<UnityResult, BridgeRunError> run(const std::filesystem::path& project_root,
                                          const BridgeCommand& request) {
    return run(project_root, request, orchestrator::StopCheck{});
  }
};

// Runs the Unity Editor at `editor_executable` with the core entry point.
class EditorBridgeRunner final : public BridgeRunner {
 public:
  // A limit of zero or less means the default, since the process runner
  // would end every run at its first check.
  EditorBridgeRunner(std::filesystem::path editor_executable,
                     std::shared_ptr<orchestrator::ProcessRunner> process_runner,
                     std::chrono::nanoseconds time_limit = kDefaultBridgeTimeLimit);

  using BridgeRunner::run;
  Result<UnityResult, BridgeRunError> run(const std::filesystem::path& project_root, const BridgeCommand& request,
                                          const orchestrator::StopCheck& stop) override;

  std::chrono::nanoseconds time_limit() const { return options_.time_limit; }

 private:
  BridgeRunOptions options_;
};

// A runner for tests of the code that runs bridge commands. Answers are
// taken in order from the queue; with the queue empty a run succeeds with a
// result that echoes the request's version and command id and carries an
// empty object as its data.
class FakeBridgeRunner final : public BridgeRunner {
 public:
  struct Call {
    std::filesystem::path project_root;
    BridgeCommand request;
  };
  using Answer = Result<UnityResult, BridgeRunError>;

  using BridgeRunner::run;
  Result<UnityResult, BridgeRunError> run(const std::filesystem::path& project_root, const BridgeCommand& request,
                                          const orchestrator::StopCheck& stop) override;

  void push(Answer answer);
  // Answers every run once the queue is empty, instead of the echo.
  void set_handler(std::function<Answer(const Call&)> handler);
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::function<Answer(const Call&)> handler_;
  std::vector<Call> calls_;
};

// The result the fake answers with by default.
UnityResult echo_result(const BridgeCommand& request);

}  // namespace kiv::unity_bridge
