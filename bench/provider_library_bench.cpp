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
// BM_ProviderMemoryPeaks also gives the peaks of a "library.list" sent
// while delete-originals lists the copies ("list_beside_delete_mb") and of
// one sent with a removal's confirmation that plans again after another
// program's commit ("list_beside_acceptance_mb"), each beside another
// program that commits every second.
//
// BM_ProductFilesAfterAList: "library.productFiles" of the 20 products of
// the library (each with a managed file and a file downloaded from it, the
// download among 10,000 other downloads' events), one after another after a
// "library.list": "files_ms_max" and "files_ms_median" of the 20 answers,
// "list_ms" the list's, "files_ms_beside_list" the answer of one asked 50 ms
// into that list.
//
// BM_HandshakeDuringRemovalAcceptance: beside another program that commits
// a row every second, the removal of the target's 200 originals is
// previewed and confirmed while a handshake is sent every 20 ms until the
// confirmation is answered: "longest_handshake_ms" (how long the frame loop
// kept one waiting), "accept_ms" (the confirmation's own time, its plan made
// again after the other program's commits), "preview_ms".
//
// BM_ReadsBesideRemovalCommands: a product's files and a library list sent
// 10 ms after a removal's confirmation, and after the resolution of a
// removal a kill cut short, beside another program that commits every
// second: how long each waits, and the longest handshake and "task.list"
// answer meanwhile (see the function).
//
// BM_BatchEventsBesideLists: a download batch of 200 files, each reported
// "started" through "library.observeDownload" every 50 ms, first alone
// ("alone_"), then while "library.list" runs one after another
// ("beside_lists_"): the delay of each progress event, from the observation
// sent to the event read ("event_ms_median_*", "event_ms_max_*", and
// "events_over_100ms_*" of 40 each), of the observation's own answer
// ("answer_ms_median_*", "answer_ms_max_*") and from that answer to the
// event ("event_after_answer_ms_max_*": how long a hold kept the event
// back), and "list_ms_median"; then "stale_rows", the rows of a list of the
// batch's product, with its cancellation sent halfway into it, whose
// cancellation flag does not go with their revision (0 where the row shows
// the batch whole).
//
// BM_AcceptanceAfterAnotherProgramsCommit: a removal's confirmation with
// nothing committed by another program since its preview, and one right
// after such a commit, with a status asked 10 ms after it (see the
// function).
//
// KIV_BENCH_PROVIDER names another provider program to run instead of the
// built one (an earlier build's, to compare with). Benchmarks never run
// under ctest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

constexpr int kProducts = 20;
constexpr int kOtherDownloads = 10000;

// The products of the library ("booth:9000" ...): each with one file bound
// as managed to a copy of an item of its own, and one downloaded into a
// copy of the next item (its download's event names the file's address),
// beside the events of many other downloads.
std::string products_sql() {
  std::string sql = "BEGIN;";
  for (int p = 0; p < kProducts; ++p) {
    const std::string id = std::to_string(9000 + p);
    const std::string managed = std::to_string(100 + 2 * p);
    const std::string downloaded = std::to_string(101 + 2 * p);
    // Copy k of other item i is "cpy-<100000 + 10 i + k>" (plant_library).
    const std::string managed_copy = "cpy-" + std::to_string(100000 + 10 * (100 * p));
    const std::string downloaded_sha = support::hex_sha(10 * (100 * p + 1));
    sql += "INSERT INTO products(product_id,native_product_id,source_url,status,title,search_text_normalized,"
           "content_hash,observed_at,processor_version,missing_fields) VALUES ('booth:" + id + "','" + id +
           "','https://booth.pm/ja/items/" + id + "','complete','Product " + id + "','','h','t','p','[]');"
           "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
           "VALUES (" + managed + ",'booth:" + id + "','managed.zip','t','t'),(" + downloaded + ",'booth:" + id +
           "','downloaded.zip','t','t');"
           "INSERT INTO managed_library_files VALUES (" + managed + ",'" + managed_copy + "','dl-m" + id + "','t');"
           "UPDATE local_artifacts SET download_id='dl-p" + id + "' WHERE artifact_sha256='" + downloaded_sha + "';"
           "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) VALUES ('dl-p" +
           id + "',1,'started','https://booth.pm/downloadables/" + downloaded + "',1,'2024-05-01T00:00:00Z');";
  }
  sql += "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(kOtherDownloads - 1) +
         ") INSERT INTO download_events(download_id,attempt,kind,source_url,url_chain,resumable,occurred_at) "
         "SELECT printf('dl-other-%d', i),1,'started',printf('https://booth.pm/downloadables/%d', 50000 + i),"
         "printf('[\"https://booth.pm/items/%d\"]', i),1,'2024-05-01T00:00:00Z' FROM k;";
  return sql + "COMMIT;";
}

