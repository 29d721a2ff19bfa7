/*
 * Copies folders, single files and reviewed migration groups into new warehouse items, and records
 * every copied file in the store by its content digest. Each import makes the warehouse root,
 * resolves it and the provider's databases, and refuses sources that overlap with them by path or
 * by file identity. Both kinds of source then meet in one copying routine, which makes the item,
 * copies the files in sorted order and registers them. The task bodies at the top loop over the
 * requested sources, passing a cancellation probe and a progress sink down where the mode calls
 * for them. Accepting a command fingerprints the request before moving it into its body.
 */
#include "acquisition/warehouse/warehouse_import.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "acquisition/warehouse/app_error_text.hpp"
#include "acquisition/warehouse/leftover_sweep.hpp"
#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/clock.hpp"
#include "platform/final_path.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::warehouse {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;
using Kind = WarehouseImportError::Kind;

namespace detail_warehouse_import {

// One MiB. Cancellation is asked for once per buffer, so this also bounds how much is copied
// before a cancel request is noticed.
constexpr std::size_t kCopyBufferSize = 1 << 20;
constexpr std::uint64_t kProgressStep = 16ULL << 20;

constexpr auto kImportedArtifact = json::record<ImportedArtifact>(
    "ImportedArtifact", json::Unknown::Refuse, json::field("relativePath", &ImportedArtifact::relative_path),
    json::field("artifactSha256", &ImportedArtifact::artifact_sha256),
    json::field("sizeBytes", &ImportedArtifact::size_bytes));

constexpr auto kSkippedSourceFile = json::record<SkippedSourceFile>(
    "SkippedSourceFile", json::Unknown::Refuse, json::field("relativePath", &SkippedSourceFile::relative_path),
    json::field("sizeBytes", &SkippedSourceFile::size_bytes), json::field("reason", &SkippedSourceFile::reason));

// The member "expansions" is left out of the JSON when there are none, so a reader must take its
// absence for an empty list.
constexpr auto kWarehouseImportReport = json::record<WarehouseImportReport>(
    "WarehouseImportReport", json::Unknown::Refuse, json::field("entry", &WarehouseImportReport::entry),
    json::field("imported", &WarehouseImportReport::imported), json::field("skipped", &WarehouseImportReport::skipped),
    json::field("expansions", &WarehouseImportReport::expansions).omit_when_empty());

constexpr auto kWarehouseImportTaskResult = json::record<WarehouseImportTaskResult>(
    "WarehouseImportTaskResult", json::Unknown::Refuse,
    json::field("correlationId", &WarehouseImportTaskResult::correlation_id),
    json::field("foldersRequested", &WarehouseImportTaskResult::folders_requested),
    json::field("foldersImported", &WarehouseImportTaskResult::folders_imported),
    json::field("reports", &WarehouseImportTaskResult::reports));

constexpr auto kMigrationGroupFailure = json::record<MigrationGroupFailure>(
    "MigrationGroupFailure", json::Unknown::Refuse, json::field("name", &MigrationGroupFailure::name),
    json::field("code", &MigrationGroupFailure::code), json::field("message", &MigrationGroupFailure::message));

constexpr auto kMigrationImportTaskResult = json::record<MigrationImportTaskResult>(
    "MigrationImportTaskResult", json::Unknown::Refuse,
    json::field("correlationId", &MigrationImportTaskResult::correlation_id),
    json::field("groupsRequested", &MigrationImportTaskResult::groups_requested),
    json::field("groupsImported", &MigrationImportTaskResult::groups_imported),
    json::field("reports", &MigrationImportTaskResult::reports),
    json::field("failures", &MigrationImportTaskResult::failures));

// The two zeros are the expected and the copied size, in that order. Both have the same type, so
// swapping them where a size mismatch is built would compile and report the sizes the wrong way
// round.
WarehouseImportError import_error(Kind kind, std::string text) { return {kind, std::move(text), 0, 0}; }

WarehouseImportError io_error(std::string text) { return import_error(Kind::Io, std::move(text)); }
WarehouseImportError errno_error(const fs::path& path, const std::error_code& error) {
  return io_error(fmt::format("{}: {}", library_fs::path_text_lossy(path), common::error_text(error)));
}
WarehouseImportError store_error(const zov_store::ZovStoreError& error) {
  return import_error(Kind::Store, error.to_string());
}

// Joins the components of a relative path with "\", each as lossy text.
std::string backslash_text(const fs::path& relative) {
  std::string out;
  // Goes component by component, so the text uses "\" on every platform: "tex/skin.png" becomes
  // "tex\skin.png". This text is what reports and copy records show, while the path on disk is
  // kept apart from it.
  for (const fs::path& part : relative) {
    if (!out.empty()) out.push_back('\\');
    out += library_fs::path_text_lossy(part);
  }
  return out;
}

// The current time as hex digits, so 255 nanoseconds would read "ff". A clock set before the epoch
// gives 0. Two calls can return the same text, so the caller must create its file in a way that
// fails if the name is taken.
std::string hex_nanos_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("{:x}", static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos));
}

// A folder that is already there is no error, so callers can ask for the same parent folder for
// each file.
Result<void, WarehouseImportError> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err(io_error(fmt::format("{}: {}", library_fs::path_text_lossy(folder), ec.message())));
  return {};
}

// The path with every link followed, for the checks that a source and the
// warehouse do not lie in each other, as the system resolves it (every
// spelling of a folder one path): the Windows build's
// std::filesystem::canonical misreads a share ("\\server\share\x", as a
// folder of the current drive) and an extended-length path ("\\?\C:\x", as
// missing). A missing source reads in the system's words.
Result<fs::path, WarehouseImportError> canonical_path(const fs::path& path) {
  auto resolved = platform::resolve_final_path(path);
  if (!resolved) return Err(errno_error(path, resolved.error()));
  return std::move(resolved).value();
}

// The digest text is used as the artifact's identity in the store exactly as it stands here.
struct CopiedFile {
  std::string digest;
};

