#include "acquisition/library_view/copy_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/library_evidence.hpp"

namespace copy_listing_test {

namespace fs = std::filesystem;
namespace lv = kiv::acquisition::library_view;
namespace zs = kiv::zov_store;
using zs::library_db_fixture::LibraryDb;
using zs::library_db_fixture::sha;

// Writes of every kind that a copy's evidence row is read from, and of
// other tables, in a random order: through the store, as the provider's
// own writes run, or by another connection.
class LibraryWriter {
 public:
  explicit LibraryWriter(LibraryDb& db, fs::path root)
      : db_(db), root_(std::move(root)), random_(20261218) {
    std::string sql;
    for (char d : std::string("0123456789abcde")) {
      sql +=
          "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) "
          "VALUES ('" +
          sha(d) + "',10,'admitted','t');";
    }
    db_.exec_on_store(sql);
  }

  // One write (or a few in one transaction); what it was, for the trace.
  std::string write(bool by_another_connection = false) {
    const int kind = pick(14);
    std::string sql;
    switch (kind) {
      case 0:
      case 1:
      case 2:
        sql = insert_copy(next_time());
        break;
      case 3:
        sql = insert_copy("t0" + std::to_string(pick(9)));  // before most rows
        break;
      case 4:
        sql = "DELETE FROM artifact_copies WHERE copy_id='" + some_copy() + "'";
        break;
      case 5: {
        const std::string copy = some_copy();
        const std::string columns[] = {"stored_path='" + path() + "'",
                                       "warehouse_item_id='" + item() + "'",
                                       "artifact_sha256='" + digest() + "'",
                                       "created_at='" + next_time() + "'",
                                       "role='generated_vpm'",
                                       "relative_path='c-" + std::to_string(pick(40)) + "'"};
        sql = std::string(pick(2) == 0 ? "UPDATE OR IGNORE" : "UPDATE OR REPLACE") +
              " artifact_copies SET " + columns[pick(6)] + " WHERE copy_id='" + copy + "'";
        break;
      }
      case 6:
        sql = pick(3) == 0
                  ? "DELETE FROM artifact_mappings WHERE artifact_sha256='" + digest() + "'"
                  : "INSERT OR IGNORE INTO artifact_mappings VALUES ('" + digest() +
                        "','booth:" + std::to_string(pick(5)) + "',NULL,NULL,'t')";
        break;
      case 7:
        sql = pick(3) == 0 ? "DELETE FROM managed_library_files WHERE downloadable_id=" +
                                 std::to_string(pick(4))
                           : "INSERT OR REPLACE INTO managed_library_files VALUES (" +
                                 std::to_string(pick(4)) + ",'" + some_copy() + "','dl','t')";
        break;
      case 8:
        sql = pick(2) == 0
                  ? "DELETE FROM superseded_generated_copies WHERE copy_id='" + some_copy() + "'"
                  : "INSERT OR IGNORE INTO superseded_generated_copies VALUES ('" + some_copy() +
                        "','" + digest() + "','t')";
        break;
      case 9:
        sql = pick(3) == 0
                  ? "DELETE FROM archive_members WHERE copy_id='" + some_copy() + "'"
                  : "INSERT OR REPLACE INTO archive_members SELECT '" + some_copy() +
                        "',p.copy_id," +
                        (pick(2) == 0 ? std::string("p.artifact_sha256") : "'" + digest() + "'") +
                        ",'m' FROM artifact_copies p WHERE p.copy_id='" + some_copy() + "'";
        break;
      case 10:
        sql = "INSERT OR REPLACE INTO archive_expansions SELECT copy_id," +
              (pick(2) == 0 ? std::string("artifact_sha256") : "'" + digest() + "'") + ",'" +
              (pick(2) == 0 ? "expanded" : "failed") +
              "',NULL,'t' FROM artifact_copies WHERE copy_id='" + some_copy() + "'";
        break;
      case 11:
        // The content of 'f' comes and goes; its copies with it.
        sql = pick(2) == 0 ? "DELETE FROM local_artifacts WHERE artifact_sha256='" + sha('f') + "'"
                           : "INSERT OR IGNORE INTO "
                             "local_artifacts(artifact_sha256,size_bytes,inspection_state,"
                             "first_seen_at) VALUES ('" +
                                 sha('f') + "'," + std::to_string(pick(3)) + ",'admitted','t')";
        break;
      case 12:
        // Another copy in the place of one (same item and path), or the
        // same copy id in another item, without a delete trigger firing.
        sql = "INSERT OR REPLACE INTO artifact_copies SELECT " +
              (pick(2) == 0
                   ? "'c-" + std::to_string(next_copy_++) + "',artifact_sha256,warehouse_item_id"
                   : std::string("copy_id,artifact_sha256,'") + item() + "'") +
              ",relative_path,stored_path,role,'" + next_time() +
              "' FROM artifact_copies WHERE copy_id='" + some_copy() + "'";
        break;
      default:
        sql = "BEGIN;" + insert_copy(next_time()) + ";" + insert_copy(next_time()) +
              ";INSERT INTO "
              "download_events(download_id,attempt,kind,source_url,resumable,occurred_at) VALUES "
              "('d'," +
              std::to_string(next_copy_++) + ",'started','https://x',0,'t');COMMIT";
        break;
    }
    if (by_another_connection) {
      db_.exec(sql + ";");
    } else {
      db_.exec_on_store(sql + ";");
    }
    return sql;
  }

