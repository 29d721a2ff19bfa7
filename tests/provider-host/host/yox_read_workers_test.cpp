// The frame loop with its worker pools (fakes): production read queries and
// share-image methods, and the recipe-draft methods that hash stored copies,
// are diverted to them and their answers written on later turns.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "provider-host/host/yox_read_workers.hpp"
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace yox_read_workers_test {

using kiv::json::Value;
using kiv::provider_host::HostError;
using kiv::provider_host::InboundFrame;
using kiv::provider_host::YoxReadWorkers;
using namespace std::chrono_literals;

// Queries wait until the test finishes them.
class FakeReadWorkers final : public YoxReadWorkers {
 public:
  struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> queued;             // frame ids, in submission order
    std::deque<Answer> finished;                 // ready for poll
    std::optional<Value> immediate;              // answer every enqueue with this
    std::map<std::string, std::function<void()>> announce;  // by frame id, until finished
    std::map<std::string, std::uint64_t> lines;              // the loop's line number, by frame id
    bool gone = false;
    bool closed = false;

    // Finishes the query of `frame_id` and announces its answer as the
    // pool does.
    void finish(const std::string& frame_id, Value payload) {
      std::function<void()> answered;
      {
        std::lock_guard lock(mutex);
        std::erase(queued, frame_id);
        finished.push_back({frame_id, std::move(payload), {}, lines[frame_id]});
        if (auto it = announce.find(frame_id); it != announce.end()) {
          answered = std::move(it->second);
          announce.erase(it);
        }
        changed.notify_all();
      }
      if (answered) answered();
    }
  };

  explicit FakeReadWorkers(std::shared_ptr<Control> control) : control_(std::move(control)) {}

  std::optional<Value> enqueue(const InboundFrame& frame, kiv::provider_host::QueuedRequest request) override {
    std::lock_guard lock(control_->mutex);
    if (control_->immediate) return control_->immediate;
    control_->queued.push_back(frame.frame_id);
    control_->announce[frame.frame_id] = std::move(request.answered);
    control_->lines[frame.frame_id] = request.line;
    control_->changed.notify_all();
    return std::nullopt;
  }

  kiv::Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) override {
    std::unique_lock lock(control_->mutex);
    control_->changed.wait_for(lock, limit,
                               [&] { return !control_->finished.empty() || control_->gone; });
    if (!control_->finished.empty()) {
      Answer answer = std::move(control_->finished.front());
      control_->finished.pop_front();
      return std::optional<Answer>(std::move(answer));
    }
    if (control_->gone && !control_->queued.empty()) {
      return kiv::Err(std::string("YOX read workers ended"));
    }
    return std::optional<Answer>();
  }

  std::size_t outstanding() const override {
    std::lock_guard lock(control_->mutex);
    return control_->queued.size() + control_->finished.size();
  }

  std::vector<Answer> close() override {
    std::lock_guard lock(control_->mutex);
    control_->closed = true;
    std::vector<Answer> out;
    for (const auto& id : control_->queued) out.push_back({id, Value("unavailable"), {}, control_->lines[id]});
    control_->queued.clear();
    return out;
  }

 private:
  std::shared_ptr<Control> control_;
};

class ReadWorkerLoop : public ::testing::Test {
 protected:
  ReadWorkerLoop() {
    state_->spawn_yox_read_workers = [control = control_] {
      return std::make_unique<FakeReadWorkers>(control);
    };
  }

  void finish_query(const std::string& frame_id, Value payload) { control_->finish(frame_id, std::move(payload)); }

  void send_query(kiv::test::InProcessHost& host, const std::string& id,
                  const std::string& kind = "query") {
    host.send_request(id, "yox.production.list", Value{{"kind", kind}});
  }

  kiv::test_support::TempDir dir_;
  std::shared_ptr<kiv::provider_host::HostState> state_ =
      kiv::test::make_test_host_state(dir_.path() / "tasks.db");
  std::shared_ptr<FakeReadWorkers::Control> control_ = std::make_shared<FakeReadWorkers::Control>();
};

TEST(YoxReadQueryFrame, OnlyQueriesOfTheTwoReadMethods) {
  auto frame = [](const char* kind, const char* payload) {
    return InboundFrame{"0.1", "f", kind, Value::parse(payload)};
  };
  using kiv::provider_host::is_yox_read_query_frame;
  EXPECT_TRUE(is_yox_read_query_frame(frame(
      "request", R"({"contractVersion":"0.1","kind":"query","method":"yox.production.list"})")));
  EXPECT_TRUE(is_yox_read_query_frame(frame(
      "request",
      R"({"contractVersion":"0.1","kind":"query","method":"yox.production.recipeMaterialPlan"})")));
  EXPECT_FALSE(is_yox_read_query_frame(frame(
      "request", R"({"contractVersion":"0.1","kind":"command","method":"yox.production.list"})")));
  EXPECT_FALSE(is_yox_read_query_frame(frame(
      "request", R"({"contractVersion":"0.2","kind":"query","method":"yox.production.list"})")));
  EXPECT_FALSE(is_yox_read_query_frame(frame(
      "request", R"({"contractVersion":"0.1","kind":"query","method":"yox.production.start"})")));
  EXPECT_FALSE(is_yox_read_query_frame(frame(
      "handshake", R"({"contractVersion":"0.1","kind":"query","method":"yox.production.list"})")));
}

