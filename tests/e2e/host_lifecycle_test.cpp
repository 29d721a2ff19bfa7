// The provider binary's life around the frame loop: one process per task
// database, closing what an earlier process left unfinished, the shutdown
// exchange, the legacy import, and a kill in the middle of running tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/leases.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/task_id.hpp"
#include "serving_provider.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"

namespace host_lifecycle_test {

using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::orchestrator::TaskState;
using kiv::test::Subprocess;

using kiv::test::request;

// Runs provider processes on a task database in a temporary directory and checks both what they
// answer and what they leave stored. The tests reach the store by two routes: through frames
// written to the process, and directly through open_store, seed_task and stored_row, before a
// start, after an exit or while the process serves. A successful handshake shows that start-up is
// over and yields the instance id that a lease must carry to count as the serving process's own.
// Processes in one test mostly share a database, so the order of starts and exits matters.
const std::string kHandshake = R"({"frameVersion":"0.1","frameId":"h","kind":"handshake"})";

// The payload is pasted in as raw JSON, so "null" and "{}" are both usable. The newline that ends
// a frame is left to the caller.
std::string shutdown_frame(const std::string& id, const std::string& kind, const std::string& payload) {
  return R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":")" + kind +
         R"(","payload":)" + payload + "}";
}

// A failed open records a test failure and returns null without stopping the test, so callers
// assert the pointer before they use it.
kiv::orchestrator::TaskStorePtr open_store(const std::filesystem::path& path) {
  auto store = kiv::orchestrator::open_task_store(path);
  if (!store) ADD_FAILURE() << store.error().to_string();
  return store ? *store : nullptr;
}

// Creates `id` and walks it to `state` through the allowed steps.
void seed_task(kiv::orchestrator::TaskStore& store, const std::string& id, TaskState state) {
  using kiv::orchestrator::TaskUpdate;
  // An ASSERT in this helper leaves only the helper; the calling test goes on. The new task starts
  // at revision 1.
  ASSERT_TRUE(kiv::orchestrator::create_stored_task(store, {id, "corr-" + id, "2026-01-01T00:00:00.000Z"}));
  // The steps are cumulative, because a task reaches Running only by way of Preparing. Succeeded
  // therefore takes three steps: Preparing, Running, Complete.
  std::vector<TaskUpdate> steps;
  if (state != TaskState::Queued) steps.push_back({TaskUpdate::StateChange{Value(), TaskState::Preparing}});
  if (state == TaskState::Running || state == TaskState::Succeeded) {
    steps.push_back({TaskUpdate::StateChange{Value(), TaskState::Running}});
  }
  if (state == TaskState::Succeeded) steps.push_back({TaskUpdate::Complete{}});
  // Each update names the revision it expects to find and raises it by one. A seeded task thus
  // ends at 1 when queued, 2 when preparing, 3 when running and 4 when succeeded, numbers the
  // expected rows below rely on.
  std::uint64_t revision = 1;
  for (const auto& step : steps) {
    ASSERT_TRUE(kiv::orchestrator::update_stored_task_state(store, id, revision++,
                                                            "2026-01-01T00:00:01.000Z", step));
  }
}

// "state|revision|error_json" of a stored task.
std::string stored_row(kiv::orchestrator::TaskStore& store, const std::string& id) {
  // The lock is declared before the statement, so the statement is destroyed first, while the
  // connection is still held.
  auto locked = store.lock();
  // In SQL, joining text with NULL gives NULL, so COALESCE is needed for tasks without an error.
  // Such a row ends in a bare bar, as in "queued|1|".
  auto statement = locked->prepare(
      "SELECT state || '|' || revision || '|' || COALESCE(error_json, '') FROM tasks WHERE task_id = ?1");
  if (!statement || !statement->bind(1, id) || !statement->step().value_or(false)) return "<none>";
  return statement->column_text(0).value_or("<unreadable>");
}

