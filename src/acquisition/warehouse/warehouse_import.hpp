// Imports of material already on the user's disk into the warehouse: whole
// folders or single paths ("library.importFolders", "library.importPaths",
// "warehouse.import") and reviewed migration groups ("library.importGroups").
// Each command is one task; each source or group becomes one new warehouse
// item through the intake copy, which copies, hashes and registers every
// file and, in library mode, expands copied zip archives.
//
// Every copy, in both modes, goes through ".kiv-import-<hex nanos>" beside
// its destination, is flushed, and takes its final name by a rename that
// never replaces a file: a killed or failed copy leaves nothing under the
// final name (the start-up sweep removes the temporary files of a killed
// process).
//
// A source that would take in what the provider keeps is refused before
// anything is copied: one inside the warehouse root, a folder that holds the
// root, a file of the library or task database, or a folder that holds one,
// told by path and by identity, so that a hard link or a bind mount is no
// way around it. No file of a live database is ever opened here: an open
// and close of it outside SQLite would drop the provider's own locks on it.
//
// Relative paths of copied files are texts with "\" between components, as
// the library records and sorts them; the files themselves are written to
// the components they came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/warehouse/entry_records.hpp"
#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "common/codec.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::orchestrator {
class Clock;
}

namespace kiv::acquisition::warehouse {

inline constexpr std::uint64_t kImportMaxFileBytes = 8589934592ULL;  // 8 GiB

enum class SourceKind : std::uint8_t { Folders, Paths };
enum class LibraryMode : std::uint8_t { Off, On };

// Present exactly when the request asked for "autoGenerate".
struct AutoGenerateOption {
  VpmGenerationServicePtr generation;
  zov_store::ArtifactMode default_mode = zov_store::ArtifactMode::GenerateVpm;
};

struct WarehouseImportRequest {
  std::string correlation_id;
  std::vector<std::filesystem::path> sources;
  std::filesystem::path warehouse_root;
};

// A database the provider keeps open, which no import may take in: a copy
// of a live database (and of the files SQLite keeps beside it) is torn and
// belongs to the provider, not to the library.
struct ProviderDatabase {
  std::string name;            // "library database", "task database"
  std::filesystem::path path;  // the database file as configured
};

// The same, by identity (device and inode; volume serial and file id), so
// that no second name slips past the paths: a hard link to a database file
// (backup tools with hard-linked snapshots make them), a folder holding one,
// a bind mount of a folder that holds the warehouse root. Holds the
// warehouse root and each file of the databases that is there (the database
// and its "-journal", "-wal" and "-shm"), with what a refusal says it is
// ("the library database /x/library.sqlite3"). Taken once per import: a
// file that is not there has nothing to compare.
struct ProviderIdentities {
  struct Known {
    common::FileIdentity identity;
    std::string held;
  };
  std::optional<Known> warehouse_root;
  std::vector<Known> database_files;

  // What of the provider's `identity` is; none when it is none of them.
  const std::string* held_by(const common::FileIdentity& identity) const;
};

struct IntakeContext {
  std::filesystem::path warehouse_root;
  std::vector<std::string> allowed_extensions;
  std::uint64_t max_file_size = kImportMaxFileBytes;
  std::shared_ptr<zov_store::ZovStore> store;
  std::shared_ptr<const orchestrator::Clock> clock;
  // The databases that a source may neither hold nor be a file of. Wherever
  // the configuration puts them, in the warehouse root or elsewhere.
  std::vector<ProviderDatabase> databases;
  // Told of each new item once its folder exists, before its first file is
  // copied, with the folder that its files' relative paths lead from: the
  // task notes both, so that the start after a stop that cuts a copy short
  // finds the copy it left (leftover_sweep.hpp). A text (why the note could
  // not be kept) fails the intake as a store error before any copy.
  std::function<std::optional<std::string>(const std::string& entry_id, const std::filesystem::path& source_folder)>
      entry_created;
};

// "unitypackage" and "zip", at most 8 GiB; the store's file, when it has
// one, as the library database.
IntakeContext make_intake_context(std::filesystem::path warehouse_root, std::shared_ptr<zov_store::ZovStore> store,
                                  std::shared_ptr<const orchestrator::Clock> clock);

struct IntakeFile {
  std::string relative_path;            // "\"-joined record text
  std::filesystem::path relative_dest;  // the same components, as a path below the item folder
  std::filesystem::path source_path;
};

struct ImportedArtifact {
  std::string relative_path;
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  bool operator==(const ImportedArtifact&) const = default;
};
KIV_JSON_CODEC(ImportedArtifact);

struct SkippedSourceFile {
  std::string relative_path;
  std::optional<std::uint64_t> size_bytes;  // null for a link
  std::string reason;
  bool operator==(const SkippedSourceFile&) const = default;
};
KIV_JSON_CODEC(SkippedSourceFile);

struct WarehouseImportReport {
  zov_store::WarehouseEntryDetail entry;
  std::vector<ImportedArtifact> imported;
  std::vector<SkippedSourceFile> skipped;
  std::vector<ExpansionReport> expansions;  // left out when empty
  bool operator==(const WarehouseImportReport&) const = default;
};
KIV_JSON_CODEC(WarehouseImportReport);

struct WarehouseImportTaskResult {
  std::string correlation_id;
  std::uint64_t folders_requested = 0;
  std::uint64_t folders_imported = 0;
  std::vector<WarehouseImportReport> reports;
};
KIV_JSON_CODEC(WarehouseImportTaskResult);

struct WarehouseImportError {
  enum class Kind : std::uint8_t {
    Store,
    Io,
    UnnamedSource,
    SourceInsideRoot,
    CopySizeMismatch,
    InvalidEntryName,
    PathOutsideRoot,
    Cancelled,
    SourceHoldsProviderData,
    SourceIsDatabaseFile,
  };
  Kind kind = Kind::Io;
  std::string text;  // the store or system error's text, the path or the name
  std::uint64_t expected = 0;  // CopySizeMismatch
  std::uint64_t copied = 0;    // CopySizeMismatch
  // SourceHoldsProviderData, SourceIsDatabaseFile: what of the provider's
  // the source takes in ("the warehouse root /x/data").
  std::string held;

