// The library's request lanes: which requests they take and in which lane,
// a whole read that holds up no quick read, and the busy answer a runaway
// sender meets. Which line waits for which is the frame loop's rule
// (line_order_test.cpp).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "provider-host/host/library_read_workers.hpp"

namespace library_read_workers_test {

using namespace std::chrono_literals;
using kiv::json::Value;
namespace kp = kiv::provider_host;

kp::InboundFrame frame(const std::string& id, const std::string& method, const std::string& version = "0.1") {
  return kp::InboundFrame{
      "0.1", id, "request",
      Value{{"contractVersion", version}, {"requestId", id}, {"correlationId", "c"}, {"method", method}}};
}

// Requests whose methods the test holds until it lets them go; the order in
// which the lanes began answering them.
struct Held {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> held;
  std::vector<std::string> begun;

  // The lanes' workers outlive the lanes (they are not joined), so the
  // answer shares the control block with them.
  static std::function<kp::WorkerPayload(const Value&)> answer(const std::shared_ptr<Held>& control) {
    return [control](const Value& payload) {
      const std::string method = payload.value("method", "");
      std::unique_lock lock(control->mutex);
      control->begun.push_back(payload.value("requestId", ""));
      control->changed.notify_all();
      control->changed.wait(lock, [&] { return !control->held.contains(method); });
      return kp::WorkerPayload(Value{{"answered", payload.value("requestId", "")}});
    };
  }
  void let_go(const std::string& method) {
    std::lock_guard lock(mutex);
    held.erase(method);
    changed.notify_all();
  }
  bool begun_within(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return std::find(begun.begin(), begun.end(), id) != begun.end(); });
  }
  std::vector<std::string> begun_so_far() {
    std::lock_guard lock(mutex);
    return begun;
  }
};

// The next answer within 10 s.
std::optional<kp::RequestWorkers::Answer> next_answer(kp::RequestWorkers& lanes) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto polled = lanes.poll(100ms);
    if (!polled) return std::nullopt;
    if (*polled) return std::move(*polled);
  }
  return std::nullopt;
}

TEST(LibraryRequestLanes, TakeTheirReadsAndCommandsEachInItsLane) {
  auto control = std::make_shared<Held>();
  auto lanes = kp::spawn_library_request_lanes(Held::answer(control));
  using Lane = kp::LibraryRequestLanes::Lane;
  const struct {
    const char* method;
    std::optional<Lane> lane;  // none: not taken
  } cases[] = {
      {"library.list", Lane::kWholeReads},           {"library.removalPreview", Lane::kWholeReads},
      {"warehouse.listEntries", Lane::kWholeReads},  {"library.productFiles", Lane::kQuickReads},
      {"library.removeFiles", Lane::kCommands},      {"library.resolveRemoval", Lane::kCommands},
      {"library.beginDownload", Lane::kCommands},    {"library.observeDownload", Lane::kCommands},
      {"library.downloadStatus", Lane::kCommands},   {"library.removalStatus", std::nullopt},
      {"library.entryMetadata", std::nullopt},       {"warehouse.entryDetail", std::nullopt},
      {"library.importFolders", std::nullopt},       {"recipeDraft.list", std::nullopt},
      {"task.get", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lanes->takes(frame("f", c.method)), c.lane.has_value()) << c.method;
    if (c.lane) {
      EXPECT_EQ(lanes->lane_of(frame("f", c.method)), *c.lane) << c.method;
    }
  }
  EXPECT_FALSE(lanes->takes(frame("f", "library.list", "0.2")));
  EXPECT_FALSE(lanes->takes(kp::InboundFrame{"0.1", "h", "handshake", Value()}));
}

// A list held at its read holds up no product's files; each answer comes
// with its own frame id.
TEST(LibraryRequestLanes, AWholeReadHoldsUpNoQuickRead) {
  auto control = std::make_shared<Held>();
  control->held = {"library.list"};
  auto lanes = kp::spawn_library_request_lanes(Held::answer(control));
  ASSERT_FALSE(lanes->enqueue(frame("l", "library.list"), {}));
  ASSERT_TRUE(control->begun_within("l", 10s));
  ASSERT_FALSE(lanes->enqueue(frame("p", "library.productFiles"), {}));
  auto quick = next_answer(*lanes);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->frame_id, "p");
  EXPECT_EQ(quick->payload["answered"], "p");
  control->let_go("library.list");
  auto whole = next_answer(*lanes);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->frame_id, "l");
  EXPECT_EQ(lanes->outstanding(), 0u);
}

// Only a sender beyond a lane's bounds is refused, with its family's busy
// error that says to try again; the closing answers what is still pending,
// queued or running, and what comes after it at once.
TEST(LibraryRequestLanes, ARunawaySenderIsAnsweredBusyAndRetryable) {
  auto control = std::make_shared<Held>();
  control->held = {"library.list", "library.beginDownload"};
  auto lanes = kp::spawn_library_request_lanes(Held::answer(control));
  kp::QueuedRequest huge;
  huge.frame_bytes = kp::kLibraryLaneFrameBytesLimit;
  ASSERT_FALSE(lanes->enqueue(frame("l0", "library.list"), std::move(huge)));
  kp::QueuedRequest small;
  small.frame_bytes = 100;
  const auto library = lanes->enqueue(frame("l1", "library.list"), small);
  const auto warehouse = lanes->enqueue(frame("w1", "warehouse.listEntries"), small);
  ASSERT_TRUE(library && warehouse);
  EXPECT_EQ((*library)["ok"], false);
  EXPECT_EQ((*library)["error"]["code"], "kiv.library.busy");
  EXPECT_EQ((*library)["error"]["messageKey"], "errors.library.busy");
  EXPECT_EQ((*library)["error"]["category"], "conflict");
  EXPECT_EQ((*library)["error"]["retryable"], true);
  EXPECT_EQ((*library)["requestId"], "l1");
  EXPECT_EQ((*warehouse)["error"]["code"], "kiv.warehouse.busy");
  EXPECT_EQ((*warehouse)["error"]["messageKey"], "errors.warehouse.busy");
  // The other lanes have their own room.
  EXPECT_FALSE(lanes->enqueue(frame("p", "library.productFiles"), small));
  auto quick = next_answer(*lanes);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->frame_id, "p");

  ASSERT_FALSE(lanes->enqueue(frame("r", "library.beginDownload"), small));
  ASSERT_TRUE(control->begun_within("r", 10s));
  ASSERT_FALSE(lanes->enqueue(frame("r2", "library.beginDownload"), small));
  const auto closed = lanes->close();
  std::vector<std::string> ids;
  for (const auto& answer : closed) {
    ids.push_back(answer.frame_id);
    EXPECT_EQ(answer.payload["error"]["code"], "kiv.library.unavailable") << answer.frame_id;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"l0", "r", "r2"}));
  const auto late = lanes->enqueue(frame("p2", "library.productFiles"), small);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["error"]["code"], "kiv.library.unavailable");
  // The command queued behind the running one is let go unanswered.
  control->let_go("library.beginDownload");
  EXPECT_FALSE(control->begun_within("r2", 200ms));
  control->let_go("library.list");
}

}  // namespace library_read_workers_test
