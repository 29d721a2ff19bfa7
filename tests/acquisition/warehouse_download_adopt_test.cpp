/*
 * Adopts finished downloads into the warehouse and checks the items, copies, artifact rows and
 * product mappings that come of it, then the keys by which selections are compared. The fixture
 * writes the bytes to a staging file and ingests the download's events; adoption later gets just
 * the download id and finds the file and its URLs through that event history. Tests call adoption
 * directly to look at one result or error, and go through the import task where state, progress or
 * error parameters matter. The selection keys need neither database nor files.
 */
#include "acquisition/warehouse/warehouse_download_adopt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acquisition/warehouse_task_fixture.hpp"
#include "support/file_system_traits.hpp"
#include "zov-store/download_events.hpp"

namespace warehouse_download_adopt_test {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using warehouse_task_fixture::WarehouseTaskTest;

// One recorded download: its URLs, suggested name and last event.
struct Download {
  // Names downloadable 11, which the fixture ties to booth:8, so a download left at its defaults
  // maps to that product.
  std::string source_url = "https://booth.pm/downloadables/11";
  std::vector<std::string> chain;
  // With std::nullopt the completed event carries no suggestion and adoption falls back on the
  // staging file's name.
  std::optional<std::string> suggested = std::string("Avatar.unitypackage");
  // Started makes stage() stop after the first event, which leaves the download running; another
  // kind is sent as a second event.
  zs::DownloadEventKind last = zs::DownloadEventKind::Completed;
};

class DownloadAdoptionTest : public WarehouseTaskTest {
 protected:
  DownloadAdoptionTest() {
    // Downloadable 11 belongs to booth:8 and not to booth:7, so that a test can tell which URL
    // decided the product: an items/7 page gives booth:7, downloadables/11 gives booth:8.
    db.exec(zs::library_db_fixture::product_insert("booth:7") + zs::library_db_fixture::product_insert("booth:8") +
            "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
            "VALUES (11,'booth:8','a.zip','t','t');");
    fs::create_directories(staging);
  }

  // Stages `content` and records the download's events.
  fs::path stage(const std::string& id, const std::string& content, const Download& d = Download{}) {
    // The id shows up again in fallback names: "dl-3" is staged as "dl-3.part" and may be
    // displayed as "dl-3".
    const fs::path path = staging / (id + ".part");
    ts::write_text(path, content);
    zs::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = zs::DownloadEventKind::Started;
    e.download_id = id;
    e.attempt = 1;
    e.source_url = d.source_url;
    e.occurred_at = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(zs::ingest_download_event(*db, e));
    if (d.last == zs::DownloadEventKind::Started) return path;
    // The same event object is sent again, so schema version, download id, attempt and source URL
    // agree with the started event.
    e.kind = d.last;
    if (d.last == zs::DownloadEventKind::Completed) {
      e.stored_path = path.string();
      // The size comes from `content` and not from the disk, so a test that rewrites the file
      // after stage() makes the file and the report disagree.
      e.received_bytes = content.size();
      e.suggested_file_name = d.suggested;
      if (!d.chain.empty()) e.url_chain = d.chain;
    }
    e.occurred_at = "2026-01-01T00:00:01.000Z";
    auto done = zs::ingest_download_event(*db, e);
    EXPECT_TRUE(done) << zs::format_download_event_error(done.error());
    return path;
  }

  kiv::Result<wh::AdoptedDownload, wh::AdoptionError> adopt(const std::string& id) {
    return wh::adopt_completed_download(root, *db, *clock, id);
  }

  // The tests rely on std::nullopt for an artifact without a mapping row.
  std::optional<std::string> mapped_product(const std::string& sha) {
    return db.text("SELECT product_id FROM artifact_mappings WHERE artifact_sha256='" + sha + "'");
  }

