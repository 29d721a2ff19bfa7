// Lines that depend on an earlier one, written at once through the built
// provider, are answered as one line at a time would answer them: the
// task requests of a download batch sent with the command that begins it,
// a cancellation beside an observation or a status of its batch, a list
// beside a cancellation of a batch it lists, and a stop behind a list and
// an observation that ends its batch. The stream check of every
// end-to-end test (support/frame_stream_check.hpp) fails each at the first
// frame older than one already written, an event out of turn, or a
// not-found for an id a command still unanswered names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace ordered_lines_test {

using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;

// A library with product booth:7, bought, and its downloadable 11, and `entries`
// entries "whi-<i>" of one stored copy "cpy-<i>" each for removals.
struct BatchMachine : PlantedLibrary {
  explicit BatchMachine(int entries) {
    auto raw = connect();
    exec(raw, "BEGIN");
    exec(raw, kiv::zov_store::library_db_fixture::product_insert("booth:7"));
    exec(raw,
         "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
         "VALUES (11,'booth:7','pack.zip','t','t');"
         "INSERT INTO product_library_memberships VALUES ('booth:7','bought','t','t');");
    for (int i = 0; i < entries; ++i) {
      const std::string n = std::to_string(i);
      item(raw, "whi-" + n, "Entry" + n);
      stored_copy(raw, "cpy-" + n, "whi-" + n, "Entry" + n, "pack.unitypackage", "entry " + n);
    }
    exec(raw, "COMMIT");
  }
};

std::string with(const std::string& kind, const Value& params, const std::string& command_id = "") {
  std::string out = R"(,"kind":")" + kind + "\"";
  if (!command_id.empty()) out += R"(,"commandId":")" + command_id + "\"";
  return out + R"(,"params":)" + kiv::json::write_compact(params);
}

Value begin_params(const std::string& batch) {
  return Value{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", {11}}};
}
Value status_params(const std::string& batch) { return Value{{"schemaVersion", "0.1"}, {"batchId", batch}}; }
Value cancelled_params(const std::string& batch) {
  return Value{{"schemaVersion", "0.1"}, {"batchId", batch}, {"downloadableId", 11}, {"outcome", "cancelled"}};
}
std::string cancellation(const std::string& id, const std::string& task) {
  return kiv::test::request(id, "task.requestCancellation",
                            with("command", Value{{"taskId", task}}, "cancel-" + id));
}

// Writes `lines` at once and reads the answer to each.
std::map<std::string, Value> answers_to(EnvironmentProvider& provider, const std::vector<std::string>& lines,
                                        std::size_t count) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_TRUE(provider.write_line(joined));
  std::map<std::string, Value> answers;
  while (answers.size() < count) {
    auto [frame_id, payload] = provider.next_response(60s);
    if (frame_id.empty()) break;
    answers.emplace(frame_id, std::move(payload));
  }
  EXPECT_EQ(answers.size(), count);
  return answers;
}

// The batch's events up to its completion, which must be "cancelled".
void expect_cancelled(EnvironmentProvider& provider, const std::string& batch) {
  for (const Value& event : provider.events_until("task.completed", batch, 30s)) {
    if (event["kind"] == "task.completed" && event["taskId"] == batch) {
      EXPECT_EQ(event["state"], "cancelled") << event.dump();
      return;
    }
  }
  ADD_FAILURE() << "no completion of " << batch;
}

