// The fit files shared with the editor bridge: timestamps, the changes
// digest, which report counts as current, and the atomic writes.
#include "orchestrator/yox_production/fits/fits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "support/temp_dir.hpp"

namespace fits_test {

namespace ko = kiv::orchestrator;
namespace fs = std::filesystem;

// The table holds the accepted shape: date and time with two-digit fields, a capital T between
// them and a closing Z. Anything else, even the equal offset +00:00, gives no value.
TEST(FitFiles, TimestampNormalisation) {
  // A short fraction is padded with zeros to seven digits, so .123 becomes .1230000, and a lone
  // dot counts as a zero fraction. A longer fraction is kept whole: nine digits stay nine and are
  // not cut to seven.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05.0000000Z"},
      {"2026-01-02T03:04:05.123Z", "2026-01-02T03:04:05.1230000Z"},
      {"2026-01-02T03:04:05.1234567Z", "2026-01-02T03:04:05.1234567Z"},
      {"2026-01-02T03:04:05.123456789Z", "2026-01-02T03:04:05.123456789Z"},
      {"2026-01-02T03:04:05.Z", "2026-01-02T03:04:05.0000000Z"},
      {"2026-01-02T03:04:05", std::nullopt},
      {"2026-1-02T03:04:05Z", std::nullopt},
      {"2026-01-02 03:04:05Z", std::nullopt},
      {"2026-01-02T03:04:05.12a4Z", std::nullopt},
      {"2026-01-02T03:04:05+00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ko::normalize_utc_timestamp(text), expected);
  }
  // 1'767'323'045 seconds after the epoch is 03:04:05 on 2 January 2026, with 123'456'789 ns on
  // top. The cast is needed because the tick of the system clock differs between platforms.
  const auto time = ko::SystemTime(std::chrono::duration_cast<ko::SystemTime::duration>(
      std::chrono::nanoseconds(1'767'323'045'123'456'789LL)));
  // The last 89 ns are cut off, not rounded; rounding would end in 1234568.
  EXPECT_EQ(ko::format_rfc3339_100ns(time), "2026-01-02T03:04:05.1234567Z");
  // A time before the epoch is clamped to the epoch itself.
  EXPECT_EQ(ko::format_rfc3339_100ns(ko::SystemTime(std::chrono::seconds(-5))), "1970-01-01T00:00:00.0000000Z");
  EXPECT_TRUE(ko::normalize_utc_timestamp(ko::format_now_rfc3339_100ns()));
}

TEST(FitFiles, ChangesDigestHashesTheCompactBinding) {
  const ko::GarmentFitChanges empty{"s2", {}, {}};
  // Empty lists still appear in the hashed text, so both sides must write "missing" and "moved"
  // even when there is nothing to report.
  EXPECT_EQ(ko::fit_changes_digest("n3-a", "s2", empty),
            kiv::common::sha256_hex(
                R"({"binding":"kiv.yox-fit-changes.v1","missing":[],"moved":[],"runId":"n3-a","sourceId":"s2"})"));

  ko::GarmentFitChanges moved{"s2", {{"Hips/Skirt#2", {0.5, 1.0, -2.5e-7}, {0, 0, 0, 1}, {1, 1, 1}}}, {"Ribbon"}};
  // The hash covers exact bytes, so number format and key order matter. Whole numbers are written
  // as 1.0, the small one as -2.5e-7 without a padded exponent, and "path" stands before
  // "localPosition", which sorting the keys would reverse.
  EXPECT_EQ(ko::fit_changes_digest("n3-a", "s2", moved),
            kiv::common::sha256_hex(
                R"({"binding":"kiv.yox-fit-changes.v1","missing":["Ribbon"],"moved":[{"path":"Hips/Skirt#2",)"
                R"("localPosition":{"x":0.5,"y":1.0,"z":-2.5e-7},"localRotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},)"
                R"("localScale":{"x":1.0,"y":1.0,"z":1.0}}],"runId":"n3-a","sourceId":"s2"})"));
  EXPECT_NE(ko::fit_changes_digest("n3-b", "s2", moved), ko::fit_changes_digest("n3-a", "s2", moved));
}

