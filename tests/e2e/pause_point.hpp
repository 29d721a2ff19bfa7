// The provider held at one system call by the test-only preload library
// (tests/helpers/kill_point_preload.cpp), so that a test acts at a chosen
// step while the rest of the provider goes on serving.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.hpp"
#include "support/provider_command.hpp"

namespace kiv::test {

// Why pause points cannot be used here, or empty.
inline std::string pause_unavailable() {
  if (provider_under_wine()) return "the pause points preload into Linux programs only";
  if (KIV_KILL_POINT_LIBRARY.empty()) return "this build has no kill-point library";
  return "";
}

class PausePoint {
 public:
  // `folder`: where the provider says it is paused and the test lets it go.
  explicit PausePoint(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }

  // `environment` with the provider held at `point` ("<step>:<text>:<n>").
  std::vector<std::string> environment(std::vector<std::string> environment, const std::string& point) const {
    environment.push_back("LD_PRELOAD=" + KIV_KILL_POINT_LIBRARY);
    environment.push_back("KIV_PAUSE_POINT=" + point);
    environment.push_back("KIV_PAUSE_DIR=" + folder_.string());
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    return environment;
  }
  // Waits up to ten seconds for the provider to stand at the point.
  bool wait_paused() const {
    for (int i = 0; i < 10000 && !std::filesystem::exists(folder_ / "paused"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::filesystem::exists(folder_ / "paused");
  }
  void resume() const { std::ofstream(folder_ / "resume") << "go"; }

 private:
  std::filesystem::path folder_;
};

}  // namespace kiv::test
