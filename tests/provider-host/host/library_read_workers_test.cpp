// The library's request lanes: which requests they take, a whole read that
// holds up no quick read, reads and other requests of the families that
// wait for the commands sent before them, and the busy answer a runaway
// sender meets.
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

TEST(LibraryRequestLanes, TakeTheirReadsAndCommandsAndWhileACommandWaitsTheFamilies) {
  auto control = std::make_shared<Held>();
  control->held = {"library.removeFiles"};
  auto lanes = kp::spawn_library_request_lanes(Held::answer(control));
  const struct {
    const char* method;
    bool idle;  // taken with no command outstanding
    bool busy;  // taken while one is
  } cases[] = {
      {"library.list", true, true},           {"library.productFiles", true, true},
      {"library.removalPreview", true, true}, {"warehouse.listEntries", true, true},
      {"library.removeFiles", true, true},    {"library.resolveRemoval", true, true},
      {"library.beginDownload", true, true},  {"library.observeDownload", true, true},
      {"library.downloadStatus", true, true}, {"library.removalStatus", false, true},
      {"library.entryMetadata", false, true}, {"warehouse.entryDetail", false, true},
      {"recipeDraft.list", false, false},     {"task.get", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lanes->takes(frame("f", c.method)), c.idle) << c.method;
  EXPECT_FALSE(lanes->takes(frame("f", "library.list", "0.2")));
  EXPECT_FALSE(lanes->takes(kp::InboundFrame{"0.1", "h", "handshake", Value()}));

  ASSERT_FALSE(lanes->enqueue(frame("r", "library.removeFiles"), {}));
  ASSERT_TRUE(control->begun_within("r", 10s));
  EXPECT_EQ(lanes->commands_outstanding(), 1u);
  for (const auto& c : cases) EXPECT_EQ(lanes->takes(frame("f", c.method)), c.busy) << c.method;
  control->let_go("library.removeFiles");
  auto answer = next_answer(*lanes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->frame_id, "r");
  EXPECT_EQ(lanes->commands_outstanding(), 0u);
  EXPECT_FALSE(lanes->takes(frame("f", "library.removalStatus")));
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

// A read and a request of the families sent after a command begin only once
// the command is answered; a read sent before it does not wait for it.
TEST(LibraryRequestLanes, RequestsSentAfterACommandWaitForIt) {
  auto control = std::make_shared<Held>();
  control->held = {"library.beginDownload", "library.removalPreview"};
  auto lanes = kp::spawn_library_request_lanes(Held::answer(control));
  ASSERT_FALSE(lanes->enqueue(frame("before", "library.productFiles"), {}));
  ASSERT_TRUE(control->begun_within("before", 10s));
  ASSERT_FALSE(lanes->enqueue(frame("b", "library.beginDownload"), {}));
  ASSERT_TRUE(control->begun_within("b", 10s));
  ASSERT_FALSE(lanes->enqueue(frame("l", "library.list"), {}));
  ASSERT_FALSE(lanes->enqueue(frame("p", "library.productFiles"), {}));
  ASSERT_TRUE(lanes->takes(frame("s", "library.removalStatus")));
  ASSERT_FALSE(lanes->enqueue(frame("s", "library.removalStatus"), {}));
  EXPECT_FALSE(control->begun_within("l", 200ms)) << "a list began before the command sent ahead of it was answered";
  EXPECT_FALSE(control->begun_within("p", 1ms));
  EXPECT_FALSE(control->begun_within("s", 1ms));

  control->let_go("library.beginDownload");
  std::vector<std::string> answered;
  for (int i = 0; i < 5; ++i) {
    auto answer = next_answer(*lanes);
    ASSERT_TRUE(answer) << i;
    answered.push_back(answer->frame_id);
  }
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::string>{"b", "before", "l", "p", "s"}));
  const auto begun = control->begun_so_far();
  const auto at = [&](const char* id) { return std::find(begun.begin(), begun.end(), id) - begun.begin(); };
  EXPECT_LT(at("b"), at("l"));
  EXPECT_LT(at("b"), at("p"));
  EXPECT_LT(at("b"), at("s"));
}

// Only a sender beyond a lane's bounds is refused, with its family's busy
// error that says to try again; the closing answers what is still pending
// and lets a read waiting for a command go.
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
  ASSERT_FALSE(lanes->enqueue(frame("p2", "library.productFiles"), small));
  const auto closed = lanes->close();
  std::vector<std::string> ids;
  for (const auto& answer : closed) {
    ids.push_back(answer.frame_id);
    EXPECT_EQ(answer.payload["error"]["code"], "kiv.library.unavailable") << answer.frame_id;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"l0", "p2", "r"}));
  // The read that waited for the command is let go unanswered.
  EXPECT_FALSE(control->begun_within("p2", 200ms));
  control->let_go("library.list");
  control->let_go("library.beginDownload");
}

// The removal's acceptance writes no row a library view reads: the views and
// the reads of one item sent after it do not wait for it, while the
// removal's own status does; a view sent after a later download command
// waits for that one.
TEST(LibraryRequestLanes, ViewsDoNotWaitForTheRemovalsAcceptance) {
  auto control = std::make_shared<Held>();
  control->held = {"library.removeFiles", "library.beginDownload"};
  auto lanes = kp::spawn_library_request_lanes(Held::answer(control));
  ASSERT_FALSE(lanes->enqueue(frame("r", "library.removeFiles"), {}));
  ASSERT_TRUE(control->begun_within("r", 10s));
  for (const char* method : {"library.productFiles", "library.list", "warehouse.entryDetail", "library.entryMetadata"}) {
    ASSERT_TRUE(lanes->takes(frame(method, method))) << method;
    ASSERT_FALSE(lanes->enqueue(frame(method, method), {}));
    EXPECT_TRUE(control->begun_within(method, 10s)) << method << " waited for the removal's acceptance";
  }
  ASSERT_FALSE(lanes->enqueue(frame("s", "library.removalStatus"), {}));
  ASSERT_FALSE(lanes->enqueue(frame("b", "library.beginDownload"), {}));
  ASSERT_FALSE(lanes->enqueue(frame("p", "library.productFiles"), {}));
  EXPECT_FALSE(control->begun_within("s", 200ms)) << "the removal's status began before its acceptance was answered";
  EXPECT_FALSE(control->begun_within("p", 1ms)) << "a view began before the download command sent ahead of it";
  control->let_go("library.removeFiles");
  EXPECT_TRUE(control->begun_within("s", 10s));
  EXPECT_FALSE(control->begun_within("p", 200ms));
  control->let_go("library.beginDownload");
  EXPECT_TRUE(control->begun_within("p", 10s));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(next_answer(*lanes)) << i;
  EXPECT_EQ(lanes->outstanding(), 0u);
}

}  // namespace library_read_workers_test
