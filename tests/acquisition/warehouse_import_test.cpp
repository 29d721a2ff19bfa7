/*
 * Imports folders, single files and migration groups into a warehouse and checks the task's
 * result, its progress entries, the database rows and the files on disk. The handle_import
 * functions and accept_warehouse_import_task start a task that finish() waits for; tests that need
 * the exact error kind call import_source_into_warehouse or import_migration_group themselves,
 * with an intake context made from the root, store and clock. Sources lie under `sources`, apart
 * from the root, because a source that overlaps the provider's own data is refused. Refusal tests
 * count rows afterwards to show that nothing was left behind.
 */
#include "acquisition/warehouse/warehouse_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/warehouse_task_fixture.hpp"
#include "support/file_system_traits.hpp"
#include "support/missing_file_text.hpp"
#include "support/raw_zip_writer.hpp"
#include "acquisition/warehouse/leftover_sweep.hpp"
#include "orchestrator/sqlite_task_store/task_notes.hpp"
#include "zov-store/warehouse_items.hpp"

namespace warehouse_import_test {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using warehouse_task_fixture::WarehouseTaskTest;

class WarehouseImportTest : public WarehouseTaskTest {
 protected:
  // The fixed correlation id comes back in the task's result and in the progress entry of a
  // submitted generation, where tests compare it.
  wh::WarehouseImportRequest request(std::vector<fs::path> paths) {
    return wh::WarehouseImportRequest{"corr-import", std::move(paths), root};
  }
  // The mode given here is the caller's wish; a default stored in the library takes precedence
  // over it.
  std::optional<wh::AutoGenerateOption> auto_generate(zs::ArtifactMode mode = zs::ArtifactMode::GenerateVpm) {
    return wh::AutoGenerateOption{generator, mode};
  }
  // One deflated member in a subfolder, so an expansion has to inflate it and look below the top
  // level to count its one candidate.
  std::string zip_bytes() {
    ts::RawZipEntry member;
    member.name = "inner/Avatar.unitypackage";
    member.content = "unity package";
    member.deflate = true;
    return ts::write_raw_zip({member});
  }
};

// Covers one folder import from end to end: three files copied, a link and an oversized file
// skipped, and the zip expanded as well as kept.
TEST_F(WarehouseImportTest, FolderImportCopiesHashesRegistersExpandsAndSkips) {
  const fs::path folder = sources / "Avatar Set";
  ts::write_text(folder / "Textures" / "skin.png", "png bytes");
  ts::write_text(folder / "b.unitypackage", "package");
  // The mixed-case extension shows that a zip is recognised whatever the case of its letters.
  ts::write_text(folder / "Pack.Zip", zip_bytes());
  // Lies outside the source and can be reached from it just through the link, so a copy of it
  // would prove that links are followed.
  ts::write_text(sources / "elsewhere" / "secret.txt", "not copied");
  // (The link row only where this system makes links.)
  const bool linked = ts::make_symlink(sources / "elsewhere", folder / "linked");
  // 9 GiB, sparse: skipped by its size before anything is read
  ASSERT_TRUE(ts::make_sparse_file(folder / "huge.bin", 9663676416ULL));
  const orch::StoredTask task =
      finish(wh::handle_import_folders(runtime, db.store, clock, request({folder}), std::nullopt, "cmd-1"));
  // Skipped files are enough to turn a success into one with warnings; the copied files stay
  // imported.
  ASSERT_EQ(task.state, orch::TaskState::SucceededWithWarnings) << (task.error ? task.error->code : "");
  const kiv::json::Value& result = *task.result;
  EXPECT_EQ(result["correlationId"], "corr-import");
  EXPECT_EQ(result["foldersRequested"], 1);
  EXPECT_EQ(result["foldersImported"], 1);
  const kiv::json::Value& report = result["reports"][0];
  EXPECT_EQ(report["entry"]["displayName"], "Avatar Set");
  EXPECT_EQ(report["entry"]["kind"], "imported_material");
  EXPECT_EQ(report["entry"]["effectiveArtifactMode"], "use_original_unitypackage");
  // Copy order is the byte order of the "\"-joined relative paths.
  std::vector<std::string> imported;
  // In bytes "P" (0x50) comes before "T" (0x54) and both before "b" (0x62), so capitals lead. The
  // index 2 used below for "b.unitypackage" depends on this order.
  for (const auto& a : report["imported"]) imported.push_back(a["relativePath"].get<std::string>());
  EXPECT_EQ(imported, (std::vector<std::string>{"Pack.Zip", "Textures\\skin.png", "b.unitypackage"}));
  EXPECT_EQ(report["imported"][2]["artifactSha256"], kiv::common::sha256_digest_text("package"));
  ASSERT_EQ(report["skipped"].size(), linked ? 2u : 1u);
  if (linked) {
    EXPECT_EQ(report["skipped"][0], kiv::json::Value::parse(
                                        R"({"relativePath":"linked","sizeBytes":null,"reason":"links/reparse points are not copied"})"));
  }
  // The link's row comes before the size's, although "huge.bin" sorts before "linked", so the
  // index moves by one where a link was made. The numbers are 9 × 2^30 against a limit of 8 ×
  // 2^30.
  EXPECT_EQ(report["skipped"][linked ? 1 : 0]["reason"], "size 9663676416 exceeds the allowed maximum 8589934592");
  ASSERT_EQ(report["expansions"].size(), 1u);
  EXPECT_EQ(report["expansions"][0]["state"], "expanded");
  // Counts what lies inside the zip; the loose "b.unitypackage" beside it is not part of this
  // figure.
  EXPECT_EQ(report["expansions"][0]["unitypackageCandidates"], 1);

  // The folder name is read from the report and not built from the display name, since the import
  // chooses it.
  const fs::path item = root / report["entry"]["folderName"].get<std::string>();
  EXPECT_EQ(ts::read_text(item / "Textures" / "skin.png"), "png bytes");
  EXPECT_FALSE(fs::exists(item / "linked"));
  EXPECT_EQ(db.text("SELECT inspection_state FROM local_artifacts WHERE artifact_sha256='" +
                    kiv::common::sha256_digest_text("png bytes") + "'"),
            "inspected");
  // Copy progress and the step report, and no note of the item left once
  // the task has ended.
  const auto progress = progress_of(task.task_id);
  // At least one entry of copy progress and the closing one for the folder; how many come in
  // between is left open.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0]["operation"], "library.importFolders");
  auto notes = orch::list_task_notes(*store, wh::kImportItemNote);
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->empty());
  const auto done = progress_of_kind(task.task_id, "warehouse.import.folderImported");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["folder"], folder.string());
  EXPECT_EQ(done[0]["entryId"], report["entry"]["warehouseItemId"]);
}

