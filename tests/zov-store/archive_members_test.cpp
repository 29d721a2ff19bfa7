#include "zov-store/archive_members.hpp"

#include <gtest/gtest.h>

#include <map>

#include "zov-store/library_db_fixture.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::zov_store::archive_members_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::sha;

class ZovArchiveMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = library_db_fixture::use_manual_id_clock(*db, 0xabc);
    ASSERT_TRUE(register_local_artifact(*db, NewLocalArtifact{sha('a'), 100, {}, {}, "t0"}));
    auto item = create_warehouse_item(*db, "Archive", "downloaded_material", "t0");
    ASSERT_TRUE(item);
    auto copy = add_artifact_copy(*db, item->warehouse_item_id, sha('a'), "Avatar.zip",
                                  "/w/Avatar.zip", CopyRole::Original, "t0");
    ASSERT_TRUE(copy);
    archive = *copy;
  }

  std::vector<ExpandedArchiveMember> members(std::size_t count, char digit = 'b') {
    std::vector<ExpandedArchiveMember> list;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "Assets\\m " + std::to_string(i) + ".unitypackage";
      list.push_back({name, "Avatar/" + name, "/w/Avatar/" + name, sha(digit), 5});
    }
    return list;
  }

  std::vector<std::string> member_copy_ids() {
    std::vector<std::string> ids;
    const auto listed = list_archive_members(*db, archive.copy_id);
    for (const auto& m : *listed) ids.push_back(m.copy_id);
    return ids;
  }

  LibraryDb db;
  std::shared_ptr<library_db_fixture::ManualIdClock> clock;
  ArtifactCopy archive;
};

TEST_F(ZovArchiveMembersTest, RecordsAndReRecordsAnExpansion) {
  EXPECT_TRUE(list_archive_members(*db, archive.copy_id)->empty());
  clock->set(0x100);
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(11), "t1"));
  auto listed = list_archive_members(*db, archive.copy_id);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 11u);
  // Position in hex, time without padding (the clock stepped back, so the
  // time is one above the last id's); listed in member-path order.
  EXPECT_EQ(listed->front(), (ArchiveMember{"cpy-zip-abe-0", "Assets\\m 0.unitypackage",
                                            "/w/Avatar/Assets\\m 0.unitypackage", sha('b'), sha('a')}));
  EXPECT_EQ((*listed)[2].copy_id, "cpy-zip-abe-a");
  EXPECT_EQ(db.text("SELECT inspection_state || inspected_at || first_seen_at FROM local_artifacts "
                    "WHERE artifact_sha256='" + sha('b') + "'"),
            "inspectedt1t1");
  EXPECT_EQ(db.text("SELECT state || updated_at FROM archive_expansions"), "expandedt1");

  // Again, with new content for the same paths and one more member.
  const auto before = member_copy_ids();
  auto again = members(12, 'c');
  ASSERT_TRUE(record_archive_expansion(*db, archive, again, "t2"));
  auto after = member_copy_ids();
  EXPECT_EQ(after.size(), 12u);
  for (const auto& id : before) EXPECT_NE(std::find(after.begin(), after.end(), id), after.end());
  EXPECT_EQ(db.count("archive_members"), 12);
  EXPECT_EQ(db.count("artifact_copies WHERE artifact_sha256='" + sha('c') + "' AND created_at='t1'"), 11);
  EXPECT_EQ(db.text("SELECT updated_at FROM archive_expansions"), "t2");

  // An empty expansion is still an expansion.
  ASSERT_TRUE(record_archive_expansion(*db, archive, {}, "t3"));
  EXPECT_EQ(db.text("SELECT state || updated_at FROM archive_expansions"), "expandedt3");
  EXPECT_EQ(db.count("archive_members"), 12);
}

TEST_F(ZovArchiveMembersTest, KnownContentKeepsItsRow) {
  ASSERT_TRUE(register_local_artifact(*db, NewLocalArtifact{sha('b'), 5, "first.bin", {}, "t-first"}));
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(1), "t1"));
  EXPECT_EQ(db.text("SELECT inspection_state || first_seen_at FROM local_artifacts WHERE "
                    "artifact_sha256='" + sha('b') + "'"),
            "untrustedt-first");
}

