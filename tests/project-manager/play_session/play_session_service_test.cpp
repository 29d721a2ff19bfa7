// The play-session service over a scripted machine: snapshots and the state
// changes that observing makes, start and stop with their threads, command
// ids, time-outs (on a fake monotonic clock that moves as the threads sleep)
// and the poisoned lock.
#include "project-manager/play_session/play_session_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/json.hpp"
#include "project-manager/play_session/play_session_state.hpp"
#include "support/fake_play_host.hpp"

namespace play_session_service_test {

using namespace std::chrono_literals;
using namespace kiv::project_manager;
using kiv::orchestrator::FakeClock;
using kiv::orchestrator::FakeMonotonicClock;
using kiv::orchestrator::PlaySnapshot;
using kiv::testing::FakePlayHost;

constexpr auto kDesktop = NetworkRoute::DesktopPlay;
constexpr auto kPico = NetworkRoute::PicoPcvr;

struct Fixture {
  std::shared_ptr<FakePlayHost> host = std::make_shared<FakePlayHost>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeMonotonicClock> mono = std::make_shared<FakeMonotonicClock>();
  PlaySessionService service{host, clock, mono, [mono = mono](std::chrono::milliseconds d) {
                               mono->advance(d);
                               std::this_thread::sleep_for(1ms);
                             }};