// A data root holding a planted library, kept for every case of one size.
struct DataRoot {
  explicit DataRoot(int copies) {
    fs::create_directories(data_root);
    planted = support::plant_library(database, data_root, copies, support::Target::GeneratedItem);
    sqlite3* db = library_bench::open_raw(database);
    library_bench::exec(db, products_sql());
    sqlite3_close(db);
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

// Another program that commits an unrelated row to the library every
// `interval` while it lives (its own auto-checkpoint off, so that its
// commits time only its wait for the library's write lock and its write).
class ForeignWriter {
 public:
  ForeignWriter(const fs::path& database, std::chrono::milliseconds interval) : interval_(interval) {
    db_ = library_bench::open_raw(database);
    library_bench::exec(db_, "PRAGMA wal_autocheckpoint=0");
    // Its rows go on from those of the writers before it on the same data
    // root: (download_id, attempt) is unique.
    sqlite3_stmt* last = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT COALESCE(MAX(attempt), 0) FROM download_events WHERE download_id='dl-foreign'",
                           -1, &last, nullptr) != SQLITE_OK ||
        sqlite3_step(last) != SQLITE_ROW) {
      std::fprintf(stderr, "the other program cannot read the library: %s\n", sqlite3_errmsg(db_));
      std::abort();
    }
    attempt_ = sqlite3_column_int(last, 0);
    sqlite3_finalize(last);
    thread_ = std::thread([this] { run(); });
  }
  ~ForeignWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    sqlite3_close(db_);
  }
  int commits() const { return commits_.load(); }
  int refused() const { return refused_.load(); }
  // Holds the commits back until `resume` (a commit under way ends first),
  // so that a case may run with nothing committed meanwhile.
  void pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    wake_.notify_all();
  }

 private:
  // A commit counts as refused only when the library's lock kept it out
  // (busy or locked); any other failure is the bench's own fault.
  void run() {
    auto next = Clock::now();
    for (;;) {
      next += interval_;
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [&] { return stop_; })) return;
      if (paused_) {
        wake_.wait(lock, [&] { return stop_ || !paused_; });
        next = std::max(next, Clock::now());
      }
      if (stop_) return;
      // Committed with the lock held: `pause` returns only after it.
      const std::string sql = "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) "
                              "VALUES ('dl-foreign'," + std::to_string(attempt_ + 1) +
                              ",'progress','https://booth.pm/x',1,'2024-05-01T00:00:00Z')";
      const int status = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
      if (status == SQLITE_OK) {
        ++attempt_;
        ++commits_;
      } else if ((status & 0xff) == SQLITE_BUSY || (status & 0xff) == SQLITE_LOCKED) {
        ++refused_;
      } else {
        std::fprintf(stderr, "the other program's commit failed: %s\n", sqlite3_errmsg(db_));
        std::abort();
      }
    }
  }

  std::chrono::milliseconds interval_;
  sqlite3* db_ = nullptr;
  int attempt_ = 0;  // the writer's thread only, once started
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;    // guarded by mutex_
  bool paused_ = false;  // guarded by mutex_
  std::atomic<int> commits_{0};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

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
  // On the task database `tasks` (kept across starts).
  Frontend(DataRoot& root, const fs::path& tasks) : process_(command(root, tasks), options(root)) {}
  // Ends the provider at once (SIGKILL), as a crash does.
  void kill() {
    process_.kill();
    process_.wait(60s);
  }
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
      event_times_.push_back(Clock::now());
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
  // When the event of `task_id` at `revision` came, if it did.
  std::optional<Clock::time_point> event_time(const std::string& task_id, std::uint64_t revision) const {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i]["taskId"] == task_id && events_[i]["revision"] == revision) return event_times_[i];
    }
    return std::nullopt;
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
  static kiv::test::ProviderCommand command(DataRoot& root, std::optional<fs::path> tasks = std::nullopt) {
    if (!tasks) tasks = root.dir.path() / ("tasks-" + std::to_string(++root.starts) + ".db");
    auto command = kiv::test::provider_command({"--database", tasks->string()});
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
  std::vector<Clock::time_point> event_times_;  // when each of `events_` came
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

// The removal's parameters over the target's 200 originals.
std::string target_removal(const DataRoot& root) {
  std::string copies;
  for (const auto& [row, bytes] : root.planted.removed) copies += (copies.empty() ? "\"" : ",\"") + row.copy_id + "\"";
  return R"("target":{"kind":"entry","id":"whi-target"},"copyIds":[)" + copies + "]";
}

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
    {
      // A list sent while delete-originals lists the copies, beside another
      // program that commits every second.
      Frontend frontend(root);
      ForeignWriter writer(root.database, 1000ms);
      frontend.request("d", "warehouse.deleteOriginals", kDelete);
      const std::string task = task_of(frontend.wait("d"));
      frontend.request("l", "library.list", kList);
      frontend.wait("l");
      while (!frontend.completed(task)) frontend.pump(1000ms);
      state.counters["list_beside_delete_mb"] = status_mb(frontend.pid(), "VmHWM");
    }
    root.restore();
    {
      // A list sent with a confirmation that plans the removal again after
      // the commits of another program that commits every second.
      Frontend frontend(root);
      ForeignWriter writer(root.database, 1000ms);
      const std::string target = target_removal(root);
      frontend.request("p", "library.removalPreview", R"(,"kind":"query","params":{"schemaVersion":"0.1",)" + target + "}");
      const std::string hash = frontend.wait("p").payload["value"]["previewHash"].get<std::string>();
      const int commits = writer.commits();
      while (writer.commits() == commits) std::this_thread::sleep_for(10ms);
      frontend.request("r", "library.removeFiles",
                       R"(,"kind":"command","params":{"schemaVersion":"0.1",)" + target +
                           R"(,"removalId":"library-removal-peak","previewHash":")" + hash + "\"}");
      frontend.request("l", "library.list", kList);
      const std::string task = task_of(frontend.wait("r"));
      frontend.wait("l");
      while (!frontend.completed(task)) frontend.pump(1000ms);
      state.counters["list_beside_acceptance_mb"] = status_mb(frontend.pid(), "VmHWM");
    }
    support::write_back_files(root.planted.removed);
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

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ProductFilesAfterAList(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Frontend frontend(root);
    frontend.request("l", "library.list", kList);
    // A product's files asked 50 ms into the first list: answered beside it.
    std::this_thread::sleep_for(50ms);
    frontend.request("b", "library.productFiles",
                     R"(,"kind":"query","params":{"schemaVersion":"0.1","productId":"booth:9000"})");
    state.counters["files_ms_beside_list"] = frontend.wait("b").ms;
    state.counters["list_ms"] = frontend.wait("l").ms;
    std::vector<double> times;
    for (int p = 0; p < kProducts; ++p) {
      const std::string id = "f" + std::to_string(p);
      frontend.request(id, "library.productFiles",
                       R"(,"kind":"query","params":{"schemaVersion":"0.1","productId":"booth:)" +
                           std::to_string(9000 + p) + "\"}");
      const auto answer = frontend.wait(id);
      const Value items = answer.payload["ok"] == true ? answer.payload["value"]["items"] : Value();
      if (!items.is_array() || items.size() != 2 || items[1]["copies"].size() != 1) {
        std::fprintf(stderr, "unexpected answer: %s\n", kiv::json::write_compact(answer.payload).c_str());
        std::abort();
      }
      times.push_back(answer.ms);
    }
    state.counters["files_ms_max"] = *std::max_element(times.begin(), times.end());
    state.counters["files_ms_median"] = median_of(times);
  }
}
BENCHMARK(BM_ProductFilesAfterAList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HandshakeDuringRemovalAcceptance(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    {
      Frontend frontend(root);
      ForeignWriter writer(root.database, 1000ms);
      const std::string target = target_removal(root);
      frontend.request("p", "library.removalPreview", R"(,"kind":"query","params":{"schemaVersion":"0.1",)" + target + "}");
      const auto preview = frontend.wait("p");
      state.counters["preview_ms"] = preview.ms;
      const std::string hash = preview.payload["value"]["previewHash"].get<std::string>();
      // At least one of the other program's commits lies between the
      // preview and the confirmation.
      const int commits = writer.commits();
      while (writer.commits() == commits) std::this_thread::sleep_for(10ms);
      frontend.request("r", "library.removeFiles",
                       R"(,"kind":"command","params":{"schemaVersion":"0.1",)" + target +
                           R"(,"removalId":"library-removal-bench-)" + std::to_string(root.starts) +
                           R"(","previewHash":")" + hash + "\"}");
      double longest = 0;
      int handshakes = 0;
      std::optional<Frontend::Answer> accepted;
      while (!accepted) {
        const std::string id = "h" + std::to_string(++handshakes);
        frontend.handshake(id);
        const auto shaken = frontend.wait(id, 60s);
        longest = std::max(longest, shaken.ms);
        accepted = frontend.take("r");
        if (!accepted) std::this_thread::sleep_for(20ms);
      }
      state.counters["accept_ms"] = accepted->ms;
      state.counters["longest_handshake_ms"] = longest;
      state.counters["handshakes"] = handshakes;
      const std::string task = task_of(*accepted);
      while (!frontend.completed(task)) frontend.pump(1000ms);
      state.counters["writer_refused"] = writer.refused();
    }
    root.restore();
  }
}
BENCHMARK(BM_HandshakeDuringRemovalAcceptance)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// BM_AcceptanceAfterAnotherProgramsCommit: beside another program that
// commits a row every second, the removal of the target's 200 originals
// confirmed twice in one provider: once with that program held back from
// the preview to the confirmation ("accept_ms_quiet": the listing follows
// only this program's writes), and once right after one of its commits
// ("accept_ms_after_commit": the kept copies are compared with the library
// first), with a "library.removalStatus" of that removal sent 10 ms after
// the confirmation ("status_ms_after_commit": it must follow the
// confirmation). "accept_ratio" is the second acceptance over the first
// (target: at most 1.5); "preview_ms_after_commit" the preview before the
// second (after the files and rows were written back by another
// connection).
void BM_AcceptanceAfterAnotherProgramsCommit(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  const std::string target = target_removal(root);
  for (auto _ : state) {
    Frontend frontend(root);
    ForeignWriter writer(root.database, 1000ms);
    const auto preview = [&](const std::string& id) {
      frontend.request(id, "library.removalPreview", R"(,"kind":"query","params":{"schemaVersion":"0.1",)" + target + "}");
      return frontend.wait(id);
    };
    const auto confirm = [&](const std::string& id, const std::string& removal_id, const Frontend::Answer& shown) {
      frontend.request(id, "library.removeFiles",
                       R"(,"kind":"command","params":{"schemaVersion":"0.1",)" + target + R"(,"removalId":")" +
                           removal_id + R"(","previewHash":")" +
                           shown.payload["value"]["previewHash"].get<std::string>() + "\"}");
    };
    const auto finish = [&](const Frontend::Answer& accepted) {
      const std::string task = task_of(accepted);
      while (!frontend.completed(task)) frontend.pump(1000ms);
      root.restore();
    };
    const std::string serial = std::to_string(++root.starts);

    writer.pause();
    const auto quiet_preview = preview("pq");
    confirm("rq", "library-removal-quiet-" + serial, quiet_preview);
    const auto quiet = frontend.wait("rq");
    state.counters["accept_ms_quiet"] = quiet.ms;
    writer.resume();
    finish(quiet);

    const auto shown = preview("pc");
    state.counters["preview_ms_after_commit"] = shown.ms;
    const int commits = writer.commits();
    while (writer.commits() == commits) std::this_thread::sleep_for(5ms);
    const std::string removal_id = "library-removal-after-commit-" + serial;
    confirm("rc", removal_id, shown);
    std::this_thread::sleep_for(10ms);
    frontend.request("sc", "library.removalStatus",
                     R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":")" + removal_id + "\"}");
    const auto accepted = frontend.wait("rc");
    const auto status = frontend.wait("sc");
    if (status.payload["ok"] != true) {
      std::fprintf(stderr, "status refused: %s\n", kiv::json::write_compact(status.payload).c_str());
      std::abort();
    }
    state.counters["accept_ms_after_commit"] = accepted.ms;
    state.counters["status_ms_after_commit"] = status.ms;
    state.counters["accept_ratio"] = accepted.ms / quiet.ms;
    state.counters["writer_refused"] = writer.refused();
    finish(accepted);
  }
}
BENCHMARK(BM_AcceptanceAfterAnotherProgramsCommit)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What a front end meets while a removal command runs beside another program
// that commits every second: `command` is sent (its id "c"), then 10 ms
// later a product's files ("f") and a library list ("l"), and until the
// command is answered a handshake and a "task.list" every 20 ms. Its
// counters, each suffixed with `suffix`: the command's time, the files' and
// the list's, and the longest handshake and task list answer.
void measure_beside_command(benchmark::State& state, Frontend& frontend, const std::string& suffix,
                            const std::function<void()>& command) {
  command();
  std::this_thread::sleep_for(10ms);
  frontend.request("f", "library.productFiles",
                   R"(,"kind":"query","params":{"schemaVersion":"0.1","productId":"booth:9000"})");
  frontend.request("l", "library.list", kList);
  double longest_handshake = 0;
  double longest_task_list = 0;
  std::optional<Frontend::Answer> answered;
  for (int n = 1; !answered; ++n) {
    frontend.handshake("h" + std::to_string(n));
    frontend.request("t" + std::to_string(n), "task.list", "");
    longest_handshake = std::max(longest_handshake, frontend.wait("h" + std::to_string(n), 60s).ms);
    longest_task_list = std::max(longest_task_list, frontend.wait("t" + std::to_string(n), 60s).ms);
    answered = frontend.take("c");
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  if (answered->payload["ok"] != true) {
    std::fprintf(stderr, "refused: %s\n", kiv::json::write_compact(answered->payload).c_str());
    std::abort();
  }
  state.counters["command_ms" + suffix] = answered->ms;
  state.counters["files_ms" + suffix] = frontend.wait("f").ms;
  state.counters["list_ms" + suffix] = frontend.wait("l").ms;
  state.counters["longest_handshake_ms" + suffix] = longest_handshake;
  state.counters["longest_task_list_ms" + suffix] = longest_task_list;
}

// BM_ReadsBesideRemovalCommands: beside another program that commits every
// second, "library.removeFiles" of the target's 200 originals (its plan made
// again after the other program's commit), and "library.resolveRemoval" of
// one such removal that a kill cut short, in the provider started after it:
// for each, the counters of `measure_beside_command` ("_accept",
// "_resolve"); "writer_refused", the other program's commits that the
// library's lock kept out; "resolved" 0 where the removal ended before the
// kill.
void BM_ReadsBesideRemovalCommands(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  const std::string target = target_removal(root);
  const auto confirm = [&](Frontend& frontend, ForeignWriter& writer, const std::string& id,
                           const std::string& removal_id) {
    frontend.request("p", "library.removalPreview", R"(,"kind":"query","params":{"schemaVersion":"0.1",)" + target + "}");
    const std::string hash = frontend.wait("p").payload["value"]["previewHash"].get<std::string>();
    const int commits = writer.commits();
    while (writer.commits() == commits) std::this_thread::sleep_for(10ms);
    frontend.request(id, "library.removeFiles",
                     R"(,"kind":"command","params":{"schemaVersion":"0.1",)" + target + R"(,"removalId":")" +
                         removal_id + R"(","previewHash":")" + hash + "\"}");
  };
  for (auto _ : state) {
    int refused = 0;
    {
      Frontend frontend(root);
      ForeignWriter writer(root.database, 1000ms);
      measure_beside_command(state, frontend, "_accept", [&] {
        confirm(frontend, writer, "c", "library-removal-beside-" + std::to_string(root.starts));
      });
      refused += writer.refused();
    }
    root.restore();

    // A removal killed right after its receipt, then resolved by the next
    // start.
    const fs::path tasks = root.dir.path() / ("tasks-cut-" + std::to_string(++root.starts) + ".db");
    const std::string removal_id = "library-removal-cut-" + std::to_string(root.starts);
    {
      Frontend frontend(root, tasks);
      ForeignWriter writer(root.database, 1000ms);
      confirm(frontend, writer, "r", removal_id);
      frontend.wait("r");
      frontend.kill();
    }
    {
      Frontend frontend(root, tasks);
      ForeignWriter writer(root.database, 1000ms);
      frontend.request("s", "library.removalStatus",
                       R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":")" + removal_id + "\"}");
      const Value status = frontend.wait("s").payload["value"];
      state.counters["resolved"] = status["state"] == "unconfirmed" ? 1 : 0;
      if (status["state"] == "unconfirmed") {
        const int commits = writer.commits();
        while (writer.commits() == commits) std::this_thread::sleep_for(10ms);
        measure_beside_command(state, frontend, "_resolve", [&] {
          frontend.request("c", "library.resolveRemoval",
                           R"(,"kind":"command","params":{"schemaVersion":"0.1","removalId":")" + removal_id +
                               R"(","observedRevision":)" + std::to_string(status["revision"].get<std::uint64_t>()) +
                               "}");
        });
      }
      refused += writer.refused();
    }
    root.restore();
    state.counters["writer_refused"] = refused;
  }
}
BENCHMARK(BM_ReadsBesideRemovalCommands)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A product "booth:9999" with 200 downloadables, 70000 onwards, each with a
// browser download started ("dl-batch-<id>") that names it; planted once.
constexpr int kBatchFiles = 200;
void plant_batch_product(DataRoot& root) {
  static std::map<const DataRoot*, bool> planted;
  if (planted[&root]) return;
  planted[&root] = true;
  std::string sql =
      "BEGIN;INSERT INTO products(product_id,native_product_id,source_url,status,title,search_text_normalized,"
      "content_hash,observed_at,processor_version,missing_fields) VALUES ('booth:9999','9999',"
      "'https://booth.pm/ja/items/9999','complete','Batch','','h','t','p','[]');"
      "INSERT INTO product_library_memberships VALUES ('booth:9999','bought','t','t');";
  for (int i = 0; i < kBatchFiles; ++i) {
    const std::string id = std::to_string(70000 + i);
    sql += "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
           "VALUES (" + id + ",'booth:9999','file-" + id + ".zip','t','t');"
           "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) VALUES ('dl-batch-" +
           id + "',1,'started','https://booth.pm/downloadables/" + id + "',1,'2024-05-01T00:00:00Z');";
  }
  sqlite3* db = library_bench::open_raw(root.database);
  library_bench::exec(db, sql + "COMMIT;");
  sqlite3_close(db);
}

