// Requests per second through the real frame loop over real pipes: a cheap
// query ("task.list" on an empty task database), the handshake, which
// touches no store, and "task.get" on an empty store and on one that holds
// 10,000 finished demo tasks (every received line first steps the live
// demo tasks, so the two rates show whether a line's cost grows with the
// tasks ever stored; the target is a ratio of at least 0.8). Each iteration
// writes one request line and reads its response line, as the front end
// would.
//
// The "Served" cases run the whole host as start-up builds it (run_host),
// without and with a data root (a fresh one holding an empty library
// database, so that every service and its worker pools come up): the
// handshake with a data root should cost at most 1.5 times the one without.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "platform/unique_fd.hpp"
#include "provider-host/entry/service_configuration.hpp"
#include "provider-host/host/frame_loop.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/serving.hpp"
#include "library_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv;

// A temporary folder and the two pipes to a frame loop on another thread.
class Piped {
 public:
  // Sends one line and waits for one line back.
  void round_trip(const std::string& line) {
    if (!platform::write_all(to_host_.get(), line)) fatal("write failed");
    for (;;) {
      if (const auto nl = carry_.find('\n'); nl != std::string::npos) {
        carry_.erase(0, nl + 1);
        return;
      }
      char buf[4096];
      const ssize_t n = ::read(from_host_.get(), buf, sizeof buf);
      if (n <= 0) fatal("the frame loop ended");
      carry_.append(buf, static_cast<std::size_t>(n));
    }
  }

 protected:
  kiv::bench::TempFolder folder_;
  fs::path dir_ = folder_.path();
  platform::UniqueFd to_host_;
  platform::UniqueFd from_host_;
  std::string carry_;
};

// `count` finished demo tasks, each with its three events, written in one
// transaction ("demo-000001", ...).
void seed_finished_demo_tasks(orchestrator::TaskStore& store, int count) {
  if (count == 0) return;
  auto locked = store.lock();
  const std::string n = std::to_string(count);
  const std::string sql =
      "BEGIN;"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n + ") "
      "INSERT INTO tasks(task_id, correlation_id, state, revision, cancel_requested, created_at, updated_at) "
      "SELECT printf('demo-%06d', i), printf('corr-%06d', i), 'cancelled', 3, 1, "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z' FROM k;"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n + "), "
      "r(v, kind, state) AS (VALUES (1, 'accepted', 'queued'), (2, 'cancel_requested', 'queued'), "
      "(3, 'completed', 'cancelled')) "
      "INSERT INTO task_events(task_id, revision, kind, state, occurred_at, correlation_id, payload_json) "
      "SELECT printf('demo-%06d', i), v, kind, state, '2026-01-01T00:00:00.000Z', printf('corr-%06d', i), 'null' "
      "FROM k, r;"
      "COMMIT;";
  if (!locked->execute(sql.c_str())) fatal("cannot seed the finished tasks");
}

// The frame loop on its own thread over a fresh task database holding
// `finished_demo_tasks` finished demo tasks.
class LoopUnderTest : public Piped {
 public:
  explicit LoopUnderTest(int finished_demo_tasks = 0) {
    auto store = orchestrator::open_task_store(dir_ / "tasks.db");
    if (!store) fatal("cannot open the task store");
    seed_finished_demo_tasks(**store, finished_demo_tasks);
    state_.provider_instance_id = "provider-bench";
    state_.task_store = std::move(store).value();
    auto input = platform::make_pipe();
    auto output = platform::make_pipe();
    if (!input || !output) fatal("pipe failed");
    to_host_ = std::move(input->write);
    from_host_ = std::move(output->read);
    loop_ = std::thread([this, in = input->read.release(), out = std::move(output->write)] {
      provider_host::FrameOutput frames(out.get());
      (void)provider_host::run_frame_loop(provider_host::StdinReader(in), frames, state_);
    });
  }

  ~LoopUnderTest() {
    to_host_.reset();  // end of input: the loop returns
    loop_.join();
    state_.task_store.reset();
  }

