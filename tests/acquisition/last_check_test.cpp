// The last check of the library's deleting tasks beside another program:
// one reading of the copies' paths per commit of that program, serving every
// later file while nothing else is committed, and kept files that say truly
// whether the library was held or kept changing.
#include "acquisition/removal/last_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace last_check_test {

namespace fs = std::filesystem;
namespace lv = kiv::acquisition::library_view;
namespace rm = kiv::acquisition::removal;
namespace zs = kiv::zov_store;
using namespace std::chrono_literals;
using zs::library_db_fixture::LibraryDb;
using zs::library_db_fixture::sha;

// A library of two items: "whi-1" with six files f0..f5 (copies c0..c5),
// "whi-2" with none yet.
struct Library {
  LibraryDb db;
  kiv::test_support::TempDir dir;
  lv::StoredCopyListing listing;
  int events = 0;

  Library() {
    fs::create_directories(dir.path() / "whi-1");
    fs::create_directories(dir.path() / "whi-2");
    std::string sql = "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) VALUES ('" +
                      sha('a') + "',1,'admitted','t');";
    for (int i = 0; i < 6; ++i) {
      kiv::test_support::write_text(file(i), "a");
      sql += "INSERT INTO artifact_copies VALUES ('c" + std::to_string(i) + "','" + sha('a') + "','whi-1','f" +
             std::to_string(i) + "','" + file(i).string() + "','original','t" + std::to_string(i) + "');";
    }
    db.exec_on_store(sql);
    EXPECT_TRUE(listing.current(*db.store, false));
  }

  fs::path file(int i) const { return dir.path() / "whi-1" / ("f" + std::to_string(i) + ".bin"); }

  // A copy of "whi-2" named `copy_id` at the stored path of file `i`.
  std::string row_naming(const std::string& copy_id, int i) const {
    return "INSERT INTO artifact_copies VALUES ('" + copy_id + "','" + sha('a') + "','whi-2','" + copy_id + "','" +
           file(i).string() + "','original','t9');";
  }
  // A download's event: a commit to a table no copy's row is read from.
  std::string unrelated() {
    return "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) VALUES ('d'," +
           std::to_string(++events) + ",'started','https://x',0,'t');";
  }

  // The last check of file `i` (passing over its own copy): what the act saw
  // of other copies naming it, or why it never ran.
  kiv::Result<std::optional<rm::ClaimingCopy>, rm::NotChecked> check(rm::LastCheck& last_check, int i) {
    rm::LastCheck::File checked;
    checked.stored_path = file(i).string();
    const std::string own = "c" + std::to_string(i);
    checked.passed_over = [own](std::string_view copy_id) { return copy_id == own; };
    checked.rows = {own};
    auto held = last_check.hold(checked);
    if (!held) return kiv::Err(std::move(held).error());
    EXPECT_NE((*held)->rows().row(own), nullptr);
    return (*held)->rows().claim();
  }
};