  PlaySnapshot snapshot(NetworkRoute route = kDesktop) {
    auto s = service.snapshot(route);
    EXPECT_TRUE(s);
    return s ? *s : PlaySnapshot{};
  }
  PlaySnapshot start(const char* id, NetworkRoute route = kDesktop) {
    auto s = service.start(route, id);
    EXPECT_TRUE(s) << id;
    return s ? *s : PlaySnapshot{};
  }
  PlaySnapshot stop(const char* id, NetworkRoute route = kDesktop) {
    auto s = service.stop(route, id);
    EXPECT_TRUE(s) << id;
    return s ? *s : PlaySnapshot{};
  }
  // Observes until the route shows `state` (the threads run on their own).
  PlaySnapshot wait_for(const std::string& state, NetworkRoute route = kDesktop) {
    PlaySnapshot last;
    for (int i = 0; i < 5000; ++i) {
      last = snapshot(route);
      if (last.state == state) return last;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "still " << last.state << " instead of " << state;
    return last;
  }
  // A desktop session started from nothing: Steam, then the game, launched.
  void run_desktop(const char* id = "c1") {
    start(id);
    wait_for("running");
  }
};

// "component:presence:running:owned" per software fact.
std::vector<std::string> software(const PlaySnapshot& s) {
  std::vector<std::string> out;
  for (const auto& f : s.software) {
    out.push_back(f.component + ":" + f.presence + ":" + (f.running ? "running" : "-") + ":" +
                  (f.owned ? "owned" : "-"));
  }
  return out;
}

std::string state_of(const PlaySnapshot& s) { return s.state + "/" + s.issue.value_or("-") + (s.can_stop ? "/stop" : ""); }

TEST(PlaySessionSnapshot, RunningSessionOwnsWhatItLaunched) {
  Fixture f;
  EXPECT_EQ(state_of(f.snapshot()), "idle/-");
  f.run_desktop();
  EXPECT_EQ(f.host->launches(),
            (std::vector<LaunchSpec>{{FakePlayHost::kSteamExe, {}},
                                     {FakePlayHost::kSteamExe, {"-applaunch", "438100", "--no-vr"}}}));
  const PlaySnapshot running = f.snapshot();
  EXPECT_EQ(state_of(running), "running/-/stop");
  EXPECT_EQ(software(running), (std::vector<std::string>{"steam:verified:running:owned", "vrchat:verified:running:owned"}));
  EXPECT_EQ(kiv::json::write_compact(to_json_value(running)),
            R"({"schemaVersion":"kiv.play-session/v0.2","capturedAt":"1970-01-01T00:00:00.000Z","route":"desktop_play",)"
            R"("state":"running","canStop":true,"issue":null,"software":[{"component":"steam","presence":"verified",)"
            R"("running":true,"owned":true},{"component":"vrchat","presence":"verified","running":true,"owned":true}]})");

  // The other route sees no session of its own ...
  EXPECT_EQ(state_of(f.snapshot(kPico)), "idle/-");
  // ... until a start of it is refused.
  EXPECT_EQ(state_of(f.start("p1", kPico)), "attention/other_route_active");
  EXPECT_EQ(state_of(f.snapshot()), "running/-/stop");
  EXPECT_EQ(f.host->launches().size(), 2u);

  // The game was uninstalled: attention, still stoppable.
  f.host->set_components(kDesktop, {FakePlayHost::verified("steam", FakePlayHost::kSteamExe),
                                    {std::nullopt, "vrchat", ComponentPresence::Missing}});
  const PlaySnapshot lost = f.snapshot();
  EXPECT_EQ(state_of(lost), "attention/not_installed/stop");
  EXPECT_EQ(software(lost), (std::vector<std::string>{"steam:verified:running:owned", "vrchat:missing:-:-"}));
}

TEST(PlaySessionSnapshot, FinishedThenIdleOnceNothingOwnedRuns) {
  Fixture f;
  f.run_desktop();
  // The game ended; Steam, which the session started, still runs.
  f.host->remove_process(20);
  EXPECT_EQ(state_of(f.snapshot()), "finished/-/stop");
  f.host->remove_process(10);
  EXPECT_EQ(state_of(f.snapshot()), "idle/-");

  // Everything gone at once: finished and removed in one snapshot.
  f.run_desktop("c2");
  f.host->remove_process(10);
  f.host->remove_process(20);
  EXPECT_EQ(state_of(f.snapshot()), "idle/-");
  EXPECT_EQ(state_of(f.snapshot(kPico)), "idle/-");
}

TEST(PlaySessionSnapshot, AListingTakenBeforeTheSessionRanDoesNotFinishIt) {
  Fixture f;
  f.host->game_starts(false);
  f.start("c1");
  for (int i = 0; i < 5000 && f.host->launches().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(f.host->launches().size(), 2u);
  // This snapshot lists the processes before the game shows up; before it
  // takes the lock, the game appears and the starter sets "running".
  const auto test_thread = std::this_thread::get_id();
  std::atomic<bool> armed{true};
  f.host->after_listing([&] {
    if (std::this_thread::get_id() != test_thread || !armed.exchange(false)) return;
    f.host->add_process({FakePlayHost::kGameImage, 2000, 20});
    f.wait_for("running");
  });
  EXPECT_EQ(state_of(f.snapshot()), "running/-/stop");
  EXPECT_EQ(state_of(f.snapshot()), "running/-/stop");
}

TEST(PlaySessionSnapshot, SoftwareRunningBeforeTheStartIsNotOwned) {
  Fixture f;
  f.host->add_process({FakePlayHost::kSteamImage, 500, 5});
  f.run_desktop();
  EXPECT_EQ(f.host->launches(),
            (std::vector<LaunchSpec>{{FakePlayHost::kSteamExe, {"-applaunch", "438100", "--no-vr"}}}));
  EXPECT_EQ(software(f.snapshot()),
            (std::vector<std::string>{"steam:verified:running:-", "vrchat:verified:running:owned"}));
  f.stop("s1");
  EXPECT_EQ(state_of(f.wait_for("idle")), "idle/-");
  // Only the game was asked to close.
  ASSERT_EQ(f.host->close_requests().size(), 1u);
  EXPECT_EQ(f.host->close_requests()[0].pid, 20u);
}

TEST(PlaySessionSnapshot, NotInstalledShowsIdleOnceFixed) {
  Fixture f;
  f.host->set_components(kDesktop, {FakePlayHost::verified("steam", FakePlayHost::kSteamExe),
                                    {R"(D:\x\VRChat.exe)", "vrchat", ComponentPresence::Unusable}});
  const PlaySnapshot refused = f.start("c1");
  EXPECT_EQ(state_of(refused), "attention/not_installed");
  EXPECT_EQ(software(refused), (std::vector<std::string>{"steam:verified:-:-", "vrchat:unusable:-:-"}));
  EXPECT_TRUE(f.host->launches().empty());
  f.host->set_components(kDesktop, {FakePlayHost::verified("steam", FakePlayHost::kSteamExe),
                                    FakePlayHost::verified("vrchat", FakePlayHost::kGameExe)});
  EXPECT_EQ(state_of(f.snapshot()), "idle/-");
}

TEST(PlaySessionStart, EverythingAlreadyRunningLaunchesAndClosesNothing) {
  Fixture f;
  f.host->add_process({FakePlayHost::kSteamImage, 500, 5});
  f.host->add_process({FakePlayHost::kGameImage, 600, 6});
  f.run_desktop();
  EXPECT_TRUE(f.host->launches().empty());
  EXPECT_EQ(software(f.snapshot()), (std::vector<std::string>{"steam:verified:running:-", "vrchat:verified:running:-"}));
  f.stop("s1");
  f.wait_for("idle");
  EXPECT_TRUE(f.host->close_requests().empty());
}

TEST(PlaySessionStart, CommandIdsAreReplayedOrRefused) {
  Fixture f;
  f.run_desktop("c1");
  // A replay starts nothing.
  EXPECT_EQ(state_of(f.start("c1")), "running/-/stop");
  EXPECT_EQ(f.host->launches().size(), 2u);
  for (auto [id, route, start] : {std::tuple{"c1", kDesktop, false}, std::tuple{"c1", kPico, true},
                                  std::tuple{"bad id", kDesktop, true}, std::tuple{"a/b", kDesktop, false}}) {
    auto answer = start ? f.service.start(route, id) : f.service.stop(route, id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), PlayError::InvalidCommand) << id;
  }
  EXPECT_EQ(state_of(f.snapshot()), "running/-/stop");
}

TEST(PlayCommandRegister, IdFormAndCapacity) {
  PlayCommandRegistry registry;
  const std::string longest(128, 'a');
  const struct {
    std::string id;
    bool accepted;
  } ids[] = {{longest, true},         {"A-z.0:9_", true},         {std::string(129, 'a'), false},
             {"", false},             {"a/b", false},             {"a b", false},
             {"caf\xC3\xA9", false}};
  for (const auto& c : ids) {
    EXPECT_EQ(bool(register_play_command(registry, c.id, kDesktop, PlayCommandAction::Start)), c.accepted) << c.id;
  }
  EXPECT_EQ(*register_play_command(registry, longest, kDesktop, PlayCommandAction::Start), CommandRegistration::Replay);
  EXPECT_FALSE(register_play_command(registry, longest, kDesktop, PlayCommandAction::Stop));

  for (std::size_t i = registry.entries.size(); i < kMaxPlayCommandIds; ++i) {
    ASSERT_TRUE(register_play_command(registry, "id-" + std::to_string(i), kPico, PlayCommandAction::Stop));
  }
  EXPECT_FALSE(register_play_command(registry, "one-more", kPico, PlayCommandAction::Stop));
  EXPECT_EQ(*register_play_command(registry, "id-7", kPico, PlayCommandAction::Stop), CommandRegistration::Replay);
}

TEST(PlaySessionStart, GameThatNeverAppearsTimesOut) {
  Fixture f;
  f.host->game_starts(false);
  const auto began = f.mono->now();
  f.start("c1");
  EXPECT_EQ(state_of(f.wait_for("attention")), "attention/start_timeout/stop");
  // Steam came up at once; the game's turn lasted the whole time-out.
  EXPECT_GE(f.mono->now() - began, 60s);
  EXPECT_LT(f.mono->now() - began, 61s);
  EXPECT_EQ(f.host->launches().size(), 2u);
}

TEST(PlaySessionStart, FailuresOfTheMachine) {
  {
    Fixture f;
    f.host->fail_launch(true);
    f.start("c1");
    EXPECT_EQ(state_of(f.wait_for("attention")), "attention/start_failed/stop");
  }
  {
    Fixture f;
    f.host->fail_listing(true);
    auto refused = f.service.start(kDesktop, "c1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PlayError::Unavailable);
    EXPECT_FALSE(f.service.snapshot(kDesktop));
  }
  {
    // An exception under the lock poisons it: every request then answers
    // "unavailable".
    Fixture f;
    f.host->throw_on_launch(true);
    // The starter thread may take the lock, throw and poison it before or
    // after `start` takes the lock again for its answer: both are right.
    auto started = f.service.start(kDesktop, "c1");
    if (!started) { EXPECT_EQ(started.error(), PlayError::Unavailable); }
    for (int i = 0; i < 5000 && f.service.snapshot(kDesktop); ++i) std::this_thread::sleep_for(1ms);
    for (auto answer : {f.service.snapshot(kDesktop), f.service.start(kPico, "p1"), f.service.stop(kDesktop, "s1")}) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), PlayError::Unavailable);
    }
  }
}