  // A download's event, by another connection.
  void unrelated() {
    db_.exec(
        "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) "
        "VALUES ('u'," +
        std::to_string(next_copy_++) + ",'started','https://x',0,'t');");
  }

  std::string insert_copy(const std::string& created) {
    const std::string copy = "c-" + std::to_string(next_copy_++);
    copies_.push_back(copy);
    return "INSERT OR IGNORE INTO artifact_copies VALUES ('" + copy + "','" + digest() + "','" +
           item() + "','" + copy + "','" + path() + "','" +
           (pick(4) == 0 ? "generated_vpm" : "original") + "','" + created + "')";
  }

 private:
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  std::string next_time() { return "t1" + std::to_string(100000 + ++time_); }
  std::string item() { return "whi-" + std::to_string(pick(6)); }
  std::string digest() { return sha("0123456789abcdef"[pick(16)]); }
  std::string some_copy() {
    return copies_.empty()
               ? "c-none"
               : copies_[static_cast<std::size_t>(pick(static_cast<int>(copies_.size())))];
  }
  // Names of one skeleton in several spellings, a short name, a link, and
  // paths that do not split into folder and name.
  std::string path() {
    static const char* names[] = {"A.zip",   "a.zip",    "a.zip.", "b.unitypackage",
                                  "B~1.ZIP", "link.zip", "s.zip"};
    const int folder = pick(8);
    if (folder == 7) return "bare-" + std::to_string(pick(3));
    return (root_ / ("f" + std::to_string(folder)) / names[pick(7)]).string();
  }

  LibraryDb& db_;
  fs::path root_;
  std::mt19937 random_;
  std::vector<std::string> copies_;
  int next_copy_ = 0;
  int time_ = 0;
};

// One line per row, with every fact it holds, for a readable difference.
std::vector<std::string> lines_of(const std::vector<lv::CopyEvidenceRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string line = r.copy.copy_id + " " + r.copy.warehouse_item_id + " " + r.copy.artifact_sha256.substr(7, 1) +
                       " " + r.copy.relative_path + " " + r.copy.stored_path + " " +
                       std::string(zs::stored_text(r.copy.role)) + " " + r.copy.created_at + " " +
                       std::to_string(r.size_bytes) + " [";
    for (const auto& p : r.product_ids) line += p + ",";
    line += "] m" + (r.managed_downloadable_id ? std::to_string(*r.managed_downloadable_id) : "-") + " s" +
            std::to_string(r.superseded) + " p" +
            (r.archive_parent_downloadable_id ? std::to_string(*r.archive_parent_downloadable_id) : "-") +
            std::to_string(r.archive_parent_current) + " e" + r.expansion_state.value_or("-");
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::uint32_t> all_of(const lv::StoredCopyView& view, std::string_view item) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < view.rows().size(); ++i) {
    if (view.rows()[i].copy.warehouse_item_id == item) out.push_back(i);
  }
  return out;
}

