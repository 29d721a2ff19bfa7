// Requests per second through the real frame loop over real pipes: a cheap
// query ("task.list" on an empty task database) and the handshake, which
// touches no store. Each iteration writes one request line and reads its
// response line, as the front end would.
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

// The frame loop on its own thread over a fresh task database.
class LoopUnderTest : public Piped {
 public:
  LoopUnderTest() {
    auto store = orchestrator::open_task_store(dir_ / "tasks.db");
    if (!store) fatal("cannot open the task store");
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

void BM_Handshake(benchmark::State& st) { run<LoopUnderTest>(st, kHandshake); }
BENCHMARK(BM_Handshake)->UseRealTime();

void BM_ServedHandshake(benchmark::State& st) { run<HostUnderTest>(st, kHandshake, false); }
BENCHMARK(BM_ServedHandshake)->UseRealTime();

void BM_ServedHandshakeWithDataRoot(benchmark::State& st) { run<HostUnderTest>(st, kHandshake, true); }
BENCHMARK(BM_ServedHandshakeWithDataRoot)->UseRealTime();

void BM_ServedTaskListWithDataRoot(benchmark::State& st) { run<HostUnderTest>(st, kTaskList, true); }
BENCHMARK(BM_ServedTaskListWithDataRoot)->UseRealTime();

}  // namespace