// The missing source stands between two good ones: the one before it keeps its item, and the one
// after it is not tried.
TEST_F(WarehouseImportTest, AFailingSourceEndsTheTaskAndKeepsEarlierItems) {
  ts::write_text(sources / "one" / "a.unitypackage", "a");
  ts::write_text(sources / "three" / "c.unitypackage", "c");
  const orch::StoredTask task = finish(wh::handle_import_folders(
      runtime, db.store, clock, request({sources / "one", sources / "missing", sources / "three"}), std::nullopt,
      "cmd-2"));
  ASSERT_EQ(task.state, orch::TaskState::Failed);
  ASSERT_TRUE(task.error);
  EXPECT_EQ(task.error->code, "kiv.warehouse.importIoFailed");
  EXPECT_EQ(task.error->category, orch::ErrorCategory::ExternalFailure);
  EXPECT_EQ(task.error->message_key, "errors.warehouse.importFailed");
  EXPECT_TRUE(task.error->recoverable);
  // The parameters name the source that failed, not the first one of the request.
  EXPECT_EQ(std::get<std::string>(task.error->params->at("folder")), (sources / "missing").string());
  // The missing folder in the system's words (on Windows not the C
  // library's "No such file or directory"); where Windows and Wine differ on
  // which of the two missing-path errors they report, either.
  const std::string reason = std::get<std::string>(task.error->params->at("reason"));
  const std::string prefix = "warehouse import failed: " + kiv::common::path_to_utf8(sources / "missing") + ": ";
  EXPECT_TRUE(reason == prefix + ts::missing_file_text(ts::Missing::File) ||
              reason == prefix + ts::missing_file_text(ts::Missing::Folder))
      << reason;
  // One row, named "one", shows both halves of the rule: earlier work is not rolled back and
  // "three" was not begun.
  EXPECT_EQ(rows("warehouse_items"), 1);
  EXPECT_EQ(db.text("SELECT display_name FROM warehouse_items"), "one");
}

TEST_F(WarehouseImportTest, FingerprintsAndIdempotency) {
  const auto folders = request({"C:\\Users\\me\\A", "/b"});
  // The text is compact JSON with a fixed key order and escaped backslashes. The source kind picks
  // the key, "sourceFolders" or "sourcePaths", and the order of the paths is kept, so swapped
  // paths give another fingerprint.
  EXPECT_EQ(wh::import_request_fingerprint(folders, wh::SourceKind::Folders, false),
            R"({"sourceFolders":["C:\\Users\\me\\A","/b"],"autoGenerate":false})");
  EXPECT_EQ(wh::import_request_fingerprint(folders, wh::SourceKind::Paths, true),
            R"({"sourcePaths":["C:\\Users\\me\\A","/b"],"autoGenerate":true})");

  ts::write_text(sources / "x" / "a.zip", "not a zip");
  ts::write_text(sources / "y" / "b.unitypackage", "b");
  auto first = wh::handle_import_paths(runtime, db.store, clock, request({sources / "x", sources / "y"}),
                                       std::nullopt, "cmd-3");
  ASSERT_TRUE(first);
  // The same command id with the same request gives back the first task, whether or not it has
  // ended, and imports nothing a second time.
  auto replay = wh::handle_import_paths(runtime, db.store, clock, request({sources / "x", sources / "y"}),
                                        std::nullopt, "cmd-3");
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->task_id, first->task_id);
  // The same two sources the other way round count as a different request, and its command id is
  // already taken.
  auto reordered = wh::handle_import_paths(runtime, db.store, clock, request({sources / "y", sources / "x"}),
                                           std::nullopt, "cmd-3");
  ASSERT_FALSE(reordered);
  EXPECT_EQ(reordered.error().code, "kiv.task.idempotency_conflict");
  const orch::StoredTask task = finish(first);
  // The broken zip stays imported; its expansion failed, so the task warns.
  EXPECT_EQ(task.state, orch::TaskState::SucceededWithWarnings);
  // The first report belongs to "x", as reports follow the order of the request.
  EXPECT_EQ((*task.result)["reports"][0]["expansions"][0]["errorCode"], "kiv.library.zip_invalid");

  // "warehouse.import" has no idempotency: twice is two tasks.
  auto one = wh::accept_warehouse_import_task(runtime, db.store, clock, request({sources / "y"}), std::nullopt);
  auto two = wh::accept_warehouse_import_task(runtime, db.store, clock, request({sources / "y"}), std::nullopt);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->task_id, two->task_id);
  // Both tasks work with the fixture's store and clock, so they have to end before the test does.
  finish(one);
  finish(two);
}

