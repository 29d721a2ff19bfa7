// Run document files: ids checked before they become names, atomic saves
// through "<runId>.pending", bounded reads, and the listing that skips
// lines that fail to load.
#include "orchestrator/yox_production/lines/run_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "production_run_fixtures.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace run_files_test {

using namespace kiv::orchestrator;
namespace fs = std::filesystem;

// Missing params and a missing detail both give an empty string, so a comparison with an expected
// text fails cleanly instead of reading an absent value. The detail must hold a string, since
// std::get throws for any other alternative.
std::string detail_of(const AppErrorV1& error) {
  if (!error.params) return "";
  auto it = error.params->find("detail");
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

TEST(RunFiles, RunIdsBecomeNamesOnlyWhenValid) {
  // The limit is 100 characters, tested on both sides. ASCII letters, digits and hyphens pass; an
  // underscore, a dot, a slash, a space or a two-byte UTF-8 letter does not. Device names are
  // matched whole and in either case, so COM10 and CONSOLE remain usable.
  const std::vector<std::pair<std::string, bool>> ids = {
      {"", false}, {std::string(101, 'a'), false}, {std::string(100, 'a'), true}, {"n3-0192-Ab9", true},
      {"a_b", false}, {"a.b", false}, {"\xC3\xA9", false}, {"../x", false}, {"a/b", false}, {"a b", false},
      // Windows opens the device for these names, with any extension.
      {"CON", false}, {"nul", false}, {"Lpt9", false}, {"COM10", true}, {"CONSOLE", true},
  };
  for (const auto& [id, valid] : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(is_valid_production_run_id(id), valid);
    auto path = production_run_file_path("/runs", id);
    // The path function must agree with the validity check for each id, so no caller can obtain a
    // path for an id that the check refuses.
    ASSERT_EQ(static_cast<bool>(path), valid);
    if (valid) {
      EXPECT_EQ(*path, fs::path("/runs") / (id + ".json"));
    } else {
      EXPECT_EQ(path.error().code, "kiv.yox_production.run_invalid");
      EXPECT_EQ(detail_of(path.error()), kRunInvalidDetail);
    }
  }
}

TEST(RunFiles, SaveAndLoad) {
  kiv::test_support::TempDir dir;
  // Neither "data" nor "runs" exists yet, so the first save also has to create the folders. The
  // second save covers replacing a file that is already there.
  const fs::path runs = dir.path() / "data" / "runs";
  const ProductionRun line = production_run_fixtures::full_line();
  ASSERT_TRUE(save_production_run_file(runs, line));
  ASSERT_TRUE(save_production_run_file(runs, line));
  const std::string text = kiv::test_support::read_text(runs / "n3-0001.json");
  EXPECT_EQ(text, encode_run_document(line));
  EXPECT_FALSE(fs::exists(runs / "n3-0001.pending"));
  // The mask keeps only the permission bits: the owner may read and write, group and others get
  // nothing. Platforms without POSIX modes skip the check.
  if (kiv::test_support::kPosixFileModes) { EXPECT_EQ(kiv::test_support::file_mode(runs / "n3-0001.json") & 0777u, 0600u); }

  auto loaded = load_production_run_file(runs, "n3-0001");
  ASSERT_TRUE(loaded) << detail_of(loaded.error());
  EXPECT_EQ(*loaded, line);

  auto missing = load_production_run_file(runs, "n3-0002");
  ASSERT_FALSE(missing);
  // A valid id without a file has a code of its own, so callers can tell an unknown line from a
  // damaged one, which is reported as store_failed.
  EXPECT_EQ(missing.error().code, "kiv.yox_production.run_not_found");
  EXPECT_EQ(detail_of(missing.error()), kRunNotFoundDetail);

  auto invalid = load_production_run_file(runs, "a_b");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "kiv.yox_production.run_invalid");

  kiv::test_support::write_text(runs / "n3-bad.json", "{\"schemaVersion\":\"0.1\"}");
  auto bad = load_production_run_file(runs, "n3-bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "kiv.yox_production.store_failed");
  // The text is 23 characters long, so the position names its closing brace: the reader knows a
  // field is missing only when the object ends.
  EXPECT_EQ(detail_of(bad.error()), "missing field `runId` at line 1 column 23");

  // The link leads to a document that loads under its own name, so a refusal can only come from
  // the file being a symlink.
  if (!kiv::test_support::make_symlink(runs / "n3-0001.json", runs / "n3-link.json")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  auto link = load_production_run_file(runs, "n3-link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, "kiv.yox_production.store_failed");

  // The limit is one byte below the size of the file, so a document that is otherwise good is
  // refused for its size alone.
  auto small = load_production_run_file(runs, "n3-0001", text.size() - 1);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().code, "kiv.yox_production.store_failed");
}

TEST(RunFiles, FailedSaveKeepsThePreviousFile) {
  kiv::test_support::TempDir dir;
  const fs::path runs = dir.path() / "runs";
  ProductionRun line = production_run_fixtures::new_line();
  ASSERT_TRUE(save_production_run_file(runs, line));
  const std::string before = kiv::test_support::read_text(runs / "n3-0001.json");

  // Too large for the limit: refused before anything is written.
  line.phase = "preparing again";
  // The limit is exactly the size of the stored document, and the longer phase pushes the new one
  // over it.
  auto too_large = save_production_run_file(runs, line, before.size());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, "kiv.yox_production.store_failed");
  EXPECT_EQ(kiv::test_support::read_text(runs / "n3-0001.json"), before);

  // The pending name is taken by a folder: the write fails (as it would for
  // a full disk or a folder without write permission, also for root).
  fs::create_directory(runs / "n3-0001.pending");
  auto blocked = save_production_run_file(runs, line);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "kiv.yox_production.store_failed");
  EXPECT_EQ(kiv::test_support::read_text(runs / "n3-0001.json"), before);
  // The folder must still be a folder: a failed save may neither replace it nor leave a
  // half-written file under the pending name.
  EXPECT_FALSE(fs::is_regular_file(runs / "n3-0001.pending"));
  fs::remove(runs / "n3-0001.pending");
  // With the obstacle gone the same save succeeds, so an earlier failure leaves nothing behind
  // that blocks later ones.
  ASSERT_TRUE(save_production_run_file(runs, line));
  EXPECT_FALSE(fs::exists(runs / "n3-0001.pending"));

  // Saving checks the id inside the document before building a path from it; otherwise this one
  // would lead out of the runs folder.
  ProductionRun stray = production_run_fixtures::new_line("../escape");
  auto refused = save_production_run_file(runs, stray);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.run_invalid");
}