// The line's own changes carry the source "recorded" and the report's carry "report", so the
// source ID that comes back tells which of the two was used.
struct ReportFixture {
  ReportFixture() {
    line.run_id = "n3-a";
    line.project_root = dir.path().string();
    line.fit_changes = {{"recorded", {}, {"Hat"}}};
  }
  // The extra key and the garment with nothing but a sourceId are deliberate input: the reader has
  // to accept both for the "report" expectations to hold.
  void write_report(const std::string& run_id, const std::string& written_at) {
    kiv::test_support::write_text(dir.path() / ".kiv/bridge/yox-fit-changes.json",
                                  R"({"schemaVersion":"0.1","runId":")" + run_id + R"(","writtenAt":")" +
                                      written_at + R"(","extra":1,"fitChanges":[{"sourceId":"report"}]})");
  }
  std::string current_source() const { return ko::current_fit_changes(line).at(0).source_id; }

  kiv::test_support::TempDir dir;
  ko::ProductionRun line;
};

TEST(FitFiles, ReportIsCurrentOnlyWhenNewerAndOfTheLine) {
  ReportFixture f;
  EXPECT_EQ(f.current_source(), "recorded");  // no report

  f.line.observed_at = "2026-01-02T03:04:05.1234567Z";
  f.write_report("n3-a", "2026-01-02T03:04:05.1234567Z");
  EXPECT_EQ(f.current_source(), "recorded");  // same instant
  f.write_report("n3-a", "2026-01-02T03:04:05.1234568Z");
  EXPECT_EQ(f.current_source(), "report");  // 100 ns later
  // This stamp is far newer than the line's, so the run ID alone is what rules the report out.
  f.write_report("n3-b", "2027-01-01T00:00:00Z");
  EXPECT_EQ(f.current_source(), "recorded");  // another line's
  f.write_report("n3-a", "2027-01-01T00:00:00");
  EXPECT_EQ(f.current_source(), "recorded");  // stamp does not normalise
  f.write_report("n3-a", "2027-01-01T00:00:00Z");
  f.line.observed_at = "yesterday";
  EXPECT_EQ(f.current_source(), "recorded");  // the line's stamp does not normalise
  // With no observation time on the line there is nothing to compare, and a report of the same run
  // counts as current.
  f.line.observed_at.reset();
  EXPECT_EQ(f.current_source(), "report");

  // A report beyond the read bound counts as unreadable.
  fs::resize_file(f.dir.path() / ".kiv/bridge/yox-fit-changes.json", ko::kMaxFitFileBytes + 1);
  EXPECT_EQ(f.current_source(), "recorded");
}

TEST(FitFiles, BaselineWritesAtomicallyAndReadsLeniently) {
  kiv::test_support::TempDir dir;
  const fs::path target = dir.path() / "project/.kiv/yox-fit-baseline.json";
  ko::FitBaseline baseline{"0.1", "n3-a", {{"s2", "owner-1", {{"", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}}}}};
  // The project/.kiv folders do not exist yet, so the write has to create them.
  ASSERT_TRUE(ko::write_fit_baseline(target, baseline));
  EXPECT_FALSE(fs::exists(dir.path() / "project/.kiv/yox-fit-baseline.pending"));
  EXPECT_EQ(ko::read_fit_baseline_file(target), baseline);

  // An unknown key is ignored and absent garments read as an empty list, but the next text shows
  // that schemaVersion is required.
  kiv::test_support::write_text(target, R"({"schemaVersion":"0.1","runId":"n3-a","later":true})");
  auto bare = ko::read_fit_baseline_file(target);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->garments.empty());
  kiv::test_support::write_text(target, R"({"runId":"n3-a"})");
  EXPECT_FALSE(ko::read_fit_baseline_file(target));
  EXPECT_FALSE(ko::read_fit_baseline_file(dir.path() / "missing.json"));

  // A folder in the way of the pending file: store_failed, target kept.
  ASSERT_TRUE(ko::write_fit_baseline(target, baseline));
  fs::create_directory(dir.path() / "project/.kiv/yox-fit-baseline.pending");
  // The file inside keeps the folder from being empty, so it cannot be removed or replaced as an
  // empty one could.
  kiv::test_support::write_text(dir.path() / "project/.kiv/yox-fit-baseline.pending/x", "");
  auto failed = ko::write_fit_baseline(target, ko::FitBaseline{"0.1", "n3-b", {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.store_failed");
  // The new content goes to the pending file first, so a failure there leaves the earlier baseline
  // readable and equal to what was written.
  EXPECT_EQ(ko::read_fit_baseline_file(target), baseline);
}

}  // namespace fits_test