 private:
  provider_host::HostState state_;
  std::thread loop_;
};

// The whole host on its own thread, as start-up builds it, over a fresh task
// database; with `data_root`, every service a data root brings is served.
class HostUnderTest : public Piped {
 public:
  explicit HostUnderTest(bool data_root) {
    provider_host::StartupConfig config{provider_host::StdinReader(-1)};
    config.database = dir_ / "tasks.db";
    config.environment = orchestrator::EnvironmentDefaults{};
    if (data_root) {
      const fs::path root = dir_ / "data";
      fs::create_directories(root);
      sqlite3_close(library_bench::create_library_database(root / "library.sqlite3"));
      auto env = [root](std::string_view name) -> std::optional<std::string> {
        if (name == provider_host::kDataRootVariable) return root.string();
        return std::nullopt;
      };
      auto configured = provider_host::configure_services(config, env);
      if (!configured || *configured) fatal("the data root's services are not all configured");
    }
    auto input = platform::make_pipe();
    auto output = platform::make_pipe();
    if (!input || !output) fatal("pipe failed");
    to_host_ = std::move(input->write);
    from_host_ = std::move(output->read);
    host_output_ = std::move(output->write);
    config.input = provider_host::StdinReader(input->read.release());
    config.output_fd = host_output_.get();
    host_ = std::thread([config = std::move(config)]() mutable {
      if (!provider_host::run_host(std::move(config))) fatal("the host failed");
    });
  }

  ~HostUnderTest() {
    to_host_.reset();  // end of input: the host returns
    host_.join();
  }

 private:
  platform::UniqueFd host_output_;
  std::thread host_;
};

template <class Loop, class... Args>
void run(benchmark::State& st, const std::string& line, Args... args) {
  Loop loop(args...);
  loop.round_trip(line);  // warm up: statements, pages, buffers
  for (auto _ : st) loop.round_trip(line);
  st.SetItemsProcessed(st.iterations());
}

const std::string kTaskList =
    R"({"frameVersion":"0.1","frameId":"b1","kind":"request","payload":{"contractVersion":"0.1",)"
    R"("requestId":"b1","correlationId":"corr-b1","kind":"query","method":"task.list","params":{}}})"
    "\n";
const std::string kHandshake = "{\"frameVersion\":\"0.1\",\"frameId\":\"h\",\"kind\":\"handshake\"}\n";

void BM_TaskListOnEmptyStore(benchmark::State& st) { run<LoopUnderTest>(st, kTaskList); }
BENCHMARK(BM_TaskListOnEmptyStore)->UseRealTime();

// st.range(0): the finished demo tasks stored before the first request.
void BM_TaskGet(benchmark::State& st) {
  run<LoopUnderTest>(st,
                     R"({"frameVersion":"0.1","frameId":"g","kind":"request","payload":{"contractVersion":"0.1",)"
                     R"("requestId":"g","correlationId":"corr-g","method":"task.get","params":{"taskId":"demo-000001"}}})"
                     "\n",
                     static_cast<int>(st.range(0)));
}
BENCHMARK(BM_TaskGet)->Arg(0)->Arg(10000)->UseRealTime();

void BM_Handshake(benchmark::State& st) { run<LoopUnderTest>(st, kHandshake); }
BENCHMARK(BM_Handshake)->UseRealTime();

void BM_ServedHandshake(benchmark::State& st) { run<HostUnderTest>(st, kHandshake, false); }
BENCHMARK(BM_ServedHandshake)->UseRealTime();

void BM_ServedHandshakeWithDataRoot(benchmark::State& st) { run<HostUnderTest>(st, kHandshake, true); }
BENCHMARK(BM_ServedHandshakeWithDataRoot)->UseRealTime();

void BM_ServedTaskListWithDataRoot(benchmark::State& st) { run<HostUnderTest>(st, kTaskList, true); }
BENCHMARK(BM_ServedTaskListWithDataRoot)->UseRealTime();

}  // namespace
