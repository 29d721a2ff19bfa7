// A scripted tool for the tool sessions: the installation it reports, the
// processes it lists, and what a launch or a close request does. By default
// the tool is installed at kExe, Steam is ready, nothing runs, launches start
// nothing and close requests are accepted without ending anything. Records
// every launch and close request. Thread-safe; header-only.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "project-manager/tool_sessions/tool_launcher.hpp"

namespace kiv::testing {

class FakeToolLauncher final : public project_manager::ToolLauncher {
 public:
  using ProcessIdentity = platform::ProcessIdentity;
  using SteamLaunchKind = project_manager::SteamLaunchKind;
  using ToolObservation = project_manager::ToolObservation;

  static constexpr const char* kExe = R"(C:\Program Files\Tool\Tool.exe)";

  struct Launch {
    SteamLaunchKind kind;
    std::string executable;
    bool operator==(const Launch&) const = default;
  };

  FakeToolLauncher() {
    observation_.presence = "installed";
    observation_.executable = kExe;
    observation_.steam_ready = true;
  }

  void set_observation(ToolObservation observation) {
    std::lock_guard lock(mutex_);
    observation_ = std::move(observation);
  }
  void set_presence(std::string presence, std::optional<std::string> executable) {
    std::lock_guard lock(mutex_);
    observation_.presence = std::move(presence);
    observation_.executable = std::move(executable);
  }
  void fail_observation(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    observation_error_ = std::move(error);
  }
  void fail_listing(bool fail) {
    std::lock_guard lock(mutex_);
    listing_fails_ = fail;
  }
  void add_process(ProcessIdentity process) {
    std::lock_guard lock(mutex_);
    processes_.push_back(std::move(process));
  }
  void remove_process(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(processes_, [&](const ProcessIdentity& p) { return p.pid == pid; });
  }
  // What a launch does: by default nothing; the hook may fail it.
  void on_launch(std::function<Result<void, std::string>(const Launch&)> hook) {
    std::lock_guard lock(mutex_);
    launch_hook_ = std::move(hook);
  }
  void fail_close(bool fail) {
    std::lock_guard lock(mutex_);
    close_fails_ = fail;
  }
  void throw_on_close(bool enabled) {
    std::lock_guard lock(mutex_);
    close_throws_ = enabled;
  }
  std::vector<Launch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  std::vector<ProcessIdentity> close_requests() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

  Result<ToolObservation, std::string> observe_tool() const override {
    std::lock_guard lock(mutex_);
    if (observation_error_) return Err(*observation_error_);
    return observation_;
  }
  Result<std::vector<ProcessIdentity>, std::string> list_tool_processes() const override {
    std::lock_guard lock(mutex_);
    if (listing_fails_) return Err(std::string("unavailable"));
    return processes_;
  }
  Result<void, std::string> launch_tool(SteamLaunchKind kind, std::string_view executable) const override {
    std::function<Result<void, std::string>(const Launch&)> hook;
    Launch launch{kind, std::string(executable)};
    {
      std::lock_guard lock(mutex_);
      launches_.push_back(launch);
      hook = launch_hook_;
    }
    return hook ? hook(launch) : Result<void, std::string>(ok);
  }
  Result<void, std::string> close_tool_process(const ProcessIdentity& process) const override {
    std::lock_guard lock(mutex_);
    closes_.push_back(process);
    if (close_throws_) throw std::runtime_error("close failed unexpectedly");
    if (close_fails_) return Err(std::string("close_failed"));
    return ok;
  }

 private:
  mutable std::mutex mutex_;
  ToolObservation observation_;
  std::optional<std::string> observation_error_;
  bool listing_fails_ = false;
  std::vector<ProcessIdentity> processes_;
  std::function<Result<void, std::string>(const Launch&)> launch_hook_;
  bool close_fails_ = false;
  bool close_throws_ = false;
  mutable std::vector<Launch> launches_;
  mutable std::vector<ProcessIdentity> closes_;
};

}  // namespace kiv::testing