TEST(WorkerFrames, EachPoolTakesItsOwnMethods) {
  struct Case {
    const char* payload;
    bool production;
    bool draft;
  };
  const Case cases[] = {
      {R"({"contractVersion":"0.1","kind":"command","method":"yox.production.exportShareImage"})", true, false},
      {R"({"contractVersion":"0.1","kind":"query","method":"yox.production.readShareImage"})", true, false},
      {R"({"contractVersion":"0.2","kind":"command","method":"yox.production.exportShareImage"})", false, false},
      {R"({"contractVersion":"0.1","kind":"query","method":"recipeDraft.materialsForLine"})", false, true},
      {R"({"contractVersion":"0.1","kind":"query","method":"recipeDraft.legacyCensus"})", false, true},
      {R"({"contractVersion":"0.1","kind":"command","method":"recipeDraft.migrateLegacy"})", false, true},
      {R"({"contractVersion":"0.1","kind":"query","method":"recipeDraft.selectionStatus"})", false, true},
      {R"({"contractVersion":"0.1","kind":"query","method":"recipeDraft.list"})", false, false},
      {R"({"contractVersion":"0.1","kind":"command","method":"recipeDraft.save"})", false, false},
      {R"({"contractVersion":"0.1","kind":"query","method":"library.list"})", false, false},
  };
  for (const Case& c : cases) {
    const InboundFrame frame{"0.1", "f", "request", Value::parse(c.payload)};
    EXPECT_EQ(kiv::provider_host::is_yox_worker_frame(frame), c.production) << c.payload;
    EXPECT_EQ(kiv::provider_host::is_recipe_draft_worker_frame(frame), c.draft) << c.payload;
  }
  const InboundFrame handshake{"0.1", "f", "handshake",
                               Value::parse(R"({"contractVersion":"0.1","method":"recipeDraft.legacyCensus"})")};
  EXPECT_FALSE(kiv::provider_host::is_recipe_draft_worker_frame(handshake));
}

TEST_F(ReadWorkerLoop, DraftHashingGoesToItsOwnWorkerAndEndOfInputWaitsForBothPools) {
  auto drafts = std::make_shared<FakeReadWorkers::Control>();
  state_->spawn_recipe_draft_workers = [drafts] { return std::make_unique<FakeReadWorkers>(drafts); };
  kiv::test::InProcessHost host(state_);
  host.send_request("d1", "recipeDraft.materialsForLine", Value{{"kind", "query"}});
  host.send_request("e1", "yox.production.exportShareImage", Value{{"kind", "command"}});
  // Other draft methods are the dispatcher's (this host has no drafts).
  host.send_request("d2", "recipeDraft.list", Value{{"kind", "query"}});
  auto dispatched = host.next_frame();
  ASSERT_TRUE(dispatched);
  EXPECT_EQ((*dispatched)["frameId"], "d2");
  EXPECT_EQ((*dispatched)["payload"]["error"]["code"], "kiv.recipe_draft.unavailable");
  {
    std::lock_guard lock(drafts->mutex);
    EXPECT_EQ(drafts->queued, std::vector<std::string>{"d1"});
  }
  {
    std::lock_guard lock(control_->mutex);
    EXPECT_EQ(control_->queued, std::vector<std::string>{"e1"});
  }

  host.close_input();
  finish_query("e1", Value("exported"));
  auto exported = host.next_frame();
  ASSERT_TRUE(exported);
  EXPECT_EQ((*exported)["frameId"], "e1");
  EXPECT_TRUE(host.silent_for(300ms));
  EXPECT_FALSE(host.ended());
  drafts->finish("d1", Value("materials"));
  auto materials = host.next_frame();
  ASSERT_TRUE(materials);
  EXPECT_EQ((*materials)["frameId"], "d1");
  EXPECT_EQ((*materials)["payload"], "materials");
  EXPECT_TRUE(host.finish());
}

TEST_F(ReadWorkerLoop, QueriesAreAnsweredOnLaterTurnsAndOthersAreDispatched) {
  kiv::test::InProcessHost host(state_);
  send_query(host, "q1");
  // A command is not a read query: the dispatcher answers it.
  send_query(host, "c1", "command");
  auto dispatched = host.next_frame();
  ASSERT_TRUE(dispatched);
  EXPECT_EQ((*dispatched)["frameId"], "c1");
  EXPECT_EQ((*dispatched)["payload"]["error"]["code"], "kiv.yox_production.unavailable");

  finish_query("q1", Value{{"answer", 1}});
  auto answered = host.next_frame();
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["frameId"], "q1");
  EXPECT_EQ((*answered)["kind"], "response");
  EXPECT_EQ((*answered)["payload"], (Value{{"answer", 1}}));

  // An answer given at once (a full queue) is written at once.
  {
    std::lock_guard lock(control_->mutex);
    control_->immediate = Value("busy");
  }
  send_query(host, "q2");
  auto busy = host.next_frame();
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["frameId"], "q2");
  EXPECT_EQ((*busy)["payload"], "busy");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

TEST_F(ReadWorkerLoop, EndOfInputWaitsForOutstandingQueries) {
  kiv::test::InProcessHost host(state_);
  send_query(host, "q1");
  host.close_input();
  EXPECT_TRUE(host.silent_for(300ms));
  EXPECT_FALSE(host.ended());
  finish_query("q1", Value(true));
  auto answered = host.next_frame();
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["frameId"], "q1");
  EXPECT_TRUE(host.finish());
}

TEST_F(ReadWorkerLoop, WorkersEndingWithQueriesOutstandingEndTheHost) {
  kiv::test::InProcessHost host(state_);
  send_query(host, "q1");
  {
    std::unique_lock lock(control_->mutex);
    control_->changed.wait_for(lock, 5s, [&] { return !control_->queued.empty(); });
    control_->gone = true;
    control_->changed.notify_all();
  }
  auto result = host.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HostError::Kind::Io);
  EXPECT_EQ(result.error().to_string(), "Provider I/O failed: YOX read workers ended");
}

}  // namespace