class HostLifecycle : public ::testing::Test {
 protected:
  std::filesystem::path database() const { return dir_.path() / "data" / "tasks.db"; }
  // This only launches the process and does not wait for it to serve; reading a handshake reply
  // does that. The environment entries are added for this one process.
  std::unique_ptr<Subprocess> start(std::vector<std::string> environment = {}) {
    Subprocess::Options options;
    options.extra_environment = std::move(environment);
    return std::make_unique<Subprocess>(kiv::test::provider_command({"--database", kiv::test::provider_path(database())}),
                                        options);
  }
  // When no line comes in time the result is a JSON string, not an object, so looking up a key in
  // it throws and fails the test. A line that does not parse records a failure and gives null.
  static Value next_frame(Subprocess& provider, std::chrono::milliseconds limit = 5s) {
    auto line = provider.read_line(kiv::test::provider_limit(limit));
    if (!line) return Value("<no line>");
    auto parsed = kiv::json::parse(*line);
    EXPECT_TRUE(parsed) << *line;
    return parsed ? *parsed : Value();
  }
  // Returns an empty string when no object came back, which is why callers assert that the id is
  // not empty.
  static std::string handshake(Subprocess& provider) {
    EXPECT_TRUE(provider.write(kHandshake + "\n"));
    const Value reply = next_frame(provider);
    return reply.is_object() ? reply["payload"].value("providerInstanceId", "") : "";
  }
  // Closing the input is what asks the provider to end. The error text is compared whole, so the
  // default demands that nothing was written there.
  static void expect_exit(Subprocess& provider, int code, const std::string& stderr_text = "") {
    provider.close_stdin();
    auto status = provider.wait(kiv::test::provider_limit(10s));
    ASSERT_TRUE(status) << "the provider did not end";
    EXPECT_EQ(status->exit_code, code);
    EXPECT_EQ(provider.stderr_text(), stderr_text);
  }

  // As a member of the fixture it outlives the processes and stores that are local to a test body,
  // so their files stay in place until they are gone.
  kiv::test_support::TempDir dir_;
};

TEST_F(HostLifecycle, SecondProcessIsRefusedUntilTheFirstEnds) {
  auto first = start();
  ASSERT_FALSE(handshake(*first).empty());
  EXPECT_TRUE(std::filesystem::exists(database().string() + ".provider.lock"));

  auto second = start();
  // Nothing has been written to the second process, so its refusal comes from start-up and is not
  // an answer to a frame.
  EXPECT_FALSE(second->read_line(5s)) << "the refused process writes no frame";
  expect_exit(*second, 1,
              "KIV host provider failed: another Provider already owns this store (lock file \"" +
                  kiv::test::provider_path(database()) + ".provider.lock\")\n");

  // The first one keeps serving, then ends; a new one starts normally.
  EXPECT_FALSE(handshake(*first).empty());
  // The first process has to be gone before the third starts, or the third would be refused in the
  // same way.
  expect_exit(*first, 0);
  auto third = start();
  EXPECT_FALSE(handshake(*third).empty());
  expect_exit(*third, 0);
}

// The data root is locked inside itself, so a second provider given a link
// to it (on Windows a junction, a subst drive, a share or a short name is the
// same case) meets the first one's lock: it says so in one line and serves
// the rest. Once the first has ended, a provider through the link takes the
// data root.
TEST_F(HostLifecycle, ALinkToTheDataRootMeetsTheSameLock) {
  const std::filesystem::path root = dir_.path() / "root";
  const std::filesystem::path link = dir_.path() / "link";
  std::filesystem::create_directories(root);
  std::filesystem::create_directory_symlink(root, link);
  // Each process gets its own task database and only the data root is shared. With one database
  // the second process would be refused outright, as in the test above, and would never get as far
  // as the data root.
  const auto start_on = [&](const std::string& database, const std::filesystem::path& data_root) {
    Subprocess::Options options;
    options.extra_environment = {"KIV_DATA_ROOT=" + kiv::test::provider_path(data_root)};
    return std::make_unique<Subprocess>(
        kiv::test::provider_command({"--database", kiv::test::provider_path(dir_.path() / database)}), options);
  };
  // Ends the process as well as reading it: the error text is fetched after the exit, when no more
  // can be added.
  const auto lines_said = [](Subprocess& provider) {
    provider.close_stdin();
    EXPECT_TRUE(provider.wait(kiv::test::provider_limit(10s))) << "the provider did not end";
    return provider.stderr_text();
  };
  // The fragment stops before the process number, which differs from run to run.
  const std::string refused = "\" is in use by another provider (process ";
  auto first = start_on("first.db", root);
  ASSERT_FALSE(handshake(*first).empty());
  auto second = start_on("second.db", link);
  EXPECT_FALSE(handshake(*second).empty()) << "the refused provider serves the rest";
  const std::string said = lines_said(*second);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(refused), std::string::npos) << said;
  // The message gives the lock file under the path this provider was started with, the link, not
  // under the real folder.
  EXPECT_NE(said.find("holds its lock file \"" + kiv::test::provider_path(link / ".kiv-provider.lock") + "\")"),
            std::string::npos)
      << said;

  // Besides checking that the first provider never met a lock, this call ends it, which the third
  // start depends on.
  EXPECT_EQ(lines_said(*first).find(refused), std::string::npos);
  auto third = start_on("third.db", link);
  EXPECT_FALSE(handshake(*third).empty());
  EXPECT_EQ(lines_said(*third).find(refused), std::string::npos);
}