TEST(PlaySessionStop, NewestTrackedProcessIsAskedFirst) {
  Fixture f;
  f.run_desktop();
  EXPECT_EQ(state_of(f.stop("s1")), "stopping/-/stop");
  EXPECT_EQ(state_of(f.wait_for("idle")), "idle/-");
  const auto asked = f.host->close_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].pid, 20u);
  EXPECT_EQ(asked[1].pid, 10u);
  // A stop of a route without a session changes nothing.
  EXPECT_EQ(state_of(f.stop("s2")), "idle/-");
}

TEST(PlaySessionStop, OutcomesOfAStopThatDoesNotFinish) {
  struct Case {
    const char* name;
    std::function<void(FakePlayHost&)> script;
    const char* outcome;
  };
  const Case cases[] = {
      {"ignored", [](FakePlayHost& h) { h.on_close([](const auto&) { return kiv::Result<void, PlayError>(kiv::ok); }); },
       "attention/close_timeout"},
      {"refused",
       [](FakePlayHost& h) { h.on_close([](const auto&) -> kiv::Result<void, PlayError> { return kiv::Err(PlayError::CloseFailed); }); },
       "attention/close_failed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.run_desktop();
    c.script(*f.host);
    const auto began = f.mono->now();
    f.stop("s1");
    EXPECT_EQ(state_of(f.wait_for("attention")), c.outcome) << c.name;
    EXPECT_GE(f.mono->now() - began, 8s) << c.name;
    // Each process was asked once.
    EXPECT_EQ(f.host->close_requests().size(), 2u) << c.name;
    // The outcome lasts until a stop of the route succeeds or a start is accepted.
    EXPECT_EQ(state_of(f.snapshot()), c.outcome) << c.name;
  }
}

TEST(PlaySessionStop, StopWhileStartingWithALaunchedGameThatNeverAppears) {
  Fixture f;
  f.host->game_starts(false);
  f.start("c1");
  // Wait until the game was launched (the second launch).
  for (int i = 0; i < 5000 && f.host->launches().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(f.host->launches().size(), 2u);
  EXPECT_EQ(state_of(f.stop("s1")), "stopping/-/stop");
  // Steam is closed; the game's process was never found.
  EXPECT_EQ(state_of(f.wait_for("attention")), "attention/close_pending");
  EXPECT_EQ(f.host->close_requests().size(), 1u);
  EXPECT_EQ(f.host->launches().size(), 2u);
  // A new start of the route clears the outcome.
  f.host->game_starts(true);
  f.run_desktop("c2");
}

}  // namespace play_session_service_test
