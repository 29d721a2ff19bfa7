// A scripted machine for the play-session service: the route components it
// reports, the processes it lists (for every route alike), and hooks that
// decide what a launch starts and what a close request does. By default the
// desktop route's software is installed, PICO Connect and SteamVR are not, a
// launch of the Steam client without arguments starts "steam.exe", a
// "-applaunch 438100" through it starts the game, and a close request ends
// the process. Thread-safe; header-only, so only the test binaries that use
// it link the project-manager library.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "project-manager/play_session/play_host.hpp"

namespace kiv::testing {

class FakePlayHost final : public project_manager::PlayHost {
 public:
  using NetworkRoute = project_manager::NetworkRoute;
  using PlayError = project_manager::PlayError;
  using ProcessIdentity = project_manager::ProcessIdentity;
  using RouteComponent = project_manager::RouteComponent;
  using LaunchSpec = project_manager::LaunchSpec;

  static constexpr const char* kSteamExe = R"(C:\Program Files (x86)\Steam\steam.exe)";
  static constexpr const char* kGameExe = R"(D:\SteamLibrary\steamapps\common\VRChat\VRChat.exe)";
  // The same files as the system reports their running images.
  static constexpr const char* kSteamImage = R"(\\?\C:\PROGRAM FILES (X86)\STEAM\steam.exe)";
  static constexpr const char* kGameImage = R"(D:/SteamLibrary/steamapps/common/VRChat/VRChat.exe)";

  static RouteComponent verified(const char* component, const char* executable) {
    return {std::string(executable), component, project_manager::ComponentPresence::Verified};
  }

  FakePlayHost() {
    components_[NetworkRoute::DesktopPlay] = {verified("steam", kSteamExe), verified("vrchat", kGameExe)};
    components_[NetworkRoute::PicoPcvr] = {verified("steam", kSteamExe),
                                           {std::nullopt, "pico_runtime", project_manager::ComponentPresence::Missing},
                                           {std::nullopt, "steamvr", project_manager::ComponentPresence::Missing},
                                           verified("vrchat", kGameExe)};
    on_launch_ = [this](const LaunchSpec& launch) {
      if (launch.program != kSteamExe) return;
      if (launch.arguments.empty()) add_process({kSteamImage, 1000, 10});
      if (launch.arguments.size() >= 2 && launch.arguments[1] == "438100" && game_starts_) {
        add_process({kGameImage, 2000, 20});
      }
    };
  }

  // --- the PlayHost operations
  std::vector<RouteComponent> observe_route_components(NetworkRoute route) override {
    std::lock_guard lock(mutex_);
    return components_[route];
  }
  Result<std::vector<ProcessIdentity>, PlayError> list_route_processes(NetworkRoute) override {
    std::vector<ProcessIdentity> listed;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (fail_listing_) return Err(PlayError::Unavailable);
      listed = processes_;
      hook = after_listing_;
    }
    if (hook) hook();
    return listed;
  }
  Result<void, PlayError> launch_detached(const LaunchSpec& launch) override {
    std::function<void(const LaunchSpec&)> hook;
    {
      std::lock_guard lock(mutex_);
      launches_.push_back(launch);
      if (throw_on_launch_) throw std::runtime_error("launch exploded");
      if (fail_launch_) return Err(PlayError::StartFailed);
      hook = on_launch_;
    }
    if (hook) hook(launch);
    return ok;
  }
  Result<void, PlayError> close_tracked_process(const ProcessIdentity& process) override {
    std::function<Result<void, PlayError>(const ProcessIdentity&)> hook;
    {
      std::lock_guard lock(mutex_);
      close_requests_.push_back(process);
      hook = on_close_;
    }
    if (hook) return hook(process);
    remove_process(process.pid);
    return ok;
  }

  // --- scripting
  void set_components(NetworkRoute route, std::vector<RouteComponent> components) {
    std::lock_guard lock(mutex_);
    components_[route] = std::move(components);
  }
  void add_process(ProcessIdentity process) {
    std::lock_guard lock(mutex_);
    processes_.push_back(std::move(process));
  }
  void remove_process(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(processes_, [&](const ProcessIdentity& p) { return p.pid == pid; });
  }
  void game_starts(bool starts) {
    std::lock_guard lock(mutex_);
    game_starts_ = starts;
  }
  void fail_listing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_listing_ = fail;
  }
  void fail_launch(bool fail) {
    std::lock_guard lock(mutex_);
    fail_launch_ = fail;
  }
  void throw_on_launch(bool value) {
    std::lock_guard lock(mutex_);
    throw_on_launch_ = value;
  }
  // Called by every listing after it has taken its list, before it returns
  // it, on the listing's thread.
  void after_listing(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    after_listing_ = std::move(hook);
  }
  void on_close(std::function<Result<void, PlayError>(const ProcessIdentity&)> hook) {
    std::lock_guard lock(mutex_);
    on_close_ = std::move(hook);
  }
  std::vector<LaunchSpec> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  std::vector<ProcessIdentity> close_requests() const {
    std::lock_guard lock(mutex_);
    return close_requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<NetworkRoute, std::vector<RouteComponent>> components_;
  std::vector<ProcessIdentity> processes_;
  std::function<void(const LaunchSpec&)> on_launch_;
  std::function<void()> after_listing_;
  std::function<Result<void, PlayError>(const ProcessIdentity&)> on_close_;
  std::vector<LaunchSpec> launches_;
  std::vector<ProcessIdentity> close_requests_;
  bool game_starts_ = true;
  bool fail_listing_ = false;
  bool fail_launch_ = false;
  bool throw_on_launch_ = false;
};

}  // namespace kiv::testing
