// The play-session and game-window methods of the provider binary on a
// fixture machine: without Steam and the game, and with compiled stand-ins
// for both (copies of one helper as "Steam/steam.exe" and the game's
// "VRChat.exe"), started through Steam and stopped again. The Windows stage
// runs this file against the Windows build under Wine too, where the
// stand-ins show windows (under xvfb-run) and are closed through them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "platform/process_table.hpp"
#include "project-manager/processes/process_listing.hpp"
#include "support/play_helper.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"

namespace play_session_routes_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;

// ,"key":value for each member of `members`, as `request` appends them.
std::string members_text(const Value& members) {
  std::string text;
  for (const auto& [key, value] : members.items()) {
    text += "," + kiv::json::write_compact(Value(key)) + ":" + kiv::json::write_compact(value);
  }
  return text;
}

// The provider with a fixture machine's environment, and its two families.
class Provider {
 public:
  Provider(const fs::path& database, std::vector<std::string> environment)
      : provider_(database, std::move(environment)) {}

  Value call(const std::string& id, const std::string& method, const Value& members) {
    return provider_.call(id, method, members_text(members));
  }

  Value play(const std::string& id, const char* method, const char* route, std::optional<std::string> command = {}) {
    Value members{{"kind", command ? "command" : "query"}, {"params", {{"route", route}}}};
    if (command) members["commandId"] = *command;
    const Value payload = call(id, method, members);
    EXPECT_EQ(payload["ok"], true) << payload.dump();
    return payload["value"]["playSession"];
  }

  Value game_window(const std::string& id, const Value& params = Value::object()) {
    return call(id, "environment.observeGameWindow", Value{{"kind", "query"}, {"params", params}});
  }

  void finish() { provider_.finish(); }

 private:
  kiv::test::EnvironmentProvider provider_;
};


// "component:presence:running:owned" per software fact.
std::vector<std::string> software(const Value& snapshot) {
  std::vector<std::string> out;
  for (const Value& f : snapshot["software"]) {
    out.push_back(f["component"].get<std::string>() + ":" + f["presence"].get<std::string>() + ":" +
                  (f["running"] == true ? "running" : "-") + ":" + (f["owned"] == true ? "owned" : "-"));
  }
  return out;
}

std::string state_of(const Value& snapshot) {
  return snapshot["state"].get<std::string>() + "/" +
         (snapshot["issue"].is_null() ? std::string("-") : snapshot["issue"].get<std::string>()) +
         (snapshot["canStop"] == true ? "/stop" : "");
}

TEST(ProviderPlaySessions, MachineWithoutSteamOrTheGame) {
  kiv::test::TempTree machine;
  kiv::test_support::TempDir dir;
  Provider provider(dir.path() / "tasks.db", kiv::test::machine_folders_environment(machine.path()));

  const Value idle = provider.play("o1", "environment.observePlay", "desktop_play");
  EXPECT_EQ(state_of(idle), "idle/-");
  EXPECT_EQ(software(idle), (std::vector<std::string>{"steam:missing:-:-", "vrchat:missing:-:-"}));
  EXPECT_EQ(idle["schemaVersion"], "kiv.play-session/v0.2");
  EXPECT_EQ(idle["route"], "desktop_play");

  const Value refused = provider.play("s1", "environment.startPlay", "desktop_play", "p-1");
  EXPECT_EQ(state_of(refused), "attention/not_installed");
  const Value reused = provider.call(
      "s2", "environment.stopPlay",
      Value{{"kind", "command"}, {"commandId", "p-1"}, {"params", {{"route", "desktop_play"}}}});
  EXPECT_EQ(reused["ok"], false);
  EXPECT_EQ(reused["error"]["code"], "kiv.play_session.invalid_command");
  EXPECT_EQ(reused["error"]["category"], "validation");
  EXPECT_EQ(reused["error"]["messageKey"], "errors.playSession.unavailable");

  const Value bad = provider.game_window("g1", Value{{"x", 1}});
  EXPECT_EQ(bad["error"]["code"], "kiv.game_window.invalid_params");
  EXPECT_EQ(bad["error"]["messageKey"], "errors.gameWindow.invalidParams");
  provider.finish();
}

// The pids of the running processes whose image is one of `images`.
std::vector<std::uint32_t> running_images(const std::vector<fs::path>& images) {
  std::vector<std::uint32_t> pids;
  auto listed = kiv::project_manager::list_play_processes(*kiv::platform::system_process_table(),
                                                          kiv::project_manager::NetworkRoute::DesktopPlay);
  EXPECT_TRUE(listed);
  if (!listed) return pids;
  for (const auto& process : *listed) {
    for (const auto& image : images) {
      if (process.image_path == image.string()) pids.push_back(process.pid);
    }
  }
  return pids;
}