  // Set before the constructor's body runs, which creates the folder; `db` comes from the base
  // class and exists by then.
  fs::path staging = db.dir.path() / "downloads-staging";
};

TEST_F(DownloadAdoptionTest, AdoptsIntoANewItemAndMapsTheProduct) {
  Download d;
  // A Windows path that climbs upwards: just the part after the last backslash may survive, giving
  // "Avatar.unitypackage" and the display name "Avatar".
  d.suggested = "..\\..\\Folder\\Avatar.unitypackage";
  d.source_url = "https://booth.pm/ja/items/7/download";
  // The two URLs point at different products: the source URL at booth:7, the chain through
  // downloadable 11 at booth:8. The mapping expected below is booth:7 alone, so the source URL's
  // item wins.
  d.chain = {"https://booth.pm/downloadables/11"};
  stage("dl-1", "avatar bytes", d);
  // The same bytes under a second download id: the digest is equal, so the artifact row is shared,
  // while the item and the copy are made anew.
  stage("dl-2", "avatar bytes", d);
  wh::ImportDownloadsRequest request{"corr-dl", {"dl-1", "dl-2"}, root};
  const orch::StoredTask task = finish(wh::accept_import_downloads_task(runtime, db.store, clock, request));
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  const kiv::json::Value& result = *task.result;
  EXPECT_EQ(result["downloadsRequested"], 2);
  EXPECT_EQ(result["downloadsAdopted"], 2);
  const kiv::json::Value& first = result["adopted"][0];
  EXPECT_EQ(first["fileName"], "Avatar.unitypackage");
  EXPECT_EQ(first["entry"]["displayName"], "Avatar");
  EXPECT_EQ(first["entry"]["kind"], "downloaded_material");
  // The item stores no mode of its own, yet the effective mode is filled in for the reader of the
  // entry.
  EXPECT_EQ(first["entry"]["artifactMode"], nullptr);
  EXPECT_EQ(first["entry"]["effectiveArtifactMode"], "use_original_unitypackage");
  EXPECT_EQ(first["entry"]["artifacts"][0]["mappedProductIds"], kiv::json::Value::parse(R"(["booth:7"])"));
  const std::string sha = kiv::common::sha256_digest_text("avatar bytes");
  EXPECT_EQ(first["artifactSha256"], sha);
  // Two items, one copy each, one artifact, still "inspected".
  EXPECT_NE(result["adopted"][1]["entry"]["warehouseItemId"], first["entry"]["warehouseItemId"]);
  EXPECT_EQ(rows("warehouse_items"), 2);
  EXPECT_EQ(rows("artifact_copies"), 2);
  EXPECT_EQ(rows("local_artifacts"), 1);
  // The shared artifact row keeps the download that first brought it; dl-2 does not overwrite it.
  EXPECT_EQ(db.text("SELECT inspection_state || ' ' || download_id FROM local_artifacts"), "inspected dl-1");
  const fs::path copied = root / first["entry"]["folderName"].get<std::string>() / "Avatar.unitypackage";
  EXPECT_EQ(ts::read_text(copied), "avatar bytes");
  const auto adopted = progress_of_kind(task.task_id, "warehouse.importDownloads.downloadAdopted");
  ASSERT_EQ(adopted.size(), 2u);
  // A running count: the entry for the second download already says 2.
  EXPECT_EQ(adopted[1]["downloadsAdopted"], 2);
}

TEST_F(DownloadAdoptionTest, ProductFromDownloadablesAndUnmappableChains) {
  stage("dl-1", "one");  // downloadables/11 belongs to booth:8
  auto one = adopt("dl-1");
  ASSERT_TRUE(one);
  EXPECT_EQ(mapped_product(one->artifact_sha256), "booth:8");

  Download big;
  // The number is above the largest signed 64-bit value, 9223372036854775807, so it can match no
  // downloadable id; the download is still adopted, without a mapping.
  big.source_url = "https://booth.pm/downloadables/12345678901234567890";
  stage("dl-2", "two", big);
  auto two = adopt("dl-2");
  ASSERT_TRUE(two);
  EXPECT_EQ(mapped_product(two->artifact_sha256), std::nullopt);

  Download unknown;
  unknown.source_url = "https://booth.pm/ja/items/999";  // no such product: nothing mapped, no failure
  stage("dl-3", "three", unknown);
  auto three = adopt("dl-3");
  ASSERT_TRUE(three);
  EXPECT_EQ(mapped_product(three->artifact_sha256), std::nullopt);
}

TEST_F(DownloadAdoptionTest, NamesFromSuggestionsAndTheirFallbacks) {
  struct Case {
    std::optional<std::string> suggested;
    std::string file_name;
    std::string display_name;
  };
  // Refused suggestions are blank names, a colon or "|", device names with or without an
  // extension, a trailing dot and "..". A name without an extension, and one whose sole dot leads
  // it, is displayed whole.
  const std::vector<Case> cases = {
      {"Avatar.unitypackage", "Avatar.unitypackage", "Avatar"},
      {"   ", "dl-0.part", "dl-0"},
      {"C:evil.exe", "dl-0.part", "dl-0"},
      {"x:s", "dl-0.part", "dl-0"},
      {"CON", "dl-0.part", "dl-0"},
      {"con.zip", "dl-0.part", "dl-0"},
      {"name.", "dl-0.part", "dl-0"},
      {"a|b.zip", "dl-0.part", "dl-0"},
      {"..", "dl-0.part", "dl-0"},
      {"README", "README", "README"},
      {".hidden", ".hidden", ".hidden"},
      {std::nullopt, "dl-0.part", "dl-0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // An id and content of its own for each case, so that no case shares a staging file or an
    // artifact with another.
    const std::string id = "dl-" + std::to_string(n++);
    Download d;
    d.suggested = c.suggested;
    stage(id, "content " + id, d);
    auto adopted = adopt(id);
    ASSERT_TRUE(adopted) << wh::format_adoption_error(adopted.error());
    // The fallback is the staging file's own name, "<id>.part".
    std::string file_name = c.file_name;
    if (file_name == "dl-0.part") file_name = id + ".part";
    // "dl-0" in the table stands for the case's own id: the third case, "C:evil.exe", is staged as
    // dl-2 and expects "dl-2.part" and "dl-2".
    std::string display = c.display_name == "dl-0" ? id : c.display_name;
    EXPECT_EQ(adopted->file_name, file_name) << c.suggested.value_or("(none)");
    EXPECT_EQ(adopted->entry.display_name, display) << c.suggested.value_or("(none)");
  }
}

TEST_F(DownloadAdoptionTest, RefusedWhenNeitherNameCanBeHeld) {
  // The staging file itself bears a device name, which only a POSIX file
  // system lets it have.
  if (!ts::kDeviceNamedFiles) GTEST_SKIP() << ts::kNoDeviceNamedFiles;
  const std::int64_t items = rows("warehouse_items");
  Download d;
  d.suggested = "AUX";
  const fs::path staged = stage("dl-x", "x", d);
  fs::rename(staged, staging / "NUL");
  // The recorded path has to follow the rename; otherwise the adoption would fail on a missing
  // staging file before the names matter.
  db.exec("UPDATE download_events SET stored_path='" + (staging / "NUL").string() + "' WHERE download_id='dl-x'");
  auto refused = adopt("dl-x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(adoption_error_to_app_error(refused.error(), "c").code, "kiv.warehouse.downloadNotCompleted");
  EXPECT_EQ(rows("warehouse_items"), items);
}

TEST_F(DownloadAdoptionTest, EachFailureVariant) {
  Download cancelled;
  cancelled.last = zs::DownloadEventKind::Cancelled;
  stage("dl-cancelled", "c", cancelled);
  Download running;
  running.last = zs::DownloadEventKind::Started;
  stage("dl-running", "r", running);
  const fs::path gone = stage("dl-gone", "g");
  // Removed after the completed event, so the history still promises a file that is gone.
  fs::remove(gone);
  const fs::path shorter = stage("dl-short", "123456");
  // Five bytes now lie where the completed event reported six.
  ts::write_text(shorter, "12345");
  struct Case {
    std::string id;
    std::string code;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"dl-cancelled", "kiv.warehouse.downloadNotCompleted",
       "download dl-cancelled is not a completed delivery (phase cancelled)"},
      {"dl-running", "kiv.warehouse.downloadNotCompleted",
       "download dl-running is not a completed delivery (phase downloading)"},
      {"dl-none", "kiv.warehouse.downloadNotCompleted", "download dl-none has no event history in ZOV"},
      {"dl-gone", "kiv.warehouse.stagingFileMissing", "download dl-gone: staging file " + gone.string() + " is gone"},
      {"dl-short", "kiv.warehouse.copySizeMismatch",
       "download dl-short: file is 5 bytes, the completed delivery reported 6"},
  };
  for (const Case& c : cases) {
    // "dl-never" has no events either, but the error has to name the first id: the task ends at
    // the first download that fails.
    const orch::StoredTask task =
        finish(wh::accept_import_downloads_task(runtime, db.store, clock, {"corr-f", {c.id, "dl-never"}, root}));
    ASSERT_EQ(task.state, orch::TaskState::Failed) << c.id;
    ASSERT_TRUE(task.error);
    EXPECT_EQ(task.error->code, c.code);
    EXPECT_EQ(task.error->message_key, "errors.warehouse.adoptFailed");
    EXPECT_EQ(task.error->correlation_id, "corr-f");
    EXPECT_TRUE(task.error->recoverable);
    EXPECT_EQ(std::get<std::string>(task.error->params->at("downloadId")), c.id);
    EXPECT_EQ(std::get<std::string>(task.error->params->at("reason")), c.reason);
  }
  // The refusals come before an item is made, so five failed tasks leave no row.
  EXPECT_EQ(rows("warehouse_items"), 0);
}

TEST_F(DownloadAdoptionTest, CancelledBeforeTheFirstDownload) {
  stage("dl-1", "one");
  // The gate holds the body back until the cancellation has been requested; without it the task
  // could adopt dl-1 first.
  auto gate = orch::testing::make_gate();
  orch::TaskCommand command;
  command.body = gated(gate, [this](orch::TaskContext& context) {
    return wh::run_import_downloads_task({"corr", {"dl-1"}, root}, db.store, clock, context);
  });
  auto accepted = orch::accept_task_command(runtime, std::move(command));
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(orch::request_task_cancellation(*runtime, accepted->task_id));
  gate->open();
  const orch::StoredTask task = finish(accepted);
  EXPECT_EQ(task.state, orch::TaskState::Cancelled);
  const auto progress = progress_of(task.task_id);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], kiv::json::Value::parse(R"({"kind":"warehouse.importDownloads.cancelled",)"
                                                 R"("cancelledBeforeDownloadId":"dl-1","downloadsAdopted":0})"));
  EXPECT_EQ(rows("warehouse_items"), 0);
}

