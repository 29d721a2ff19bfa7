/*
 * Checks two lookups over library copies. The first test builds evidence rows by hand, indexes
 * them by copy id and prunes members extracted from an archive, once with the archive on disk and
 * once after its removal. The second delivers a real download through the batch fixture and asks
 * which copies a product has, before and after its entry is marked removed.
 */
#include "acquisition/library_view/library_copies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch_methods_fixture.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/library_entry_metadata.hpp"
#include "zov-store/warehouse_items.hpp"

namespace library_copies_test {

namespace fs = std::filesystem;
namespace lv = kiv::acquisition::library_view;
namespace zs = kiv::zov_store;
using batch_methods_fixture::BatchMethodsTest;

// The digest and creation time are the same dummies in each row, so rows differ just in id, item,
// paths and role.
lv::CopyEvidenceRow row(const std::string& id, const std::string& item, const std::string& relative,
                        const std::string& stored, zs::CopyRole role = zs::CopyRole::Original) {
  lv::CopyEvidenceRow r;
  r.copy = zs::ArtifactCopy{id, item, "sha256:x", relative, stored, role, "t"};
  return r;
}

TEST(ExpandedMembers, PruningKeepsMembersOfMissingArchives) {
  kiv::test_support::TempDir dir;
  const fs::path archive_file = dir.path() / "pack.ZIP";
  kiv::test_support::write_text(archive_file, "zip");
  // Only m1 meets every condition: same item as its archive, lower-case "expanded/", a path after
  // the archive id, and an original zip as archive. Each later member row breaks one of these.
  const std::vector<lv::CopyEvidenceRow> rows = {
      row("arc", "whi-1", "pack.ZIP", archive_file.string()),
      row("m1", "whi-1", "expanded/arc/Body/a.fbx", "x"),
      row("m2", "whi-1", "expanded/arc", "x"),                 // no member path
      row("m3", "whi-2", "expanded/arc/b.fbx", "x"),           // another item
      row("m4", "whi-1", "Expanded/arc/c.fbx", "x"),           // capital E
      row("gen", "whi-1", "gen.zip", archive_file.string(), zs::CopyRole::GeneratedVpm),
      row("m5", "whi-1", "expanded/gen/d.fbx", "x"),           // generated archive
      row("txt", "whi-1", "notes.txt", (dir.path() / "notes.txt").string()),
      row("m6", "whi-1", "expanded/txt/e.fbx", "x"),           // not a zip
  };
  lv::CopiesById by_id;
  // The map holds pointers into rows, so rows must outlive it; the archive check below compares
  // addresses, not contents.
  for (const auto& r : rows) by_id[r.copy.copy_id] = &r;
  auto member = lv::resolve_expanded_member_path(by_id, rows[1]);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->archive, &rows[0]);
  EXPECT_EQ(member->member_path, "Body/a.fbx");

  auto ids = [](const std::vector<const lv::CopyEvidenceRow*>& list) {
    std::vector<std::string> out;
    for (const auto* r : list) out.push_back(r->copy.copy_id);
    return out;
  };
  std::vector<const lv::CopyEvidenceRow*> list;
  for (const auto& r : rows) list.push_back(&r);
  auto pruned = list;
  lv::prune_members_of_present_archives(pruned, by_id);
  // Only m1 is dropped. The extension "ZIP" counts as a zip despite its case.
  EXPECT_EQ(ids(pruned), (std::vector<std::string>{"arc", "m2", "m3", "m4", "gen", "m5", "txt", "m6"}));
  fs::remove(archive_file);
  auto kept = list;
  lv::prune_members_of_present_archives(kept, by_id);
  // With pack.ZIP gone, m1 stays too, since it can no longer be found inside a present archive.
  EXPECT_EQ(kept.size(), rows.size());
}

TEST_F(BatchMethodsTest, ProductCopiesForRemoval) {
  const auto managed = deliver_new("dl-1", "managed bytes");
  auto copies = lv::load_product_copy_presence(*db, root, *service, "booth:7");
  ASSERT_TRUE(copies) << copies.error();
  EXPECT_EQ(*copies, std::set<std::string>{managed.copy_id});
  // Product ids match by exact case.
  EXPECT_TRUE(lv::load_product_copy_presence(*db, root, *service, "BOOTH:7")->empty());
  EXPECT_TRUE(lv::load_product_copy_presence(*db, root, *service, "booth:8")->empty());
  // The removal row alone hides the copy; its file is left untouched.
  db.exec("INSERT INTO removed_local_entries(warehouse_item_id, removed_at) VALUES ('" + managed.warehouse_item_id +
          "', 't');");
  EXPECT_TRUE(lv::load_product_copy_presence(*db, root, *service, "booth:7")->empty());
}

}  // namespace library_copies_test
