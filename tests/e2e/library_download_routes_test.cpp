// The library download batch methods through the built binary: a batch is
// begun, its browser download observed, the adoption task stores the file
// in the managed library folder and the batch ends "succeeded".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/finished_download.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace library_download_routes_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// A data root whose library knows product booth:7 with downloadable 11, and
// a finished browser download of it in the staging folder beside the root.
struct DownloadMachine {
  kiv::test_support::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path staged = dir.path() / "downloads-staging" / "dl-1.part";
  std::string archive = kiv::test_support::make_zip({{"Outfit/Body.fbx", "mesh"}});

  DownloadMachine() {
    fs::create_directories(data_root);
    fs::create_directories(staged.parent_path());
    kiv::test_support::write_text(staged, archive);
    kiv::test::plant_finished_download(data_root / "library.sqlite3", "衣装.zip", staged.string(), archive.size(),
                                       "衣装 v1.zip");
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string()};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

std::string with(const std::string& kind, const Value& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + kiv::json::write_compact(params);
}

TEST(LibraryDownloadRoutes, MainRoad) {
  DownloadMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string batch = "library-download-e2e:1";
  const Value begin{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", {11}}};
  const Value status{{"schemaVersion", "0.1"}, {"batchId", batch}};

  const Value wrong_kind = provider.call("k", "library.beginDownload", with("query", begin));
  ASSERT_EQ(wrong_kind["ok"], false);
  EXPECT_EQ(wrong_kind["error"]["code"], "kiv.library.invalid_params");
  EXPECT_EQ(wrong_kind["error"]["messageKey"], "errors.library.downloadFailed");

  const Value begun = provider.call("b", "library.beginDownload", with("command", begin));
  ASSERT_EQ(begun["ok"], true) << begun.dump();
  EXPECT_EQ(begun["value"]["state"], "running");
  EXPECT_EQ(begun["value"]["revision"], 3);
  EXPECT_EQ(begun["value"]["files"][0]["fileName"], "衣装.zip");

  const Value missing = provider.call("m", "library.downloadStatus",
                                      with("query", Value{{"schemaVersion", "0.1"}, {"batchId", "library-download-x"}}));
  EXPECT_EQ(missing["error"]["code"], "kiv.library.batch_not_found");

  const Value observe{{"schemaVersion", "0.1"}, {"batchId", batch}, {"downloadableId", 11}, {"outcome", "settled"},
                      {"downloadId", "dl-1"}};
  const Value settled = provider.call("o", "library.observeDownload", with("command", observe));
  ASSERT_EQ(settled["ok"], true) << settled.dump();
  EXPECT_EQ(settled["value"]["files"][0]["phase"], "downloaded");

  // The adoption task runs in the provider; its events complete the batch.
  provider.events_until("task.completed", batch);
  const Value done = provider.call("s", "library.downloadStatus", with("query", status));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["value"]["state"], "succeeded");
  const Value& file = done["value"]["files"][0];
  EXPECT_EQ(file["phase"], "stored");
  const fs::path stored = machine.data_root / file["entryId"].get<std::string>() / "衣装 v1.zip";
  EXPECT_EQ(kiv::test_support::read_text(stored), machine.archive);
  // The stored zip was expanded beside it, under its copy id.
  const fs::path member =
      machine.data_root / file["entryId"].get<std::string>() / "expanded" / file["copyId"].get<std::string>() /
      "Outfit" / "Body.fbx";
  EXPECT_EQ(kiv::test_support::read_text(member), "mesh");
  EXPECT_FALSE(fs::exists(machine.staged));
  provider.finish();
}

// The "reason" of a refusal, and its "batchId" and "state".
struct Refusal {
  std::string code, batch_id, state, reason;
};
Refusal refusal_of(const Value& answer) {
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  const Value params = answer.value("error", Value::object()).value("params", Value::object());
  return {answer.value("error", Value::object()).value("code", ""), params.value("batchId", ""),
          params.value("state", ""), params.value("reason", "")};
}

// A batch of this run that holds a file: a new batch for it is refused with
// "kiv.library.file_busy" naming the holder, its state and the way on. The
// cancellation the words name leaves the holder running, so they name the
// report it waits for too; asked again, they say the cancellation was asked
// for. Followed as they stand, they end it and the new batch goes.
TEST(LibraryDownloadRoutes, TheWayOnFromABatchOfThisRunEndsIt) {
  DownloadMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string batch = "library-download-e2e:1";
  const Value begin{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", {11}}};
  ASSERT_EQ(provider.call("b", "library.beginDownload", with("command", begin))["ok"], true);
  Value again = begin;
  again["batchId"] = "library-download-e2e:2";
  const std::string held = "the downloadable 11 is held by the batch " + batch + " (running), which is still under way: ";
  const std::string report = "once every file is reported: report with \"library.observeDownload\" the outcome "
                             "\"cancelled\" for its queued file 11; then begin the new batch again";

  const Refusal busy = refusal_of(provider.call("b1", "library.beginDownload", with("command", again)));
  EXPECT_EQ(busy.code, "kiv.library.file_busy");
  EXPECT_EQ(busy.batch_id, batch);
  EXPECT_EQ(busy.state, "running");
  EXPECT_EQ(busy.reason, held + "end it with \"task.requestCancellation\" of its batch id; it then ends " + report);

  // "end it with "task.requestCancellation" of its batch id"
  const Value cancelled = provider.answer("c", "task.requestCancellation",
                                          R"(,"commandId":"k1","params":{"taskId":")" + batch + R"("})");
  EXPECT_EQ(cancelled["outcome"], "requested") << cancelled.dump();
  const Value still = provider.call("s", "library.downloadStatus",
                                    with("query", Value{{"schemaVersion", "0.1"}, {"batchId", batch}}));
  EXPECT_EQ(still["value"]["state"], "running") << still.dump();
  EXPECT_EQ(still["value"]["cancellationRequested"], true) << still.dump();
  const Refusal asked = refusal_of(provider.call("b2", "library.beginDownload", with("command", again)));
  EXPECT_EQ(asked.code, "kiv.library.file_busy");
  EXPECT_EQ(asked.reason, held + "its cancellation has been asked for, and it ends " + report);

  // "report with "library.observeDownload" the outcome "cancelled" for its
  // queued file 11"
  const Value observed = provider.call(
      "o", "library.observeDownload",
      with("command", Value{{"schemaVersion", "0.1"}, {"batchId", batch}, {"downloadableId", 11}, {"outcome", "cancelled"}}));
  ASSERT_EQ(observed["ok"], true) << observed.dump();
  EXPECT_EQ(observed["value"]["state"], "cancelled") << observed.dump();
  // "then begin the new batch again"
  const Value begun = provider.call("b3", "library.beginDownload", with("command", again));
  EXPECT_EQ(begun["ok"], true) << begun.dump();
  provider.finish();
}

// A batch that waits for the browser holds up no stop, and one cut off by a
// kill is left as it was. After the restart it is left over from the
// earlier run: "library.observeDownload" refuses it with
// "kiv.library.inspect_required", saying why and what to do, and a new
// batch for its file is refused with "kiv.library.file_busy" naming it, its
// state and the way on; the cancellation the words name ends it at once,
// and the new batch takes its file.
TEST(LibraryDownloadRoutes, ABatchLeftByAnEarlierRunIsCancelledToGoOn) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    DownloadMachine machine;
    const std::string batch = "library-download-e2e:1";
    const Value begin{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", {11}}};
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      ASSERT_EQ(provider.call("b", "library.beginDownload", with("command", begin))["ok"], true);
      if (killed) {
        provider.kill();
      } else {
        ASSERT_TRUE(provider.write_line(
            R"({"frameVersion":"0.1","frameId":"p1","kind":"prepare_shutdown","payload":{"timeoutMs":1}})"));
        const auto [frame_id, asked] = provider.next_response();
        EXPECT_EQ(asked["outcome"], "safe_to_stop") << asked.dump();
        ASSERT_TRUE(provider.wait()) << "the provider did not end after its shutdown reply";
      }
    }
    EnvironmentProvider next(machine.tasks(), machine.environment());
    const Value observe{{"schemaVersion", "0.1"}, {"batchId", batch}, {"downloadableId", 11}, {"outcome", "started"},
                        {"downloadId", "dl-1"}};
    const Value refused = next.call("o", "library.observeDownload", with("command", observe));
    ASSERT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "kiv.library.inspect_required");
    const Value params = refused["error"].value("params", Value::object());
    EXPECT_EQ(params.value("batchId", ""), batch) << refused.dump();
    EXPECT_EQ(params.value("reason", ""),
              "the batch was left unfinished by an earlier run of the provider, so its browser downloads are no "
              "longer followed: end it with \"task.requestCancellation\" of its batch id, then download its files "
              "in a new batch")
        << refused.dump();