// Before its first copy each item is named with the folder its relative
// paths lead from: the source folder, or a single file's own folder.
TEST_F(WarehouseImportTest, EachItemIsNamedWithTheFolderItsCopiesComeFrom) {
  ts::write_text(sources / "set" / "a.unitypackage", "a");
  ts::write_text(sources / "loose" / "b.unitypackage", "b");
  // What one call of the hook saw: the item, the folder it was given and whether the item's own
  // folder was there and still empty.
  struct Named {
    std::string entry;
    fs::path folder;
    bool item_empty = false;
  };
  std::vector<Named> named;
  auto context = wh::make_intake_context(root, db.store, clock);
  // The hook runs between the making of the item and its first copy. Returning std::nullopt lets
  // the import go on; a returned text stops it.
  context.entry_created = [&](const std::string& entry, const fs::path& folder) -> std::optional<std::string> {
    const auto item = zs::read_warehouse_item_detail(*db.store, entry, zs::ArtifactMode::UseOriginalUnitypackage);
    // If the item cannot be read, "?" gives a path that should not exist, so the check below turns
    // false instead of ending the test with a bad access.
    const fs::path item_folder = root / (item && *item ? (*item)->folder_name : std::string("?"));
    // is_directory() has to come first, as is_empty() throws for a path that does not exist.
    named.push_back({entry, folder, fs::is_directory(item_folder) && fs::is_empty(item_folder)});
    return std::nullopt;
  };
  std::vector<std::string> imported;
  for (const fs::path& source : {sources / "set", sources / "loose" / "b.unitypackage"}) {
    auto report = wh::import_source_into_warehouse(context, source, wh::LibraryMode::On, wh::SourceKind::Paths,
                                                   nullptr, nullptr);
    ASSERT_TRUE(report);
    imported.push_back(report->entry.warehouse_item_id);
  }
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].folder, sources / "set");
  // For a single file the hook gets the parent folder, so that folder plus the copy's relative
  // path leads back to the source.
  EXPECT_EQ(named[1].folder, sources / "loose");
  EXPECT_EQ(named[0].entry, imported[0]);
  EXPECT_EQ(named[1].entry, imported[1]);
  EXPECT_TRUE(named[0].item_empty && named[1].item_empty);

  // An item whose note cannot be kept gets no copy: the source fails as a
  // store failure with the reason.
  context.entry_created = [](const std::string&, const fs::path&) -> std::optional<std::string> {
    return std::string("database or disk is full");
  };
  auto refused = wh::import_source_into_warehouse(context, sources / "set", wh::LibraryMode::On, wh::SourceKind::Paths,
                                                  nullptr, nullptr);
  ASSERT_FALSE(refused);
  // The hook's text becomes the error's text unchanged, under the kind for store failures.
  EXPECT_EQ(refused.error().kind, wh::WarehouseImportError::Kind::Store);
  EXPECT_EQ(refused.error().text, "database or disk is full");
}

// The start after a kill finds the item a cut import was filling by the
// task's note, and by the journal of an import of an earlier version.
TEST_F(WarehouseImportTest, CutImportItemsAreFoundByNoteOrOldJournal) {
  const std::string noted = "task-noted-import";
  ASSERT_TRUE(orch::write_task_note(*store, wh::kImportItemNote, noted,
                                    R"({"entryId":"whi-first","sourceFolder":"/src/one"})"));
  // A task has one note of a kind: this write replaces the one before it, so "whi-first" is not
  // expected below. That fits an import that fills one item after another, where just the last may
  // be half filled.
  ASSERT_TRUE(orch::write_task_note(*store, wh::kImportItemNote, noted,
                                    R"({"entryId":"whi-second","sourceFolder":"/src/two"})"));
  const std::string journalled = "task-old-import";
  const orch::TaskStamp stamp{journalled, "corr-old", "2026-01-01T00:00:00.000Z"};
  // The older form keeps its trace in the task's progress entries, so here the task itself must
  // exist before updates can be added.
  ASSERT_TRUE(orch::create_stored_task(*store, stamp));
  // Two entries in order; the later one, "whi-b", names the item that was being filled when the
  // import was cut.
  for (const char* entry : {"whi-a", "whi-b"}) {
    const orch::TaskUpdate update{orch::TaskUpdate::Progress{kiv::json::Value(
        {{"kind", "warehouse.import.entryCreated"}, {"entryId", entry}, {"sourceFolder", "/src/old"}})}};
    ASSERT_TRUE(orch::update_stored_task_at_current_revision(*store, *clock, journalled, update));
  }
  // Asks for a task with a note, a task with a journal and an id known to neither. The unknown id
  // adds nothing and does not make the search fail.
  const auto items = wh::find_cut_import_items(*store, {noted, journalled, "task-unknown"});
  const std::map<std::string, fs::path> expected{{"whi-second", "/src/two"}, {"whi-b", "/src/old"}};
  EXPECT_EQ(items, expected);
  // Removes the notes of the tasks named; the old task had none, so the list is empty afterwards.
  wh::drop_cut_import_notes(*store, {noted});
  auto notes = orch::list_task_notes(*store, wh::kImportItemNote);
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->empty());
}

