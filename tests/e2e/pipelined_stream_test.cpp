// The stream a front end reads while it pipelines the library's commands
// and reads, through the built provider: each answer before the events of
// the task it names, and never older than an event of that task already
// written (the stream check of every end-to-end test, support/
// frame_stream_check.hpp, fails the test at the first line that breaks
// either). Here 300 requests written at once mix removals, their statuses,
// imports, lists and task lists; then 40 removals go one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"

namespace pipelined_stream_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;

// The same index ties a request to its entry: for 7 the ids are "whi-7", "cpy-7", "r7" and "s7",
// so an answer can be traced back to what it was about.
std::string numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

// A library of `count` entries of one stored copy each, "whi-<i>" holding
// "cpy-<i>".
void plant_entries(PlantedLibrary& library, int count) {
  auto raw = library.connect();
  // One transaction holds the rows of the whole plant, so another connection sees the entries
  // together at COMMIT or not yet.
  PlantedLibrary::exec(raw, "BEGIN");
  for (int i = 0; i < count; ++i) {
    library.item(raw, numbered("whi-", i), numbered("Entry", i));
    // The folder must be the one given to `item`, and the content carries the index so that
    // digests differ. Copies of equal content would share one local_artifacts row, as `copy_row`
    // ignores a digest it has already registered.
    library.stored_copy(raw, numbered("cpy-", i), numbered("whi-", i), numbered("Entry", i), "pack.unitypackage",
                        "the content of entry " + std::to_string(i));
  }
  PlantedLibrary::exec(raw, "COMMIT");
}

// Asks for the same entry and copy that `removal` names for `i`, since the command carries the
// hash this preview gave. A failed expectation does not stop the test, and a missing hash comes
// back as an empty string.
std::string preview_hash(EnvironmentProvider& provider, int i) {
  const Value preview = provider.call(numbered("v", i), "library.removalPreview",
                                      kiv::test::entry_removal("query", numbered("whi-", i), {numbered("cpy-", i)}));
  EXPECT_EQ(preview["ok"], true) << preview.dump();
  return preview["value"].value("previewHash", "");
}

// The extra text lands inside "params" after "copyIds", hence its leading comma. For 7 it adds the
// id "library-removal-7", which `removal_status` must spell the same way. The hash is pasted in
// without JSON escaping.
std::string removal(int i, const std::string& hash) {
  return kiv::test::entry_removal("command", numbered("whi-", i), {numbered("cpy-", i)},
                                  R"(,"removalId":"library-removal-)" + std::to_string(i) + R"(","previewHash":")" +
                                      hash + "\"");
}

std::string removal_status(int i) {
  return R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":"library-removal-)" + std::to_string(i) +
         "\"}";
}