  static WarehouseImportError cancelled() { return {Kind::Cancelled, {}, 0, 0}; }
};

std::string format_warehouse_import_error(const WarehouseImportError& error);

// The error with its code and category, message key
// "errors.warehouse.importFailed", params "folder" and "reason", recoverable.
orchestrator::AppErrorV1 build_import_error_report(const WarehouseImportError& error,
                                                   const std::string& correlation_id, const std::string& folder);

// Sets the text param `key` (creating the map, replacing an earlier value).
orchestrator::AppErrorV1 app_error_with_string_param(orchestrator::AppErrorV1 error, std::string key,
                                                     std::string value);

orchestrator::AppErrorV1 new_app_error_with_cloned_code(std::string_view code, orchestrator::ErrorCategory category,
                                                        std::string message_key, std::string correlation_id);

// Collects the files below `folder` (relative to `base`), depth first in
// listing order; links are skipped and listed, nothing behind them is seen.
// An entry that is one of `provider`'s, under whatever name, refuses the
// source `base` (as holding it) before anything is copied: the identity
// comes with the one look the walk takes at every entry, and no entry is
// opened.
Result<void, WarehouseImportError> walk_source_folder(const std::filesystem::path& folder,
                                                      const std::filesystem::path& base,
                                                      std::vector<IntakeFile>& files,
                                                      std::vector<SkippedSourceFile>& skipped,
                                                      const CancellationProbe& probe,
                                                      const ProviderIdentities& provider);

// With `provider`, each file is looked at again by identity just before it
// is opened (in the same look that reads its size): a file that became one
// of the provider's since the walk stops the copy unopened. With
// `source_folder` (the folder the files' relative paths lead from), the
// context's `entry_created` is told of the new item.
Result<WarehouseImportReport, WarehouseImportError> copy_files_into_new_warehouse_item(
    const IntakeContext& context, const std::string& display_name, std::vector<IntakeFile> files,
    std::vector<SkippedSourceFile> skipped, LibraryMode mode, const CancellationProbe& probe,
    const ProgressSink& sink, const ProviderIdentities* provider = nullptr,
    const std::filesystem::path* source_folder = nullptr);

Result<WarehouseImportReport, WarehouseImportError> import_source_into_warehouse(
    const IntakeContext& context, const std::filesystem::path& source, LibraryMode mode, SourceKind kind,
    const CancellationProbe& probe, const ProgressSink& sink);

// --- folder and path import tasks ---------------------------------------------

// The compact JSON fingerprint {"sourceFolders"|"sourcePaths": [...], "autoGenerate": bool}.
std::string import_request_fingerprint(const WarehouseImportRequest& request, SourceKind kind, bool auto_generate);

orchestrator::TaskBody build_warehouse_import_task(const orchestrator::TaskRuntimePtr& runtime,
                                                   std::shared_ptr<zov_store::ZovStore> store,
                                                   std::shared_ptr<const orchestrator::Clock> clock,
                                                   WarehouseImportRequest request,
                                                   std::optional<AutoGenerateOption> auto_generate, LibraryMode mode,
                                                   SourceKind kind);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> handle_import_folders(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> handle_import_paths(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_warehouse_import_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, WarehouseImportRequest request,
    std::optional<AutoGenerateOption> auto_generate);

// --- migration groups ----------------------------------------------------------

struct MigrationFile {
  std::string relative_path;  // "/" separated, as the request sent it
  std::filesystem::path source_path;
};

struct MigrationGroup {
  std::string name;
  std::filesystem::path root;
  std::vector<MigrationFile> files;
};

struct MigrationImportRequest {
  std::string correlation_id;
  std::vector<MigrationGroup> groups;
  std::filesystem::path warehouse_root;
};

struct MigrationGroupFailure {
  std::string name;
  std::string code;
  std::string message;
};
KIV_JSON_CODEC(MigrationGroupFailure);

struct MigrationImportTaskResult {
  std::string correlation_id;
  std::uint64_t groups_requested = 0;
  std::uint64_t groups_imported = 0;
  std::vector<WarehouseImportReport> reports;
  std::vector<MigrationGroupFailure> failures;
};
KIV_JSON_CODEC(MigrationImportTaskResult);

bool is_valid_folder_name(std::string_view name);
bool is_safe_relative_path(std::string_view path);

std::string migration_request_fingerprint(const MigrationImportRequest& request, bool auto_generate);

Result<WarehouseImportReport, WarehouseImportError> import_migration_group(const IntakeContext& context,
                                                                           const MigrationGroup& group,
                                                                           const CancellationProbe& probe,
                                                                           const ProgressSink& sink);

orchestrator::TaskBodyOutcome run_migration_import_task(const MigrationImportRequest& request,
                                                        const orchestrator::TaskRuntimePtr& runtime,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        const std::shared_ptr<const orchestrator::Clock>& clock,
                                                        const std::optional<AutoGenerateOption>& auto_generate,
                                                        orchestrator::TaskContext& context);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> handle_import_groups(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, MigrationImportRequest request,
    std::optional<AutoGenerateOption> auto_generate, const std::string& command_id);

}  // namespace kiv::acquisition::warehouse