// This entry point filters by extension, unlike the folder route, and leaves a zip as it is.
TEST_F(WarehouseImportTest, WarehouseImportKeepsOnlyPolicyFilesAndNeverExpands) {
  const fs::path folder = sources / "plain";
  ts::write_text(folder / "notes.txt", "n");
  ts::write_text(folder / "noext", "x");
  // The allowed extension is matched without regard to case, while the reported path keeps its
  // capitals.
  ts::write_text(folder / "pack.ZIP", zip_bytes());
  const orch::StoredTask task =
      finish(wh::accept_warehouse_import_task(runtime, db.store, clock, request({folder}), std::nullopt));
  ASSERT_EQ(task.state, orch::TaskState::SucceededWithWarnings);
  const kiv::json::Value& report = (*task.result)["reports"][0];
  ASSERT_EQ(report["imported"].size(), 1u);
  EXPECT_EQ(report["imported"][0]["relativePath"], "pack.ZIP");
  // The key is absent altogether, not present with an empty list, so a reader has to ask for it
  // before using it.
  EXPECT_FALSE(report.contains("expansions"));
  ASSERT_EQ(report["skipped"].size(), 2u);
  // The rows follow the byte order of the names: "noext" comes before "notes.txt" because "e"
  // sorts before "t" at the third letter.
  EXPECT_EQ(report["skipped"][0]["reason"], "file name carries no extension to allow-list");
  EXPECT_EQ(report["skipped"][1]["reason"], "extension \".txt\" is not in the allowed list");
  EXPECT_TRUE(progress_of_kind(task.task_id, "warehouse.import.folderImported").size() == 1);
  EXPECT_TRUE(progress_of(task.task_id).size() == 1);  // no copy progress
}

TEST_F(WarehouseImportTest, SourceChecks) {
  const auto context = wh::make_intake_context(root, db.store, clock);
  ts::write_text(sources / "single.unitypackage", "one file");
  auto file = wh::import_source_into_warehouse(context, sources / "single.unitypackage", wh::LibraryMode::On,
                                               wh::SourceKind::Paths, nullptr, nullptr);
  ASSERT_TRUE(file);
  // A single imported file keeps its extension in the display name; a folder gives its own name.
  EXPECT_EQ(file->entry.display_name, "single.unitypackage");
  EXPECT_EQ(file->imported.at(0).relative_path, "single.unitypackage");

  struct Case {
    fs::path source;
    wh::SourceKind kind;
    wh::WarehouseImportError::Kind error;
  };
  // The folder has to exist, so that the refusal is about where it lies and not about a missing
  // path.
  fs::create_directories(root / "inside");
  // (The link case only where this system can make a link.)
  const bool linked = ts::make_symlink(sources / "single.unitypackage", sources / "link.unitypackage");
  // On a POSIX system "/" also contains the warehouse root and the databases, yet the expected
  // error is UnnamedSource: a source without a last name to call the item by is refused before its
  // contents are considered.
  std::vector<Case> refused = {
      {db.dir.path(), wh::SourceKind::Paths, wh::WarehouseImportError::Kind::SourceHoldsProviderData},
      {db.dir.path(), wh::SourceKind::Folders, wh::WarehouseImportError::Kind::SourceHoldsProviderData},
      {root / "inside", wh::SourceKind::Folders, wh::WarehouseImportError::Kind::SourceInsideRoot},
      {root / "inside", wh::SourceKind::Paths, wh::WarehouseImportError::Kind::SourceInsideRoot},
      {fs::path("/"), wh::SourceKind::Folders, wh::WarehouseImportError::Kind::UnnamedSource},
  };
  // A link is refused as a source in its own right, although the file it points to was imported a
  // moment ago.
  if (linked) refused.push_back({sources / "link.unitypackage", wh::SourceKind::Paths, wh::WarehouseImportError::Kind::Io});
  for (const Case& c : refused) {
    SCOPED_TRACE(c.source.string());
    auto out = wh::import_source_into_warehouse(context, c.source, wh::LibraryMode::On, c.kind, nullptr, nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.error);
  }
  if (linked) {
    EXPECT_EQ(wh::format_warehouse_import_error(
                  wh::import_source_into_warehouse(context, sources / "link.unitypackage", wh::LibraryMode::On,
                                                   wh::SourceKind::Paths, nullptr, nullptr)
                      .error()),
              "warehouse import failed: intake requires an ordinary file or folder");
  }
  // A file where a folder is named reads in the system's words.
  const fs::path single = sources / "single.unitypackage";
  // The same file was accepted above with SourceKind::Paths; with SourceKind::Folders it has to be
  // a folder.
  EXPECT_EQ(wh::format_warehouse_import_error(
                wh::import_source_into_warehouse(context, single, wh::LibraryMode::On, wh::SourceKind::Folders,
                                                 nullptr, nullptr)
                    .error()),
            "warehouse import failed: " + kiv::common::path_to_utf8(single) + ": " + ts::not_a_folder_text());
  // The one row is the single file imported at the start; the refusals have added none.
  EXPECT_EQ(rows("warehouse_items"), 1);
}