// The kept listing follows every write made through the store, through
// the change log its connection keeps: after each one its rows are the
// library's rows as a fresh listing reads them (in its order), and its
// lookups answer as a fresh listing's do. A write by another connection,
// which the log cannot tell, is found by comparing the kept rows with the
// library's tables: the rows are never listed whole again, whether another
// connection writes now and then or every other time.
TEST(StoredCopyListing, FollowsEveryCommitWithoutListingAgain) {
  for (const int foreign_every : {25, 2}) {
    SCOPED_TRACE("every " + std::to_string(foreign_every) + "th write by another connection");
    LibraryDb db;
    kiv::test_support::TempDir dir;
    for (int f = 0; f < 7; ++f) fs::create_directories(dir.path() / ("f" + std::to_string(f)));
    const bool links = kiv::test_support::can_make_symlinks();
    if (links) {
      for (int f = 0; f < 7; ++f) {
        fs::path folder = dir.path() / ("f" + std::to_string(f));
        kiv::test_support::write_text(folder / "s.zip", "s");
        ASSERT_TRUE(kiv::test_support::make_symlink(folder / "s.zip", folder / "link.zip"));
      }
    }
    LibraryWriter writer(db, dir.path());
    lv::StoredCopyListing listing;
    int foreign_writes = 0;
    for (int step = 0; step < 400; ++step) {
      const bool foreign = step > 0 && step % foreign_every == 0;
      foreign_writes += foreign ? 1 : 0;
      const std::string what = step == 0 ? std::string("nothing") : writer.write(foreign);
      SCOPED_TRACE(what);
      auto view = listing.current(*db.store, false);
      ASSERT_TRUE(view) << view.error().to_string();
      auto fresh = zs::list_library_copy_evidence(*db.store);
      ASSERT_TRUE(fresh);
      ASSERT_EQ(lines_of(view->rows()), lines_of(*fresh)) << "step " << step;
      ASSERT_EQ(view->rows(), *fresh) << "step " << step;
      ASSERT_EQ(listing.whole_listings(), 1u) << "step " << step;
      // One that changes no row commits nothing, and is compared with
      // nothing either.
      ASSERT_LE(listing.catch_ups(), static_cast<std::uint64_t>(foreign_writes)) << "step " << step;
      lv::StoredCopyListing anew;
      auto expected = anew.current(*db.store, false);
      ASSERT_TRUE(expected);
      for (std::uint32_t i = 0; i < fresh->size(); ++i) {
        ASSERT_EQ(view->row_of_copy((*fresh)[i].copy.copy_id), &view->rows()[i]);
      }
      for (int item = 0; item < 6; ++item) {
        const std::string id = "whi-" + std::to_string(item);
        ASSERT_EQ(view->rows_of_item(id), all_of(*view, id));
      }
      for (const char* name : {"a.ZIP", "b.unitypackage", "link.zip", "nothing.bin"}) {
        ASSERT_EQ(view->rows_that_may_share({name}), expected->rows_that_may_share({name})) << name;
      }
    }
    EXPECT_GT(listing.catch_ups(), static_cast<std::uint64_t>(foreign_writes / 2));
    EXPECT_EQ(zs::list_library_copy_evidence(*db.store)->size(),
              listing.current(*db.store, false)->rows().size());
  }
}

// The copy ids of the rows at `positions` of `view`, ascending.
std::vector<std::string> ids_at(const lv::StoredCopyView& view, const std::vector<std::uint32_t>& positions) {
  std::vector<std::string> out;
  for (std::uint32_t i : positions) out.push_back(view.row(i).copy.copy_id);
  std::sort(out.begin(), out.end());
  return out;
}