// Copies through ".kiv-import-<hex nanos>" beside the destination, hashing
// on the way, flushes the copy and gives it its final name by a rename that
// never replaces a file: a kill or a full disk at any step leaves nothing
// under the final name, and the temporary file never outlives a failure.
// "warehouse.import" copies the same way, with no probe and no sink.
Result<CopiedFile, WarehouseImportError> streamed_copy(const IntakeFile& file, const fs::path& destination,
                                                       std::uint64_t expected, std::uint64_t files_so_far,
                                                       const CancellationProbe& probe, const ProgressSink& sink) {
  auto in = common::File::open(file.source_path, {.follow_links = true});
  if (!in) return Err(errno_error(file.source_path, in.error()));
  in->advise_sequential_read();
  // The temporary file sits in the destination's own folder so that the final rename stays within
  // one file system.
  const fs::path temp = destination.parent_path() / common::path_from_utf8(".kiv-import-" + hex_nanos_now());
  // A name that is already taken fails here. `fail` is not defined yet at this point, so a file
  // that belongs to another copy is not removed.
  auto out = common::File::open(temp, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateNew});
  if (!out) return Err(errno_error(temp, out.error()));
  // Gives up the open handle before removing the file, since Windows may refuse to delete a file
  // that is still open. Errors after this point have to go through here, or the temporary file
  // would stay behind.
  auto fail = [&](WarehouseImportError error) -> Result<CopiedFile, WarehouseImportError> {
    *out = common::File();
    (void)common::remove_file(temp);
    return Err(std::move(error));
  };
  std::vector<char> buffer(kCopyBufferSize);
  common::Sha256Hasher hasher;
  std::uint64_t copied = 0;
  for (;;) {
    // An empty probe counts as "not cancelled". Asking before each read means a cancelled copy
    // stops without reading another buffer.
    if (probe && probe()) return fail(WarehouseImportError::cancelled());
    auto n = in->read(buffer.data(), buffer.size());
    if (!n) return fail(errno_error(file.source_path, n.error()));
    if (*n == 0) break;
    const std::uint64_t got = *n;
    // A source that grows while it is read is stopped as soon as it exceeds the listed size,
    // before the surplus is written. With 10 bytes expected and 12 read, the error reports 12
    // copied.
    if (copied + got > expected) {
      return fail(WarehouseImportError{Kind::CopySizeMismatch, file.relative_path, expected, copied + got});
    }
    const std::string_view piece(buffer.data(), *n);
    if (auto written = out->write_all(piece); !written) return fail(errno_error(temp, written.error()));
    // Hashes the very bytes that were just written, so the file need not be read a second time for
    // its digest.
    hasher.update(piece);
    const std::uint64_t before = copied;
    copied += got;
    // Reports when the count crosses a multiple of 16 MiB: going from 15 to 16 MiB changes the
    // quotient from 0 to 1, from 16 to 17 MiB does not. The byte count is that of this file, not
    // of the whole import.
    if (sink && before / kProgressStep != copied / kProgressStep) sink(files_so_far, copied);
  }
  // The order is flush, close, compare, rename. The data is flushed before the final name exists,
  // and a failed close or a wrong size is still caught while the file has its temporary name.
  if (auto synced = out->sync(); !synced) return fail(errno_error(temp, synced.error()));
  if (auto closed = out->close(); !closed) return fail(errno_error(temp, closed.error()));
  // Only a source that turned out shorter can get here, since a longer one was stopped inside the
  // loop.
  if (copied != expected) return fail(WarehouseImportError{Kind::CopySizeMismatch, file.relative_path, expected, copied});
  if (auto moved = common::publish_no_replace(temp, destination); !moved) {
    return fail(errno_error(destination, moved.error()));
  }
  return CopiedFile{common::digest_text(hasher.finish())};
}

std::string source_text(const fs::path& source) { return library_fs::path_text_lossy(source); }

// `text` names the source the user chose and `held` the thing of the provider's it collides with.
// The formatted message needs both.
WarehouseImportError held_error(Kind kind, const fs::path& source, std::string held) {
  WarehouseImportError error = import_error(kind, source_text(source));
  error.held = std::move(held);
  return error;
}

// A provider database as the system resolves it, for `check_source_overlap`.
struct ResolvedDatabase {
  // Points into the context's list of databases, so the context must outlive this value and that
  // list must not change meanwhile.
  const ProviderDatabase* database;
  fs::path file;
};

// The databases of `context` that are there, resolved once for an import
// (a database that is not there has nothing to copy).
std::vector<ResolvedDatabase> resolve_databases(const IntakeContext& context) {
  std::vector<ResolvedDatabase> out;
  for (const ProviderDatabase& database : context.databases) {
    if (auto file = platform::resolve_final_path(database.path)) out.push_back({&database, std::move(file).value()});
  }
  return out;
}

// Refuses a source that would take in what the provider keeps, before
// anything is copied: a source inside the warehouse root, a folder that
// holds the root (a downloads folder or the home folder the library lives
// in: the walk would copy the whole warehouse, the earlier copies included,
// into the new item), a file of one of the provider's databases (SQLite
// keeps "-journal", "-wal" and "-shm" beside the file), or a folder that
// holds one. `canonical_source` and `canonical_root` are final paths, and so
// is every database's, so no spelling or link of either side slips past.
Result<void, WarehouseImportError> check_source_overlap(const IntakeContext& context,
                                                        const std::vector<ResolvedDatabase>& databases,
                                                        const fs::path& source, const fs::path& canonical_source,
                                                        const fs::path& canonical_root, bool is_folder) {
  if (library_fs::lies_within(canonical_source, canonical_root)) {
    return Err(import_error(Kind::SourceInsideRoot, source_text(source)));
  }
  // Only a folder can hold the root. For a single file this test is left out, and the checks
  // against the databases remain.
  if (is_folder && library_fs::lies_within(canonical_root, canonical_source)) {
    return Err(held_error(Kind::SourceHoldsProviderData, source,
                          "the warehouse root " + library_fs::path_text_lossy(context.warehouse_root)));
  }
  for (const auto& [database, file] : databases) {
    // Builds the text only when a refusal needs it. It shows the path as configured, not the
    // resolved one used for the comparison.
    const auto held = [&] {
      return fmt::format("the {} {}", database->name, library_fs::path_text_lossy(database->path));
    };
    // Side files are recognised by folder and name alone: next to "lib.db", a source named
    // "lib.db-wal" is refused. They need not be looked up for this.
    if (canonical_source.parent_path() == file.parent_path()) {
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::path name = file.filename();
        name += suffix;
        if (canonical_source.filename() == name) return Err(held_error(Kind::SourceIsDatabaseFile, source, held()));
      }
    }
    if (is_folder && library_fs::lies_within(file, canonical_source)) {
      return Err(held_error(Kind::SourceHoldsProviderData, source, held()));
    }
  }
  return {};
}

// The identities of the warehouse root (already there: the import made it)
// and of each file of the resolved databases that is there now.
ProviderIdentities take_provider_identities(const IntakeContext& context, const fs::path& canonical_root,
                                            const std::vector<ResolvedDatabase>& databases) {
  ProviderIdentities out;
  // If the root cannot be examined, its identity stays empty and later comparisons with it give
  // false.
  if (auto root = common::entry_identity(canonical_root)) {
    out.warehouse_root = ProviderIdentities::Known{
        root->identity, "the warehouse root " + library_fs::path_text_lossy(context.warehouse_root)};
  }
  for (const auto& [database, file] : databases) {
    const std::string held = fmt::format("the {} {}", database->name, library_fs::path_text_lossy(database->path));
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      fs::path name = file;
      // Appends to the file name itself, where "/=" would add a component: "lib.db" becomes
      // "lib.db-wal". Files that are not there are passed over, as are symbolic links, whose own
      // identity is not that of the file they lead to.
      name += suffix;
      if (auto entry = common::entry_identity(name); entry && entry->kind != common::FileKind::SymbolicLink) {
        out.database_files.push_back(ProviderIdentities::Known{entry->identity, held});
      }
    }
  }
  return out;
}

