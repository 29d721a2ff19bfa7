/*
 * Calls small acquisition helpers directly on values built in the test, with no service or
 * database behind them. The helpers pick, compare or rewrite records and text, so each test feeds
 * a short table whose rows differ in one or two fields and checks which row comes back. The
 * staging guard is the exception: it works on real folders in a temp directory, and its effect
 * shows once the guard goes out of scope.
 */
#include "acquisition/shared/acquisition_routines.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "acquisition/warehouse/staging_guard.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace acquisition_routines_test {

namespace acq = kiv::acquisition;
namespace fs = std::filesystem;
namespace zs = kiv::zov_store;

// A write is taken whole or refused whole. Refused text leaves the collected text as it was, and
// the reason tells the size limit from a cancellation.
TEST(TextCollector, LimitAndCancellation) {
  int asked = 0;
  acq::BoundedTextCollector collector([&] {
    ++asked;
    return false;
  });
  EXPECT_TRUE(collector.append_text(std::string(2097150, 'a')));
  // This character takes two bytes in UTF-8, so 2097150 + 2 = 2097152 bytes fills the limit
  // exactly and is still accepted. The next single byte is the first to be refused.
  EXPECT_TRUE(collector.append_char(U'é'));
  EXPECT_FALSE(collector.append_text("b"));
  EXPECT_EQ(collector.reason(), "text_limit");
  EXPECT_EQ(collector.text().size(), 2097152u);
  EXPECT_EQ(asked, 2);  // first write, then once the check mark was passed

  acq::BoundedTextCollector stopped([] { return true; });
  // An empty append succeeds even though the probe already answers true; the cancellation shows at
  // the first write that carries text.
  EXPECT_TRUE(stopped.append_text(""));
  EXPECT_FALSE(stopped.append_text("x"));
  EXPECT_EQ(stopped.reason(), "cancelled");
  EXPECT_TRUE(stopped.text().empty());
}

TEST(SharedRoutines, SelectionsAndCopies) {
  std::vector<acq::recipe_draft::Selection> selections = {
      {"sha256:a", "One", "local", std::nullopt, std::nullopt, std::string("whi-1")},
      {"sha256:a", "Other name", "local", std::nullopt, std::string("shop"), std::string("whi-1")},
      {"sha256:a", "One", "local", std::nullopt, std::nullopt, std::nullopt},
      {"sha256:a", "One", "local", std::string("v"), std::nullopt, std::string("whi-1")},
  };
  // The second record differs from the first in display name and in the "shop" field, and still
  // counts as its duplicate. A missing item id or the extra "v" makes a record distinct. The
  // earliest of equal records stays, in the original order, so 4 records become 3 and index 1
  // holds the one without an item id.
  acq::dedup_records_by_key_in_place(selections);
  ASSERT_EQ(selections.size(), 3u);
  EXPECT_EQ(selections[0].display_name, "One");
  EXPECT_FALSE(selections[1].warehouse_item_id);

  const std::string sha = "sha256:" + std::string(64, 'a');
  std::vector<zs::ArtifactCopy> rows = {
      {"cpy-1", "whi-1", sha, "a.zip", "/l/a.zip", zs::CopyRole::GeneratedVpm, "2026-02"},
      {"cpy-1", "whi-1", "sha256:other", "a.zip", "/l/a.zip", zs::CopyRole::Original, "2026-01-05"},
      {"cpy-1", "whi-1", sha, "a.zip", "/l/a.zip", zs::CopyRole::Original, "2026-01"},
  };
  // The three rows share one copy id, so the digest and the role must decide. Row 0 has the digest
  // but is a generated copy, row 1 is an original with another digest, and row 2 satisfies both.
  // With rows 0 and 1 alone there is no target.
  EXPECT_EQ(acq::find_replacement_target_row(rows, "cpy-1", sha)->created_at, "2026-01");
  EXPECT_FALSE(acq::find_replacement_target_row(rows, "cpy-1", std::nullopt));
  EXPECT_FALSE(acq::find_replacement_target_row(rows, "cpy-2", sha));
  EXPECT_FALSE(acq::find_replacement_target_row({rows[0], rows[1]}, "cpy-1", sha));
  EXPECT_TRUE(acq::any_copy_row_matches(rows, "cpy-1", sha, "/l/a.zip", zs::CopyRole::Original));
  EXPECT_FALSE(acq::any_copy_row_matches(rows, "cpy-1", sha, "/l/b.zip", zs::CopyRole::Original));
  EXPECT_FALSE(acq::any_copy_row_matches({}, "cpy-1", sha, "/l/a.zip", zs::CopyRole::Original));
  // Timestamps are compared as text, where a prefix sorts before the longer string: "2026-01"
  // comes before both "2026-01-01" and "2026-01-05". With no rows the given timestamp is the
  // answer.
  EXPECT_EQ(acq::find_earliest_timestamp_string("2026-01-01", rows), "2026-01");
  EXPECT_EQ(acq::find_earliest_timestamp_string("2025", {}), "2025");

  const std::vector<std::string> paths = {"a/b.zip.txt", "a/.zip", "x/B.ZIP", "y/c.zip"};
  // The first two paths are passed over: one ends in ".txt", the other is a bare ".zip" with no
  // name before it. The extension matches in either case. The last callback supplies a key, here
  // the first letter, which matters once a wanted key is given, as in the second search.
  auto it = acq::find_next_zip_copy(paths.begin(), paths.end(), std::nullopt,
                                    [](const std::string& p) { return p; },
                                    [](const std::string& p) { return p.substr(0, 1); });
  ASSERT_NE(it, paths.end());
  EXPECT_EQ(*it, "x/B.ZIP");
  it = acq::find_next_zip_copy(paths.begin(), paths.end(), std::string("y"), [](const std::string& p) { return p; },
                               [](const std::string& p) { return p.substr(0, 1); });
  EXPECT_EQ(*it, "y/c.zip");

  std::map<std::string, int> keys{{"b", 1}};
  const std::vector<std::string> records = {"b", "c"};
  EXPECT_EQ(*acq::next_record_not_in_key_set(records.begin(), records.end(), keys, [](const std::string& r) { return r; }),
            "c");

  std::map<std::string, zs::LibraryEntryMetadata> metadata;
  metadata["whi-1"] = {"0.1", "whi-1", 1, "A", std::string("booth:1"), std::nullopt};
  metadata["whi-2"] = {"0.1", "whi-2", 1, "B", std::nullopt, std::nullopt};
  std::unordered_map<std::string, std::string> bound;
  // Entries without a product id add nothing, so a lookup for whi-2 finds no binding instead of an
  // empty one.
  acq::collect_entry_product_ids(metadata, bound);
  EXPECT_EQ(bound, (std::unordered_map<std::string, std::string>{{"whi-1", "booth:1"}}));
}