// Rows this program deletes are taken out of the kept listing where they
// stand: no whole listing and no index built again, and every lookup
// answers as a fresh listing's does. Read whole afterwards, the rows are the
// library's. A row this program adds before a kept one needs the index
// built again, from the kept rows.
TEST(StoredCopyListing, FollowsOwnDeletionsWithoutRebuilding) {
  LibraryDb db;
  kiv::test_support::TempDir dir;
  std::string sql = "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) VALUES ('" +
                    sha('a') + "',1,'admitted','t');";
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    sql += "INSERT INTO artifact_copies VALUES ('c-" + n + "','" + sha('a') + "','whi-" + std::to_string(i % 3) +
           "','n" + n + "','" + (dir.path() / ("f" + std::to_string(i % 4)) / ("n" + std::to_string(i % 7) + ".zip")).string() +
           "','original','t1" + std::to_string(1000 + i) + "');";
  }
  db.exec_on_store(sql);
  lv::StoredCopyListing listing;
  ASSERT_TRUE(listing.current(*db.store, false));

  for (const char* deleted :
       {"DELETE FROM artifact_copies WHERE copy_id='c-0'", "DELETE FROM artifact_copies WHERE copy_id='c-14'",
        "DELETE FROM artifact_copies WHERE copy_id='c-29'",
        "DELETE FROM artifact_copies WHERE copy_id IN ('c-5','c-6','c-20')"}) {
    SCOPED_TRACE(deleted);
    db.exec_on_store(deleted);
    auto followed = listing.follow(*db.store, false);
    ASSERT_TRUE(followed) << followed.error().to_string();
    ASSERT_FALSE(followed->stale);
    EXPECT_EQ(listing.whole_listings(), 1u);
    EXPECT_EQ(listing.rebuilds(), 0u);
    const lv::StoredCopyView& view = *followed->view;
    auto fresh = zs::list_library_copy_evidence(*db.store);
    ASSERT_TRUE(fresh);
    lv::StoredCopyListing anew;
    auto expected = anew.current(*db.store, false);
    ASSERT_TRUE(expected);
    for (const auto& row : *fresh) {
      ASSERT_NE(view.row_of_copy(row.copy.copy_id), nullptr) << row.copy.copy_id;
      EXPECT_EQ(*view.row_of_copy(row.copy.copy_id), row);
    }
    for (const char* gone : {"c-0", "c-14", "c-29", "c-5"}) {
      if (zs::list_copy_evidence_of_copies(*db.store, {gone})->empty()) { EXPECT_EQ(view.row_of_copy(gone), nullptr); }
    }
    for (const char* item : {"whi-0", "whi-1", "whi-2"}) {
      EXPECT_EQ(ids_at(view, view.rows_of_item(item)), ids_at(*expected, expected->rows_of_item(item))) << item;
    }
    for (const char* name : {"N0.ZIP", "n3.zip", "other.zip"}) {
      EXPECT_EQ(ids_at(view, view.rows_that_may_share({name})), ids_at(*expected, expected->rows_that_may_share({name})))
          << name;
    }
  }
  auto whole = listing.current(*db.store, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->rows(), *zs::list_library_copy_evidence(*db.store));
  EXPECT_EQ(listing.whole_listings(), 1u);
  EXPECT_EQ(listing.rebuilds(), 0u);

  // A copy dated before every kept one.
  db.exec_on_store("INSERT INTO artifact_copies VALUES ('c-early','" + sha('a') + "','whi-0','early','" +
                   (dir.path() / "f0" / "early.zip").string() + "','original','t0');");
  auto followed = listing.follow(*db.store, false);
  ASSERT_TRUE(followed);
  EXPECT_FALSE(followed->stale);
  EXPECT_EQ(listing.rebuilds(), 1u);
  EXPECT_EQ(followed->view->rows(), *zs::list_library_copy_evidence(*db.store));
  EXPECT_EQ(listing.whole_listings(), 1u);
}