bool is_warehouse_root(const ProviderIdentities& provider, const common::FileIdentity& identity) {
  return provider.warehouse_root && provider.warehouse_root->identity == identity;
}

// The source itself by identity, after its paths passed: the warehouse root
// or a folder inside it under another name (a bind mount of it or of a
// folder above it: one of the source's folders is the root), or a database
// file under another name (a hard link). Nothing is opened on the way.
Result<void, WarehouseImportError> check_source_identity(const ProviderIdentities& provider, const fs::path& source,
                                                         const fs::path& canonical_source) {
  auto entry = common::entry_identity(canonical_source);
  if (!entry) return Err(errno_error(source, entry.error()));
  if (is_warehouse_root(provider, entry->identity)) {
    return Err(import_error(Kind::SourceInsideRoot, source_text(source)));
  }
  // `held_by` also knows the warehouse root, but the root was ruled out just above, so a match
  // here is a database file.
  if (const std::string* held = provider.held_by(entry->identity)) {
    return Err(held_error(Kind::SourceIsDatabaseFile, source, *held));
  }
  if (!provider.warehouse_root) return {};
  // Climbs from the source's parent to the top, comparing every folder: "/srv/a/b" is checked
  // against "/srv/a", "/srv" and "/".
  for (fs::path folder = canonical_source.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    // A folder above that cannot be examined is not the root, which could.
    if (auto above = common::entry_identity(folder); above && is_warehouse_root(provider, above->identity)) {
      return Err(import_error(Kind::SourceInsideRoot, source_text(source)));
    }
    // The parent of the top folder is that folder itself, so without this break the loop would not
    // end.
    if (folder == folder.parent_path()) break;
  }
  return {};
}

// A refusal when the entry `identity` met below the source folder `source`
// is one of the provider's.
Result<void, WarehouseImportError> check_held_entry(const ProviderIdentities& provider, const fs::path& source,
                                                    const common::FileIdentity& identity) {
  // Unlike the check of the source itself, a match with the root and a match with a database give
  // the same kind here, because either way the source holds provider data.
  if (const std::string* held = provider.held_by(identity)) {
    return Err(held_error(Kind::SourceHoldsProviderData, source, *held));
  }
  return {};
}

// The error of a file to copy that is not a regular file (a link or another
// kind put in its place since it was listed, a pipe or a device), in the
// system's words, so that it is never opened.
std::error_code not_a_regular_file(common::FileKind kind) {
  // A regular file gives an empty error code, which tests as false, so the caller can use the
  // result directly as its condition. The kind "Other" leaves the switch for the return below it.
  switch (kind) {
    case common::FileKind::Regular: return {};
    case common::FileKind::Directory: return std::make_error_code(std::errc::is_a_directory);
    case common::FileKind::SymbolicLink: return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    case common::FileKind::Other: break;
  }
  return std::make_error_code(std::errc::not_supported);
}

// The intake context of an import task: the library database and the task
// database this task is journalled in are both off limits.
IntakeContext task_intake_context(const fs::path& warehouse_root, const std::shared_ptr<zov_store::ZovStore>& store,
                                  const std::shared_ptr<const orchestrator::Clock>& clock,
                                  const orchestrator::TaskRuntimePtr& runtime) {
  IntakeContext context = make_intake_context(warehouse_root, store, clock);
  if (runtime) {
    // The database of the task runtime is added only when the runtime names a file for it. The
    // store's own database is already in the list from `make_intake_context`.
    if (auto file = orchestrator::task_database_file(*runtime)) {
      context.databases.push_back(ProviderDatabase{"task database", std::move(*file)});
    }
  }
  return context;
}

// The same name is the "operation" of progress messages and the method under which a repeatable
// command is accepted, so a change here reaches both.
std::string method_of(SourceKind kind) {
  return kind == SourceKind::Folders ? "library.importFolders" : "library.importPaths";
}

json::Value progress_payload(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value payload = json::Value::object();
  for (const auto& [key, value] : members) payload[key] = value;
  return payload;
}

// Notes each item the task makes, and the folder its copies come from,
// before the first copy: the start after a stop that cuts a copy short finds
// by it what the copy left (leftover_sweep.hpp). It is the program's own note
// beside the task's journal, no change of the task, so the front end is not
// told of it. An item whose note cannot be written gets no copy.
std::function<std::optional<std::string>(const std::string&, const fs::path&)> entry_trail(
    orchestrator::TaskContext& context) {
  // Holds the task context by reference, so the returned function must not outlive the task body.
  // A returned text means failure and an empty result means the note was kept.
  return [&context](const std::string& entry_id, const fs::path& source_folder) {
    json::Value note = progress_payload({{"entryId", entry_id}, {"sourceFolder", source_text(source_folder)}});
    return orchestrator::keep_task_note(context, kImportItemNote, json::write_compact(note));
  };
}

GenerateVpmRequest auto_generate_request(const std::string& correlation_id, const std::string& item_id,
                                         const fs::path& warehouse_root) {
  GenerateVpmRequest request;
  // Import "c1" and item "w7" give "c1-auto-w7", so each generated task has an id of its own,
  // while `import_correlation_id` still leads back to the import.
  request.correlation_id = fmt::format("{}-auto-{}", correlation_id, item_id);
  request.warehouse_item_id = item_id;
  request.warehouse_root = warehouse_root;
  request.import_correlation_id = correlation_id;
  // Set without looking at the effective mode, because both callers make this request only after
  // that mode turned out to be GenerateVpm.
  request.default_artifact_mode = zov_store::ArtifactMode::GenerateVpm;
  return request;
}

// The effective mode for an auto-generation: the stored default, else the
// option's.
zov_store::ZovResult<zov_store::ArtifactMode> auto_generate_mode(zov_store::ZovStore& store,
                                                                 const AutoGenerateOption& option) {
  auto stored = zov_store::read_warehouse_default_artifact_mode(store);
  if (!stored) return Err(std::move(stored.error()));
  return stored->value_or(option.default_mode);
}

// An import succeeds with warnings when a file was left out or an archive ended in a state other
// than "expanded".
bool report_needs_warning(const WarehouseImportReport& report) {
  if (!report.skipped.empty()) return true;
  return std::any_of(report.expansions.begin(), report.expansions.end(),
                     [](const ExpansionReport& e) { return e.state != "expanded"; });
}

// The display name: the source's last component as text; none when it has
// no name or the name is not valid Unicode.
std::optional<std::string> source_display_name(const fs::path& source) {
  fs::path name = source.filename();
  // A path with a trailing separator has an empty last component, so "in/pack/" takes its name
  // from the parent path and gives "pack". A bare root still yields no name and is refused by the
  // caller.
  if (name.empty()) name = source.parent_path().filename();
  if (!common::path_is_valid_utf8(name)) return std::nullopt;
  const std::string text = common::path_to_utf8(name);
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  return text;
}