    Value again = begin;
    again["batchId"] = "library-download-e2e:2";
    const Refusal busy = refusal_of(next.call("b1", "library.beginDownload", with("command", again)));
    EXPECT_EQ(busy.code, "kiv.library.file_busy");
    EXPECT_EQ(busy.batch_id, batch);
    EXPECT_EQ(busy.state, "running");
    EXPECT_EQ(busy.reason,
              "the downloadable 11 is held by the batch " + batch +
                  " (running), left unfinished by an earlier run of the provider, so its browser downloads are no "
                  "longer followed: end it with \"task.requestCancellation\" of its batch id, then begin the new "
                  "batch again");

    // "end it with "task.requestCancellation" of its batch id"
    const Value cancelled = next.answer("c", "task.requestCancellation",
                                        R"(,"commandId":"k1","params":{"taskId":")" + batch + R"("})");
    EXPECT_EQ(cancelled["outcome"], "requested") << cancelled.dump();
    const Value status = next.call("s", "library.downloadStatus",
                                   with("query", Value{{"schemaVersion", "0.1"}, {"batchId", batch}}));
    EXPECT_EQ(status["value"]["state"], "cancelled") << status.dump();
    // "then begin the new batch again"
    const Value begun = next.call("b2", "library.beginDownload", with("command", again));
    EXPECT_EQ(begun["ok"], true) << begun.dump();
    next.finish();
  }
}

}  // namespace library_download_routes_test