TEST_F(ZovArchiveMembersTest, RefusalsWriteNothing) {
  const auto rows = [&] { return db.count("artifact_copies") + db.count("local_artifacts") + db.count("archive_members"); };
  const auto start = rows();
  for (auto changed : {&ArtifactCopy::artifact_sha256, &ArtifactCopy::stored_path,
                       &ArtifactCopy::warehouse_item_id, &ArtifactCopy::copy_id}) {
    ArtifactCopy other = archive;
    other.*changed += "x";
    auto refused = record_archive_expansion(*db, other, members(2), "t1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_rejected("archive parent changed"));
  }
  auto list = members(3);
  list[2].size_bytes = 1ull << 63;
  auto oversized = record_archive_expansion(*db, archive, list, "t1");
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().to_string(), "invalid download event: archive member size");
  EXPECT_EQ(rows(), start);
  EXPECT_EQ(db.count("archive_expansions"), 0);

  db.exec("UPDATE artifact_copies SET role='generated_vpm'");
  EXPECT_FALSE(record_archive_expansion(*db, archive, members(1), "t1"));
}

TEST_F(ZovArchiveMembersTest, FailureStates) {
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(2), "t1"));
  for (const char* bad : {"expanded", "Failed", ""}) {
    auto refused = record_archive_expansion_failure(*db, archive, bad, "kiv.library.x", "t2");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_rejected("archive state"));
  }
  ASSERT_TRUE(record_archive_expansion_failure(*db, archive, "failed", "kiv.library.zip_corrupt", "t2"));
  EXPECT_EQ(db.text("SELECT state || ' ' || error_code || ' ' || updated_at FROM archive_expansions"),
            "failed kiv.library.zip_corrupt t2");
  EXPECT_EQ(list_archive_members(*db, archive.copy_id)->size(), 2u);
  ASSERT_TRUE(record_archive_expansion_failure(*db, archive, "cancelled", "kiv.library.cancelled", "t3"));
  EXPECT_EQ(db.text("SELECT state FROM archive_expansions"), "cancelled");

  // The archive's content was replaced: the old identity no longer matches.
  db.exec("UPDATE artifact_copies SET artifact_sha256='" + sha('f') + "' WHERE copy_id='" +
          archive.copy_id + "'");
  auto gone = record_archive_expansion_failure(*db, archive, "failed", "kiv.library.x", "t4");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_rejected("archive parent changed"));
  // Recording again re-expands into the same copies; expanding clears the code.
  archive.artifact_sha256 = sha('f');
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(2), "t5"));
  EXPECT_EQ(db.text("SELECT state || COALESCE(error_code, '-') FROM archive_expansions"), "expanded-");
}

TEST_F(ZovArchiveMembersTest, AMemberWhoseCopyWasDeletedComesBack) {
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(2), "t1"));
  const auto ids = member_copy_ids();
  ASSERT_TRUE(*delete_artifact_copy(*db, ids[0]));
  EXPECT_EQ(list_archive_members(*db, archive.copy_id)->size(), 1u);
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(2), "t2"));
  EXPECT_EQ(member_copy_ids(), ids);
  EXPECT_EQ(db.text("SELECT created_at FROM artifact_copies WHERE copy_id='" + ids[0] + "'"), "t2");
  EXPECT_EQ(db.count("archive_members"), 2);
}

TEST_F(ZovArchiveMembersTest, AClockBeforeTheEpochGivesTimeZero) {
  clock->set(-5);
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(1), "t1"));
  EXPECT_EQ(member_copy_ids(), (std::vector<std::string>{"cpy-zip-0-0"}));
}

// Identical members share one artifact row, which keeps the first name its
// content came under; the item's detail suggests each member under its own
// path, and a copy that is no member under the artifact's name.
TEST_F(ZovArchiveMembersTest, IdenticalMembersAreSuggestedUnderTheirOwnPaths) {
  ASSERT_TRUE(register_local_artifact(*db, NewLocalArtifact{sha('d'), 7, "named.bin", {}, "t0"}));
  ASSERT_TRUE(add_artifact_copy(*db, archive.warehouse_item_id, sha('d'), "named.bin", "/w/named.bin",
                                CopyRole::Original, "t0"));
  ASSERT_TRUE(record_archive_expansion(*db, archive, members(2), "t1"));
  auto detail = read_warehouse_item_detail(*db, archive.warehouse_item_id, ArtifactMode::UseOriginalUnitypackage);
  ASSERT_TRUE(detail && *detail);
  std::map<std::string, std::optional<std::string>> suggested;
  for (const auto& fact : (*detail)->artifacts) suggested[fact.relative_path] = fact.suggested_file_name;
  EXPECT_EQ(suggested["Avatar/Assets\\m 0.unitypackage"], "Assets\\m 0.unitypackage");
  EXPECT_EQ(suggested["Avatar/Assets\\m 1.unitypackage"], "Assets\\m 1.unitypackage");
  EXPECT_EQ(suggested["named.bin"], "named.bin");
  EXPECT_EQ(suggested["Avatar.zip"], std::nullopt);
}

}  // namespace kiv::zov_store::archive_members_test