// In one write: the batch's begin, then its task read, its cancellation and
// its status; once with a removal's acceptance outstanding before them.
TEST(OrderedLines, ABatchsTaskRequestsWrittenWithItsBegin) {
  BatchMachine machine(2);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string hash = provider.answer("v", "library.removalPreview",
                                           kiv::test::entry_removal("query", "whi-0", {"cpy-0"}))["previewHash"];
  for (const bool removal_first : {false, true}) {
    const std::string batch = removal_first ? "library-download-after-removal" : "library-download-alone";
    std::vector<std::string> lines;
    if (removal_first) {
      lines.push_back(kiv::test::request(
          "r", "library.removeFiles",
          kiv::test::entry_removal("command", "whi-0", {"cpy-0"},
                                   R"(,"removalId":"library-removal-0","previewHash":")" + hash + "\"")));
    }
    const std::string tag = removal_first ? "2" : "1";
    lines.push_back(kiv::test::request("b" + tag, "library.beginDownload", with("command", begin_params(batch))));
    lines.push_back(kiv::test::request("g" + tag, "task.get", R"(,"params":{"taskId":")" + batch + "\"}"));
    lines.push_back(cancellation("c" + tag, batch));
    lines.push_back(kiv::test::request("s" + tag, "library.downloadStatus", with("query", status_params(batch))));
    auto answers = answers_to(provider, lines, lines.size());
    for (const auto& [id, answer] : answers) EXPECT_EQ(answer["ok"], true) << id << ": " << answer.dump();
    EXPECT_EQ(answers["g" + tag]["value"]["taskId"], batch);
    EXPECT_EQ(answers["c" + tag]["value"]["outcome"], "requested") << answers["c" + tag].dump();
    EXPECT_EQ(answers["s" + tag]["value"]["cancellationRequested"], true) << answers["s" + tag].dump();
    EXPECT_EQ(answers["s" + tag]["value"]["state"], "running");
    // The batch of this run waits for its queued file, then ends cancelled.
    const Value reported =
        provider.call("o" + tag, "library.observeDownload", with("command", cancelled_params(batch)));
    ASSERT_EQ(reported["ok"], true) << reported.dump();
    expect_cancelled(provider, batch);
  }
  provider.finish();
}

// A cancellation written with an observation or a status of its batch, 30
// times each: the batch's events in revision order, no answer older than a
// frame already written.
TEST(OrderedLines, ACancellationBesideAnObservationOrAStatusOfItsBatch) {
  BatchMachine machine(0);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  for (int i = 0; i < 60; ++i) {
    const bool observe = i % 2 == 0;
    const std::string n = std::to_string(i);
    const std::string batch = "library-download-" + n;
    ASSERT_EQ(provider.call("b" + n, "library.beginDownload", with("command", begin_params(batch)))["ok"], true);
    const std::string first =
        observe ? kiv::test::request("o" + n, "library.observeDownload", with("command", cancelled_params(batch)))
                : kiv::test::request("s" + n, "library.downloadStatus", with("query", status_params(batch)));
    auto answers = answers_to(provider, {first, cancellation("c" + n, batch)}, 2);
    const Value& cancelled = answers["c" + n];
    ASSERT_EQ(cancelled["ok"], true) << cancelled.dump();
    if (observe) {
      // The observation ended the batch: the cancellation came too late.
      EXPECT_EQ(cancelled["value"]["outcome"], "already_terminal") << cancelled.dump();
      EXPECT_EQ(answers["o" + n]["value"]["state"], "cancelled");
    } else {
      EXPECT_EQ(cancelled["value"]["outcome"], "requested") << cancelled.dump();
      EXPECT_EQ(answers["s" + n]["value"]["cancellationRequested"], false);
      ASSERT_EQ(provider.call("e" + n, "library.observeDownload", with("command", cancelled_params(batch)))["ok"],
                true);
    }
    expect_cancelled(provider, batch);
    provider.take_events();
  }
  provider.finish();
}

// A list with a cancellation of the batch its row shows sent while the list
// reads the library, 30 times: the row is never older than the
// cancellation's answer or event. (The cancellation follows the list by a
// few milliseconds, so that it often lands while the list reads; the rows
// are checked whenever it lands.)
TEST(OrderedLines, AListBesideACancellationOfABatchItLists) {
  BatchMachine machine(3000);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string list = R"(,"kind":"query","params":{"schemaVersion":"0.1"})";
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    const std::string batch = "library-download-listed-" + n;
    ASSERT_EQ(provider.call("b" + n, "library.beginDownload", with("command", begin_params(batch)))["ok"], true);
    ASSERT_TRUE(provider.write_line(kiv::test::request("l" + n, "library.list", list)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + i % 10));
    auto answers = answers_to(provider, {cancellation("c" + n, batch)}, 2);
    ASSERT_EQ(answers["c" + n]["value"]["outcome"], "requested") << answers["c" + n].dump();
    const std::uint64_t cancelled_at = answers["c" + n]["value"]["revision"];
    bool listed = false;
    for (const Value& row : answers["l" + n]["value"]["items"]) {
      if (row.value("kind", "") != "product" || !row["operation"].is_object()) continue;
      if (row["operation"]["batchId"] != batch) continue;
      listed = true;
      // Before the cancellation or after it, each as a whole.
      const std::uint64_t revision = row["operation"]["revision"];
      EXPECT_EQ(row["operation"]["cancellationRequested"], revision >= cancelled_at) << row["operation"].dump();
    }
    EXPECT_TRUE(listed) << answers["l" + n].dump().substr(0, 500);
    ASSERT_EQ(provider.call("e" + n, "library.observeDownload", with("command", cancelled_params(batch)))["ok"], true);
    expect_cancelled(provider, batch);
    provider.take_events();
  }
  provider.finish();
}