// --- selection keys ---------------------------------------------------------------

TEST(SelectionKeys, KeysDeduplicationAndLinkInversion) {
  using kiv::json::Value;
  const std::vector<Value> selections = {
      Value::parse(R"({"source":"cloud","identity":"booth:1","variantName":null})"),
      Value::parse(R"({"source":"cloud","identity":"booth:1"})"),
      Value::parse(R"({"source":"cloud","identity":"booth:1","variantName":""})"),
      Value::parse(R"({"source":7,"identity":"booth:1","variantName":""})"),
      Value::parse(R"(["not", "an", "object"])"),
      Value::parse(R"({"warehouseItemId":"whi-1"})"),
      Value::parse(R"("text")"),
  };
  wh::SelectionKeySet keys;
  wh::collect_selection_keys_from_json(selections, keys);
  // Null and missing variants agree; a number is no source; non-objects agree.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(wh::selection_key_of(selections[4]), wh::SelectionKey{});

  // `seen` carries the keys from call to call and `it` moves on with them. The first of equal
  // selections is kept: 0 stands for 0 and 1, and 4 for 4 and 6.
  wh::SelectionKeySet seen;
  std::vector<Value> unique;
  auto it = selections.cbegin();
  while (auto next = wh::next_unique_json_value_cloned(it, selections.cend(), seen)) unique.push_back(*next);
  const std::vector<Value> expected = {selections[0], selections[2], selections[3], selections[4], selections[5]};
  EXPECT_EQ(unique, expected);

  std::map<std::string, std::vector<std::string>> links = {
      {"booth:1", {"booth:2", "booth:9"}}, {"booth:2", {"booth:2"}}, {"booth:3", {}}, {"booth:4", {"booth:2"}}};
  std::set<std::string> linking;
  // Finds the keys whose list holds the value, leaving out a key that links to itself: booth:2
  // lists booth:2 and is not in the result.
  wh::collect_map_entries_with_value(links, "booth:2", linking);
  EXPECT_EQ(linking, (std::set<std::string>{"booth:1", "booth:4"}));
}

}  // namespace warehouse_download_adopt_test
