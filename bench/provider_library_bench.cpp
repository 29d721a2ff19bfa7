// The built provider over a large library, driven through its pipes as the
// front end drives it: how much memory its library reads and deleting tasks
// take, and how long the frame loop keeps its answers waiting meanwhile.
// The library is the deleting-writers benches' one (library_removal_support:
// 10 empty files per other item, beside an item in "generate_vpm" mode with
// 200 originals of 4 KiB and its generated archive), planted once per size
// in a data root of its own; every case starts a provider of its own on it.
//
// BM_ProviderMemoryPeaks: the provider's peak resident memory (VmHWM, MB)
// after a handshake ("idle_mb"), after "warehouse.deleteOriginals" of the
// item ("delete_originals_mb"), after one "library.list" ("list_mb"), after
// a "library.list" and then the deletion ("list_then_delete_mb", and
// "list_then_delete_rss_mb": what it still holds at the end) and after
// "warehouse.listEntries" ("list_entries_mb"); each in a fresh provider.
//
// BM_FrameLoopBesideDeletingTasks: delete-originals of the item in a
// provider that has not listed the library, then the removal of its 200
// originals (preview, confirmation, task), each while a front end sends a
// handshake and a "task.get" every 100 ms and keeps one "library.list"
// outstanding: "longest_answer_ms_*" (the longest handshake or task.get
// answer: how long the frame loop kept one waiting), "longest_list_ms_*",
// "lists_*", "task_s_*"; "preview_ms" and "accept_ms" (the removal's
// preview and confirmation answers).
//
// KIV_BENCH_PROVIDER names another provider program to run instead of the
// built one (an earlier build's, to compare with). Benchmarks never run
// under ctest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "library_removal_support.hpp"
#include "support/provider_command.hpp"
#include "support/subprocess.hpp"

namespace provider_library_bench {

namespace fs = std::filesystem;
namespace support = library_removal_support;
using Clock = std::chrono::steady_clock;
using kiv::json::Value;
using namespace std::chrono_literals;

// A data root holding a planted library, kept for every case of one size.
struct DataRoot {
  explicit DataRoot(int copies) {
    fs::create_directories(data_root);
    planted = support::plant_library(database, data_root, copies, support::Target::GeneratedItem);
  }
  support::Planted planted;
  library_bench::TempFolder dir{"kiv-provider-bench"};
  fs::path data_root = dir.path() / "data";
  fs::path database = data_root / "library.sqlite3";
  int starts = 0;

  // Writes back what a deleting task took: the originals' files and rows.
  void restore() {
    support::write_back_files(planted.removed);
    sqlite3* db = library_bench::open_raw(database);
    library_bench::exec(db, support::rows_back_sql(planted.removed));
    sqlite3_close(db);
  }

  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming", "PATH=/usr/bin:/bin",
            "KIV_DATA_ROOT=" + data_root.string()};
  }
};

DataRoot& data_root_of(int copies) {
  static std::map<int, std::unique_ptr<DataRoot>> roots;
  auto& root = roots[copies];
  if (!root) root = std::make_unique<DataRoot>(copies);
  return *root;
}

// "<kB> kB" of one line of /proc/<pid>/status, in MB.
double status_mb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

// One provider over the data root, spoken to through its pipes: requests
// sent without waiting, every line read sorted into answers (by frame id,
// with how long each took) and events.
class Frontend {
 public:
  explicit Frontend(DataRoot& root) : process_(command(root), options(root)) {}
  ~Frontend() {
    process_.close_stdin();
    if (!process_.wait(60s)) process_.kill();
  }

  pid_t pid() const { return process_.pid(); }