TEST_F(HostLifecycle, StartUpClosesTheUnfinishedTasksOfWorkersAndDemoStepsOnly) {
  {
    // The enclosing block closes the test's own store before the provider starts on the same file.
    auto store = open_store(database());
    ASSERT_TRUE(store);
    // The ids probe the prefix match. prod-, demo- and task- are closed, while Prod-1, prod and
    // demo_2 show that letter case and the hyphen count; catalog-sync- and library-download- tasks
    // are left as they are.
    const std::pair<const char*, TaskState> seeded[] = {
        {"prod-7", TaskState::Queued},   {"demo-3", TaskState::Running},
        {"prod-9", TaskState::Succeeded}, {"task-5", TaskState::Running},
        {"demo-4", TaskState::Preparing}, {"Prod-1", TaskState::Running},
        {"prod", TaskState::Running},     {"demo_2", TaskState::Queued},
        {"catalog-sync-1", TaskState::Running}, {"library-download-1", TaskState::Running},
    };
    for (const auto& [id, state] : seeded) seed_task(*store, id, state);
    // task-rm is an interrupted removal: its own resolution settles it.
    ASSERT_TRUE(kiv::orchestrator::record_idempotent_task_command(*store, "library.removeFiles", "rm-1", "{}",
                                                                  {"task-rm", "corr-rm", "t"}, Value::object()));
    ASSERT_TRUE(kiv::orchestrator::update_stored_task_state(
        *store, "task-rm", 1, "t", {kiv::orchestrator::TaskUpdate::StateChange{Value(), TaskState::Preparing}}));
    // The lease is in the name of an instance other than the one about to start, which makes it a
    // leftover.
    ASSERT_TRUE(kiv::orchestrator::acquire_project_mutation_lease(
        *store, kiv::common::sha256_digest_text("p"), "provider-old", "task-5", "t"));
    // Start-up reads no finished task's outcome (an import's names every
    // file it stored): one that cannot be read does not stop it.
    auto locked = store->lock();
    ASSERT_TRUE(locked->execute("UPDATE tasks SET result_json = '{' WHERE task_id = 'prod-9'"));
  }
  auto provider = start();
  ASSERT_FALSE(handshake(*provider).empty());
  // Unfinished at start (closed or not): its snapshot asks for inspection.
  ASSERT_TRUE(provider->write(request("g", "task.get", R"(,"params":{"taskId":"task-5"})") + "\n"));
  const Value snapshot = next_frame(*provider)["payload"]["value"];
  EXPECT_EQ(snapshot["state"], "failed");
  EXPECT_EQ(snapshot["recoveryDisposition"], "inspect_required");
  expect_exit(*provider, 0);

  auto store = open_store(database());
  ASSERT_TRUE(store);
  // Work that had not reached running is cancelled: prod-7 goes from revision 1 to 2 and demo-4
  // from 2 to 3. Running work fails with the interrupted error, from 3 to 4. The rows left alone
  // keep the revision that seeding gave them.
  const std::map<std::string, std::string> expected = {
      {"prod-7", "cancelled|2|"},
      {"demo-3",
       R"(failed|4|{"schemaVersion":1,"code":"kiv.task.interrupted","category":"external_failure",)"
       R"("messageKey":"errors.task.interrupted","recoverable":true,"retryable":false,"correlationId":"corr-demo-3"})"},
      {"demo-4", "cancelled|3|"},
      {"prod-9", "succeeded|4|"},
      {"task-5",
       R"(failed|4|{"schemaVersion":1,"code":"kiv.task.interrupted","category":"external_failure",)"
       R"("messageKey":"errors.task.interrupted","recoverable":true,"retryable":false,"correlationId":"corr-task-5"})"},
      {"task-rm", "preparing|2|"},
      {"catalog-sync-1", "running|3|"},
      {"library-download-1", "running|3|"},
      {"Prod-1", "running|3|"},
      {"prod", "running|3|"},
      {"demo_2", "queued|1|"},
  };
  for (const auto& [id, row] : expected) EXPECT_EQ(stored_row(*store, id), row) << id;
  // The lease of the earlier process now needs recovery.
  auto lease = kiv::orchestrator::read_project_mutation_lease_locked(*store, kiv::common::sha256_digest_text("p"));
  // Two checks in one: that the read succeeded, and that a lease was found. The lease is flagged
  // and not deleted, so the project still has a record of its unfinished work.
  ASSERT_TRUE(lease && *lease);
  EXPECT_TRUE((*lease)->recovery_required);
  EXPECT_TRUE((*lease)->recovery_marked_at.has_value());
}