// The legacy migration written with a list, a read and a save of the draft
// it creates: each answered from the state after the migration.
TEST(OrderedLines, DraftRequestsWrittenWithTheMigrationThatMakesTheirDraft) {
  kiv::test::LibraryMachine machine;
  const std::filesystem::path documents = machine.data_root / "production-records" / "recipe-documents";
  std::filesystem::create_directories(documents);
  std::ofstream(documents / "old-look.json")
      << R"({"recipe":{"formatVersion":"0.3","title":"Old look","assets":[)"
         R"({"id":"a","sourceRef":{"provider":"booth","productId":"100"}}]},)"
         R"("revision":2,"updatedAt":"2024-01-01T00:00:00.000Z"})";
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string draft = R"("schemaVersion":"0.1","draftId":"recipe-draft-legacy-old-look")";
  auto answers = answers_to(
      provider,
      {kiv::test::request("m", "recipeDraft.migrateLegacy", R"(,"kind":"command","params":{"schemaVersion":"0.1"})"),
       kiv::test::request("l", "recipeDraft.list", R"(,"kind":"query","params":{"schemaVersion":"0.1"})"),
       kiv::test::request("g", "recipeDraft.get", R"(,"kind":"query","params":{)" + draft + "}"),
       kiv::test::request("s", "recipeDraft.save",
                          R"(,"kind":"command","params":{)" + draft +
                              R"(,"title":"New look","baseRevision":1,"selections":[]})")},
      4);
  for (const auto& [id, answer] : answers) EXPECT_EQ(answer["ok"], true) << id << ": " << answer.dump();
  EXPECT_EQ(answers["m"]["value"]["migratedCount"], 1);
  ASSERT_EQ(answers["l"]["value"]["entries"].size(), 1u) << answers["l"].dump();
  EXPECT_EQ(answers["g"]["value"]["document"]["title"], "Old look");
  EXPECT_EQ(answers["g"]["value"]["revision"], 1);
  EXPECT_EQ(answers["s"]["value"]["revision"], 2);
  provider.finish();
}

// A stop written behind a list and an observation that ends a batch the
// list shows, five times: whatever the list was answered, the batch's
// events up to its completion are written before the stop's answer.
TEST(OrderedLines, AStopWritesTheEventsAnOutstandingListKeptBack) {
  const std::string list = R"(,"kind":"query","params":{"schemaVersion":"0.1"})";
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string batch = "library-download-stopped-" + std::to_string(i);
    // A library of its own each time: the stop cuts the lines after it.
    BatchMachine machine(3000);
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    ASSERT_EQ(provider.call("b", "library.beginDownload", with("command", begin_params(batch)))["ok"], true);
    provider.take_events();
    // The observation follows the list by a few milliseconds, so that it
    // often lands after the list has read the batch.
    ASSERT_TRUE(provider.write_line(kiv::test::request("l", "library.list", list)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 4 * i));
    ASSERT_TRUE(provider.write_line(
        kiv::test::request("o", "library.observeDownload", with("command", cancelled_params(batch))) + "\n" +
        R"({"frameVersion":"0.1","frameId":"p","kind":"prepare_shutdown","payload":{"timeoutMs":200}})"));
    std::map<std::string, Value> answers;
    while (answers.count("p") == 0) {
      auto [frame_id, payload] = provider.next_response(kiv::test::provider_limit(60s));
      if (frame_id.empty()) break;
      answers.emplace(frame_id, std::move(payload));
    }
    ASSERT_EQ(answers.count("p"), 1u) << "no answer to the stop";
    ASSERT_EQ(answers["o"]["ok"], true) << answers["o"].dump();
    ASSERT_EQ(answers["o"]["value"]["state"], "cancelled") << answers["o"].dump();
    bool completed = false;
    for (const Value& event : provider.take_events()) {
      completed = completed || (event["taskId"] == batch && event["kind"] == "task.completed");
    }
    EXPECT_TRUE(completed) << "the stop was answered before the batch's completion was written: "
                           << answers["p"].dump();
    const auto status = provider.wait();
    ASSERT_TRUE(status) << "the provider did not end after the stop: " << answers["p"].dump();
  }
}

}  // namespace ordered_lines_test