// A view held while the listing follows its own deletions and examines its
// links again shares the listing's rows (the same rows, not a copy of
// them), and still reads them as they were; rows read again, or the places
// of deleted rows closed, are the listing's own, and the held view keeps
// its own rows as they were.
TEST(StoredCopyListing, AViewHeldSharesTheRowsUntilTheyChange) {
  LibraryDb db;
  kiv::test_support::TempDir dir;
  std::string sql = "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) VALUES ('" +
                    sha('a') + "',1,'admitted','t');";
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    sql += "INSERT INTO artifact_copies VALUES ('c-" + n + "','" + sha('a') + "','whi-0','n" + n + "','" +
           (dir.path() / ("n" + n + ".zip")).string() + "','original','t1" + std::to_string(1000 + i) + "');";
  }
  db.exec_on_store(sql);
  lv::StoredCopyListing listing;
  const auto held = listing.current(*db.store, false);
  ASSERT_TRUE(held);
  const lv::CopyEvidenceRow* kept = held->row_of_copy("c-5");
  ASSERT_NE(kept, nullptr);

  db.exec_on_store("DELETE FROM artifact_copies WHERE copy_id='c-0'");
  auto followed = listing.follow(*db.store, true);
  ASSERT_TRUE(followed && followed->view);
  EXPECT_EQ(followed->view->row_of_copy("c-0"), nullptr);
  EXPECT_EQ(followed->view->row_of_copy("c-5"), kept) << "the rows were copied to take one out";
  ASSERT_NE(held->row_of_copy("c-0"), nullptr);
  EXPECT_EQ(held->row_of_copy("c-0")->copy.relative_path, "n0");

  db.exec_on_store("UPDATE artifact_copies SET stored_path='" + (dir.path() / "moved.zip").string() +
                   "' WHERE copy_id='c-5'");
  followed = listing.follow(*db.store, false);
  ASSERT_TRUE(followed && followed->view);
  EXPECT_EQ(followed->view->row_of_copy("c-5")->copy.stored_path, (dir.path() / "moved.zip").string());
  EXPECT_EQ(kept->copy.stored_path, (dir.path() / "n5.zip").string());

  auto whole = listing.current(*db.store, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->rows(), *zs::list_library_copy_evidence(*db.store));
  EXPECT_EQ(held->rows().size(), 10u);
  EXPECT_EQ(held->rows().front().copy.copy_id, "c-0");
  EXPECT_EQ(listing.whole_listings(), 1u);
}

// Without a log (the store's connection could not make one) the kept rows
// are compared with the library's tables after any commit, the store's own
// too; once the connection can make the log again, it is made and
// followed. Only the first reading lists the rows whole.
TEST(StoredCopyListing, WithoutALogEachCommitIsReadAgain) {
  LibraryDb db;
  kiv::test_support::TempDir dir;
  LibraryWriter writer(db, dir.path());
  db.exec_on_store(writer.insert_copy("t1") + ";");
  lv::StoredCopyListing listing;
  // The readings that did not follow the log: whole, or compared.
  const auto readings = [&] { return listing.whole_listings() + listing.catch_ups(); };
  ASSERT_TRUE(listing.current(*db.store, false));
  EXPECT_EQ(readings(), 1u);

  // The log is gone and the connection writes nothing (so makes no log).
  {
    auto locked = db.store->lock();
    std::vector<std::string> triggers;
    auto select = locked->prepare("SELECT name FROM sqlite_temp_master WHERE type='trigger'");
    ASSERT_TRUE(select);
    while (select->step().value_or(false)) triggers.push_back(select->column_text(0).value_or(""));
    for (const auto& trigger : triggers) ASSERT_TRUE(locked->execute("DROP TRIGGER temp." + trigger));
    ASSERT_TRUE(locked->execute("DROP TABLE temp.copy_evidence_changes"));
    ASSERT_TRUE(locked->execute("PRAGMA query_only = ON"));
  }
  writer.unrelated();
  ASSERT_TRUE(listing.current(*db.store, false));
  EXPECT_EQ(readings(), 2u);
  ASSERT_TRUE(listing.current(*db.store, false));
  EXPECT_EQ(readings(), 2u);
  db.exec(writer.insert_copy("t2") + ";");
  auto view = listing.current(*db.store, false);
  ASSERT_TRUE(view);
  EXPECT_EQ(readings(), 3u);
  EXPECT_EQ(view->rows(), *zs::list_library_copy_evidence(*db.store));

  {
    auto locked = db.store->lock();
    ASSERT_TRUE(locked->execute("PRAGMA query_only = OFF"));
  }
  ASSERT_TRUE(listing.current(*db.store, false));
  EXPECT_EQ(readings(), 4u);
  writer.unrelated();
  db.exec_on_store(writer.insert_copy("t3") + ";");
  view = listing.current(*db.store, false);
  ASSERT_TRUE(view);
  EXPECT_EQ(readings(), 5u);
  db.exec_on_store(writer.insert_copy("t4") + ";");
  view = listing.current(*db.store, false);
  ASSERT_TRUE(view);
  EXPECT_EQ(readings(), 5u);
  EXPECT_EQ(view->rows(), *zs::list_library_copy_evidence(*db.store));
  EXPECT_EQ(listing.whole_listings(), 1u);
}

}  // namespace copy_listing_test
