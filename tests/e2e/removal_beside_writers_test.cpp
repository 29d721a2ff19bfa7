// The library removal through the built provider while another program
// writes to the library: a row that comes to name a file while the file is
// hashed keeps it, commits of other rows cost no planned file, a write lock
// held elsewhere holds up no answer of the provider (beside a removal or
// delete-originals), and a library file replaced by a rename is never
// written through the old connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "support/under_wine.hpp"

namespace removal_beside_writers_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;
using kiv::test::entry_removal;

// Previews and confirms the removal of `copies` of `item`; answers the
// removal task's id.
std::string remove_copies(EnvironmentProvider& provider, const std::string& item,
                          const std::vector<std::string>& copies, const std::string& removal_id) {
  const Value preview = provider.call("p-" + removal_id, "library.removalPreview", entry_removal("query", item, copies));
  EXPECT_EQ(preview["ok"], true) << preview.dump();
  const std::string hash = preview["value"]["previewHash"];
  const Value accepted =
      provider.call("r-" + removal_id, "library.removeFiles",
                    entry_removal("command", item, copies,
                                  R"(,"removalId":")" + removal_id + R"(","previewHash":")" + hash + "\""));
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  return accepted["value"]["taskId"].get<std::string>();
}

// "<copyId> <phase> <errorCode or ->" of each file of the removal.
std::vector<std::string> file_outcomes(EnvironmentProvider& provider, const std::string& removal_id) {
  const Value status = provider.call(
      "s-" + removal_id, "library.removalStatus",
      R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":")" + removal_id + R"("})");
  EXPECT_EQ(status["ok"], true) << status.dump();
  std::vector<std::string> out;
  for (const Value& file : status["value"]["files"]) {
    out.push_back(file["copyId"].get<std::string>() + " " + file["phase"].get<std::string>() + " " +
                  (file["errorCode"].is_null() ? "-" : file["errorCode"].get<std::string>()));
  }
  return out;
}

// Whether process `pid` has `file` open.
bool has_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    if (fs::read_symlink(it->path(), link_error) == file) return true;
  }
  return false;
}

// The digest of `size` zero bytes, as a sparse file of that size holds.
std::string zeros_digest(std::uint64_t size) {
  kiv::common::Sha256Hasher hasher;
  const std::string block(1 << 20, '\0');
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t part = std::min<std::uint64_t>(left, block.size());
    hasher.update(std::string_view(block.data(), part));
    left -= part;
  }
  return kiv::common::digest_text(hasher.finish());
}

// Another program's row naming the file, committed while the file is
// hashed: of another content, or of the planned content (a deduplicating
// tool writes exactly that). Either keeps the file: the user was shown
// neither when the removal was planned.
TEST(RemovalBesideWriters, ARowCommittedDuringTheHashKeepsTheFile) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the test watches the provider's open files in /proc";
  constexpr std::uint64_t kSize = 768ull << 20;  // hashed in about half a second
  const std::string planned_digest = zeros_digest(kSize);
  for (const bool same_content : {false, true}) {
    SCOPED_TRACE(same_content ? "the planned content" : "another content");
    PlantedLibrary library;
    const fs::path big = library.data_root / "Big" / "big.bin";
    {
      auto raw = library.connect();
      library.item(raw, "whi-big", "Big");
      library.item(raw, "whi-other", "Other");
      std::ofstream created(big);
      created.close();
      fs::resize_file(big, kSize);
      PlantedLibrary::copy_row(raw, "cpy-big", "whi-big", "big.bin", big, planned_digest, kSize);
    }
    EnvironmentProvider provider(library.tasks(), library.environment());
    const std::string task = remove_copies(provider, "whi-big", {"cpy-big"}, "library-removal-big");
    for (int i = 0; i < 5000 && !has_open(provider.pid(), big); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(has_open(provider.pid(), big)) << "the removal never opened the file";
    {
      auto raw = library.connect();
      if (same_content) {
        PlantedLibrary::copy_row(raw, "cpy-claim", "whi-other", "big.bin", big, planned_digest, kSize);
      } else {
        PlantedLibrary::copy_row(raw, "cpy-claim", "whi-other", "big.bin", big, "sha256:" + std::string(64, 'b'), 7);
      }
    }
    EXPECT_TRUE(has_open(provider.pid(), big)) << "the hash ended before the row was in: the file is too small here";
    EXPECT_EQ(provider.ended_task(task, 60s)["value"]["state"], "failed");
    EXPECT_EQ(file_outcomes(provider, "library-removal-big"),
              std::vector<std::string>{"cpy-big failed copy_changed"});
    EXPECT_EQ(fs::file_size(big), kSize);
    provider.finish();
  }
}