orchestrator::TaskBodyOutcome run_warehouse_import_task(const WarehouseImportRequest& request,
                                                        const orchestrator::TaskRuntimePtr& runtime,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        const std::shared_ptr<const orchestrator::Clock>& clock,
                                                        const std::optional<AutoGenerateOption>& auto_generate,
                                                        LibraryMode mode, SourceKind kind,
                                                        orchestrator::TaskContext& context) {
  // Without library mode, probe and sink stay empty. Cancellation is then noticed between sources
  // but not inside a copy, and no byte counts are reported.
  const bool library = mode == LibraryMode::On;
  CancellationProbe probe;
  ProgressSink sink;
  if (library) {
    probe = [&context] { return orchestrator::is_task_cancellation_requested(context); };
    const std::string method = method_of(kind);
    // The method name is captured by value because it belongs to this block, while the sink is
    // used until the task ends.
    sink = [&context, method](std::uint64_t files, std::uint64_t bytes) {
      orchestrator::report_task_progress(context,
                                         progress_payload({{"operation", method}, {"files", files}, {"bytes", bytes}}));
    };
  }
  WarehouseImportTaskResult result;
  result.correlation_id = request.correlation_id;
  result.folders_requested = request.sources.size();
  for (const fs::path& source : request.sources) {
    if (orchestrator::is_task_cancellation_requested(context)) {
      orchestrator::report_task_progress(context, progress_payload({{"kind", "warehouse.import.cancelled"},
                                                                    {"cancelledBeforeFolder", source_text(source)},
                                                                    {"foldersImported", result.reports.size()}}));
      return std::optional<json::Value>();
    }
    // Each source gets a context of its own, with the databases listed anew and the hook that
    // notes the new item before its first copy.
    IntakeContext intake = task_intake_context(request.warehouse_root, store, clock, runtime);
    intake.entry_created = entry_trail(context);
    auto imported = import_source_into_warehouse(intake, source, mode, kind, probe, sink);
    if (!imported) {
      // A cancelled import ends the task without a result and without an error. Any other failure
      // ends it with that error, and the sources after it are not tried.
      if (imported.error().kind == Kind::Cancelled) return std::optional<json::Value>();
      return Err(build_import_error_report(imported.error(), request.correlation_id, source_text(source)));
    }
    if (report_needs_warning(*imported)) orchestrator::mark_task_succeeded_with_warnings(context);
    // Copied out now, because the report it comes from is moved away before the loop turn ends.
    const std::string item_id = imported->entry.warehouse_item_id;
    if (auto_generate) {
      auto effective = auto_generate_mode(*store, *auto_generate);
      // The import itself has succeeded, so an unreadable mode is reported as progress and not as
      // a failure. This branch stores the report itself and goes on to the next source without the
      // "folderImported" message.
      if (!effective) {
        orchestrator::report_task_progress(context, progress_payload({{"kind", "warehouse.import.generationSubmitFailed"},
                                                                      {"warehouseItemId", item_id},
                                                                      {"reason", effective.error().to_string()}}));
        result.reports.push_back(std::move(*imported));
        continue;
      }
      if (*effective == zov_store::ArtifactMode::GenerateVpm) {
        // Generation is submitted as a separate task and not waited for. Whether it is accepted or
        // refused affects only the progress message, not the import's result.
        auto accepted = accept_generate_vpm_task(runtime, store, auto_generate->generation,
                                                 auto_generate_request(request.correlation_id, item_id,
                                                                       request.warehouse_root));
        if (accepted) {
          orchestrator::report_task_progress(context,
                                             progress_payload({{"kind", "warehouse.import.generationSubmitted"},
                                                               {"warehouseItemId", item_id},
                                                               {"importCorrelationId", request.correlation_id}}));
        } else {
          orchestrator::report_task_progress(context,
                                             progress_payload({{"kind", "warehouse.import.generationSubmitFailed"},
                                                               {"warehouseItemId", item_id},
                                                               {"reason", app_error_text(accepted.error())}}));
        }
      }
    }
    // The report joins the list only after this message, hence the added 1.
    orchestrator::report_task_progress(context, progress_payload({{"kind", "warehouse.import.folderImported"},
                                                                  {"folder", source_text(source)},
                                                                  {"entryId", item_id},
                                                                  {"foldersImported", result.reports.size() + 1}}));
    result.reports.push_back(std::move(*imported));
  }
  result.folders_imported = result.reports.size();
  json::Value value = json::to_value(result);
  // Asked once more after the last source, so that a cancel request arriving during it still ends
  // the task as cancelled and not with a result.
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(value));
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> handle_idempotent_import(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id, SourceKind kind) {
  // The fingerprint has to be taken before the request and the generation option are moved into
  // the body below.
  const std::string fingerprint = import_request_fingerprint(request, kind, auto_generate.has_value());
  orchestrator::TaskCommand command;
  command.correlation_id = request.correlation_id;
  command.body = build_warehouse_import_task(runtime, std::move(store), std::move(clock), std::move(request),
                                             std::move(auto_generate), LibraryMode::On, kind);
  return orchestrator::accept_idempotent_task_command(runtime, std::move(command), method_of(kind), command_id,
                                                      fingerprint);
}

}  // namespace detail_warehouse_import

KIV_JSON_RECORD(ImportedArtifact, detail_warehouse_import::kImportedArtifact)
KIV_JSON_RECORD(SkippedSourceFile, detail_warehouse_import::kSkippedSourceFile)
KIV_JSON_RECORD(WarehouseImportReport, detail_warehouse_import::kWarehouseImportReport)
KIV_JSON_RECORD(WarehouseImportTaskResult, detail_warehouse_import::kWarehouseImportTaskResult)
KIV_JSON_RECORD(MigrationGroupFailure, detail_warehouse_import::kMigrationGroupFailure)
KIV_JSON_RECORD(MigrationImportTaskResult, detail_warehouse_import::kMigrationImportTaskResult)

IntakeContext make_intake_context(fs::path warehouse_root, std::shared_ptr<zov_store::ZovStore> store,
                                  std::shared_ptr<const orchestrator::Clock> clock) {
  std::vector<ProviderDatabase> databases;
  // A store without a file path adds no database to the list. The path is read here, before the
  // return statement moves the store into the context.
  if (store && store->path()) databases.push_back(ProviderDatabase{"library database", *store->path()});
  return IntakeContext{std::move(warehouse_root), {"unitypackage", "zip"}, kImportMaxFileBytes, std::move(store),
                       std::move(clock), std::move(databases)};
}

// The returned text belongs to this object, so it is valid only while the object lives unchanged.
// Null means that the identity is none of the provider's.
const std::string* ProviderIdentities::held_by(const common::FileIdentity& identity) const {
  if (warehouse_root && warehouse_root->identity == identity) return &warehouse_root->held;
  for (const Known& file : database_files) {
    if (file.identity == identity) return &file.held;
  }
  return nullptr;
}

