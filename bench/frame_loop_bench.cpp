// Requests per second through the real frame loop over real pipes: a cheap
// query ("task.list" on an empty task database) and the handshake, which
// touches no store. Each iteration writes one request line and reads its
// response line, as the front end would.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "platform/unique_fd.hpp"
#include "provider-host/host/frame_loop.hpp"
#include "provider-host/host/host_state.hpp"
#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv;

// The frame loop on its own thread over a fresh task database.
class LoopUnderTest {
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

 private:
  kiv::bench::TempFolder folder_;
  fs::path dir_ = folder_.path();
  provider_host::HostState state_;
  platform::UniqueFd to_host_;
  platform::UniqueFd from_host_;
  std::string carry_;
  std::thread loop_;
};

void run(benchmark::State& st, const std::string& line) {
  LoopUnderTest loop;
  loop.round_trip(line);  // warm up: statements, pages, buffers
  for (auto _ : st) loop.round_trip(line);
  st.SetItemsProcessed(st.iterations());
}

void BM_TaskListOnEmptyStore(benchmark::State& st) {
  run(st,
      R"({"frameVersion":"0.1","frameId":"b1","kind":"request","payload":{"contractVersion":"0.1",)"
      R"("requestId":"b1","correlationId":"corr-b1","kind":"query","method":"task.list","params":{}}})"
      "\n");
}
BENCHMARK(BM_TaskListOnEmptyStore)->UseRealTime();

void BM_Handshake(benchmark::State& st) {
  run(st, "{\"frameVersion\":\"0.1\",\"frameId\":\"h\",\"kind\":\"handshake\"}\n");
}
BENCHMARK(BM_Handshake)->UseRealTime();

}  // namespace