  void send(const std::string& id, const std::string& kind, const std::string& payload) {
    sent_[id] = Clock::now();
    if (!process_.write(R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":")" + kind + R"(","payload":)" +
                        payload + "}\n")) {
      std::fprintf(stderr, "the provider took no more input\n");
      std::abort();
    }
  }
  void request(const std::string& id, const std::string& method, const std::string& extra) {
    send(id, "request",
         R"({"contractVersion":"0.1","requestId":")" + id + R"(","correlationId":"corr-)" + id + R"(","method":")" +
             method + "\"" + extra + "}");
  }
  void handshake(const std::string& id) { send(id, "handshake", "null"); }

  // Reads what comes within `limit`; stops early at the first line.
  void pump(std::chrono::milliseconds limit) {
    auto line = process_.read_line(limit);
    if (!line) return;
    auto frame = kiv::json::parse(*line);
    if (!frame) return;
    if ((*frame)["kind"] == "event") {
      events_.push_back((*frame)["payload"]);
      return;
    }
    const std::string id = (*frame)["frameId"].get<std::string>();
    const auto sent = sent_.find(id);
    const double ms = sent == sent_.end() ? 0 : std::chrono::duration<double, std::milli>(Clock::now() - sent->second).count();
    answers_[id] = {(*frame)["payload"], ms};
  }

  struct Answer {
    Value payload;
    double ms = 0;
  };
  // The answer of `id`, waiting up to `limit` for it.
  Answer wait(const std::string& id, std::chrono::seconds limit = 600s) {
    const auto until = Clock::now() + limit;
    while (answers_.count(id) == 0) {
      if (Clock::now() >= until) {
        std::fprintf(stderr, "no answer to %s\n", id.c_str());
        std::abort();
      }
      pump(1000ms);
    }
    Answer answer = answers_[id];
    answers_.erase(id);
    return answer;
  }
  std::optional<Answer> take(const std::string& id) {
    auto found = answers_.find(id);
    if (found == answers_.end()) return std::nullopt;
    Answer answer = found->second;
    answers_.erase(found);
    return answer;
  }
  // Whether the task's completion event came.
  bool completed(const std::string& task_id) const {
    for (const Value& event : events_) {
      if (event["kind"] == "task.completed" && event["taskId"] == task_id) return true;
    }
    return false;
  }

  // What the front end saw while a task ran.
  struct Watched {
    double longest_answer_ms = 0;
    double longest_list_ms = 0;
    int lists = 0;
    double task_s = 0;
  };
  // Until `task_id` completes: a handshake and a task query every 100 ms,
  // and one library list outstanding at a time.
  Watched watch(const std::string& task_id) {
    Watched out;
    const auto start = Clock::now();
    auto next_poll = start;
    int polls = 0;
    std::optional<std::string> listing;
    while (!completed(task_id)) {
      if (Clock::now() - start > 600s) {
        std::fprintf(stderr, "the task did not end\n");
        std::abort();
      }
      if (Clock::now() >= next_poll) {
        const std::string n = std::to_string(++polls);
        handshake("h" + n);
        request("g" + n, "task.get", R"(,"params":{"taskId":")" + task_id + "\"}");
        polled_.push_back("h" + n);
        polled_.push_back("g" + n);
        next_poll += 100ms;
      }
      if (!listing) {
        listing = "l" + std::to_string(++lists_);
        request(*listing, "library.list", R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
      }
      pump(10ms);
      if (auto listed = take(*listing)) {
        out.longest_list_ms = std::max(out.longest_list_ms, listed->ms);
        ++out.lists;
        listing.reset();
      }
      for (auto it = polled_.begin(); it != polled_.end();) {
        if (auto answered = take(*it)) {
          out.longest_answer_ms = std::max(out.longest_answer_ms, answered->ms);
          it = polled_.erase(it);
        } else {
          ++it;
        }
      }
    }
    out.task_s = std::chrono::duration<double>(Clock::now() - start).count();
    // The answers still to come count with the time they take.
    for (const std::string& id : polled_) out.longest_answer_ms = std::max(out.longest_answer_ms, wait(id).ms);
    polled_.clear();
    if (listing) out.longest_list_ms = std::max(out.longest_list_ms, wait(*listing).ms);
    return out;
  }

 private:
  // The built provider, or the program KIV_BENCH_PROVIDER names (another
  // build's, to compare with).
  static kiv::test::ProviderCommand command(DataRoot& root) {
    auto command = kiv::test::provider_command(
        {"--database", (root.dir.path() / ("tasks-" + std::to_string(++root.starts) + ".db")).string()});
    if (const char* other = std::getenv("KIV_BENCH_PROVIDER"); other != nullptr && *other != '\0') {
      command.program = other;
    }
    return command;
  }
  static kiv::test::Subprocess::Options options(const DataRoot& root) {
    kiv::test::Subprocess::Options options;
    options.environment = kiv::test::provider_environment(root.environment());
    return options;
  }

  kiv::test::Subprocess process_;
  std::map<std::string, Clock::time_point> sent_;
  std::map<std::string, Answer> answers_;
  std::vector<Value> events_;
  std::vector<std::string> polled_;
  int lists_ = 0;
};