TEST(RunFiles, ListingSkipsLinesThatFailToLoad) {
  kiv::test_support::TempDir dir;
  const fs::path runs = dir.path() / "runs";
  std::vector<std::string> ids;
  // The ids run from n3-101 to n3-140. The first two get no file here, and the second then
  // receives broken text, so one id is missing and one is unreadable.
  for (int i = 1; i <= 40; ++i) {
    ids.push_back("n3-" + std::to_string(100 + i));
    if (i > 2) {
      ASSERT_TRUE(save_production_run_file(runs, production_run_fixtures::new_line(ids.back())));
    }
  }
  kiv::test_support::write_text(runs / (ids[1] + ".json"), "{not json");
  auto listed = load_listed_production_runs(runs, ids, 30);
  // The limit applies to the ids tried, not to the lines loaded: of the first 30 ids two fail,
  // which leaves 28, from the third to the thirtieth. Failures are not made up for from the ids
  // after that.
  ASSERT_EQ(listed.size(), 28U);
  EXPECT_EQ(listed.front().run_id, ids[2]);
  EXPECT_EQ(listed.back().run_id, ids[29]);

  // An oversized file is skipped like a broken one.
  const std::string size_of_one = kiv::test_support::read_text(runs / (ids[5] + ".json"));
  ProductionRun big = production_run_fixtures::new_line(ids[4]);
  big.phase = std::string(100, 'x');
  ASSERT_TRUE(save_production_run_file(runs, big));
  // The limit leaves ten bytes of room above a plain line, which the 100-character phase exceeds.
  // The id with a space is skipped as well, so only the plain line remains.
  auto capped = load_listed_production_runs(runs, {ids[4], ids[5], "bad id"}, 30, size_of_one.size() + 10);
  ASSERT_EQ(capped.size(), 1U);
  EXPECT_EQ(capped[0].run_id, ids[5]);
  EXPECT_TRUE(load_listed_production_runs(runs, ids, 0).empty());
}

}  // namespace run_files_test