// Removals of 40 files while another program commits, every 2 ms, rows
// that name none of them: unrelated rows, or copies of other files. Every
// planned file goes, every file another row names stays.
TEST(RemovalBesideWriters, OtherRowsCommittedMeanwhileCostNothing) {
  struct Case {
    const char* writer;
    bool copies;
  };
  for (const Case& c : {Case{"download events", false}, Case{"copies of other files", true}}) {
    SCOPED_TRACE(c.writer);
    PlantedLibrary library;
    std::vector<std::string> planned;
    std::vector<fs::path> planned_files;
    {
      auto raw = library.connect();
      library.item(raw, "whi-gone", "Gone");
      library.item(raw, "whi-kept", "Kept");
      PlantedLibrary::exec(raw, "BEGIN");
      for (int i = 0; i < 40; ++i) {
        const std::string id = "cpy-" + std::to_string(i);
        planned.push_back(id);
        planned_files.push_back(library.stored_copy(raw, id, "whi-gone", "Gone", "f" + std::to_string(i) + ".zip",
                                                    "content " + std::to_string(i)));
      }
      PlantedLibrary::exec(raw, "COMMIT");
    }
    EnvironmentProvider provider(library.tasks(), library.environment());
    std::vector<fs::path> claimed;
    // Joined however the test body leaves.
    std::jthread writing([&](std::stop_token stop) {
      auto raw = library.connect();
      for (int n = 0; !stop.stop_requested(); ++n) {
        if (c.copies) {
          claimed.push_back(library.stored_copy(raw, "cpy-kept-" + std::to_string(n), "whi-kept", "Kept",
                                                "k" + std::to_string(n) + ".zip", "kept " + std::to_string(n)));
        } else {
          PlantedLibrary::exec(raw, "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,"
                                    "occurred_at) VALUES ('d" + std::to_string(n) +
                                        "',1,'started','https://booth.pm/x',0,'t');");
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    const std::string task = remove_copies(provider, "whi-gone", planned, "library-removal-many");
    const Value ended = provider.ended_task(task, 60s);
    writing.request_stop();
    EXPECT_EQ(ended["value"]["state"], "succeeded") << ended.dump();
    for (const std::string& outcome : file_outcomes(provider, "library-removal-many")) {
      EXPECT_NE(outcome.find(" removed -"), std::string::npos) << outcome;
    }
    for (const fs::path& file : planned_files) EXPECT_FALSE(fs::exists(file)) << file;
    writing.join();
    for (const fs::path& file : claimed) EXPECT_TRUE(fs::exists(file)) << file;
    provider.finish();
  }
}

// How long `answer` took.
template <class Answer>
std::chrono::milliseconds timed(Answer answer) {
  const auto start = std::chrono::steady_clock::now();
  answer();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// While another program holds the library's write lock, every answer of
// the provider comes at once: a query of `task`, the library list and a
// handshake, three rounds two seconds apart.
void expect_answers_at_once(EnvironmentProvider& provider, const std::string& task) {
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(2s);
    const auto polled = timed([&] {
      const Value got = provider.call("g" + std::to_string(round), "task.get", R"(,"params":{"taskId":")" + task + "\"}");
      EXPECT_EQ(got["ok"], true) << got.dump();
    });
    const auto listed = timed([&] {
      const Value got = provider.call("l" + std::to_string(round), "library.list",
                                      R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
      EXPECT_EQ(got["ok"], true) << got.dump();
    });
    const auto shaken = timed([&] {
      ASSERT_TRUE(provider.write_line(R"({"frameVersion":"0.1","frameId":"h)" + std::to_string(round) +
                                      R"(","kind":"handshake","payload":null})"));
      EXPECT_EQ(provider.next_response().first, "h" + std::to_string(round));
    });
    // Each far within the lock's hold; that they come while it is held is
    // what the caller checks.
    EXPECT_LT(polled, 3s) << "round " << round;
    EXPECT_LT(listed, 3s) << "round " << round;
    EXPECT_LT(shaken, 3s) << "round " << round;
  }
}

// Another program holds the library's write lock for ten seconds while a
// removal runs: the removal waits for it without holding up the provider
// (a task query, the library list and a handshake are answered at once),
// and a file it gives up on says why.
TEST(RemovalBesideWriters, AWriteLockHeldElsewhereHoldsUpNoAnswer) {
  PlantedLibrary library;
  std::vector<std::string> planned;
  std::vector<fs::path> planned_files;
  {
    auto raw = library.connect();
    library.item(raw, "whi-held", "Held");
    for (int i = 0; i < 3; ++i) {
      const std::string id = "cpy-held-" + std::to_string(i);
      planned.push_back(id);
      planned_files.push_back(library.stored_copy(raw, id, "whi-held", "Held", "h" + std::to_string(i) + ".zip",
                                                  "held " + std::to_string(i)));
    }
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  const Value preview = provider.call("p", "library.removalPreview", entry_removal("query", "whi-held", planned));
  ASSERT_EQ(preview["ok"], true) << preview.dump();

  auto holder = library.connect();
  PlantedLibrary::exec(holder, "BEGIN IMMEDIATE");
  const auto held_since = std::chrono::steady_clock::now();
  std::string task;
  const auto accepting = timed([&] {
    const Value accepted = provider.call(
        "r", "library.removeFiles",
        entry_removal("command", "whi-held", planned,
                      R"(,"removalId":"library-removal-held","previewHash":")" +
                          preview["value"]["previewHash"].get<std::string>() + "\""));
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    task = accepted["value"]["taskId"];
  });
  EXPECT_LT(accepting, 5s);  // the lock is held for 10 s
  expect_answers_at_once(provider, task);
  ASSERT_LT(std::chrono::steady_clock::now() - held_since, 10s) << "the answers came too slowly to test anything";
  std::this_thread::sleep_until(held_since + 10s);
  PlantedLibrary::exec(holder, "ROLLBACK");

  const Value ended = provider.ended_task(task, 60s);
  EXPECT_NE(ended["value"]["state"], "succeeded") << ended.dump();
  const Value status = provider.call(
      "s", "library.removalStatus",
      R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":"library-removal-held"})");
  ASSERT_EQ(status["ok"], true) << status.dump();
  int kept = 0;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Value& file = status["value"]["files"][i];
    if (file["phase"] == "removed") {
      EXPECT_FALSE(fs::exists(planned_files[i])) << file.dump();
      continue;
    }
    ++kept;
    EXPECT_EQ(file["errorCode"], "store_failed") << file.dump();
    EXPECT_NE(file.value("reason", "").find("the library is held by another program"), std::string::npos)
        << file.dump();
    EXPECT_TRUE(fs::exists(planned_files[i])) << file.dump();
  }
  EXPECT_GE(kept, 1) << status.dump();
  provider.finish();
}

// The same beside "warehouse.deleteOriginals": it waits for the lock
// without holding up the provider and keeps the originals; the task fails,
// naming them and saying that the library was held.
TEST(RemovalBesideWriters, AWriteLockHeldElsewhereHoldsUpNoAnswerOfDeleteOriginals) {
  PlantedLibrary library;
  std::vector<fs::path> originals;
  {
    auto raw = library.connect();
    library.item(raw, "whi-gen", "Gen", "'generate_vpm'");
    originals.push_back(
        library.stored_copy(raw, "cpy-first", "whi-gen", "Gen", "A/first.unitypackage", "first package"));
    originals.push_back(
        library.stored_copy(raw, "cpy-second", "whi-gen", "Gen", "B/second.unitypackage", "second package"));
    library.stored_copy(raw, "cpy-gen", "whi-gen", "Gen", "vpm/pkg.zip", "generated archive", "generated_vpm");
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  auto holder = library.connect();
  PlantedLibrary::exec(holder, "BEGIN IMMEDIATE");
  const auto held_since = std::chrono::steady_clock::now();
  std::string task;
  const auto accepting = timed([&] {
    const Value accepted =
        provider.call("x", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":"whi-gen"})");
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    task = accepted["value"]["taskId"];
  });
  EXPECT_LT(accepting, 5s);  // the lock is held for 10 s
  expect_answers_at_once(provider, task);
  ASSERT_LT(std::chrono::steady_clock::now() - held_since, 10s) << "the answers came too slowly to test anything";
  std::this_thread::sleep_until(held_since + 10s);
  PlantedLibrary::exec(holder, "ROLLBACK");

  const Value ended = provider.ended_task(task, 60s);
  EXPECT_EQ(ended["value"]["state"], "failed") << ended.dump();
  const std::string reason =
      "the library is held by another program: its write lock was not let go within 5 seconds, so 2 originals "
      "were kept, the first of them A/first.unitypackage";
  EXPECT_EQ(ended["value"]["error"]["code"], "kiv.warehouse.storeFailed") << ended.dump();
  // The store failure's category and flags; its reason says that the cause
  // lies outside and that a run once that program lets go may succeed.
  EXPECT_EQ(ended["value"]["error"]["params"]["reason"],
            reason + "; a new run may delete them once the other program lets go of the library")
      << ended.dump();
  EXPECT_EQ(ended["value"]["error"]["category"], "internal") << ended.dump();
  EXPECT_EQ(ended["value"]["error"]["retryable"], false) << ended.dump();
  EXPECT_EQ(ended["value"]["error"]["params"]["keptRelativePaths"],
            R"(["A/first.unitypackage","B/second.unitypackage"])")
      << ended.dump();
  for (const fs::path& original : originals) EXPECT_TRUE(fs::exists(original)) << original;
  // The retry, the lock let go, deletes them.
  const Value again = provider.call("x2", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":"whi-gen"})");
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(provider.ended_task(again["value"]["taskId"].get<std::string>(), 60s)["value"]["state"], "succeeded");
  for (const fs::path& original : originals) EXPECT_FALSE(fs::exists(original)) << original;
  provider.finish();
}

// Another program holds the task database's write lock while a removal is
// confirmed: the confirmation's write of its task waits for it on a worker,
// holding the task database's connection (as a slow sync of its log
// would), and a handshake and a task query sent meanwhile are answered
// while the lock is still held (the frame loop's own reads of the tasks go
// to a connection that waits for no writer, and the runtime's tasks are
// read without waiting for a write); the confirmation then goes through.
// A frame loop that waited for the write would answer them only once the
// write gave up (after its 5 s patience), and the confirmation would fail.
TEST(RemovalBesideWriters, ATaskDatabaseWriteHeldElsewhereHoldsUpNoAnswer) {
  PlantedLibrary library;
  {
    auto raw = library.connect();
    library.item(raw, "whi-tasks", "Tasks");
    library.stored_copy(raw, "cpy-tasks", "whi-tasks", "Tasks", "t.zip", "held task write");
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  const Value preview =
      provider.call("p", "library.removalPreview", entry_removal("query", "whi-tasks", {"cpy-tasks"}));
  ASSERT_EQ(preview["ok"], true) << preview.dump();

  auto holder = PlantedLibrary::connect(library.tasks());
  PlantedLibrary::exec(holder, "BEGIN IMMEDIATE");
  provider.send("r", "library.removeFiles",
                entry_removal("command", "whi-tasks", {"cpy-tasks"},
                              R"(,"removalId":"library-removal-tasks","previewHash":")" +
                                  preview["value"]["previewHash"].get<std::string>() + "\""));
  // Nothing outside the process tells when the worker stands at its write:
  // a moment is let pass (a small library's plan takes a few milliseconds).
  // Were it too short, the answers below would come at once all the same.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(provider.write_line(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":null})"));
  provider.send("g", "task.get", R"(,"params":{"taskId":"task-unknown"})");
  EXPECT_EQ(provider.next_response(30s).first, "h");
  EXPECT_EQ(provider.next_response(30s).first, "g");
  PlantedLibrary::exec(holder, "ROLLBACK");

  const auto [accepted_id, accepted] = provider.next_response(30s);
  EXPECT_EQ(accepted_id, "r");
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(provider.ended_task(accepted["value"]["taskId"], 60s)["value"]["state"], "succeeded");
  provider.finish();
}

// A second removal sent while the first hashes a large file is answered
// before that hash ends.
TEST(RemovalBesideWriters, ASecondRemovalIsAnsweredDuringAHash) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the test watches the provider's open files in /proc";
  PlantedLibrary library;
  constexpr std::uint64_t kSize = 2048ull << 20;  // hashed in a second or more
  const fs::path big = library.data_root / "Big" / "big.bin";
  fs::path small;
  {
    auto raw = library.connect();
    library.item(raw, "whi-big", "Big");
    library.item(raw, "whi-small", "Small");
    std::ofstream created(big);
    created.close();
    fs::resize_file(big, kSize);
    PlantedLibrary::copy_row(raw, "cpy-big", "whi-big", "big.bin", big, zeros_digest(kSize), kSize);
    small = library.stored_copy(raw, "cpy-small", "whi-small", "Small", "small.zip", "small");
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  const std::string first = remove_copies(provider, "whi-big", {"cpy-big"}, "library-removal-big");
  for (int i = 0; i < 5000 && !has_open(provider.pid(), big); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(has_open(provider.pid(), big)) << "the removal never opened the file";
  const std::string second = remove_copies(provider, "whi-small", {"cpy-small"}, "library-removal-small");
  EXPECT_TRUE(has_open(provider.pid(), big)) << "the second removal was answered only after the hash";
  EXPECT_EQ(provider.ended_task(second, 60s)["value"]["state"], "succeeded");
  EXPECT_EQ(provider.ended_task(first, 60s)["value"]["state"], "succeeded");
  EXPECT_FALSE(fs::exists(small));
  EXPECT_FALSE(fs::exists(big));
  provider.finish();
}

// The library file replaced by a rename while the provider has it open (a
// restore, or a migration written beside and moved over): the provider
// writes nothing more through its old connection, deletes nothing on its
// word, says why, and the new file stays whole with its rows.
TEST(LibraryFileReplaced, NothingIsWrittenOrDeletedThroughTheOldFile) {
  PlantedLibrary library;
  const fs::path source = library.dir.path() / "Source";
  fs::create_directories(source);
  std::ofstream(source / "Pack.unitypackage") << "a package";
  fs::path old_file;
  {
    auto raw = library.connect();
    library.item(raw, "whi-old", "Old");
    old_file = library.stored_copy(raw, "cpy-old", "whi-old", "Old", "old.zip", "old content");
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  const Value listed = provider.call("l", "library.list", R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  // The preview is made while the old file is in place.
  const Value preview =
      provider.call("p", "library.removalPreview", entry_removal("query", "whi-old", {"cpy-old"}));
  ASSERT_EQ(preview["ok"], true) << preview.dump();

  // The new file, written beside and moved over; it claims the old file's
  // stored file under its own row, and its writer goes on writing in WAL
  // mode after the move.
  const fs::path fresh = library.data_root / "library.new";
  kiv::zov_store::library_db_fixture::create_library_database(fresh, kiv::zov_store::library_db_fixture::Flavour::Typed);
  {
    auto raw = PlantedLibrary::connect(fresh);
    library.item(raw, "whi-new", "Old");
    PlantedLibrary::copy_row(raw, "cpy-new", "whi-new", "old.zip", old_file,
                             kiv::common::sha256_digest_text("old content"), 11);
  }
  {
    // The log beside the old file is brought into it first, as a program
    // that replaces a library in use must: the log is found by name, so the
    // old file's pages in it would be read as the new file's.
    auto raw = library.connect();
    PlantedLibrary::exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  fs::rename(fresh, library.database);
  {
    auto raw = library.connect();
    PlantedLibrary::exec(raw, "INSERT INTO warehouse_items VALUES ('whi-late','Late','Late','imported_material',"
                              "'2026-01-02T00:00:00.000Z',NULL);");
  }

  const Value imported = provider.call(
      "i", "library.importPaths",
      R"(,"kind":"command","commandId":"c-import","params":{"schemaVersion":"0.2","sourcePaths":[")" +
          (source / "Pack.unitypackage").string() + R"("]})");
  std::string import_dump = imported.dump();
  if (imported["ok"] == true && imported["value"].contains("taskId")) {
    import_dump = provider.ended_task(imported["value"]["taskId"].get<std::string>(), 60s).dump();
  }
  EXPECT_NE(import_dump.find("was replaced or removed while in use"), std::string::npos) << import_dump;
  // Every other request of the families over the library says why too, and
  // none is answered from the old file: reads, record and mode writes.
  for (const char* method :
       {"library.list", "library.productFiles", "library.removalPreview", "library.pendingRemovals",
        "library.entryMetadata", "library.updateEntryMetadata", "library.removeCards", "warehouse.listEntries",
        "warehouse.entryDetail", "warehouse.setGlobalDefaultMode", "downloads.listCompleted", "catalog.list",
        "catalog.status", "dependencies.lookup"}) {
    const Value answered = provider.call(std::string("x-") + method, method, R"(,"kind":"query","params":{})");
    EXPECT_EQ(answered["ok"], false) << method << ": " << answered.dump();
    const std::string code = answered["error"].value("code", "");
    EXPECT_TRUE(code.ends_with("store_failed") || code.ends_with("storeFailed")) << method << ": " << code;
    EXPECT_NE(answered["error"]["params"].value("reason", "").find(
                  "the library file " + library.database.string() + " was replaced or removed while in use"),
              std::string::npos)
        << method << ": " << answered.dump();
  }

  const Value accepted = provider.call(
      "r", "library.removeFiles",
      entry_removal("command", "whi-old", {"cpy-old"},
                    R"(,"removalId":"library-removal-old","previewHash":")" + preview["value"]["previewHash"].get<std::string>() +
                        "\""));
  if (accepted["ok"] == true) {
    const std::string task = accepted["value"]["taskId"];
    EXPECT_EQ(provider.ended_task(task, 60s)["value"]["state"], "failed");
  }
  EXPECT_TRUE(fs::exists(old_file));
  provider.finish();
  EXPECT_NE(provider.stderr_text().find("KIV provider: the library file " + library.database.string() +
                                        " was replaced or removed while in use"),
            std::string::npos)
      << provider.stderr_text();

  auto raw = library.connect();
  auto check = raw.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check && check->step().value_or(false));
  EXPECT_EQ(check->column_text(0).value_or(""), "ok");
  auto rows = raw.prepare("SELECT group_concat(warehouse_item_id, ',') FROM (SELECT warehouse_item_id FROM "
                          "warehouse_items ORDER BY 1)");
  ASSERT_TRUE(rows && rows->step().value_or(false));
  EXPECT_EQ(rows->column_text(0).value_or(""), "whi-late,whi-new");
}

}  // namespace removal_beside_writers_test