// After another program's commit the copies' paths are read once, and that
// reading serves every later file while nothing else is committed; a row that
// program added naming a file is found by the reading, one this program
// wrote by its id. The listing is never listed whole again.
TEST(LastCheck, OneReadingPerCommitOfAnotherProgram) {
  Library library;
  rm::LastCheck::Options options;
  options.rows_under_lock_budget = 0ns;
  rm::LastCheck last_check(*library.db.store, library.listing, nullptr, options);
  struct Step {
    const char* label;
    std::string foreign_sql;  // committed by another connection before the check
    std::string own_sql;      // committed through the store before the check
    int file;
    const char* claimed_by;  // null: no other copy names the file
    std::uint64_t readings;  // in all, after the check
  };
  const std::vector<Step> steps = {
      {"nothing committed", "", "", 0, nullptr, 0},
      {"another program's commit elsewhere", library.unrelated(), "", 1, nullptr, 1},
      {"nothing since: the reading stands", "", "", 2, nullptr, 1},
      {"this program's commit elsewhere", "", library.unrelated(), 3, nullptr, 1},
      {"another program's row naming the file", library.row_naming("cx", 4), "", 4, "cx", 2},
      {"this program's row naming the file", "", library.row_naming("cy", 5), 5, "cy", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    if (!step.foreign_sql.empty()) library.db.exec(step.foreign_sql);
    if (!step.own_sql.empty()) library.db.exec_on_store(step.own_sql);
    auto checked = library.check(last_check, step.file);
    ASSERT_TRUE(checked) << checked.error().reason;
    if (step.claimed_by == nullptr) {
      EXPECT_FALSE(*checked) << (*checked)->copy_id;
    } else {
      ASSERT_TRUE(*checked);
      EXPECT_EQ((*checked)->copy_id, step.claimed_by);
      EXPECT_EQ((*checked)->warehouse_item_id, "whi-2");
    }
    EXPECT_EQ(last_check.readings(), step.readings);
    EXPECT_EQ(library.listing.whole_listings(), 1u);
  }
}

// Before the first file the rows are brought up to date outside every
// check: a listing never made is made then, and after another program's
// commit the copies' paths are read then; the checks that follow list and
// read nothing more while nothing else is committed.
TEST(LastCheck, PrepareBringsTheRowsUpToDateBeforeTheChecks) {
  for (const bool listed_before : {false, true}) {
    SCOPED_TRACE(listed_before ? "listed, then another program's commit" : "never listed");
    Library library;
    lv::StoredCopyListing fresh;
    lv::StoredCopyListing& listing = listed_before ? library.listing : fresh;
    if (listed_before) library.db.exec(library.unrelated());
    rm::LastCheck::Options options;
    options.rows_under_lock_budget = 0ns;
    rm::LastCheck last_check(*library.db.store, listing, nullptr, options);
    const std::uint64_t listings = listing.whole_listings();
    ASSERT_TRUE(last_check.prepare());
    EXPECT_EQ(listing.whole_listings(), listed_before ? listings : listings + 1);
    EXPECT_EQ(last_check.readings(), listed_before ? 1u : 0u);
    for (int i = 0; i < 3; ++i) {
      auto checked = library.check(last_check, i);
      ASSERT_TRUE(checked) << checked.error().reason;
      EXPECT_FALSE(*checked);
    }
    EXPECT_EQ(listing.whole_listings(), listed_before ? listings : listings + 1);
    EXPECT_EQ(last_check.readings(), listed_before ? 1u : 0u);
  }
}

// A file is said to be kept because the library is held only when one wait
// for its write lock lasted the whole patience; another program that takes
// the lock again and again, each time for less, or commits before each
// check, keeps the library changing. Once a file was kept for that, the
// next one is tried once and kept at once while the other program goes on.
TEST(LastCheck, KeptFilesSayWhy) {
  enum class Other { HoldsTheLock, HoldsItBriefly, CommitsBeforeEachCheck };
  struct Case {
    const char* label;
    Other other;
    rm::NotChecked::Kind kept;
    const char* reason;
  };
  for (const Case& c : {Case{"held", Other::HoldsTheLock, rm::NotChecked::Kind::Held,
                             "the library is held by another program: its write lock was not let go within 0.3 seconds"},
                        Case{"held briefly, again and again", Other::HoldsItBriefly, rm::NotChecked::Kind::KeptChanging,
                             "the library kept changing: another program committed to it before each of "},
                        Case{"committing", Other::CommitsBeforeEachCheck, rm::NotChecked::Kind::KeptChanging,
                             "the library kept changing: another program committed to it before each of "}}) {
    SCOPED_TRACE(c.label);
    Library library;
    auto holder = zs::library_db_fixture::raw_connection(library.db.path);
    std::thread committer;
    const auto join = [&] {
      if (committer.joinable()) committer.join();
    };
    rm::LastCheck::Options options;
    // Never read under the lock: each check meets the other program.
    options.rows_under_lock_budget = 0ns;
    options.lock_patience = 300ms;
    options.change_patience = 800ms;
    options.before_locks = [&] {
      join();
      switch (c.other) {
        case Other::HoldsTheLock:
          if (!holder.in_transaction()) { ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE")); }
          break;
        case Other::HoldsItBriefly:
          // Each hold ends, with a commit, well within one wait.
          ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE"));
          ASSERT_TRUE(holder.execute_batch(library.unrelated().c_str()));
          committer = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(holder.execute("COMMIT"));
          });
          break;
        case Other::CommitsBeforeEachCheck:
          library.db.exec(library.unrelated());
          break;
      }
    };
    rm::LastCheck last_check(*library.db.store, library.listing, nullptr, options);
    const auto started = std::chrono::steady_clock::now();
    auto first = library.check(last_check, 0);
    join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, c.kept);
    EXPECT_EQ(first.error().reason.rfind(c.reason, 0), 0u) << first.error().reason;
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.other == Other::HoldsTheLock ? 300ms : 800ms);
    if (holder.in_transaction()) { ASSERT_TRUE(holder.execute("ROLLBACK")); }
    if (c.other != Other::CommitsBeforeEachCheck) continue;
    // Tried once, without a reading of its own, and kept: the reason is the
    // one try's, and no reading was made for it.
    const std::uint64_t readings = last_check.readings();
    auto next = library.check(last_check, 1);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind, rm::NotChecked::Kind::KeptChanging);
    EXPECT_NE(next.error().reason.find("again before this last check"), std::string::npos) << next.error().reason;
    EXPECT_EQ(last_check.readings(), readings);
    EXPECT_TRUE(kiv::test_support::read_text(library.file(1)) == "a");
  }
}

}  // namespace last_check_test
