// The read-worker pool: its bound of outstanding reads, answers out of
// order with their own frame ids, closing with reads pending, and a query
// that breaks down inside a worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "provider-host/yox_production_routes/read_worker_pool.hpp"
#include "routes_fixture.hpp"

namespace read_worker_pool_test {

using namespace std::chrono_literals;
using routes_fixture::Value;
namespace kp = kiv::provider_host;

// The tests drive a read pool through enqueue, poll and close, and use HeldQueries to decide when
// a running query may finish. read_frame turns an id such as "f1" into frame id "f1" and request
// id "req-f1"; the held queries are released by the request id, while the pool's answers are
// matched by the frame id. Most tests first wait for two queries to have started, so both workers
// are known to be occupied before the queue, the order of answers or closing is looked at. Each
// test ends its holding by releasing the queries.
kp::InboundFrame read_frame(const std::string& id, const std::string& method = "yox.production.list") {
  kp::InboundFrame frame;
  frame.frame_version = "0.1";
  frame.frame_id = id;
  frame.kind = "request";
  frame.payload = Value::object();
  frame.payload["contractVersion"] = "0.1";
  frame.payload["requestId"] = "req-" + id;
  frame.payload["correlationId"] = "corr-" + id;
  frame.payload["kind"] = "query";
  frame.payload["method"] = method;
  return frame;
}

// Queries that wait until the test releases them by request id.
struct HeldQueries {
  // Guards the three fields below it. Worker threads and the test thread both wait on the one
  // condition variable with different conditions, so changes are announced with notify_all;
  // notify_one could wake a thread whose condition is still false.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> released;
  // Counts starts and is not lowered when a query ends. With two queries held, a count of 3
  // therefore means that one worker has finished and has begun another job.
  std::size_t started = 0;
  bool release_all = false;

  // The workers outlive the pool (they are not joined), so the query
  // shares the control block with them.
  static kp::YoxReadQuery query(const std::shared_ptr<HeldQueries>& held) {
    return [held](const Value& payload) {
      const std::string id = payload.value("requestId", "");
      std::unique_lock lock(held->mutex);
      // The start is counted before the wait, so started_at_least can see a query that is still
      // held. The wait gives up the mutex, which lets the other worker and the test in.
      ++held->started;
      held->changed.notify_all();
      held->changed.wait(lock, [&] { return held->release_all || held->released.contains(id); });
      // The throw comes after the wait, so this query also occupies its worker until it is
      // released. Unwinding unlocks the mutex, so the other queries are not blocked by it.
      if (id == "req-broken") throw std::logic_error("broken invariant");
      Value answer = Value::object();
      answer["answered"] = id;
      return answer;
    };
  }
  // Takes the request id, as in "req-f1", not the frame id. The id stays in the set, so a release
  // that comes before the query starts still counts: the wait then finds its condition true at
  // once.
  void release(const std::string& id) {
    std::lock_guard lock(mutex);
    released.insert(id);
    changed.notify_all();
  }
  void release_everything() {
    std::lock_guard lock(mutex);
    release_all = true;
    changed.notify_all();
  }
  // Returns false when ten seconds pass without n starts, so a stuck pool fails the test instead
  // of hanging it.
  bool started_at_least(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return started >= n; });
  }
};

// Polls until an answer arrives (at most 10 s).
std::optional<kp::YoxReadWorkers::Answer> next_answer(kp::YoxReadWorkers& workers) {
  // The result of poll has two layers. An empty outer optional ends the search at once, an empty
  // inner one means that no answer came within the 100 ms and the loop tries again, up to 100
  // times.
  for (int i = 0; i < 100; ++i) {
    auto polled = workers.poll(100ms);
    if (!polled) return std::nullopt;
    if (*polled) return std::move(**polled);
  }
  return std::nullopt;
}