TEST_F(HostLifecycle, PrepareShutdownWithoutBlockingTasksStopsAndCheckpointsTheLog) {
  auto provider = start();
  ASSERT_TRUE(provider->write(request("s", "task.startDemo", R"(,"commandId":"d1")") + "\n"));
  EXPECT_EQ(next_frame(*provider)["frameId"], "s");
  EXPECT_EQ(next_frame(*provider)["kind"], "event");
  ASSERT_TRUE(provider->write(shutdown_frame("p1", "prepare_shutdown", "null") + "\n"));
  // The demo task's step comes first; a demo task does not block the stop.
  EXPECT_EQ(next_frame(*provider)["kind"], "event");
  EXPECT_EQ(provider->read_line(kiv::test::provider_limit(5s)).value_or(""),
            R"({"frameVersion":"0.1","frameId":"p1","kind":"response","payload":)"
            R"({"contractVersion":"0.1","outcome":"safe_to_stop","blockingTasks":[]}})");
  // The input is still open here, so the exit comes from the shutdown exchange and not from end of
  // input.
  auto status = provider->wait(kiv::test::provider_limit(10s));
  ASSERT_TRUE(status) << "the provider did not end after the shutdown reply";
  EXPECT_EQ(status->exit_code, 0);
  // Folded into the database: the log is empty, or gone once the last
  // connection closed.
  const std::filesystem::path wal = database().string() + "-wal";
  std::error_code error;
  EXPECT_TRUE(!std::filesystem::exists(wal, error) || std::filesystem::file_size(wal, error) == 0);
  // The log is examined before this line because opening the database may create it again.
  auto store = open_store(database());
  ASSERT_TRUE(store);
  // The shutdown line itself stepped the task from queued to preparing, and that step was stored
  // before the stop.
  EXPECT_EQ(stored_row(*store, kiv::orchestrator::command_task_id("demo-", "d1")), "preparing|2|");
}

