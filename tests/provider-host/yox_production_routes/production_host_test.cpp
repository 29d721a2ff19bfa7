// The production family in the serving frame loop: requests reach the
// router through the dispatcher, list queries go to the real read-worker
// pool, and the shutdown and the end of input treat pending reads as the
// front end expects.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "provider-host/host/host_state.hpp"
#include "provider-host/yox_production_routes/read_worker_pool.hpp"
#include "routes_fixture.hpp"
#include "support/in_process_host.hpp"

namespace production_host_test {

using namespace std::chrono_literals;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace kp = kiv::provider_host;

Value list_query() { return Value::parse(R"({"kind":"query","params":{"schemaVersion":"0.1"}})"); }

// Joins the routes fixture to a host state, so both work on the same service. The members' order
// matters: the state's task database lies in the directory of "routes", which must therefore be
// constructed first.
struct HostFixture {
  RoutesFixture routes;
  std::shared_ptr<kp::HostState> state = kiv::test::make_test_host_state(routes.dir.path() / "host-tasks.db");

  HostFixture() {
    state->yox_production = routes.routes->service;
    state->yox_production_routes = routes.routes;
  }
};

TEST(ProductionHost, RequestsReachTheRouterAndReadsTheWorkers) {
  HostFixture fixture;
  auto shared = fixture.routes.routes;
  // The lambda holds its own shared pointer to the routes, so they stay alive as long as the spawn
  // function does. It is set before the host is built.
  fixture.state->spawn_yox_read_workers = [shared] { return kp::spawn_yox_read_workers(shared); };
  kiv::test::InProcessHost host(fixture.state);
  const Value listed = host.request_payload("q1", "yox.production.list", list_query());
  EXPECT_EQ(listed["value"]["runs"], Value::array());
  const Value got = host.request_payload(
      "g1", "yox.production.get", Value::parse(R"({"kind":"query","params":{"schemaVersion":"0.1","runId":"r1"}})"));
  // No line "r1" was saved, so this error can only come from the store behind the router: the
  // request passed the kind and parameter checks.
  EXPECT_EQ(got["error"]["code"], "kiv.yox_production.run_not_found");
  EXPECT_EQ(got["error"]["correlationId"], "corr-g1");
  // A list sent as a command is no read query: the router answers the kind.
  const Value command = host.request_payload(
      "c1", "yox.production.list", Value::parse(R"({"kind":"command","params":{"schemaVersion":"0.1"}})"));
  EXPECT_EQ(command["error"]["params"]["detail"], "Production method kind does not match its operation.");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

// Read queries that wait until the test lets them go.
struct Held {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex and never set back, so a read that arrives after the release does not
  // wait.
  bool go = false;
  // Counts the reads that have entered the handler, not those still queued.
  int started = 0;
};

TEST(ProductionHost, ShutdownAnswersPendingReadsInOrderFirst) {
  HostFixture fixture;
  // Shared ownership is needed here: the reads are still blocked on this mutex and condition when
  // the host is already gone.
  auto held = std::make_shared<Held>();
  fixture.state->spawn_yox_read_workers = [held] {
    return kp::spawn_yox_read_workers([held](const Value&) {
      std::unique_lock lock(held->mutex);
      ++held->started;
      held->changed.notify_all();
      held->changed.wait(lock, [&] { return held->go; });
      return Value::object();
    });
  };
  {
    kiv::test::InProcessHost host(fixture.state);
    for (const char* id : {"q1", "q2", "q3"}) host.send_request(id, "yox.production.list", list_query());
    {
      std::unique_lock lock(held->mutex);
      // Three reads are sent but only two can start, so the third is queued. Waiting for exactly
      // this state makes the shutdown meet both running and queued reads every time.
      ASSERT_TRUE(held->changed.wait_for(lock, 10s, [&] { return held->started == 2; }));
    }
    host.send_frame(Value::parse(R"({"frameVersion":"0.1","frameId":"p1","kind":"prepare_shutdown","payload":null})"));
    // Running and queued reads get the same answer, in the order they were sent, and all of them
    // before the shutdown's reply.
    for (const char* id : {"q1", "q2", "q3"}) {
      auto frame = host.next_frame();
      ASSERT_TRUE(frame);
      EXPECT_EQ((*frame)["frameId"], id);
      EXPECT_EQ((*frame)["payload"]["error"]["code"], "kiv.yox_production.unavailable");
    }
    // The reply does not wait for the reads still running.
    auto reply = host.next_frame();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["frameId"], "p1");
    EXPECT_EQ((*reply)["payload"]["outcome"], "safe_to_stop");
    EXPECT_TRUE(host.finish());
  }
  // The reads are released only after the host's scope has closed, which proves that neither the
  // reply nor the host's end depends on them.
  std::lock_guard lock(held->mutex);
  held->go = true;
  held->changed.notify_all();
}

TEST(ProductionHost, EndOfInputWaitsForTheReadsInFlight) {
  HostFixture fixture;
  auto held = std::make_shared<Held>();
  fixture.state->spawn_yox_read_workers = [held] {
    return kp::spawn_yox_read_workers([held](const Value& payload) {
      std::unique_lock lock(held->mutex);
      held->changed.wait(lock, [&] { return held->go; });
      Value answer = Value::object();
      // Echoing the request ID shows that the late answer belongs to the read that was in flight.
      answer["for"] = payload["requestId"];
      return answer;
    });
  };
  kiv::test::InProcessHost host(fixture.state);
  host.send_request("q1", "yox.production.list", list_query());
  host.close_input();
  // The input is closed but the read is held, so the host must send nothing yet, neither an answer
  // nor an error in its place.
  EXPECT_TRUE(host.silent_for(300ms));
  {
    // The flag is changed under the mutex, so a reader between its test and its wait cannot miss
    // the wake-up.
    std::lock_guard lock(held->mutex);
    held->go = true;
    held->changed.notify_all();
  }
  auto frame = host.next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["frameId"], "q1");
  EXPECT_EQ((*frame)["payload"]["for"], "q1");
  EXPECT_TRUE(host.finish());
}

}  // namespace production_host_test