// Whichever way a source takes in the provider's data (holding the warehouse
// root or a database, or being a database's file, also through a link), the
// reason says which holds which and no item is made. The task database is
// the one the task is journalled in.
TEST_F(WarehouseImportTest, TheProvidersOwnDataIsNeverImported) {
  const auto context = wh::make_intake_context(root, db.store, clock);
  // The library database and the task database lie in separate folders, so each can be refused on
  // its own account.
  const fs::path tasks_folder = dir.path();
  const fs::path task_db = tasks_folder / "tasks.db";
  const std::string library_db = db.path.string();
  // Shares the beginning "library.db-" with the files SQLite keeps beside a database, but is none
  // of them, so a check by prefix would wrongly refuse it.
  ts::write_text(db.dir.path() / "library.db-walnut", "not the database's");
  const bool linked = ts::make_symlink(tasks_folder, sources / "tasks-link");
  struct Case {
    fs::path source;
    wh::SourceKind kind;
    std::string reason;
  };
  // The library's folder holds both the warehouse root and the library database; the reason names
  // the root, which is therefore looked at first. A source that is a database's file is refused as
  // such even when a folder was asked for.
  std::vector<Case> cases = {
      {db.dir.path(), wh::SourceKind::Folders,
       "source folder " + db.dir.path().string() + " holds the warehouse root " + root.string()},
      {db.path, wh::SourceKind::Paths, "source " + library_db + " is a file of the library database " + library_db},
      {db.path, wh::SourceKind::Folders, "source " + library_db + " is a file of the library database " + library_db},
      {tasks_folder, wh::SourceKind::Folders,
       "source folder " + tasks_folder.string() + " holds the task database " + task_db.string()},
      {tasks_folder, wh::SourceKind::Paths,
       "source folder " + tasks_folder.string() + " holds the task database " + task_db.string()},
      {task_db, wh::SourceKind::Paths,
       "source " + task_db.string() + " is a file of the task database " + task_db.string()},
  };
  if (linked) {
    // The containment is found behind the link, while the reason still shows the path as the
    // caller gave it.
    cases.push_back({sources / "tasks-link", wh::SourceKind::Folders,
                     "source folder " + (sources / "tasks-link").string() + " holds the task database " +
                         task_db.string()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    // Both routes have the same signature, so the case's kind can choose the function. The same
    // path occurs under both kinds with the same command id, which relies on the ids of the two
    // routes being kept apart.
    const auto handle = c.kind == wh::SourceKind::Folders ? wh::handle_import_folders : wh::handle_import_paths;
    const orch::StoredTask task =
        finish(handle(runtime, db.store, clock, request({c.source}), std::nullopt, "cmd-" + c.source.string()));
    ASSERT_EQ(task.state, orch::TaskState::Failed);
    ASSERT_TRUE(task.error);
    EXPECT_EQ(task.error->code, "kiv.warehouse.invalidSource");
    EXPECT_EQ(std::get<std::string>(task.error->params->at("reason")), c.reason);
  }
  // Asked after the whole loop, so one item made by a refused case would show here.
  EXPECT_EQ(rows("warehouse_items"), 0);
  EXPECT_EQ(rows("artifact_copies"), 0);

  // A name that only begins like a file of the database is an ordinary file.
  auto walnut = wh::import_source_into_warehouse(context, db.dir.path() / "library.db-walnut", wh::LibraryMode::On,
                                                 wh::SourceKind::Paths, nullptr, nullptr);
  ASSERT_TRUE(walnut);
  EXPECT_EQ(rows("warehouse_items"), 1);
}

// A second name of a database file (a hard link, as backup tools with
// hard-linked snapshots make them; the task database's log among them) is
// told by its identity, whatever it is called and however deep it lies in
// a source, and refused before anything is made: no row, no item folder.
// The same folder without it then imports.
TEST_F(WarehouseImportTest, ASecondNameOfADatabaseFileIsRefusedBeforeAnythingIsMade) {
  const fs::path task_db = dir.path() / "tasks.db";
  const fs::path task_log = dir.path() / "tasks.db-wal";
  // The log has to be on disk now, as a hard link to it is made further down.
  ASSERT_TRUE(fs::exists(task_log)) << "the task database keeps a write-ahead log while it is open";
  const fs::path snapshot = sources / "snapshot";
  const fs::path deep = sources / "deep";
  fs::create_directories(snapshot);
  fs::create_directories(deep / "a" / "b" / "c");
  // An ordinary file beside the link: the refusal has to cover the whole source, and this file is
  // what the repeated import brings in at the end.
  ts::write_text(deep / "Avatar.unitypackage", "avatar");
  std::error_code ec;
  // The first link shows whether the file system allows hard links at all; where it does not, the
  // test is skipped. After that, a failure to make the other two is an error.
  fs::create_hard_link(db.path, snapshot / "copy.db", ec);
  if (ec) GTEST_SKIP() << "hard links cannot be made here: " << ec.message();
  // Three folders down and under another extension, so neither the name nor a look at the top
  // level would reveal it.
  fs::create_hard_link(db.path, deep / "a" / "b" / "c" / "library.bak", ec);
  ASSERT_FALSE(ec) << ec.message();
  // A link to the log and not to the database itself; the reason still speaks of the task database
  // it belongs to.
  fs::create_hard_link(task_log, sources / "journal", ec);
  ASSERT_FALSE(ec) << ec.message();

  const std::string library = "the library database " + db.path.string();
  const std::string tasks = "the task database " + task_db.string();
  const std::string link = (snapshot / "copy.db").string();
  struct Case {
    fs::path source;
    wh::SourceKind kind;
    std::string reason;
  };
  // A source that is itself the link reads "is a file of"; a folder with the link somewhere below
  // it reads "holds" and names the folder, not the link.
  const std::vector<Case> cases = {
      {snapshot / "copy.db", wh::SourceKind::Paths, "source " + link + " is a file of " + library},
      {snapshot / "copy.db", wh::SourceKind::Folders, "source " + link + " is a file of " + library},
      {sources / "journal", wh::SourceKind::Paths,
       "source " + (sources / "journal").string() + " is a file of " + tasks},
      {snapshot, wh::SourceKind::Folders, "source folder " + snapshot.string() + " holds " + library},
      {deep, wh::SourceKind::Folders, "source folder " + deep.string() + " holds " + library},
      {deep, wh::SourceKind::Paths, "source folder " + deep.string() + " holds " + library},
  };
  // Command ids are numbered here because the same source comes up more than once.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    const auto handle = c.kind == wh::SourceKind::Folders ? wh::handle_import_folders : wh::handle_import_paths;
    const orch::StoredTask task =
        finish(handle(runtime, db.store, clock, request({c.source}), std::nullopt, "cmd-h" + std::to_string(++n)));
    ASSERT_EQ(task.state, orch::TaskState::Failed);
    ASSERT_TRUE(task.error);
    EXPECT_EQ(task.error->code, "kiv.warehouse.invalidSource");
    EXPECT_EQ(std::get<std::string>(task.error->params->at("reason")), c.reason);
  }
  // A migration group naming the link among its files.
  const auto context = wh::make_intake_context(root, db.store, clock);
  // The ordinary file stands first and the link second, so a group copied file by file without a
  // check beforehand would leave an item behind. The message names the file and not the group's
  // folder.
  const wh::MigrationGroup group{"deep",
                                 deep,
                                 {wh::MigrationFile{"Avatar.unitypackage", deep / "Avatar.unitypackage"},
                                  wh::MigrationFile{"a/b/c/library.bak", deep / "a" / "b" / "c" / "library.bak"}}};
  auto grouped = wh::import_migration_group(context, group, nullptr, nullptr);
  ASSERT_FALSE(grouped);
  EXPECT_EQ(wh::format_warehouse_import_error(grouped.error()),
            "source " + (deep / "a" / "b" / "c" / "library.bak").string() + " is a file of " + library);
  for (const char* table : {"warehouse_items", "local_artifacts", "artifact_copies"}) {
    EXPECT_EQ(rows(table), 0) << table;
  }
  // The root may not have been created yet, and is_empty() would throw for a missing folder.
  EXPECT_TRUE(!fs::exists(root) || fs::is_empty(root));

  // A file that became such a name after the checks is looked at again just
  // before it would be opened, and stops the copy there.
  auto identity = kiv::common::entry_identity(db.path);
  ASSERT_TRUE(identity);
  // The copy step is called directly and so passes by the checks made on a source. The identities
  // handed to it are all it can recognise the file by; the text stored with one is what the
  // message quotes.
  wh::ProviderIdentities provider;
  provider.database_files.push_back({identity->identity, library});
  auto late = wh::copy_files_into_new_warehouse_item(
      context, "late", {wh::IntakeFile{"copy.db", "copy.db", snapshot / "copy.db"}}, {}, wh::LibraryMode::On, nullptr,
      nullptr, &provider);
  ASSERT_FALSE(late);
  EXPECT_EQ(wh::format_warehouse_import_error(late.error()), "source " + link + " is a file of " + library);
  // The refusal comes at the copy itself, so copies are counted here and not items.
  EXPECT_EQ(rows("artifact_copies"), 0);

  // Without the link the tree imports. Windows removes no name of a file
  // SQLite holds open: there the same tree is made again beside it.
  fs::path clean = deep;
  // Taking away this one name leaves the database file in place, as its other names still hold it.
  fs::remove(deep / "a" / "b" / "c" / "library.bak", ec);
  if (ec) {
    // Without the link among its files, this tree stands in for the one whose link could not be
    // removed.
    clean = sources / "deep-again";
    fs::create_directories(clean / "a" / "b" / "c");
    ts::write_text(clean / "Avatar.unitypackage", "avatar");
  }
  const orch::StoredTask task =
      finish(wh::handle_import_folders(runtime, db.store, clock, request({clean}), std::nullopt, "cmd-h-ok"));
  ASSERT_EQ(task.state, orch::TaskState::Succeeded);
  // "Avatar.unitypackage" is the one file left; the empty folders below bring nothing in.
  EXPECT_EQ((*task.result)["reports"][0]["imported"].size(), 1u);
}

TEST_F(WarehouseImportTest, CancellationInsideTheCopyAndBeforeASource) {
  // Inside the copy: stop at each probe in turn; the temporary file never stays.
  ts::write_text(sources / "c" / "a.unitypackage", std::string(3u << 20, 'a'));
  ts::write_text(sources / "c" / "b.unitypackage", "b");
  const auto context = wh::make_intake_context(root, db.store, clock);
  // Needed for the walk below, which throws if the root does not exist.
  fs::create_directories(root);
  // For k = 3 the probe says no twice and yes from the third poll on, so each run is cut one poll
  // later than the one before.
  for (int k = 1; k <= 8; ++k) {
    int polls = 0;
    auto out = wh::import_source_into_warehouse(
        context, sources / "c", wh::LibraryMode::On, wh::SourceKind::Folders, [&] { return ++polls >= k; }, nullptr);
    ASSERT_FALSE(out) << k;
    EXPECT_EQ(out.error().kind, wh::WarehouseImportError::Kind::Cancelled);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // rfind() with position 0 looks at the start of the name alone; npos means that the name
      // does not begin with the prefix of the temporary files.
      EXPECT_EQ(entry.path().filename().string().rfind(".kiv-import-", 0), std::string::npos) << entry.path();
    }
  }

  // Before a source: the task reports where it stopped and ends cancelled.
  auto gate = orch::testing::make_gate();
  orch::TaskCommand command;
  // The body waits at the gate until the cancellation stands, so the task meets it before its
  // first source and not inside a copy.
  command.body = gated(gate, wh::build_warehouse_import_task(runtime, db.store, clock, request({sources / "c"}),
                                                             std::nullopt, wh::LibraryMode::On,
                                                             wh::SourceKind::Folders));
  auto accepted = orch::accept_task_command(runtime, std::move(command));
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(orch::request_task_cancellation(*runtime, accepted->task_id));
  gate->open();
  const orch::StoredTask task = finish(accepted);
  EXPECT_EQ(task.state, orch::TaskState::Cancelled);
  const auto cancelled = progress_of_kind(task.task_id, "warehouse.import.cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0]["cancelledBeforeFolder"], (sources / "c").string());
  // Nothing was imported before the stop; the entry names the source that would have been next.
  EXPECT_EQ(cancelled[0]["foldersImported"], 0);
}

TEST_F(WarehouseImportTest, AutoGenerateFollowsTheStoredDefault) {
  ts::write_text(sources / "g" / "a.unitypackage", "a");
  // The stored default wins over the routes' "generate_vpm".
  ASSERT_TRUE(zs::set_warehouse_default_artifact_mode(*db, zs::ArtifactMode::UseOriginalUnitypackage));
  // The request asks for "generate_vpm", but the stored default says to use the original, so no
  // generation is submitted and the generator is not called.
  const orch::StoredTask quiet =
      finish(wh::handle_import_folders(runtime, db.store, clock, request({sources / "g"}), auto_generate(), "cmd-4"));
  EXPECT_EQ(quiet.state, orch::TaskState::Succeeded);
  EXPECT_TRUE(progress_of_kind(quiet.task_id, "warehouse.import.generationSubmitted").empty());
  EXPECT_EQ(generator->calls, 0);

  ASSERT_TRUE(zs::set_warehouse_default_artifact_mode(*db, zs::ArtifactMode::GenerateVpm));
  // The folder is the same but the command id is new; with "cmd-4" the request would count as a
  // repeat of the first task.
  const orch::StoredTask task =
      finish(wh::handle_import_folders(runtime, db.store, clock, request({sources / "g"}), auto_generate(), "cmd-5"));
  const auto submitted = progress_of_kind(task.task_id, "warehouse.import.generationSubmitted");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0]["importCorrelationId"], "corr-import");
  // The generated copy may arrive after the import task has ended, so the count is polled. The
  // second import of the same bytes makes a copy of its own.
  ASSERT_TRUE(orch::testing::eventually([&] { return rows("artifact_copies") == 3; }));  // two imports, one generated
  EXPECT_EQ(db.text("SELECT relative_path FROM artifact_copies WHERE role='generated_vpm'"),
            "vpm/com.kiv.generated-1.0.0.zip");
}