TEST(SharedRoutines, TextRoutines) {
  std::string text = "x";
  const std::uint8_t bytes[] = {0, 255};
  // Digits are appended in lower case, two per byte, so 0 gives "00" and the text already there is
  // kept.
  acq::append_bytes_as_hex(bytes, text);
  EXPECT_EQ(text, "x00ff");
  // The first address has no numeric id, so the search goes on to the next one, where the query
  // after "?" plays no part. An address whose first items segment is not a number gives nothing,
  // even when a number follows a second one.
  EXPECT_EQ(acq::find_item_id_in_url_chain({"https://a/items/abc", "https://s.booth.pm/items/123?x/items/9"}), "123");
  EXPECT_EQ(acq::find_item_id_in_url_chain({"https://a/items/x/items/5"}), std::nullopt);
  EXPECT_EQ(acq::find_item_id_in_url_chain({}), std::nullopt);
}

// The guard does its work in its destructor, so the inner braces matter: the checks below them
// need the removal to have been tried already.
TEST(StagingGuard, RemovesOnlyItsOwnDirectory) {
  kiv::test_support::TempDir tmp;
  const fs::path root = tmp.path() / "expanded";
  const fs::path outside = tmp.path() / "outside";
  kiv::test_support::write_text(outside / "keep.txt", "x");
  // A real staging directory with files and folders: all gone.
  kiv::test_support::write_text(root / ".kiv-expand-1" / "sub" / "a.txt", "x");
  { acq::StagingDirGuard guard(root / ".kiv-expand-1", root); }
  EXPECT_FALSE(fs::exists(root / ".kiv-expand-1"));
  // Already moved into place: nothing happens.
  { acq::StagingDirGuard guard(root / ".kiv-expand-2", root); }
  // Replaced by a link: neither the link nor its target is touched.
  if (!kiv::test_support::make_symlink(outside, root / ".kiv-expand-3")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  { acq::StagingDirGuard guard(root / ".kiv-expand-3", root); }
  EXPECT_TRUE(fs::is_symlink(root / ".kiv-expand-3"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A directory outside the root (through ".."): left alone.
  { acq::StagingDirGuard guard(root / ".." / "outside", root); }
  // Spelled out, this path starts with the root, yet it resolves to a sibling folder. A plain
  // prefix comparison would have deleted keep.txt.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace acquisition_routines_test