std::string task_of(const Frontend::Answer& accepted) {
  if (accepted.payload["ok"] != true) {
    std::fprintf(stderr, "refused: %s\n", kiv::json::write_compact(accepted.payload).c_str());
    std::abort();
  }
  return accepted.payload["value"]["taskId"].get<std::string>();
}

constexpr const char* kDelete = R"(,"params":{"warehouseItemId":"whi-target"})";
constexpr const char* kList = R"(,"kind":"query","params":{"schemaVersion":"0.1"})";

// Runs delete-originals of the target item to its end.
void delete_originals(Frontend& frontend, const std::string& id) {
  frontend.request(id, "warehouse.deleteOriginals", kDelete);
  const std::string task = task_of(frontend.wait(id));
  while (!frontend.completed(task)) frontend.pump(1000ms);
}

void BM_ProviderMemoryPeaks(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    {
      Frontend frontend(root);
      frontend.handshake("h");
      frontend.wait("h");
      state.counters["idle_mb"] = status_mb(frontend.pid(), "VmHWM");
      delete_originals(frontend, "d");
      state.counters["delete_originals_mb"] = status_mb(frontend.pid(), "VmHWM");
    }
    root.restore();
    {
      Frontend frontend(root);
      frontend.request("l", "library.list", kList);
      frontend.wait("l");
      state.counters["list_mb"] = status_mb(frontend.pid(), "VmHWM");
      delete_originals(frontend, "d");
      state.counters["list_then_delete_mb"] = status_mb(frontend.pid(), "VmHWM");
      state.counters["list_then_delete_rss_mb"] = status_mb(frontend.pid(), "VmRSS");
    }
    root.restore();
    {
      Frontend frontend(root);
      frontend.request("e", "warehouse.listEntries", R"(,"kind":"query","params":{})");
      frontend.wait("e");
      state.counters["list_entries_mb"] = status_mb(frontend.pid(), "VmHWM");
    }
  }
}
BENCHMARK(BM_ProviderMemoryPeaks)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FrameLoopBesideDeletingTasks(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    {
      Frontend frontend(root);
      frontend.request("d", "warehouse.deleteOriginals", kDelete);
      const auto watched = frontend.watch(task_of(frontend.wait("d")));
      state.counters["longest_answer_ms_delete"] = watched.longest_answer_ms;
      state.counters["longest_list_ms_delete"] = watched.longest_list_ms;
      state.counters["lists_delete"] = watched.lists;
      state.counters["task_s_delete"] = watched.task_s;
    }
    root.restore();
    {
      Frontend frontend(root);
      std::string copies;
      for (const auto& [row, bytes] : root.planted.removed) copies += (copies.empty() ? "\"" : ",\"") + row.copy_id + "\"";
      const std::string target = R"("target":{"kind":"entry","id":"whi-target"},"copyIds":[)" + copies + "]";
      frontend.request("p", "library.removalPreview", R"(,"kind":"query","params":{"schemaVersion":"0.1",)" + target + "}");
      const auto preview = frontend.wait("p");
      state.counters["preview_ms"] = preview.ms;
      const std::string hash = preview.payload["value"]["previewHash"].get<std::string>();
      frontend.request("r", "library.removeFiles",
                       R"(,"kind":"command","params":{"schemaVersion":"0.1",)" + target +
                           R"(,"removalId":"library-removal-bench","previewHash":")" + hash + "\"}");
      const auto accepted = frontend.wait("r");
      state.counters["accept_ms"] = accepted.ms;
      const auto watched = frontend.watch(task_of(accepted));
      state.counters["longest_answer_ms_removal"] = watched.longest_answer_ms;
      state.counters["longest_list_ms_removal"] = watched.longest_list_ms;
      state.counters["lists_removal"] = watched.lists;
      state.counters["task_s_removal"] = watched.task_s;
    }
    support::write_back_files(root.planted.removed);
  }
}
BENCHMARK(BM_FrameLoopBesideDeletingTasks)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace provider_library_bench