// The observation `observe` gives once it no longer reads `passing`, or the
// last one when it still does after 10 s (longer under Wine).
template <typename Observe>
Value observe_past(const std::string& passing, Observe observe) {
  const auto deadline = std::chrono::steady_clock::now() + kiv::test::provider_limit(10s);
  Value observed = observe();
  while (observed["state"] == passing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    observed = observe();
  }
  return observed;
}

TEST(ProviderPlaySessions, StartsTheGameThroughSteamAndStopsIt) {
  const bool wine = kiv::test::provider_under_wine();
  if (wine && std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "Wine without a display creates no windows, so the stand-ins could not be asked to close "
                    "(the Windows stage runs this under xvfb-run)";
  }
  kiv::test::TempTree machine;
  const fs::path steam = kiv::test::install_play_helper(machine, "Steam/steam.exe");
  const fs::path game = kiv::test::install_play_helper(machine, "Steam/steamapps/common/VRChat/VRChat.exe");
  const fs::path log = machine / "steam-arguments.log";
  std::vector<std::string> environment = kiv::test::machine_folders_environment(machine.path());
  environment.push_back(kiv::test::steam_registry_variable(machine.path(), machine / "Steam"));
  environment.push_back("KIV_PLAY_HELPER_LOG=" + kiv::test::provider_path(log));
  environment.push_back("KIV_PLAY_HELPER_GAME=" + kiv::test::provider_path(game));
  const kiv::test::SteamInPrefixRegistry registry(machine / "Steam");
  kiv::test_support::TempDir dir;
  Provider provider(dir.path() / "tasks.db", environment);

  const Value absent = provider.game_window("g1");
  EXPECT_EQ(absent["value"]["gameWindow"]["state"], "absent");
  EXPECT_EQ(absent["value"]["gameWindow"]["window"], nullptr);

  EXPECT_EQ(software(provider.play("o1", "environment.observePlay", "desktop_play")),
            (std::vector<std::string>{"steam:verified:-:-", "vrchat:verified:-:-"}));
  EXPECT_EQ(state_of(provider.play("s1", "environment.startPlay", "desktop_play", "start-1")), "starting/-/stop");

  int n = 0;
  const Value running = observe_past("starting", [&] {
    return provider.play("o" + std::to_string(++n + 1), "environment.observePlay", "desktop_play");
  });
  EXPECT_EQ(state_of(running), "running/-/stop");
  EXPECT_EQ(software(running), (std::vector<std::string>{"steam:verified:running:owned", "vrchat:verified:running:owned"}));
  // Steam was started plainly, then asked to launch the game without VR.
  EXPECT_EQ(kiv::test_support::read_text(log), "\n-applaunch 438100 --no-vr\n");
  // This driver sees the Linux build's processes only.
  if (!wine) { EXPECT_EQ(running_images({steam, game}).size(), 2u); }
  if (wine) {
    // The game's window as the stand-in shows it: its size, and in the
    // foreground (the game's window came after Steam's).
    const Value window = observe_past("waiting", [&] {
      return provider.game_window("g" + std::to_string(++n))["value"]["gameWindow"];
    });
    EXPECT_EQ(window["state"], "ready") << window.dump();
    EXPECT_TRUE(std::regex_match(window["window"]["sessionId"].get<std::string>(), std::regex(R"([0-9]+:[0-9]+)")))
        << window.dump();
    EXPECT_EQ(window["window"]["rectPhysical"]["width"], 640) << window.dump();
    EXPECT_EQ(window["window"]["rectPhysical"]["height"], 480) << window.dump();
    EXPECT_EQ(window["window"]["minimized"], false);
    EXPECT_EQ(window["window"]["foreground"], true);
  } else {
    // POSIX windows have no size: the game's window is not usable yet.
    EXPECT_EQ(provider.game_window("g2")["value"]["gameWindow"]["state"], "waiting");
  }

  // Closed through their windows (POSIX: SIGTERM), the game first.
  EXPECT_EQ(state_of(provider.play("t1", "environment.stopPlay", "desktop_play", "stop-1")), "stopping/-/stop");
  const Value stopped = observe_past("stopping", [&] {
    return provider.play("p" + std::to_string(++n), "environment.observePlay", "desktop_play");
  });
  EXPECT_EQ(state_of(stopped), "idle/-");
  EXPECT_EQ(software(stopped), (std::vector<std::string>{"steam:verified:-:-", "vrchat:verified:-:-"}));
  if (!wine) { EXPECT_TRUE(running_images({steam, game}).empty()); }
  provider.finish();
}

}  // namespace play_session_routes_test