// --- migration groups ---------------------------------------------------------------

TEST(MigrationNames, FolderNamesAndRelativePaths) {
  // The limit is 80 characters: 80 pass, 81 do not. White space at either end is refused,
  // including the ideographic space U+3000, as are a trailing dot and control characters such as
  // U+007F and U+0085; a leading dot and letters beyond ASCII are fine. "b" is a literal of its
  // own because it would otherwise be read as part of the hex escape.
  const std::vector<std::pair<std::string, bool>> names = {
      {"Avatar", true}, {"", false}, {std::string(80, 'a'), true}, {std::string(81, 'a'), false},
      {" lead", false}, {"trail\xE3\x80\x80", false}, {"a.", false}, {".a", true}, {"a:b", false},
      {"a\x7F", false}, {"a\xC2\x85" "b", false}, {"\xE8\xA1\xA3\xE8\xA3\x85", true}, {"a|b", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(wh::is_valid_folder_name(name), ok) << name;
  // Paths are joined with "/", and one part may have 255 characters: 255 pass and 256 do not,
  // while two such parts with their slash, 511 in all, pass. Empty, "." and ".." parts are
  // refused, and so are backslashes, colons and a leading slash.
  const std::vector<std::pair<std::string, bool>> paths = {
      {"Textures/skin.png", true}, {"", false}, {"/abs", false}, {"a\\b", false}, {"c:x", false},
      {"a//b", false}, {"a/./b", false}, {"a/../b", false}, {std::string(255, 'x'), true},
      {std::string(256, 'x'), false}, {std::string(255, 'x') + "/" + std::string(255, 'y'), true},
      {std::string(513, 'x'), false},
  };
  for (const auto& [path, ok] : paths) EXPECT_EQ(wh::is_safe_relative_path(path), ok) << path;
}

class MigrationImportTest : public WarehouseTaskTest {
 protected:
  // Describes a group without touching the disk, so a test can name files that are missing or lie
  // outside the group's folder.
  wh::MigrationGroup group(const std::string& name, const std::vector<std::string>& files) {
    wh::MigrationGroup g{name, sources / name, {}};
    for (const std::string& f : files) g.files.push_back(wh::MigrationFile{f, g.root / f});
    return g;
  }
};

// One bad group does not end the task, unlike a bad source in a folder import: "three" is still
// imported after "two" has failed.
TEST_F(MigrationImportTest, AFailingGroupIsRecordedAndTheOthersImported) {
  ts::write_text(sources / "one" / "Textures" / "skin.png", "skin");
  ts::write_text(sources / "two" / "gone.unitypackage", "x");
  ts::write_text(sources / "three" / "c.unitypackage", "c");
  wh::MigrationImportRequest request{"corr-mig",
                                     {group("one", {"Textures/skin.png"}), group("two", {"gone.unitypackage"}),
                                      group("three", {"c.unitypackage"})},
                                     root};
  // Replaced by a folder after the review.
  fs::remove(sources / "two" / "gone.unitypackage");
  // The path exists but is no ordinary file, so a check for existence alone would let it through.
  fs::create_directory(sources / "two" / "gone.unitypackage");
  // Thirty characters reach just to the key "root"; its value is a temporary path that differs
  // from run to run.
  EXPECT_EQ(wh::migration_request_fingerprint(request, false).substr(0, 30), R"({"groups":[{"name":"one","root)");
  const orch::StoredTask task =
      finish(wh::handle_import_groups(runtime, db.store, clock, request, std::nullopt, "cmd-m"));
  // The state is plain success even with a failed group, so a caller has to read "failures" to
  // learn of it.
  ASSERT_EQ(task.state, orch::TaskState::Succeeded);
  const kiv::json::Value& result = *task.result;
  EXPECT_EQ(result["groupsRequested"], 3);
  EXPECT_EQ(result["groupsImported"], 2);
  ASSERT_EQ(result["failures"].size(), 1u);
  EXPECT_EQ(result["failures"][0]["name"], "two");
  EXPECT_EQ(result["failures"][0]["code"], "kiv.warehouse.importIoFailed");
  EXPECT_NE(result["failures"][0]["message"].get<std::string>().find("migration source is not an ordinary file: "),
            std::string::npos);
  // The message is the formatted error as a whole, beginning with the type's name, and the
  // system's reason stands further inside it.
  EXPECT_EQ(result["failures"][0]["message"].get<std::string>().rfind("AppErrorV1", 0), 0u);
  // The group gave the path with "/"; the report joins it with a backslash, while on disk it is a
  // real subfolder.
  EXPECT_EQ(result["reports"][0]["imported"][0]["relativePath"], "Textures\\skin.png");
  const fs::path item = root / result["reports"][0]["entry"]["folderName"].get<std::string>();
  EXPECT_EQ(ts::read_text(item / "Textures" / "skin.png"), "skin");
  EXPECT_EQ(progress_of_kind(task.task_id, "warehouse.migration.groupImported").size(), 2u);
}

TEST_F(MigrationImportTest, GroupsAreCheckedBeforeAnyItemExists) {
  ts::write_text(sources / "g" / "a.unitypackage", "a");
  const auto context = wh::make_intake_context(root, db.store, clock);
  struct Case {
    wh::MigrationGroup group;
    wh::WarehouseImportError::Kind error;
  };
  wh::MigrationGroup dotted = group("g", {"a.unitypackage"});
  // Changed after group() has built the root and the files, so the name is the one thing wrong
  // with this case.
  dotted.name = "Name.";
  // In the three cases with two files the good one comes first. An import that checked each file
  // just before copying it would already have made an item by the time it met the second.
  const std::vector<Case> cases = {
      {dotted, wh::WarehouseImportError::Kind::InvalidEntryName},
      {group("g", {"a.unitypackage", "../a.unitypackage"}), wh::WarehouseImportError::Kind::PathOutsideRoot},
      {group("g", {"a.unitypackage", "c:a.unitypackage"}), wh::WarehouseImportError::Kind::PathOutsideRoot},
      {group("g", {"a.unitypackage", "missing.bin"}), wh::WarehouseImportError::Kind::Io},
      {wh::MigrationGroup{"lib", db.dir.path(), {wh::MigrationFile{"library.db", db.path}}},
       wh::WarehouseImportError::Kind::SourceIsDatabaseFile},
  };
  for (const Case& c : cases) {
    auto out = wh::import_migration_group(context, c.group, nullptr, nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.error);
  }
  // One count for all the cases: the checks on the name, the paths, the files and the databases
  // come before the item is made.
  EXPECT_EQ(rows("warehouse_items"), 0);
}

}  // namespace warehouse_import_test
