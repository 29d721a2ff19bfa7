// The play-session and game-window methods: strict request checks before
// any service is asked, the mapping of service failures, the success
// values, and both rows of the dispatcher through the frame loop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/time/clock.hpp"
#include "project-manager/play_session/play_session_service.hpp"
#include "provider-host/play_routes/game_window_routes.hpp"
#include "provider-host/play_routes/play_session_routes.hpp"
#include "support/fake_play_host.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace play_routes_test {

using kiv::json::Value;
using kiv::json::write_compact;
using kiv::project_manager::PlaySessionService;
using namespace kiv::provider_host;

// Sends play-session and game-window requests straight to their handlers, then one of each through
// the dispatcher. play_request builds a complete, valid payload; the tests change one part at a
// time and compare the error code that code_of takes from the answer. Play sessions run on a fake
// host and clock, and the game window on CountingSource, so the answers can be compared as exact
// text. The first test passes no service at all, which separates a request refused by its checks
// from one that got as far as needing the service.
Value play_request(const char* method, const char* kind, Value params, std::optional<Value> command_id) {
  Value payload{{"contractVersion", "0.1"}, {"requestId", "r1"}, {"correlationId", "c1"},
                {"kind", kind},             {"method", method},  {"params", std::move(params)}};
  if (command_id) payload["commandId"] = *command_id;
  return payload;
}

// Each call builds a new service with its own host and clock, so command ids used in one test are
// unknown to the next. Within a test, keep one service when a later request depends on an earlier
// command.
std::shared_ptr<PlaySessionService> fake_service() {
  return std::make_shared<PlaySessionService>(std::make_shared<kiv::testing::FakePlayHost>(),
                                              std::make_shared<kiv::orchestrator::FakeClock>());
}

// Reads "ok" first and the error code only when it is not true, because a success envelope carries
// "value" instead of "error".
std::string code_of(const Value& envelope) {
  return envelope["ok"] == true ? "ok" : envelope["error"]["code"].get<std::string>();
}

TEST(PlaySessionRoutes, RequestsAreCheckedBeforeTheService) {
  const Value desktop{{"route", "desktop_play"}};
  // The payload is taken by value, so observe and start stay valid for the cases that follow, and
  // calls can be nested.
  const auto with = [](Value payload, const char* key, Value value) {
    payload[key] = std::move(value);
    return payload;
  };
  const auto without = [](Value payload, const char* key) {
    payload.erase(key);
    return payload;
  };
  const Value observe = play_request("environment.observePlay", "query", desktop, std::nullopt);
  const Value start = play_request("environment.startPlay", "command", desktop, "cmd-1");
  const std::string invalid = "kiv.play_session.invalid_params";
  // Each invalid case breaks one rule of an otherwise valid request. "an extra member" swaps
  // "params" for "extra", which keeps the member count at six, so counting members would not be
  // enough to refuse it.
  const struct {
    const char* name;
    Value payload;
    std::string code;  // with no service
  } cases[] = {
      {"valid observe", observe, "kiv.play_session.unavailable"},
      {"valid start", start, "kiv.play_session.unavailable"},
      {"valid stop", with(start, "method", "environment.stopPlay"), "kiv.play_session.unavailable"},
      {"observe with a command id", with(observe, "commandId", "x"), invalid},
      {"start without a command id", without(start, "commandId"), invalid},
      {"start as a query", with(start, "kind", "query"), invalid},
      {"observe as a command", with(observe, "kind", "command"), invalid},
      {"another contract", with(observe, "contractVersion", "0.2"), invalid},
      {"empty request id", with(observe, "requestId", ""), invalid},
      {"numeric correlation id", with(observe, "correlationId", 7), invalid},
      {"an extra member", with(without(observe, "params"), "extra", Value{{"route", "desktop_play"}}), invalid},
      {"params with an extra key", with(observe, "params", Value{{"route", "desktop_play"}, {"x", 1}}), invalid},
      {"route in capitals", with(observe, "params", Value{{"route", "PICO_PCVR"}}), invalid},
      {"route not a text", with(observe, "params", Value{{"route", Value{{"pico_pcvr", nullptr}}}}), invalid},
      {"params an array", with(observe, "params", Value::array()), invalid},
      {"command id of 129 bytes", with(start, "commandId", std::string(129, 'a')), invalid},
      {"command id with a slash", with(start, "commandId", "a/b"), invalid},
      {"command id not a text", with(start, "commandId", 5), invalid},
      {"not an object", Value::array({observe}), invalid},
  };
  for (const auto& c : cases) {
    // With a null service a valid request ends in "unavailable" and a broken one in
    // "invalid_params". If the service were looked at first, both groups would give the same code.
    const Value answer = handle_play_session_request(nullptr, c.payload, "r1", "c1");
    EXPECT_EQ(code_of(answer), c.code) << c.name;
    const Value& error = answer["error"];
    // Both codes share one message key, so a client has to tell them apart by code or category.
    EXPECT_EQ(error["messageKey"], "errors.playSession.unavailable") << c.name;
    EXPECT_EQ(error["category"], c.code == invalid ? "validation" : "unavailable") << c.name;
    EXPECT_EQ(error["recoverable"], true);
    EXPECT_EQ(error["retryable"], false);
    EXPECT_EQ(error["correlationId"], "c1");
    EXPECT_FALSE(error.contains("params"));
  }
  // With a service a valid request is served; a 128-byte id is valid.
  const auto service = fake_service();
  // 128 bytes is the longest accepted command id here; the table above refuses 129.
  EXPECT_EQ(code_of(handle_play_session_request(service, with(start, "commandId", std::string(128, 'a')), "r", "c")),
            "ok");
  // An unknown method is refused as invalid parameters even when a service is there to serve it.
  EXPECT_EQ(code_of(handle_play_session_request(service, with(start, "method", "environment.pausePlay"), "r", "c")),
            invalid);
}