std::string format_warehouse_import_error(const WarehouseImportError& error) {
  // `error.text` is a source, a file, a name or a system message, depending on the kind. For a
  // size mismatch, 12 copied and 10 expected read "copied a.zip is 12 bytes, source reported 10".
  switch (error.kind) {
    case Kind::Store: return error.text;
    case Kind::Io: return fmt::format("warehouse import failed: {}", error.text);
    case Kind::UnnamedSource: return fmt::format("source folder {} has no name for the entry", error.text);
    case Kind::SourceInsideRoot: return fmt::format("source folder {} is inside the warehouse root", error.text);
    case Kind::CopySizeMismatch:
      return fmt::format("copied {} is {} bytes, source reported {}", error.text, error.copied, error.expected);
    case Kind::InvalidEntryName: return fmt::format("{} cannot be an entry name", error.text);
    case Kind::PathOutsideRoot: return fmt::format("{} is not a path inside its reviewed root", error.text);
    case Kind::Cancelled: return "import cancelled";
    case Kind::SourceHoldsProviderData: return fmt::format("source folder {} holds {}", error.text, error.held);
    case Kind::SourceIsDatabaseFile: return fmt::format("source {} is a file of {}", error.text, error.held);
  }
  return {};
}

AppErrorV1 build_import_error_report(const WarehouseImportError& error, const std::string& correlation_id,
                                     const std::string& folder) {
  struct Row {
    const char* code;
    ErrorCategory category;
  };
  // The row is picked by the numeric value of the kind, so rows must stand in the order of the
  // enumerators. A new kind needs its row at the same position, or it would take another kind's
  // code or read past the table.
  static constexpr Row kRows[] = {
      {"kiv.warehouse.storeFailed", ErrorCategory::Internal},
      {"kiv.warehouse.importIoFailed", ErrorCategory::ExternalFailure},
      {"kiv.warehouse.invalidSource", ErrorCategory::Validation},
      {"kiv.warehouse.invalidSource", ErrorCategory::Validation},
      {"kiv.warehouse.copySizeMismatch", ErrorCategory::ExternalFailure},
      {"kiv.warehouse.invalidSource", ErrorCategory::Validation},
      {"kiv.warehouse.invalidSource", ErrorCategory::Validation},
      {"kiv.warehouse.importCancelled", ErrorCategory::ExternalFailure},
      {"kiv.warehouse.invalidSource", ErrorCategory::Validation},
      {"kiv.warehouse.invalidSource", ErrorCategory::Validation},
  };
  const Row& row = kRows[static_cast<std::size_t>(error.kind)];
  AppErrorV1 out = orchestrator::new_app_error(row.code, row.category, "errors.warehouse.importFailed", correlation_id);
  // The parameter is called "folder" for single files and migration groups as well. The caller
  // passes the text of the source or of the group's root.
  out = app_error_with_string_param(std::move(out), "folder", folder);
  out = app_error_with_string_param(std::move(out), "reason", format_warehouse_import_error(error));
  out.recoverable = true;
  return out;
}

AppErrorV1 app_error_with_string_param(AppErrorV1 error, std::string key, std::string value) {
  return orchestrator::app_error_with_param(std::move(error), std::move(key), orchestrator::ParamValue(std::move(value)));
}

// Copies the code into a string of its own, so the view passed in need not outlive the call.
AppErrorV1 new_app_error_with_cloned_code(std::string_view code, ErrorCategory category, std::string message_key,
                                          std::string correlation_id) {
  return orchestrator::new_app_error(std::string(code), category, std::move(message_key), std::move(correlation_id));
}

Result<void, WarehouseImportError> walk_source_folder(const fs::path& folder, const fs::path& base,
                                                      std::vector<IntakeFile>& files,
                                                      std::vector<SkippedSourceFile>& skipped,
                                                      const CancellationProbe& probe,
                                                      const ProviderIdentities& provider) {
  // `folder` changes with each level of the recursion while `base` stays the chosen source, so
  // relative paths are always counted from the source. The first call passes the same path for
  // both.
  auto listed = common::list_directory(folder);
  if (!listed) {
    return Err(detail_warehouse_import::io_error(
        fmt::format("{}: {}", library_fs::path_text_lossy(folder), common::error_text(listed.error()))));
  }
  for (const common::DirectoryEntry& listed_entry : *listed) {
    if (probe && probe()) return Err(WarehouseImportError::cancelled());
    const fs::path entry = folder / common::path_from_utf8(listed_entry.name);
    auto status = common::entry_identity(entry);
    if (!status) return Err(detail_warehouse_import::errno_error(entry, status.error()));
    // Purely textual, with no look at the disk: the entry "/in/a/b.txt" below the base "/in" gives
    // "a/b.txt".
    const fs::path relative = entry.lexically_relative(base);
    const std::string text = detail_warehouse_import::backslash_text(relative);
    // Links are dealt with before the check against the provider's files. A link to a database is
    // therefore skipped and listed, not a reason to refuse the source.
    if (status->kind == common::FileKind::SymbolicLink) {
      skipped.push_back(SkippedSourceFile{text, std::nullopt, "links/reparse points are not copied"});
      continue;
    }
    // One hard link to a database or one mount of the warehouse root refuses the whole source. The
    // walk ends before the first copy, so nothing has to be undone.
    KIV_TRY_VOID(detail_warehouse_import::check_held_entry(provider, base, status->identity));
    if (status->kind == common::FileKind::Directory) {
      if (auto walked = walk_source_folder(entry, base, files, skipped, probe, provider); !walked) return walked;
    } else {
      // Pipes and devices are listed here too. The copying routine examines each file again and
      // refuses them there before they are opened.
      files.push_back(IntakeFile{text, relative, entry});
    }
  }
  return {};
}

