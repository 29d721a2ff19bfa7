// Import by copy: a Unity project that an environment manager lists becomes
// a new, separate project owned by this system. The plan checks the source
// and the target, measures the copy and digests what it found; the execution
// plans again, refuses a plan whose digest differs from the confirmed one,
// then creates the target folder (exclusively), locks it, copies the tree,
// renames the product, sets up ".kiv", records the source link, marks the
// identity and inspects the copy. Every refusal is an ImportRejected value.
//
// The copy leaves out the names of IMPORT_COPY_EXCLUDED_ENTRIES at every
// depth, streams file content, copies a link to a file as a real file with
// the link target's content (only when that target lies inside the source)
// and refuses links to folders, so nothing outside the source is ever read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/io_error.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project-manager/projects/project_service.hpp"
#include "project-manager/records/project_records.hpp"

namespace kiv::project_manager {

// Table order; the digest lists them in this order.
inline constexpr std::array<std::string_view, 6> IMPORT_COPY_EXCLUDED_ENTRIES = {
    "Library", "Temp", "Logs", "obj", "Builds", ".kiv"};

// Free space required beyond the measured size.
inline constexpr std::uint64_t kImportDiskHeadroom = 64ull * 1024 * 1024;

struct ImportCopyRequest {
  std::filesystem::path source_path;
  std::filesystem::path target_parent_directory;
  std::string target_project_name;
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  FreeSpaceQuery free_space = query_available_disk_bytes;
};

using ImportPlanResult = Result<ImportPlanV01, ImportRejected>;
using ImportExecutionResult = Result<ImportReceiptV01, ImportRejected>;

// The target path: the parent joined with the name.
std::filesystem::path import_target_path(const ImportCopyRequest& request);

// None, or the source_invalid refusal of an unusable name.
std::optional<ImportRejected> validate_target_project_name(std::string_view name);

// The managers whose settings list the source (vcc_registered first), or
// none when no manager does.
std::optional<std::vector<ProjectAssociation>> find_source_registrations(
    const std::filesystem::path& source_path, const std::vector<std::filesystem::path>& vcc_candidates,
    const std::vector<std::filesystem::path>& alcom_candidates);

// The path without a leading "\\?\" prefix.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The form in which two project locations are compared: canonical (links
// resolved) as far as the path exists, the missing rest appended.
std::filesystem::path normalize_path_for_comparison(const std::filesystem::path& path);

// The size of what a copy of `source` carries; the names of the top-level
// entries that would be copied are appended to `names` in listing order.
// A link to a file counts its target's size; a link to a folder, a link whose
// target lies outside the source and a dangling link are errors.
Result<std::uint64_t, IoError> measure_copy_scope(const std::filesystem::path& source,
                                                  std::vector<std::string>& names);

// The excluded names sorted by bytes.
std::vector<std::string> sorted_excluded_entries();

// 16 lower-case hex digits of FNV-1a 64 over the compact digest text.
std::string import_plan_digest_text(std::string_view source_path, std::string_view target_path,
                                    std::string_view target_project_name, std::uint64_t estimated_bytes);
std::string compute_import_plan_digest(std::string_view source_path, std::string_view target_path,
                                       std::string_view target_project_name, std::uint64_t estimated_bytes);

ImportPlanResult plan_import_copy(const ImportCopyRequest& request);

// Copies the tree under the rules of measure_copy_scope, appending the
// first-level names copied; returns the bytes copied or the first error
// (what was copied stays).
Result<std::uint64_t, IoError> copy_project_tree(const std::filesystem::path& source,
                                                 const std::filesystem::path& target,
                                                 std::vector<std::string>& names);

json::Value serialize_source_link(const SourceLink& link);

// Writes the identity document with a new "markedAt", keeping the note of a
// readable earlier document.
Result<KivProjectIdentityV1, IoError> mark_project_identity(const std::filesystem::path& project_root,
                                                            std::string_view marked_at);

struct IdentityNoteError {
  enum class Kind : std::uint8_t { Absent, Unreadable, WriteFailed };
  Kind kind = Kind::Absent;
  IoError io;  // WriteFailed
};

// Replaces the note of a marked project, keeping its "markedAt".
Result<KivProjectIdentityV1, IdentityNoteError> set_project_identity_note(
    const std::filesystem::path& project_root, std::optional<std::string> note);

ImportExecutionResult execute_import_copy(const ImportCopyRequest& request,
                                          std::string_view confirmed_plan_digest,
                                          std::string_view task_correlation,
                                          const orchestrator::Clock& clock);

// The task body's input, captured when the command is accepted.
struct ImportCopyJob {
  std::string source_path;
  std::string target_parent_directory;
  std::string target_project_name;
  std::string task_correlation;
  std::optional<std::string> confirmed_plan_digest;  // exactly in the apply phase
  std::shared_ptr<const ProjectService> service;
  bool apply = false;
};

// A project task's result value: {"schemaVersion":"0.2","operation","result"}.
json::Value project_task_result(std::string_view operation, json::Value result);

// {"schemaVersion":"0.2","operation":"project.import-copy","result":…}.
json::Value run_import_copy_job(const ImportCopyJob& job);

}  // namespace kiv::project_manager