TEST(PlaySessionRoutes, AnswersTheSnapshotAndMapsServiceFailures) {
  const auto service = fake_service();
  const Value desktop{{"route", "desktop_play"}};
  const Value observed =
      handle_play_session_request(service, play_request("environment.observePlay", "query", desktop, std::nullopt),
                                  "r1", "c1");
  // The whole text is compared, so member order and explicit nulls such as "issue" are part of
  // what is checked. The time is the epoch because the fake clock starts there.
  EXPECT_EQ(write_compact(observed),
            R"({"contractVersion":"0.1","requestId":"r1","ok":true,"value":{"playSession":{"schemaVersion":)"
            R"("kiv.play-session/v0.2","capturedAt":"1970-01-01T00:00:00.000Z","route":"desktop_play","state":"idle",)"
            R"("canStop":false,"issue":null,"software":[{"component":"steam","presence":"verified","running":false,)"
            R"("owned":false},{"component":"vrchat","presence":"verified","running":false,"owned":false}]}}})");

  // The pico route has nothing installed on this machine.
  const Value pico{{"route", "pico_pcvr"}};
  const Value refused =
      handle_play_session_request(service, play_request("environment.startPlay", "command", pico, "p-1"), "r2", "c2");
  // A start that cannot go ahead is still a successful answer: the reason is in the snapshot's
  // "state" and "issue", not in an error envelope.
  EXPECT_EQ(refused["value"]["playSession"]["state"], "attention");
  EXPECT_EQ(refused["value"]["playSession"]["issue"], "not_installed");
  // Command id "p-1" was already used for startPlay, so using it for stopPlay is refused. This
  // needs the same service object as the request before, since that is where the id was seen.
  const Value reused =
      handle_play_session_request(service, play_request("environment.stopPlay", "command", pico, "p-1"), "r3", "c3");
  EXPECT_EQ(code_of(reused), "kiv.play_session.invalid_command");
  EXPECT_EQ(reused["error"]["category"], "validation");
  EXPECT_EQ(reused["error"]["messageKey"], "errors.playSession.unavailable");
}

