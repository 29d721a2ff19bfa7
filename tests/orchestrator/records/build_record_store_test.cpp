// The build-record store: ids, write-once files, and what a read reports.
#include "orchestrator/records/build_record_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace build_record_store_test {

using kiv::common::FsErrorKind;
using kiv::orchestrator::BuildRecordV01;
namespace fs = std::filesystem;

BuildRecordV01 small_record(std::string id) {
  BuildRecordV01 r;
  r.schema_version = "0.1";
  r.record_id = std::move(id);
  r.task_id = "corr";
  r.correlation_id = "corr";
  r.plan_id = "material-0011223344556677";
  r.source.schema_version = "0.1";
  r.result_code = "kiv.material.succeeded";
  return r;
}

TEST(BuildRecordStore, IdRule) {
  EXPECT_TRUE(kiv::orchestrator::is_valid_build_record_id("material-material-00_AZ"));
  EXPECT_TRUE(kiv::orchestrator::is_valid_build_record_id(std::string(128, 'a')));
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a/b"),
                          std::string(".."), std::string("CON"), std::string("nul"), std::string("com1")}) {
    EXPECT_FALSE(kiv::orchestrator::is_valid_build_record_id(bad)) << bad;
  }
}

TEST(BuildRecordStore, WritesOnceAndReadsBack) {
  kiv::test_support::TempDir tmp;
  const fs::path folder = tmp.path() / "records";
  const BuildRecordV01 record = small_record("material-material-1");
  ASSERT_TRUE(kiv::orchestrator::write_build_record(folder, record));
  const std::string text = kiv::test_support::read_text(folder / "material-material-1.json");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(fs::exists(folder / ".material-material-1.tmp"));
  auto back = kiv::orchestrator::read_build_record(folder, "material-material-1");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, record);

  BuildRecordV01 changed = record;
  changed.result_code = "kiv.material.failed";
  auto again = kiv::orchestrator::write_build_record(folder, changed);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, FsErrorKind::AlreadyExists);
  EXPECT_EQ(kiv::test_support::read_text(folder / "material-material-1.json"), text);
}

TEST(BuildRecordStore, ALeftoverTemporaryFileBlocksItsId) {
  kiv::test_support::TempDir tmp;
  kiv::test_support::write_text(tmp.path() / ".r1.tmp", "partial");
  auto written = kiv::orchestrator::write_build_record(tmp.path(), small_record("r1"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, FsErrorKind::AlreadyExists);
  EXPECT_EQ(kiv::test_support::read_text(tmp.path() / ".r1.tmp"), "partial");
  EXPECT_FALSE(fs::exists(tmp.path() / "r1.json"));
}

TEST(BuildRecordStore, RefusalsAndReadErrors) {
  kiv::test_support::TempDir tmp;
  BuildRecordV01 v2 = small_record("r1");
  v2.schema_version = "0.2";
  auto version = kiv::orchestrator::write_build_record(tmp.path(), v2);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message, "unsupported build record version");
  auto bad_id = kiv::orchestrator::write_build_record(tmp.path(), small_record("../r1"));
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().message, "invalid build record id");
  EXPECT_EQ(kiv::orchestrator::read_build_record(tmp.path(), "a b").error().message, "invalid build record id");

  // Missing and unreadable records are told apart: only a missing one frees its id.
  EXPECT_EQ(kiv::orchestrator::read_build_record(tmp.path(), "r1").error().kind, FsErrorKind::NotFound);
  kiv::test_support::write_text(tmp.path() / "r2.json", "{\"schemaVersion\":\"0.1\"}");
  auto invalid = kiv::orchestrator::read_build_record(tmp.path(), "r2");
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().kind, FsErrorKind::NotFound);
  EXPECT_EQ(invalid.error().message.rfind("invalid build record: missing field", 0), 0u)
      << invalid.error().message;
  fs::create_directories(tmp.path() / "r3.json");
  EXPECT_NE(kiv::orchestrator::read_build_record(tmp.path(), "r3").error().kind, FsErrorKind::NotFound);
}

}  // namespace build_record_store_test