// Every task named by `answers` ended, asked through "task.list" every
// 50 ms for at most `limit`.
bool all_ended(EnvironmentProvider& provider, const std::set<std::string>& tasks, std::chrono::seconds limit) {
  // The deadline is checked after a listing, so the tasks are looked at once even with no time
  // left. Ended means failed or cancelled as well as succeeded, and an empty set counts as ended
  // at the first listing.
  const auto until = std::chrono::steady_clock::now() + kiv::test::provider_limit(limit);
  for (int poll = 0;; ++poll) {
    const Value listed = provider.answer(numbered("tl-", poll), "task.list");
    std::size_t ended = 0;
    for (const Value& task : listed["tasks"]) {
      const std::string state = task.value("state", "");
      if (tasks.contains(task.value("taskId", "")) &&
          (state == "succeeded" || state == "succeeded_with_warnings" || state == "failed" || state == "cancelled")) {
        ++ended;
      }
    }
    if (ended == tasks.size()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(PipelinedStream, ThreeHundredMixedRequestsWrittenAtOnce) {
  constexpr int kEach = 60;
  PlantedLibrary library;
  plant_entries(library, kEach);
  const fs::path sources = library.dir.path() / "sources";
  for (int i = 0; i < kEach; ++i) {
    kiv::test_support::write_text(sources / numbered("Source", i) / "a.unitypackage", "source " + std::to_string(i));
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  std::map<int, std::string> hashes;
  // The previews are answered one by one before the burst, because a removal command cannot be
  // written without its hash.
  for (int i = 0; i < kEach; ++i) hashes[i] = preview_hash(provider, i);

  std::string frames;
  const auto add = [&](const std::string& id, const std::string& method, const std::string& extra) {
    // The newline goes between frames, so 300 requests carry 299 of them inside the one text.
    if (!frames.empty()) frames += "\n";
    frames += kiv::test::request(id, method, extra);
  };
  for (int i = 0; i < kEach; ++i) {
    add(numbered("r", i), "library.removeFiles", removal(i, hashes[i]));
    add(numbered("i", i), "library.importFolders",
        R"(,"kind":"command","commandId":"cmd-)" + std::to_string(i) + R"(","params":)" +
            kiv::json::write_compact(
                Value{{"schemaVersion", "0.1"}, {"sourceFolders", {(sources / numbered("Source", i)).string()}}}));
    // Written after the removal with the same index, with an import in between, so the status asks
    // about a removal the provider has already been sent.
    add(numbered("s", i), "library.removalStatus", removal_status(i));
    add(numbered("l", i), "library.list", R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
    add(numbered("t", i), "task.list", "");
  }
  // Writing runs beside the reading below. If this thread wrote everything first, the provider
  // could block on unread answers while the test blocked on unread requests.
  std::thread writer([&] { EXPECT_TRUE(provider.write_line(frames)); });
  std::map<std::string, Value> answers;
  // Counts distinct ids up to 5 * 60 = 300. A repeated id fails the test without ending the loop,
  // while an empty id ends it early.
  while (answers.size() < 5 * kEach) {
    auto [frame_id, payload] = provider.next_response(60s);
    if (frame_id.empty()) break;
    EXPECT_TRUE(answers.emplace(frame_id, std::move(payload)).second) << "answered twice: " << frame_id;
  }
  // Joined before the assertion, which returns from the test on failure: destroying a thread that
  // is still joinable would terminate the process.
  writer.join();
  ASSERT_EQ(answers.size(), 5u * kEach);

  std::set<std::string> tasks;
  for (const auto& [id, payload] : answers) {
    EXPECT_EQ(payload["ok"], true) << id << ": " << payload.dump().substr(0, 300);
    if ((id[0] == 'r' || id[0] == 'i') && payload["value"].contains("taskId")) tasks.insert(payload["value"]["taskId"]);
  }
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(answers.at(numbered("s", i))["value"]["taskId"], answers.at(numbered("r", i))["value"]["taskId"]);
  }
  // 60 removals and 60 imports give 120 ids. The set merges equal ones, so two commands answered
  // with the same task would make the count fall short.
  EXPECT_EQ(tasks.size(), 2u * kEach);
  EXPECT_TRUE(all_ended(provider, tasks, 120s));
  provider.finish();
}

TEST(PipelinedStream, FortyRemovalsOneAtATime) {
  constexpr int kRemovals = 40;
  PlantedLibrary library;
  plant_entries(library, kRemovals);
  EnvironmentProvider provider(library.tasks(), library.environment());
  for (int i = 0; i < kRemovals; ++i) {
    // The preview is an argument of the call, so it is answered before the removal is sent.
    const Value accepted = provider.call(numbered("r", i), "library.removeFiles", removal(i, preview_hash(provider, i)));
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    const std::string task = accepted["value"]["taskId"];
    const Value status = provider.call(numbered("s", i), "library.removalStatus", removal_status(i));
    EXPECT_EQ(status["value"]["taskId"], task) << status.dump();
    // The status was asked first, without waiting for the task to end. Unlike the burst above,
    // which accepts tasks that ended in any way, this removal must also succeed.
    const auto events = provider.events_until("task.completed", task, 60s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["state"], "succeeded") << events.back().dump();
    provider.take_events();
  }
  provider.finish();
}

}  // namespace pipelined_stream_test