TEST(ReadWorkerPool, TheThirtyFifthOutstandingReadIsBusy) {
  auto shared = std::make_shared<HeldQueries>();
  HeldQueries& held = *shared;
  auto workers = kp::spawn_yox_read_workers(HeldQueries::query(shared));
  // Two reads run (one per worker), 32 wait in the queue.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(workers->enqueue(read_frame("f" + std::to_string(i)), {})) << i;
  // Both reads must have left the queue before it is filled. Only then do f2 to f33 make exactly
  // 32 waiting reads, and 2 + 32 gives the 34 outstanding ones checked below.
  ASSERT_TRUE(held.started_at_least(2));
  for (int i = 2; i < 34; ++i) {
    EXPECT_FALSE(workers->enqueue(read_frame("f" + std::to_string(i)), {})) << i;
  }
  // enqueue gives nothing back for an accepted read and the finished error payload for a refused
  // one. The refused read is not counted: outstanding stays at 34 and no answer for f34 is awaited
  // from poll.
  auto busy = workers->enqueue(read_frame("f34"), {});
  ASSERT_TRUE(busy);
  EXPECT_EQ(*busy, Value::parse(R"({"contractVersion":"0.1","requestId":"req-f34","ok":false,"error":{
    "contractVersion":"0.1","code":"kiv.yox_production.busy","category":"conflict",
    "messageKey":"errors.yoxProduction.failed","recoverable":true,"retryable":false,"correlationId":"corr-f34",
    "params":{"detail":"The material read queue is full. Retry after pending reads finish."}}})"));
  EXPECT_EQ(workers->outstanding(), 34u);
  // One answer frees one place.
  held.release("req-f1");
  // Only req-f1 has been released, so the other worker is still held on f0 and the next answer can
  // only be f1.
  auto answer = next_answer(*workers);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->frame_id, "f1");
  // Once the freed worker has taken the next job, the queue has room again.
  ASSERT_TRUE(held.started_at_least(3));
  EXPECT_FALSE(workers->enqueue(read_frame("f35"), {}));
  // Lets the two workers that still wait inside the query go on, now that nothing more depends on
  // them being held.
  held.release_everything();
}

// Each answer is announced through its request's callback once it can be
// polled: a poll that does not wait then finds it.
TEST(ReadWorkerPool, AnswersComeBackOutOfOrderWithTheirFrameIdsEachAnnounced) {
  auto shared = std::make_shared<HeldQueries>();
  HeldQueries& held = *shared;
  auto workers = kp::spawn_yox_read_workers(HeldQueries::query(shared));
  // Collects the callbacks' ids in the order they arrive. It is shared by pointer because each
  // callback keeps its own reference and may run on another thread than the test's.
  struct Announced {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ids;
    bool wait_for(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 10s, [&] { return ids.size() >= n; });
    }
  };
  auto announced = std::make_shared<Announced>();
  auto announce = [announced](std::string id) {
    return [announced, id] {
      std::lock_guard lock(announced->mutex);
      announced->ids.push_back(id);
      announced->changed.notify_all();
    };
  };
  ASSERT_FALSE(workers->enqueue(read_frame("a"), kp::QueuedRequest(announce("a"))));
  ASSERT_FALSE(workers->enqueue(read_frame("b"), kp::QueuedRequest(announce("b"))));
  ASSERT_TRUE(held.started_at_least(2));
  // Both queries are held, so there is nothing to fetch: the outer optional is filled and the
  // inner one is empty, which differs from a poll that gives no result at all.
  auto none = workers->poll(0ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  held.release("req-b");
  ASSERT_TRUE(announced->wait_for(1));
  // The zero wait is the point of this step. The callback has already run, so the answer must be
  // there without further waiting; a callback made too early would show up as an empty inner
  // optional.
  auto first = workers->poll(0ms);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->frame_id, "b");
  EXPECT_EQ((*first)->payload["answered"], "req-b");
  held.release("req-a");
  ASSERT_TRUE(announced->wait_for(2));
  auto second = workers->poll(0ms);
  ASSERT_TRUE(second);
  ASSERT_TRUE(*second);
  EXPECT_EQ((*second)->frame_id, "a");
  EXPECT_EQ(workers->outstanding(), 0u);
  // The vector is written by the callbacks under this mutex, so the test takes it for reading too.
  // The order b, a follows the releases, not the order of enqueueing.
  std::lock_guard lock(announced->mutex);
  EXPECT_EQ(announced->ids, (std::vector<std::string>{"b", "a"}));
}

