// The library's reads of every stored copy through the built provider: one
// that takes long holds up no other answer. The read is held at its look at
// a stored copy by the test's preloaded library
// (tests/helpers/kill_point_preload.cpp: KIV_PAUSE_POINT), which stops only
// the thread that makes that call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"

namespace library_read_workers_test {

using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;

// How long the next response took to come, and its frame id.
std::pair<std::string, std::chrono::milliseconds> timed_response(EnvironmentProvider& provider) {
  const auto start = std::chrono::steady_clock::now();
  auto [frame_id, payload] = provider.next_response(5s);
  return {frame_id,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

// A library list held at its look at a stored copy: a handshake and a task
// query sent meanwhile are answered within 100 ms, and the list's answer
// follows, once the read goes on, with its own frame id.
TEST(LibraryReadWorkers, ASlowListHoldsUpNoOtherAnswer) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  PlantedLibrary library;
  {
    auto raw = library.connect();
    library.item(raw, "whi-slow", "Slow");
    library.stored_copy(raw, "cpy-slow", "whi-slow", "Slow", "slow.zip", "slow content");
  }
  kiv::test::PausePoint pause(library.dir.path() / "pause");
  EnvironmentProvider provider(library.tasks(), pause.environment(library.environment(), "stat:Slow/slow.zip:1"));
  provider.send("l", "library.list", R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
  ASSERT_TRUE(pause.wait_paused()) << "the list never looked at the stored copy";

  ASSERT_TRUE(provider.write_line(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":null})"));
  const auto [shaken, shake_time] = timed_response(provider);
  EXPECT_EQ(shaken, "h");
  EXPECT_LT(shake_time, 100ms);
  provider.send("g", "task.get", R"(,"params":{"taskId":"task-unknown"})");
  const auto [got, get_time] = timed_response(provider);
  EXPECT_EQ(got, "g");
  EXPECT_LT(get_time, 100ms);

  pause.resume();
  const auto [listed, payload] = provider.next_response();
  EXPECT_EQ(listed, "l");
  EXPECT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_NE(payload.dump().find("whi-slow"), std::string::npos) << payload.dump();
  provider.finish();
}

}  // namespace library_read_workers_test