Result<WarehouseImportReport, WarehouseImportError> copy_files_into_new_warehouse_item(
    const IntakeContext& context, const std::string& display_name, std::vector<IntakeFile> files,
    std::vector<SkippedSourceFile> skipped, LibraryMode mode, const CancellationProbe& probe,
    const ProgressSink& sink, const ProviderIdentities* provider, const fs::path* source_folder) {
  namespace d = detail_warehouse_import;
  zov_store::ZovStore& store = *context.store;
  // One time for the item and for everything recorded with it, however long the copying takes.
  const std::string at = context.clock->format_now_rfc3339_millis();
  KIV_TRY_VOID(d::create_folders(context.warehouse_root));
  auto item = zov_store::create_warehouse_item(store, display_name, "imported_material", at);
  if (!item) return Err(d::store_error(item.error()));
  const fs::path item_folder = context.warehouse_root / common::path_from_utf8(item->folder_name);
  KIV_TRY_VOID(d::create_folders(item_folder));
  // Both the hook and the source folder are optional, and without either of them no note is
  // written. A value returned by the hook is its failure text, so the import stops when there is
  // one.
  if (context.entry_created && source_folder) {
    if (auto failed = context.entry_created(item->warehouse_item_id, *source_folder)) {
      return Err(d::import_error(Kind::Store, std::move(*failed)));
    }
  }

  // Directory listings come in no particular order. Sorting by the recorded path makes the order
  // of copies, skipped files and report entries the same for the same input.
  std::sort(files.begin(), files.end(),
            [](const IntakeFile& a, const IntakeFile& b) { return a.relative_path < b.relative_path; });
  WarehouseImportReport report;
  const library_download::IntakePolicy policy{context.allowed_extensions, context.max_file_size, nullptr, nullptr};
  for (const IntakeFile& file : files) {
    if (probe && probe()) return Err(WarehouseImportError::cancelled());
    // The file as it is now, by path and unopened: the source's own file,
    // not a link, pipe or device, nor one of the provider's put there since
    // the checks.
    auto entry = common::entry_identity(file.source_path);
    if (!entry) return Err(d::errno_error(file.source_path, entry.error()));
    // The error code tests as true when the entry is anything but a regular file.
    if (const std::error_code ec = d::not_a_regular_file(entry->kind)) return Err(d::errno_error(file.source_path, ec));
    if (const std::string* held = provider ? provider->held_by(entry->identity) : nullptr) {
      return Err(d::held_error(Kind::SourceIsDatabaseFile, file.source_path, *held));
    }
    // This size is the measure for everything that follows: the size limit, the bytes the copy may
    // read, the check of the finished copy and the stored record.
    const std::uint64_t size = entry->size;
    const std::optional<std::string> file_name =
        common::path_is_valid_utf8(file.source_path.filename())
            ? std::optional<std::string>(common::path_to_utf8(file.source_path.filename()))
            : std::nullopt;
    // Library mode takes files of any extension and limits only their size, where a file of
    // exactly the maximum still passes. Outside it the intake policy decides, with the allowed
    // extensions. Either way a refused file is listed as skipped and the import goes on.
    if (mode == LibraryMode::On) {
      if (size > context.max_file_size) {
        skipped.push_back(SkippedSourceFile{
            file.relative_path, size, fmt::format("size {} exceeds the allowed maximum {}", size, context.max_file_size)});
        continue;
      }
    } else if (auto refusal = library_download::check_artifact_file_policy(policy, file_name, file.source_path, size)) {
      skipped.push_back(SkippedSourceFile{file.relative_path, size, *refusal});
      continue;
    }
    // The destination keeps the subfolders of the source, so files with equal names in different
    // folders do not collide. The parent is created for each file, as it may not exist yet.
    const fs::path destination = item_folder / file.relative_dest;
    KIV_TRY_VOID(d::create_folders(destination.parent_path()));
    auto copied = mode == LibraryMode::On
                      ? d::streamed_copy(file, destination, size, report.imported.size(), probe, sink)
                      : d::streamed_copy(file, destination, size, report.imported.size(), {}, {});
    if (!copied) return Err(std::move(copied.error()));
    // The finished file is examined again under its final name, independently of the byte count
    // the copy kept.
    auto status = library_fs::status_no_follow(destination);
    if (!status) return Err(d::errno_error(destination, status.error().code));
    if (status->size != size) {
      return Err(WarehouseImportError{Kind::CopySizeMismatch, file.relative_path, size, status->size});
    }
    // The empty fourth value is where an adopted download puts its download id. Files imported
    // from disk have none.
    zov_store::NewLocalArtifact artifact{copied->digest, size, file_name, std::nullopt, at};
    auto registered = zov_store::register_local_artifact(store, artifact);
    if (!registered) return Err(d::store_error(registered.error()));
    // Two equal files in one source share a digest. The second finds the artifact registered,
    // leaves its inspection state alone and only adds a copy record of its own.
    if (!registered->already_registered) {
      auto moved = zov_store::transition_artifact_inspection_state(
          store, copied->digest, zov_store::ArtifactInspectionState::Inspected, at, std::nullopt);
      if (!moved) return Err(d::store_error(moved.error()));
    }
    auto copy = zov_store::add_artifact_copy(store, item->warehouse_item_id, copied->digest, file.relative_path,
                                             library_fs::path_text_lossy(destination), zov_store::CopyRole::Original, at);
    if (!copy) return Err(d::store_error(copy.error()));
    if (mode == LibraryMode::On && has_zip_extension(common::path_from_utf8(file.relative_path))) {
      // Expansion needs the copy record just made, so it follows it. Its outcome goes into the
      // report, where a state other than "expanded" makes the task warn but does not fail the
      // import.
      report.expansions.push_back(expand_stored_zip_archive(store, context.warehouse_root, *copy, at, probe, sink));
    }
    report.imported.push_back(ImportedArtifact{file.relative_path, copied->digest, size});
    // Sent once per finished file, so files too small to reach a 16 MiB step show up in the
    // progress as well. The count includes this file, and the bytes are its size alone.
    if (sink) sink(report.imported.size(), size);
  }
  // Read after the last copy, so that the entry in the report includes all files recorded above.
  auto detail = zov_store::read_warehouse_item_detail(store, item->warehouse_item_id,
                                                      zov_store::ArtifactMode::UseOriginalUnitypackage);
  if (!detail) return Err(d::store_error(detail.error()));
  if (!*detail) fatal("the entry was created in this import");
  report.entry = std::move(**detail);
  report.skipped = std::move(skipped);
  return report;
}

Result<WarehouseImportReport, WarehouseImportError> import_source_into_warehouse(
    const IntakeContext& context, const fs::path& source, LibraryMode mode, SourceKind kind,
    const CancellationProbe& probe, const ProgressSink& sink) {
  namespace d = detail_warehouse_import;
  if (probe && probe()) return Err(WarehouseImportError::cancelled());
  // A source given as a folder is taken for one without being examined. Only the paths form has to
  // find out which of the two it is, and it refuses a link.
  bool is_folder = true;
  if (kind == SourceKind::Paths) {
    auto status = library_fs::status_no_follow(source);
    if (!status) return Err(d::errno_error(source, status.error().code));
    if (status->kind == library_fs::EntryKind::Link) {
      return Err(d::io_error("intake requires an ordinary file or folder"));
    }
    is_folder = status->kind == library_fs::EntryKind::Directory;
  }
  const std::optional<std::string> display_name = d::source_display_name(source);
  if (!display_name) return Err(d::import_error(Kind::UnnamedSource, d::source_text(source)));
  // The source is resolved before the warehouse root is created, so a missing source fails without
  // leaving a new folder behind.
  KIV_TRY(fs::path canonical_source, d::canonical_path(source));
  // The root has to exist before it can be resolved or identified, and the two steps after this
  // rely on it.
  KIV_TRY_VOID(d::create_folders(context.warehouse_root));
  KIV_TRY(fs::path canonical_root, d::canonical_path(context.warehouse_root));
  const std::vector<d::ResolvedDatabase> databases = d::resolve_databases(context);
  // Paths are compared first and identities afterwards. The path check covers what the names
  // already show, the identity check what a second name for the same folder or file hides.
  KIV_TRY_VOID(d::check_source_overlap(context, databases, source, canonical_source, canonical_root, is_folder));
  const ProviderIdentities provider = d::take_provider_identities(context, canonical_root, databases);
  KIV_TRY_VOID(d::check_source_identity(provider, source, canonical_source));
  std::vector<IntakeFile> files;
  std::vector<SkippedSourceFile> skipped;
  if (is_folder) {
    KIV_TRY_VOID(walk_source_folder(source, source, files, skipped, probe, provider));
  } else {
    // The name of a single file is both its recorded path and its destination, so it lands
    // directly in the item folder.
    files.push_back(IntakeFile{*display_name, common::path_from_utf8(*display_name), source});
  }
  // A single file's relative path is its name in its folder.
  const fs::path source_folder = is_folder ? source : source.parent_path();
  // The identities are handed on because the copying routine compares every file with them again
  // right before it copies. Both pointers refer to locals that outlive the call.
  return copy_files_into_new_warehouse_item(context, *display_name, std::move(files), std::move(skipped), mode, probe,
                                            sink, &provider, &source_folder);
}

