// A provider preloaded with the test-only kill-point library
// (tests/helpers/kill_point_preload.cpp) so that it dies, or fails, at a
// chosen system call, as SQLite's crash tests stop it.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/subprocess.hpp"

namespace kiv::test {

// Why the kill points cannot run here, or empty when they can.
inline std::string kill_points_unavailable() {
  if (provider_under_wine()) return "the kill-point library preloads into Linux programs only";
  if (KIV_KILL_POINT_LIBRARY.empty()) return "this build has no kill-point library";
  return "";
}

#define KIV_REQUIRE_KILL_POINTS()                                   \
  do {                                                              \
    const std::string why = ::kiv::test::kill_points_unavailable(); \
    if (!why.empty()) GTEST_SKIP() << why;                          \
  } while (false)

// The environment with the kill-point library preloaded and `variable` set.
inline std::vector<std::string> with_point(std::vector<std::string> environment, const std::string& variable,
                                           const std::string& setting) {
  environment.push_back("LD_PRELOAD=" + KIV_KILL_POINT_LIBRARY);
  environment.push_back(variable + "=" + setting);
  // An instrumented provider would refuse a library loaded before its runtime.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return environment;
}

// A provider that is to die at its kill point: requests are sent without
// waiting, then its death is awaited.
class DoomedProvider {
 public:
  DoomedProvider(const std::filesystem::path& database, std::vector<std::string> environment, const std::string& kill_point)
      : process_(provider_command({"--database", database.string()}), options(environment, kill_point)) {}

  void send(const std::string& id, const std::string& method, const std::string& extra = "") {
    EXPECT_TRUE(process_.write(request(id, method, extra) + "\n"));
  }
  // The payload of the response `id`, events skipped; null when the
  // provider ends or stays silent first.
  json::Value response(const std::string& id) {
    for (;;) {
      auto line = process_.read_line(provider_limit(20s));
      if (!line) return json::Value();
      auto frame = kiv::json::parse(*line);
      if (frame && (*frame)["kind"] == "response" && (*frame)["frameId"] == id) return (*frame)["payload"];
    }
  }
  // Whether the provider ended by SIGKILL (its kill point) within the limit.
  bool killed() {
    // Lines keep coming while it works: drain them so that it never blocks.
    const auto until = std::chrono::steady_clock::now() + provider_limit(60s);
    while (std::chrono::steady_clock::now() < until) {
      if (auto status = process_.wait(50ms)) return status->signal == SIGKILL;
      while (process_.read_line(1ms)) {
      }
    }
    return false;
  }

 private:
  static Subprocess::Options options(std::vector<std::string> environment, const std::string& kill_point) {
    Subprocess::Options options;
    options.environment = with_point(std::move(environment), "KIV_KILL_POINT", kill_point);
    return options;
  }
  Subprocess process_;
};

}  // namespace kiv::test