TEST(ReadWorkerPool, ABrokenQueryAnswersUnavailableAndTheWorkerGoesOn) {
  auto shared = std::make_shared<HeldQueries>();
  // Released before anything is enqueued, so no query blocks and the four reads pass through the
  // two workers in whatever order they are taken.
  shared->release_everything();
  auto workers = kp::spawn_yox_read_workers(HeldQueries::query(shared));
  for (const char* id : {"broken", "x1", "x2", "x3"}) ASSERT_FALSE(workers->enqueue(read_frame(id), {}));
  // Keyed by frame id because two workers may finish in either order. Four polled answers are
  // needed, so the broken read must produce one as well.
  std::map<std::string, Value> answers;
  for (int i = 0; i < 4; ++i) {
    auto answer = next_answer(*workers);
    ASSERT_TRUE(answer);
    answers[answer->frame_id] = answer->payload;
  }
  EXPECT_EQ(answers["broken"]["error"]["code"], "kiv.yox_production.unavailable");
  EXPECT_EQ(answers["broken"]["requestId"], "req-broken");
  EXPECT_EQ(answers["x3"]["answered"], "req-x3");
}

TEST(ReadWorkerPool, ClosingAnswersPendingReadsInOrder) {
  auto shared = std::make_shared<HeldQueries>();
  HeldQueries& held = *shared;
  auto workers = kp::spawn_yox_read_workers(HeldQueries::query(shared));
  for (const char* id : {"p1", "p2", "p3"}) ASSERT_FALSE(workers->enqueue(read_frame(id), {}));
  // Makes sure that closing meets both kinds of pending read: two are inside the query and the
  // third still waits, because no worker is free to take it.
  ASSERT_TRUE(held.started_at_least(2));
  // close itself hands back an answer for each of the three reads, in the order they were
  // enqueued, without waiting for the two held queries. They are released only afterwards.
  const auto answers = workers->close();
  ASSERT_EQ(answers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i].frame_id, "p" + std::to_string(i + 1));
    EXPECT_EQ(answers[i].payload["error"]["code"], "kiv.yox_production.unavailable");
    EXPECT_EQ(answers[i].payload["error"]["category"], "unavailable");
  }
  EXPECT_EQ(workers->outstanding(), 0u);
  held.release_everything();
  // Late answers of closed reads are dropped.
  auto late = workers->poll(200ms);
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
}

TEST(ReadWorkerPool, RequestsWithoutIdsAreAnsweredAsInvalid) {
  routes_fixture::RoutesFixture fixture;
  // This pool is built on the fixture's routes instead of a held query, so the answer comes from
  // the real list route. With no line saved, its runs are an empty array.
  auto workers = kp::spawn_yox_read_workers(fixture.routes);
  kp::InboundFrame frame = read_frame("n1");
  // A missing request id does not make the read fail: the answer has ok true and carries the id
  // "invalid", while the frame id stays on the frame as before.
  frame.payload.erase("requestId");
  frame.payload["params"] = Value::parse(R"({"schemaVersion":"0.1"})");
  ASSERT_FALSE(workers->enqueue(frame, {}));
  auto answer = next_answer(*workers);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload["requestId"], "invalid");
  EXPECT_EQ(answer->payload["ok"], true);
  EXPECT_EQ(answer->payload["value"]["runs"], Value::array());
}

}  // namespace read_worker_pool_test