// The order of the sources counts, so the same folders in another order make another fingerprint.
// The member name differs between folders and paths, which keeps equal lists of the two kinds
// apart. Correlation id and warehouse root take no part.
std::string import_request_fingerprint(const WarehouseImportRequest& request, SourceKind kind, bool auto_generate) {
  json::Value sources = json::Value::array();
  for (const fs::path& source : request.sources) sources.push_back(library_fs::path_text_lossy(source));
  json::Value object = json::Value::object();
  object[kind == SourceKind::Folders ? "sourceFolders" : "sourcePaths"] = std::move(sources);
  object["autoGenerate"] = auto_generate;
  return json::write_compact(object);
}

orchestrator::TaskBody build_warehouse_import_task(const orchestrator::TaskRuntimePtr& runtime,
                                                   std::shared_ptr<zov_store::ZovStore> store,
                                                   std::shared_ptr<const orchestrator::Clock> clock,
                                                   WarehouseImportRequest request,
                                                   std::optional<AutoGenerateOption> auto_generate, LibraryMode mode,
                                                   SourceKind kind) {
  // The body reaches its runtime through its context: the runtime owns the
  // body, so holding the runtime here would keep both alive forever.
  (void)runtime;
  // Owns the request and shares the store and the clock, so the body can run after the call that
  // built it has returned. The note of the current item is dropped however the run ends, whether
  // with a result, an error or a cancellation.
  return [store = std::move(store), clock = std::move(clock), request = std::move(request),
          auto_generate = std::move(auto_generate), mode, kind](orchestrator::TaskContext& context) {
    auto outcome = detail_warehouse_import::run_warehouse_import_task(request, context.runtime, store, clock,
                                                                      auto_generate, mode, kind, context);
    // Every item is recorded or given up by now: nothing is left to settle.
    orchestrator::drop_task_note(context, kImportItemNote);
    return outcome;
  };
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> handle_import_folders(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id) {
  return detail_warehouse_import::handle_idempotent_import(runtime, std::move(store), std::move(clock),
                                                           std::move(request), std::move(auto_generate), command_id,
                                                           SourceKind::Folders);
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> handle_import_paths(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id) {
  return detail_warehouse_import::handle_idempotent_import(runtime, std::move(store), std::move(clock),
                                                           std::move(request), std::move(auto_generate), command_id,
                                                           SourceKind::Paths);
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> accept_warehouse_import_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate) {
  // The plain form of the folder import: library mode is off, and the command is accepted without
  // a command id or fingerprint, unlike the folder and path commands above.
  orchestrator::TaskCommand command;
  command.correlation_id = request.correlation_id;
  command.body = build_warehouse_import_task(runtime, std::move(store), std::move(clock), std::move(request),
                                             std::move(auto_generate), LibraryMode::Off, SourceKind::Folders);
  return orchestrator::accept_task_command(runtime, std::move(command));
}

// --- migration groups ------------------------------------------------------------

bool is_valid_folder_name(std::string_view name) {
  // Has to come first, because the lossy decoding below would replace broken bytes and hide them
  // from the other checks.
  if (!common::is_valid_utf8(name)) return false;
  const std::u32string points = common::decode_utf8_lossy(name);
  // The limit counts code points, not bytes: 80 characters of three bytes each pass, although they
  // take 240 bytes.
  if (points.empty() || points.size() > 80) return false;
  if (common::is_white_space(points.front()) || common::is_white_space(points.back())) return false;
  for (char32_t c : points) {
    // Refuses the control characters below the space and those from 0x7F to 0x9F. The next line
    // refuses the characters that Windows does not allow in a file name.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) return false;
  }
  // Windows drops a dot at the end of a name, so the folder would not have the name asked for.
  // This also refuses "." and "..".
  return points.back() != U'.';
}

bool is_safe_relative_path(std::string_view path) {
  // The limits here and below are in bytes: 512 for the whole path and 255 for each part.
  if (path.empty() || path.size() > 512 || path.front() == '/') return false;
  // On Windows "\" would separate parts that the loop below does not see, and ":" could start a
  // drive or a stream name.
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // An empty part stands for a doubled or trailing slash, so "a//b" and "a/" are refused like
    // "a/../b". What passes cannot climb out of the folder it is joined to.
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Names, roots and relative paths go in as listed, so the same groups or files in another order
// give another fingerprint. It must therefore be built from the request before anything sorts or
// moves it.
std::string migration_request_fingerprint(const MigrationImportRequest& request, bool auto_generate) {
  json::Value groups = json::Value::array();
  for (const MigrationGroup& group : request.groups) {
    json::Value files = json::Value::array();
    for (const MigrationFile& file : group.files) files.push_back(file.relative_path);
    json::Value g = json::Value::object();
    g["name"] = group.name;
    g["root"] = library_fs::path_text_lossy(group.root);
    g["files"] = std::move(files);
    groups.push_back(std::move(g));
  }
  json::Value object = json::Value::object();
  object["groups"] = std::move(groups);
  object["autoGenerate"] = auto_generate;
  return json::write_compact(object);
}

Result<WarehouseImportReport, WarehouseImportError> import_migration_group(const IntakeContext& context,
                                                                           const MigrationGroup& group,
                                                                           const CancellationProbe& probe,
                                                                           const ProgressSink& sink) {
  namespace d = detail_warehouse_import;
  if (probe && probe()) return Err(WarehouseImportError::cancelled());
  // The group's name becomes the display name of the item, so it is checked before anything is
  // created.
  if (!is_valid_folder_name(group.name)) return Err(d::import_error(Kind::InvalidEntryName, group.name));
  KIV_TRY_VOID(d::create_folders(context.warehouse_root));
  KIV_TRY(fs::path canonical_root, d::canonical_path(context.warehouse_root));
  const std::vector<d::ResolvedDatabase> databases = d::resolve_databases(context);
  const ProviderIdentities provider = d::take_provider_identities(context, canonical_root, databases);
  // The group's root and the folders between it and its files, by identity:
  // neither the warehouse root nor inside it, whatever their names.
  KIV_TRY(const fs::path canonical_group_root, d::canonical_path(group.root));
  // Checked once for the whole group, ahead of its files: a root that is the warehouse or lies
  // inside it under another name refuses the group.
  KIV_TRY_VOID(d::check_source_identity(provider, group.root, canonical_group_root));
  std::unordered_set<std::string> folders_checked;
  std::vector<IntakeFile> files;
  for (const MigrationFile& file : group.files) {
    // Must come before the path is joined to the group's root below, as the folder checks rely on
    // its having no ".." parts.
    if (!is_safe_relative_path(file.relative_path)) {
      return Err(d::import_error(Kind::PathOutsideRoot, file.relative_path));
    }
    // Visits each folder above the file: "tex/skin/a.png" gives "tex" and then "tex/skin". The
    // file itself is examined after the loop. A folder shared by several files is looked at once,
    // thanks to `folders_checked`.
    for (std::size_t slash = file.relative_path.find('/'); slash != std::string::npos;
         slash = file.relative_path.find('/', slash + 1)) {
      const std::string folder = file.relative_path.substr(0, slash);
      if (!folders_checked.insert(folder).second) continue;
      auto entry = common::entry_identity(group.root / common::path_from_utf8(folder));
      if (!entry) return Err(d::errno_error(group.root / common::path_from_utf8(folder), entry.error()));
      KIV_TRY_VOID(d::check_held_entry(provider, group.root, entry->identity));
    }
    auto status = common::entry_identity(file.source_path);
    if (!status) return Err(d::errno_error(file.source_path, status.error()));
    // Folders and links end the group with an error, where the walk of a source folder would enter
    // the one and skip the other. Pipes and devices pass here and are refused by the copying
    // routine.
    if (status->kind == common::FileKind::Directory || status->kind == common::FileKind::SymbolicLink) {
      return Err(d::io_error(fmt::format("migration source is not an ordinary file: {}", d::source_text(file.source_path))));
    }
    if (const std::string* held = provider.held_by(status->identity)) {
      return Err(d::held_error(Kind::SourceIsDatabaseFile, file.source_path, *held));
    }
    KIV_TRY(fs::path canonical_source, d::canonical_path(file.source_path));
    // Called for a file, so only two of its tests can refuse: a file inside the warehouse root and
    // a file of a database.
    KIV_TRY_VOID(d::check_source_overlap(context, databases, file.source_path, canonical_source, canonical_root, false));
    // The record uses "\" as the folder walk does, so both imports store paths in the same form.
    // The destination is built from the original text with "/".
    std::string record = file.relative_path;
    std::replace(record.begin(), record.end(), '/', '\\');
    // The resolved path is kept as the source, so the file copied later is the one the checks
    // above were made on by path, even if the given path led through a link.
    files.push_back(IntakeFile{std::move(record), common::path_from_utf8(file.relative_path), std::move(canonical_source)});
  }
  return copy_files_into_new_warehouse_item(context, group.name, std::move(files), {}, LibraryMode::On, probe, sink,
                                            &provider, &group.root);
}

orchestrator::TaskBodyOutcome run_migration_import_task(const MigrationImportRequest& request,
                                                        const orchestrator::TaskRuntimePtr& runtime,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        const std::shared_ptr<const orchestrator::Clock>& clock,
                                                        const std::optional<AutoGenerateOption>& auto_generate,
                                                        orchestrator::TaskContext& context) {
  namespace d = detail_warehouse_import;
  const CancellationProbe probe = [&context] { return orchestrator::is_task_cancellation_requested(context); };
  MigrationImportTaskResult result;
  result.correlation_id = request.correlation_id;
  result.groups_requested = request.groups.size();
  for (const MigrationGroup& group : request.groups) {
    if (orchestrator::is_task_cancellation_requested(context)) {
      orchestrator::report_task_progress(context, d::progress_payload({{"kind", "warehouse.migration.cancelled"},
                                                                       {"cancelledBeforeGroup", group.name},
                                                                       {"groupsImported", result.reports.size()}}));
      return std::optional<json::Value>();
    }
    // The sink names the group and holds it by reference, so it is made anew for each group and
    // used only within this turn of the loop.
    const ProgressSink sink = [&context, &group](std::uint64_t files, std::uint64_t bytes) {
      orchestrator::report_task_progress(
          context, d::progress_payload(
                       {{"operation", "library.importGroups"}, {"group", group.name}, {"files", files}, {"bytes", bytes}}));
    };
    IntakeContext intake = d::task_intake_context(request.warehouse_root, store, clock, runtime);
    intake.entry_created = d::entry_trail(context);
    auto imported = import_migration_group(intake, group, probe, sink);
    if (!imported) {
      // Cancellation ends the whole task. Any other failure is noted with its code and text, and
      // the next group is tried, so one bad group does not cost the others. In the folder import a
      // failure ends the task.
      if (imported.error().kind == Kind::Cancelled) return std::optional<json::Value>();
      const AppErrorV1 report =
          build_import_error_report(imported.error(), request.correlation_id, d::source_text(group.root));
      result.failures.push_back(MigrationGroupFailure{group.name, report.code, app_error_text(report)});
      continue;
    }
    if (d::report_needs_warning(*imported)) orchestrator::mark_task_succeeded_with_warnings(context);
    const std::string item_id = imported->entry.warehouse_item_id;
    if (auto_generate) {
      auto effective = d::auto_generate_mode(*store, *auto_generate);
      // When the stored mode cannot be read, or is another one, no generation is submitted and the
      // group still counts as imported.
      if (effective && *effective == zov_store::ArtifactMode::GenerateVpm) {
        auto accepted = accept_generate_vpm_task(
            runtime, store, auto_generate->generation,
            d::auto_generate_request(request.correlation_id, item_id, request.warehouse_root));
        if (!accepted) {
          orchestrator::report_task_progress(context,
                                             d::progress_payload({{"kind", "warehouse.import.generationSubmitFailed"},
                                                                  {"warehouseItemId", item_id},
                                                                  {"reason", app_error_text(accepted.error())}}));
        }
      }
    }
    orchestrator::report_task_progress(context, d::progress_payload({{"kind", "warehouse.migration.groupImported"},
                                                                     {"group", group.name},
                                                                     {"entryId", item_id},
                                                                     {"groupsImported", result.reports.size() + 1}}));
    result.reports.push_back(std::move(*imported));
  }
  // Counts the groups that made it. Together with the failures this accounts for all requested
  // groups when the loop has run to its end.
  result.groups_imported = result.reports.size();
  json::Value value = json::to_value(result);
  // A cancel request that arrived during the last group still wins over the finished result.
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(value));
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> handle_import_groups(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, MigrationImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id) {
  // Taken before the request is moved into the body, as a moved-from request would give the
  // fingerprint of an empty one.
  const std::string fingerprint = migration_request_fingerprint(request, auto_generate.has_value());
  orchestrator::TaskCommand command;
  command.correlation_id = request.correlation_id;
  // The body does not hold the runtime but takes it from its context when it runs, since the
  // runtime owns the body and the two would otherwise keep each other alive.
  command.body = [store = std::move(store), clock = std::move(clock), request = std::move(request),
                  auto_generate = std::move(auto_generate)](orchestrator::TaskContext& context) {
    auto outcome = run_migration_import_task(request, context.runtime, store, clock, auto_generate, context);
    orchestrator::drop_task_note(context, kImportItemNote);
    return outcome;
  };
  return orchestrator::accept_idempotent_task_command(runtime, std::move(command), "library.importGroups", command_id,
                                                      fingerprint);
}

}  // namespace kiv::acquisition::warehouse