void BM_BatchEventsBesideLists(benchmark::State& state) {
  DataRoot& root = data_root_of(static_cast<int>(state.range(0)));
  plant_batch_product(root);
  for (auto _ : state) {
    Frontend frontend(root);
    const std::string batch = "library-download-bench-" + std::to_string(root.starts);
    std::string ids;
    for (int i = 0; i < kBatchFiles; ++i) ids += (i == 0 ? "" : ",") + std::to_string(70000 + i);
    frontend.request("b", "library.beginDownload",
                     R"(,"kind":"command","params":{"schemaVersion":"0.1","batchId":")" + batch +
                         R"(","productId":"booth:9999","downloadableIds":[)" + ids + "]}");
    if (frontend.wait("b").payload["ok"] != true) {
      std::fprintf(stderr, "the batch was refused\n");
      std::abort();
    }
    // The batch stands at revision 3; each observation adds one.
    int file = 0;
    std::vector<double> list_ms;
    const auto observe_forty = [&](const std::string& suffix, bool lists) {
      std::map<std::uint64_t, Clock::time_point> sent;
      std::optional<std::string> listing;
      int listed = 0;
      auto next = Clock::now();
      for (int k = 0; k < 40; ++k) {
        while (Clock::now() < next) {
          if (lists && !listing) {
            listing = "l" + suffix + std::to_string(++listed);
            frontend.request(*listing, "library.list", kList);
          }
          frontend.pump(5ms);
          if (listing) {
            if (auto answered = frontend.take(*listing)) {
              list_ms.push_back(answered->ms);
              listing.reset();
            }
          }
        }
        const std::string id = std::to_string(70000 + file);
        const std::string frame = "o" + std::to_string(file);
        frontend.request(frame, "library.observeDownload",
                         R"(,"kind":"command","params":{"schemaVersion":"0.1","batchId":")" + batch +
                             R"(","downloadableId":)" + id + R"(,"outcome":"started","downloadId":"dl-batch-)" + id +
                             R"("})");
        sent[static_cast<std::uint64_t>(4 + file)] = Clock::now();
        ++file;
        next += 50ms;
      }
      std::vector<double> delays;
      std::vector<double> answers;
      std::vector<double> after_answers;
      int over = 0;
      for (int k = file - 40; k < file; ++k) answers.push_back(frontend.wait("o" + std::to_string(k)).ms);
      std::size_t k = 0;
      for (const auto& [revision, at] : sent) {
        while (!frontend.event_time(batch, revision)) frontend.pump(100ms);
        const double ms = std::chrono::duration<double, std::milli>(*frontend.event_time(batch, revision) - at).count();
        delays.push_back(ms);
        after_answers.push_back(ms - answers[k++]);
        over += ms > 100 ? 1 : 0;
      }
      if (listing) list_ms.push_back(frontend.wait(*listing).ms);
      state.counters["event_ms_median" + suffix] = median_of(delays);
      state.counters["event_ms_max" + suffix] = *std::max_element(delays.begin(), delays.end());
      state.counters["events_over_100ms" + suffix] = over;
      state.counters["answer_ms_median" + suffix] = median_of(answers);
      state.counters["answer_ms_max" + suffix] = *std::max_element(answers.begin(), answers.end());
      state.counters["event_after_answer_ms_max" + suffix] =
          *std::max_element(after_answers.begin(), after_answers.end());
    };
    observe_forty("_alone", false);
    observe_forty("_beside_lists", true);
    state.counters["list_ms_median"] = median_of(list_ms);
    // The batch's cancellation sent halfway into a list of its product: the
    // list's row shows the batch whole, before the cancellation or after it.
    frontend.request("lc", "library.list", R"(,"kind":"query","params":{"schemaVersion":"0.1","text":"Batch"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(median_of(list_ms) / 2)));
    frontend.request("c", "task.requestCancellation",
                     R"(,"kind":"command","commandId":"bench-cancel","params":{"taskId":")" + batch + "\"}");
    const std::uint64_t cancelled_at = frontend.wait("c").payload["value"]["revision"].get<std::uint64_t>();
    int stale = 0;
    for (const Value& row : frontend.wait("lc").payload["value"]["items"]) {
      const Value& operation = row["operation"];
      if (!operation.is_object() || operation["batchId"] != batch) continue;
      stale += operation["cancellationRequested"] != (operation["revision"].get<std::uint64_t>() >= cancelled_at);
    }
    state.counters["stale_rows"] = stale;
  }
}
BENCHMARK(BM_BatchEventsBesideLists)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace provider_library_bench
