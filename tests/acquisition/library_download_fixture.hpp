// A library database with one product (booth:7, downloadables 11 and 12), a
// managed library folder and a staging folder beside it, and helpers that
// stage a finished browser download the way the front end reports it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/library_download/download_delivery.hpp"
#include "common/hash.hpp"
#include "orchestrator/time/clock.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_download_fixture {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace zs = kiv::zov_store;

// The running task: cancellation answers and progress reports, with hooks
// that let a test act at those points.
class ScriptedTask final : public dl::DeliveryTask {
 public:
  // The count goes up before the hook and the answer, so checks are numbered from 1. With
  // cancel_from_check = 3, calls one and two answer false, the third and later ones true. The hook
  // runs before the comparison, so it can still change this very answer.
  bool cancellation_requested() override {
    ++checks;
    if (on_check) on_check(checks);
    return cancel_from_check != 0 && checks >= cancel_from_check;
  }
  void report_progress(kiv::json::Value payload) override {
    // Stored before the hook runs, so on_report can read the new payload as reports.back().
    reports.push_back(std::move(payload));
    if (on_report) on_report();
  }

  int checks = 0;
  int cancel_from_check = 0;  // 0: never
  std::function<void(int)> on_check;
  std::function<void()> on_report;
  std::vector<kiv::json::Value> reports;
};

// Fails the recording steps on demand, running `before_failing` first.
class FaultyStore final : public dl::DeliveryStore {
 public:
  using DeliveryStore::DeliveryStore;
  // While fail_recording is false this passes straight to the real store. Otherwise the real step
  // is not run at all, so a test sees the state a delivery leaves when recording is refused.
  zs::ZovResult<zs::ArtifactCopy> record_new_managed_library_file(const zs::NewManagedDownload& d) override {
    if (!fail_recording) return DeliveryStore::record_new_managed_library_file(d);
    if (before_failing) before_failing();
    return kiv::Err(zs::ZovStoreError::rejected("injected"));
  }
  // The same switch for the replacement path, so one flag covers both new and replaced files.
  zs::ZovResult<void> rebind_replaced_managed_library_file(std::int64_t id, const zs::ArtifactCopy& copy,
                                                           std::string_view sha, std::string_view download,
                                                           std::string_view at) override {
    if (!fail_recording) return DeliveryStore::rebind_replaced_managed_library_file(id, copy, sha, download, at);
    if (before_failing) before_failing();
    return kiv::Err(zs::ZovStoreError::rejected("injected"));
  }

  bool fail_recording = false;
  // Runs at the moment of failure, after the delivery has reached its recording step, which lets a
  // test alter files or rows just before the error is returned.
  std::function<void()> before_failing;
};

class LibraryDownloadTest : public ::testing::Test {
 protected:
  LibraryDownloadTest() : store(db.store) {
    // Downloadable 13 belongs to booth:8, which gives tests one that does not match the default
    // product booth:7.
    db.exec(zs::library_db_fixture::product_insert("booth:7") + zs::library_db_fixture::product_insert("booth:8") +
            "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
            "VALUES (11,'booth:7','a.zip','t','t'),(12,'booth:7','b.zip','t','t'),(13,'booth:8','c.zip','t','t');");
    fs::create_directories(staging);
  }

  // Writes `content` into the staging folder and records a finished
  // download of it.
  std::string stage(const std::string& download_id, const std::string& content,
                    const std::string& suggested = "Avatar.zip") {
    // The staged name comes from the download id, so downloads with different ids do not collide
    // even when they share a suggested name.
    const fs::path path = staging / (download_id + ".part");
    kiv::test_support::write_text(path, content);
    record_download(download_id, path.string(), content.size(), suggested);
    return path.string();
  }

  // Path and size are taken as given and not compared with the disk, so a test can record a
  // download whose file is absent or of another size. It returns void because ASSERT_TRUE needs
  // that; a failed assertion leaves only this function, and the caller goes on.
  void record_download(const std::string& download_id, const std::string& path, std::uint64_t size,
                       const std::string& suggested = "Avatar.zip") {
    zs::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = zs::DownloadEventKind::Started;
    e.download_id = download_id;
    e.attempt = 1;
    e.source_url = "https://booth.pm/downloadables/11";
    e.occurred_at = "2026-01-01T00:00:00.000Z";
    auto started = zs::ingest_download_event(*db, e);
    ASSERT_TRUE(started) << zs::format_download_event_error(started.error());
    // The same event object is reused, so the completion keeps the id, attempt and source of the
    // start, and only its time and result fields change.
    e.kind = zs::DownloadEventKind::Completed;
    e.stored_path = path;
    e.received_bytes = size;
    e.suggested_file_name = suggested;
    e.occurred_at = "2026-01-01T00:00:01.000Z";
    auto completed = zs::ingest_download_event(*db, e);
    ASSERT_TRUE(completed) << zs::format_download_event_error(completed.error());
  }

  // Entry, copy and expected digest stay at their defaults here; replacing() fills them in.
  dl::File file(std::int64_t downloadable, const std::string& download_id) {
    dl::File f{downloadable, "a.zip", dl::FilePhase::Inspecting};
    f.download_id = download_id;
    return f;
  }

  dl::DeliveryOutcome deliver(const dl::File& f, ScriptedTask& task, std::string_view product = "booth:7") {
    return dl::deliver_downloaded_file(store, clock, root, staging, kBatch, product, f, task);
  }

  // Delivers `content` as a new item of downloadable 11.
  kiv::zov_store::ArtifactCopy deliver_new(const std::string& download_id, const std::string& content) {
    stage(download_id, content);
    ScriptedTask task;
    auto done = deliver(file(11, download_id), task);
    // EXPECT rather than ASSERT, because the function returns a value. After a failure the caller
    // gets an empty copy, so its later checks may fail as well.
    EXPECT_TRUE(done) << (done ? "" : done.error().code);
    return done ? done->copy : kiv::zov_store::ArtifactCopy{};
  }

  // The file that replaces `copy` with a new download.
  dl::File replacing(const zs::ArtifactCopy& copy, const std::string& download_id) {
    dl::File f = file(11, download_id);
    f.entry_id = copy.warehouse_item_id;
    f.copy_id = copy.copy_id;
    // The digest comes from the given copy, not from the disk, so a file edited after its delivery
    // no longer matches what is expected here.
    f.expected_sha256 = copy.artifact_sha256;
    return f;
  }

  // The names in a folder, sorted.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. Directory order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr const char* kBatch = "library-download-b:1";
  // Members are built in declaration order: root and staging need the folder of db, and store
  // needs its connection, so db must stay first.
  zs::library_db_fixture::LibraryDb db;
  fs::path root = db.dir.path() / "data";
  fs::path staging = db.dir.path() / "downloads-staging";
  kiv::orchestrator::FakeClock clock;
  FaultyStore store;
};

}  // namespace library_download_fixture