// A running task held by a project lease of the serving instance blocks the
// stop until it finishes, or until the user forces the stop.
TEST_F(HostLifecycle, LeasedRunningTaskBlocksTheStopUntilItEndsOrIsForced) {
  // The tasks stand in for tasks of the serving instance: they are written
  // after its start-up, which closes every worker task an earlier process
  // left running.
  const std::string project_1 = kiv::common::sha256_digest_text("p1");
  const std::string project_2 = kiv::common::sha256_digest_text("p2");
  const std::string blocking_1 = R"({"taskId":"task-1","revision":3,"state":"running"})";
  const std::string blocking_2 = R"({"taskId":"task-2","revision":3,"state":"running"})";

  auto provider = start();
  // A lease blocks the stop only under the serving instance's own id, so the id is taken from the
  // handshake.
  const std::string instance = handshake(*provider);
  ASSERT_FALSE(instance.empty());
  auto store = open_store(database());
  ASSERT_TRUE(store);
  seed_task(*store, "task-1", TaskState::Running);
  ASSERT_TRUE(kiv::orchestrator::acquire_project_mutation_lease(*store, project_1, instance, "task-1", "t"));

  // The provider is captured by reference, so after the restart below the same lambda writes to
  // the new process.
  auto send = [&](const std::string& line) { ASSERT_TRUE(provider->write(line + "\n")); };
  send(shutdown_frame("p1", "prepare_shutdown", "{}"));
  EXPECT_EQ(kiv::json::write_compact(next_frame(*provider)["payload"]),
            R"({"contractVersion":"0.1","outcome":"needs_user_choice","blockingTasks":[)" + blocking_1 + "]}");
  // The decision is case-sensitive: "Force" is refused, and the provider keeps serving with the
  // task still blocking.
  send(shutdown_frame("c1", "continue_shutdown", R"({"decision":"Force"})"));
  EXPECT_EQ(kiv::json::write_compact(next_frame(*provider)["payload"]),
            R"({"code":"kiv.provider.invalid_shutdown_decision"})");
  // An id made up of blanks counts as no id.
  send(shutdown_frame("c2", "continue_shutdown", R"({"decision":"force","userDecisionId":"  "})"));
  EXPECT_EQ(kiv::json::write_compact(next_frame(*provider)["payload"]),
            R"({"code":"kiv.provider.force_requires_user_decision"})");

  // "wait": the task finishes during the wait, the host stops.
  std::thread finisher([&] {
    // The pause of 300 ms lies well within the 5000 ms the frame allows, so the wait ends by the
    // task finishing and not by its timeout.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(kiv::orchestrator::update_stored_task_state(
        *store, "task-1", 3, "t", {kiv::orchestrator::TaskUpdate::Complete{}}));
  });
  send(shutdown_frame("w1", "continue_shutdown", R"({"decision":"wait","timeoutMs":5000})"));
  const Value stopped = next_frame(*provider);
  // Joined before the next ASSERT, because leaving the test with the thread still joinable would
  // terminate the whole program.
  finisher.join();
  EXPECT_EQ(kiv::json::write_compact(stopped["payload"]),
            R"({"contractVersion":"0.1","outcome":"safe_to_stop","blockingTasks":[]})");
  auto status = provider->wait(kiv::test::provider_limit(10s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 0);

  // "force": the next instance's lease on task-2 is marked for recovery and
  // the host ends; task-2 is left as it is.
  provider = start();
  // The restarted provider has an id of its own, and the second lease has to be taken under that
  // one.
  const std::string next_instance = handshake(*provider);
  seed_task(*store, "task-2", TaskState::Running);
  ASSERT_TRUE(kiv::orchestrator::acquire_project_mutation_lease(*store, project_2, next_instance, "task-2", "t"));
  // The blanks around u-1 come back unchanged in the reply, so the id is echoed exactly as it was
  // sent.
  send(shutdown_frame("f1", "continue_shutdown", R"({"decision":"force","userDecisionId":" u-1 "})"));
  EXPECT_EQ(kiv::json::write_compact(next_frame(*provider)["payload"]),
            R"({"contractVersion":"0.1","outcome":"forced","userDecisionId":" u-1 ","interruptedTasks":[)" +
                blocking_2 + "]}");
  status = provider->wait(kiv::test::provider_limit(10s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 0);
  auto lease = kiv::orchestrator::read_project_mutation_lease_locked(*store, project_2);
  ASSERT_TRUE(lease && *lease);
  EXPECT_TRUE((*lease)->recovery_required);
  EXPECT_EQ(stored_row(*store, "task-2"), "running|3|");
}

TEST_F(HostLifecycle, LegacyTasksAreImportedWhenTheVariableIsSet) {
  const auto legacy = dir_.path() / "legacy.db";
  {
    auto store = open_store(legacy);
    ASSERT_TRUE(store);
    seed_task(*store, "demo-L", TaskState::Running);
    auto locked = store->lock();
    // The six values are given by position, so this insert depends on the number and order of the
    // table's columns.
    ASSERT_TRUE(locked->execute(
        "INSERT INTO command_idempotency VALUES ('task.startDemo', 'k', 'f', 'demo-L', '{}', 't')"));
  }
  const std::string get = request("g", "task.get", R"(,"params":{"taskId":"demo-L"})") + "\n";
  auto provider = start();
  ASSERT_TRUE(provider->write(get));
  // Without the variable the task is unknown, which shows that the later answer can come only from
  // the import.
  EXPECT_EQ(next_frame(*provider)["payload"]["error"]["code"], "kiv.task.not_found");
  expect_exit(*provider, 0);

  // Imported before the unfinished tasks are closed: closed in the same start.
  provider = start({"KIV_LEGACY_TASK_DB=" + kiv::test::provider_path(legacy)});
  ASSERT_TRUE(provider->write(get));
  // The legacy task was running, so closing it gives failed, by the same rule as for demo-3 above.
  EXPECT_EQ(next_frame(*provider)["payload"]["value"]["state"], "failed");
  expect_exit(*provider, 0);
}

TEST_F(HostLifecycle, KilledWhileTasksRunLosesNothingStoredAndTheNextStartServes) {
  auto provider = start();
  std::map<std::string, std::uint64_t> reported;  // highest event revision per task
  auto take = [&](const std::string& line) {
    ASSERT_TRUE(provider->write(line + "\n"));
    // Read what the line produced until the provider is quiet.
    while (auto out = provider->read_line(kiv::test::provider_limit(300ms))) {
      auto frame = kiv::json::parse(*out);
      ASSERT_TRUE(frame) << *out;
      if ((*frame)["kind"] == "event") {
        const Value& payload = (*frame)["payload"];
        auto& highest = reported[payload["taskId"].get<std::string>()];
        highest = std::max(highest, payload["revision"].get<std::uint64_t>());
      }
    }
  };
  for (const char* command : {"d1", "d2", "d3"}) {
    take(request(command, "task.startDemo", std::string(R"(,"commandId":")") + command + "\""));
    // The additional line moves the demo tasks on, so that they are at different stages when the
    // process is killed.
    take(kHandshake);
  }
  ASSERT_EQ(reported.size(), 3u);
  provider->kill();
  auto status = provider->wait(kiv::test::provider_limit(10s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);

  {
    auto store = open_store(database());
    ASSERT_TRUE(store);
    for (const auto& [id, revision] : reported) {
      auto task = kiv::orchestrator::read_stored_task(*store, id);
      ASSERT_TRUE(task && *task) << id;
      // The stored revision may be higher than the reported one, as a step can be stored without
      // its event having been read here. A lower one would mean that a reported step was lost.
      EXPECT_GE((*task)->revision, revision) << id;
      auto events = kiv::orchestrator::read_task_events_after_revision(*store, id, 0);
      ASSERT_TRUE(events);
      // One event is stored per revision, starting at 1, so a task at revision 3 must have exactly
      // three.
      EXPECT_EQ(events->size(), (*task)->revision) << id;
    }
  }

  provider = start();
  ASSERT_FALSE(handshake(*provider).empty());
  for (const auto& [id, revision] : reported) {
    ASSERT_TRUE(provider->write(request("g", "task.get", R"(,"params":{"taskId":")" + id + "\"}") + "\n"));
    const Value state = next_frame(*provider)["payload"]["value"]["state"];
    // The outcome depends on how far the task had come: failed if it was running, cancelled if it
    // was still queued or preparing.
    EXPECT_TRUE(state == "failed" || state == "cancelled") << id << " " << state;
  }
  expect_exit(*provider, 0);
}

}  // namespace