// A game-window source that counts its listings.
class CountingSource final : public kiv::project_manager::GameWindowSource {
 public:
  kiv::Result<std::vector<std::uint32_t>, std::string> list_game_process_ids() const override {
    // Counted before the failure check, so a listing that fails is counted too.
    ++listings;
    if (fail) return kiv::Err(std::string("snapshot failed"));
    return std::vector<std::uint32_t>{};
  }
  kiv::Result<std::vector<kiv::platform::TopLevelWindow>, std::string> enumerate_top_level_windows() const override {
    return std::vector<kiv::platform::TopLevelWindow>{};
  }
  std::optional<std::uint32_t> foreground_process_id() const override { return std::nullopt; }
  // Mutable because the overridden listing method is const and still has to count.
  mutable int listings = 0;
  bool fail = false;
};

TEST(GameWindowRoute, ChecksObservesAfreshAndMapsFailures) {
  CountingSource source;
  const kiv::orchestrator::FakeClock clock;
  const Value valid{{"contractVersion", "0.1"}, {"requestId", "r1"},      {"correlationId", "c1"},
                    {"kind", "query"},          {"method", "environment.observeGameWindow"}, {"params", Value::object()}};
  const auto with = [&](const char* key, Value value) {
    Value payload = valid;
    payload[key] = std::move(value);
    return payload;
  };
  // Even an unused "commandId" is refused, since observing is a query. Null "params" is refused as
  // well; an empty object is required.
  for (const Value& payload : {with("params", Value{{"x", 1}}), with("kind", "command"), with("commandId", "c"),
                               with("requestId", ""), with("params", nullptr)}) {
    const Value answer = handle_game_window_request(source, clock, payload, "r1", "c1");
    EXPECT_EQ(code_of(answer), "kiv.game_window.invalid_params") << write_compact(payload);
    EXPECT_EQ(answer["error"]["messageKey"], "errors.gameWindow.invalidParams");
    EXPECT_EQ(answer["error"]["category"], "validation");
  }
  // Zero listings shows that none of the five refused requests touched the source.
  EXPECT_EQ(source.listings, 0);

  // The source lists no process ids, which gives state "absent" with a null window rather than an
  // error.
  EXPECT_EQ(write_compact(handle_game_window_request(source, clock, valid, "r1", "c1")),
            R"({"contractVersion":"0.1","requestId":"r1","ok":true,"value":{"gameWindow":{"schemaVersion":)"
            R"("kiv.game-window-observe/v0.1","capturedAt":"1970-01-01T00:00:00.000Z","state":"absent","window":null}}})");
  (void)handle_game_window_request(source, clock, valid, "r2", "c2");
  // Two valid requests make two listings, so the second answer was not taken from the first.
  EXPECT_EQ(source.listings, 2);

  source.fail = true;
  // The source's own text, "snapshot failed", is not compared; what the client relies on is the
  // code, message key and category.
  const Value failed = handle_game_window_request(source, clock, valid, "r3", "c3");
  EXPECT_EQ(code_of(failed), "kiv.game_window.unavailable");
  EXPECT_EQ(failed["error"]["messageKey"], "errors.gameWindow.unavailable");
  EXPECT_EQ(failed["error"]["category"], "unavailable");
}

TEST(PlayRoutesFrames, TheDispatcherServesBothFamilies) {
  kiv::test_support::TempDir dir;
  auto state = kiv::test::make_test_host_state(dir.path() / "tasks.db");
  // The service is put into the state before the host is built on it, so the first frame already
  // finds it.
  state->play_sessions = fake_service();
  kiv::test::InProcessHost host(state);
  const Value play = host.request_payload(
      "r1", "environment.observePlay", Value{{"kind", "query"}, {"params", {{"route", "desktop_play"}}}});
  EXPECT_EQ(play["value"]["playSession"]["state"], "idle");
  // The extra key "x" makes the route refuse the request. That proves the dispatcher reached the
  // game-window family without depending on which windows are open on the machine running the
  // test.
  const Value window =
      host.request_payload("r2", "environment.observeGameWindow", Value{{"kind", "query"}, {"params", {{"x", 1}}}});
  EXPECT_EQ(window["error"]["code"], "kiv.game_window.invalid_params");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

}  // namespace play_routes_test
