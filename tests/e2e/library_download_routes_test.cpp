// The library download batch methods through the built binary: a batch is
// begun, its browser download observed, the adoption task stores the file
// in the managed library folder and the batch ends "succeeded".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace library_download_routes_test {

namespace fs = std::filesystem;
namespace zs = kiv::zov_store;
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
    const fs::path library = data_root / "library.sqlite3";
    zs::library_db_fixture::create_library_database(library, zs::library_db_fixture::Flavour::Typed);
    auto raw = zs::library_db_fixture::raw_connection(library);
    const std::string rows = zs::library_db_fixture::product_insert("booth:7") +
                             "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,"
                             "last_seen_at) VALUES (11,'booth:7','衣装.zip','t','t');";
    EXPECT_TRUE(raw.execute_batch(rows.c_str()));
    kiv::test_support::write_text(staged, archive);
    auto store = zs::open_library_store(library);
    EXPECT_TRUE(store);
    zs::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.download_id = "dl-1";
    e.attempt = 1;
    e.source_url = "https://cdn.example/file";
    e.url_chain = std::vector<std::string>{"https://booth.pm/downloadables/11", "https://cdn.example/file"};
    e.occurred_at = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(zs::ingest_download_event(**store, e));
    e.kind = zs::DownloadEventKind::Completed;
    e.stored_path = staged.string();
    e.received_bytes = archive.size();
    e.suggested_file_name = "衣装 v1.zip";
    e.occurred_at = "2026-01-01T00:00:01.000Z";
    EXPECT_TRUE(zs::ingest_download_event(**store, e));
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

}  // namespace library_download_routes_test
