/*
 * Plans and carries out the copy of a manager-registered Unity project into a new folder, leaving
 * the source unchanged. Planning validates the request, measures what would be copied and seals
 * the figures in a digest; applying plans again and goes on only if the digest still equals the
 * confirmed one. It then creates the target, copies under the new project's lock, gives the copy
 * its own product name, store, source link and identity, and inspects the outcome for the receipt.
 * Measuring and copying walk the tree by the same rules, so a change to one needs the same change
 * in the other.
 */
#include "project-manager/projects/import_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/disk_space.hpp"
#include "platform/final_path.hpp"
#include "project-manager/projects/environment_managers.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "project-manager/projects/project_files.hpp"
#include "project-manager/projects/project_inspection.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "project-manager/projects/product_name.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

// Characters that Windows does not allow in file names. They are refused on every platform, and
// refusing both separators keeps the name a single path component.
constexpr std::string_view kForbiddenNameCharacters = "\"*/:<>?\\|";

// The comparison is exact, letter case included. Both tree walks apply it at every depth, so a
// nested entry with an excluded name is left out as well.
bool is_excluded(std::string_view name) {
  return std::find(IMPORT_COPY_EXCLUDED_ENTRIES.begin(), IMPORT_COPY_EXCLUDED_ENTRIES.end(), name) !=
         IMPORT_COPY_EXCLUDED_ENTRIES.end();
}

// False for a missing path as well as for a folder, which lets the planner use it as the test for
// a project's marker files.
bool exists_as_non_folder(const fs::path& path) {
  auto st = stat_path(path);
  return st && !is_directory(*st);
}

ImportRejected reject(ImportGuard guard, std::string detail) {
  return make_import_rejection(guard, std::move(detail));
}

// The regular file a link inside the source leads to. Links to folders are
// refused (a folder link could make the copy walk outside the source or in
// circles), and so are links whose target lies outside the source.
Result<fs::path, IoError> resolve_file_link(const fs::path& link, const fs::path& source_root) {
  // Resolving follows the whole chain of links, so the checks below judge the final target and not
  // an intermediate link.
  auto resolved = platform::resolve_final_path(link);
  if (!resolved) return Err(os_io_error(resolved.error()));
  const fs::path target = std::move(resolved).value();
  // Both sides must be fully resolved for this test to mean anything, which is why the callers
  // pass the root from canonical_source_root and not the path as the user gave it.
  if (!relative_under(source_root, target)) {
    return Err(io_error(IoErrorKind::InvalidInput,
                        native_path_text(link) + ": link leads outside the source project"));
  }
  KIV_TRY(const common::FileInfo st, stat_path(target));
  if (is_directory(st)) {
    return Err(io_error(IoErrorKind::IsADirectory, native_path_text(link) + ": link to a folder is not copied"));
  }
  if (!is_regular_file(st)) {
    return Err(io_error(IoErrorKind::InvalidInput, native_path_text(link) + ": link does not lead to a regular file"));
  }
  return target;
}

Result<void, IoError> refuse_special_file(const fs::path& path, const common::FileInfo& st) {
  // Pipes, sockets and devices have no content of a fixed size, and reading one could block the
  // copy, so they fail the walk instead of being skipped.
  if (is_regular_file(st)) return ok;
  return Err(io_error(IoErrorKind::InvalidInput, native_path_text(path) + ": not a regular file"));
}

// Adds up the bytes that copy_folder would write and appends the names of this level's entries to
// `names`. Any failure ends the whole measurement, since a partial total would make the disk space
// check and the digest wrong.
Result<std::uint64_t, IoError> measure_folder(const fs::path& folder, const fs::path& source_root,
                                              std::vector<std::string>& names) {
  KIV_TRY(auto listing, list_directory(folder));
  std::uint64_t total = 0;
  for (const auto& entry : listing) {
    // Checked before the exclusion, so an entry without metadata fails the walk even if its name
    // is an excluded one.
    if (!entry.metadata) return Err(entry.metadata.error());
    // The lossy form serves for matching and reporting; the path below uses the entry's own bytes.
    std::string name = common::to_utf8_lossy(entry.name);
    if (is_excluded(name)) continue;
    const fs::path path = folder / common::path_from_utf8(entry.name);
    const common::FileInfo& st = *entry.metadata;
    std::uint64_t size = 0;
    if (is_link(st)) {
      KIV_TRY(const fs::path target, resolve_file_link(path, source_root));
      // The listing describes the link itself, so the size has to come from the file it leads to,
      // whose content is what gets copied.
      KIV_TRY(const common::FileInfo target_st, stat_path(target));
      size = target_st.size;
    } else if (is_directory(st)) {
      // Names below the top level are collected only to be dropped. For a source holding
      // Assets/a.png the caller receives "Assets", while the size of a.png still counts in the
      // total.
      std::vector<std::string> scratch;
      KIV_TRY(size, measure_folder(path, source_root, scratch));
    } else {
      KIV_TRY_VOID(refuse_special_file(path, st));
      size = st.size;
    }
    names.push_back(std::move(name));
    total += size;
  }
  return total;
}

// Tries the single folder first, which suffices when the parent exists, and falls back to creating
// the chain of parents. A folder that already exists is accepted: execute_import_copy has made the
// target itself before the copy starts.
Result<void, IoError> make_copy_folder(const fs::path& folder) {
  auto made = common::make_directory(folder, 0700);
  if (made) return ok;
  if (made.error() == std::errc::no_such_file_or_directory) return create_folders(folder);
  if (made.error() == std::errc::file_exists) {
    // The name may be taken by something other than a folder; in that case the original "exists"
    // error is returned.
    KIV_TRY(const common::FileInfo st, stat_path(folder));
    if (is_directory(st)) return ok;
  }
  return Err(os_io_error(made.error()));
}

// Mirrors measure_folder with the same exclusions, link rules and order of checks, and returns the
// bytes written. The target folder is created before the listing, so empty source folders are
// reproduced too. On an error, whatever has been copied so far stays in place.
Result<std::uint64_t, IoError> copy_folder(const fs::path& source, const fs::path& target,
                                           const fs::path& source_root, std::vector<std::string>& names) {
  KIV_TRY_VOID(make_copy_folder(target));
  KIV_TRY(auto listing, list_directory(source));
  std::uint64_t total = 0;
  for (const auto& entry : listing) {
    if (!entry.metadata) return Err(entry.metadata.error());
    std::string name = common::to_utf8_lossy(entry.name);
    if (is_excluded(name)) continue;
    const fs::path from = source / common::path_from_utf8(entry.name);
    const fs::path to = target / common::path_from_utf8(entry.name);
    const common::FileInfo& st = *entry.metadata;
    std::uint64_t count = 0;
    if (is_link(st)) {
      KIV_TRY(const fs::path resolved, resolve_file_link(from, source_root));
      // The link's target is copied under the link's own name, so the new project holds a regular
      // file there and does not depend on the source.
      KIV_TRY(count, copy_file_counted(resolved, to));
    } else if (is_directory(st)) {
      std::vector<std::string> scratch;
      KIV_TRY(count, copy_folder(from, to, source_root, scratch));
    } else {
      KIV_TRY_VOID(refuse_special_file(from, st));
      KIV_TRY(count, copy_file_counted(from, to));
    }
    names.push_back(std::move(name));
    total += count;
  }
  return total;
}

// Gives the fixed root for the link checks. It is resolved once at the start and handed down
// unchanged through the recursion.
Result<fs::path, IoError> canonical_source_root(const fs::path& source) {
  auto root = platform::resolve_final_path(source);
  if (!root) return Err(os_io_error(root.error()));
  return std::move(root).value();
}

// The first argument must already be normalised; only the listed path is normalised here, which
// spares resolving the source again for every entry of a settings file.
bool same_location(const fs::path& normalized_source, std::string_view listed) {
  return same_components(normalize_path_for_comparison(common::path_from_utf8(listed)), normalized_source);
}

// The diagnostic form of an error record inside a detail text.
std::string app_error_diagnostic(const orchestrator::AppErrorV1& error) {
  return "AppErrorV1 " + orchestrator::write_app_error_json(error);
}

}  // namespace

json::Value project_task_result(std::string_view operation, json::Value result) {
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.2";
  value["operation"] = std::string(operation);
  value["result"] = std::move(result);
  return value;
}

Result<std::uint64_t, IoError> query_available_disk_bytes(const fs::path& folder) {
  auto space = platform::disk_space(folder);
  if (!space) return Err(os_io_error(space.error()));
  return space->free_bytes;
}

fs::path import_target_path(const ImportCopyRequest& request) {
  return request.target_parent_directory / common::path_from_utf8(request.target_project_name);
}

std::optional<ImportRejected> validate_target_project_name(std::string_view name) {
  // The empty check must come first, because front() needs at least one character. "My World"
  // passes, while "..", "-x" and "a/b" are refused.
  bool valid = !name.empty() && name != "." && name != ".." && name.front() != '-' &&
               name.find_first_of(kForbiddenNameCharacters) == std::string_view::npos;
  if (valid) {
    // White space is judged on code points because some of it takes several bytes in UTF-8: the
    // ideographic space U+3000 takes three, so looking at the first or last byte would miss it.
    const std::u32string points = common::decode_utf8_lossy(name);
    valid = !common::is_white_space(points.front()) && !common::is_white_space(points.back());
  }
  if (valid) return std::nullopt;
  return reject(ImportGuard::SourceInvalid,
                "target project name is not a valid project name: " + std::string(name));
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  const std::string text = native_path_text(path);
  // "\\?\C:\Work" becomes "C:\Work"; a path without the prefix is returned unchanged.
  if (text.size() >= 4 && text.compare(0, 4, "\\\\?\\") == 0) return common::path_from_utf8(text.substr(4));
  return path;
}

// Resolves links even for a path that does not exist yet, as an import target does not. It climbs
// to the nearest existing ancestor, resolves that and puts the missing names back. If /a/link
// leads to /b, then /a/link/new/x becomes /b/new/x although "new" does not exist.
fs::path normalize_path_for_comparison(const fs::path& path) {
  auto resolved = platform::resolve_final_path(path);
  fs::path base;
  if (resolved) {
    base = std::move(resolved).value();
  } else {
    std::vector<fs::path> missing;
    fs::path current = path;
    while (!stat_path(current)) {
      const fs::path name = current.filename();
      const fs::path parent = current.parent_path();
      // Stops at the root, or at the first component of a relative path, where there is no further
      // parent to try.
      if (parent.empty() || parent == current) break;
      // A trailing separator leaves an empty last name: the name before it
      // is the one to remember.
      if (name.empty()) {
        current = parent;
        continue;
      }
      missing.push_back(name);
      current = parent;
    }
    auto resolved_current = platform::resolve_final_path(current);
    base = resolved_current ? std::move(resolved_current).value() : current;
    // The names were gathered from the last one upwards, so they are appended in reverse.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) base /= *it;
  }
  std::string text = native_path_text(strip_verbatim_prefix(base));
  // Drive letters ignore case, but the later comparison is on text: "c:\Work" and "C:\Work" must
  // come out the same.
  if (text.size() >= 2 && text[0] >= 'a' && text[0] <= 'z' && text[1] == ':') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return common::path_from_utf8(text);
}

// Answers which managers list the source, with VCC before ALCOM, or nullopt when neither does. It
// follows the same projects_source choice as the snapshot, so a project counts as registered here
// through the same list. Paths are compared in normalised form, so a link or another spelling of
// the folder still matches.
std::optional<std::vector<ProjectAssociation>> find_source_registrations(
    const fs::path& source_path, const std::vector<fs::path>& vcc_candidates,
    const std::vector<fs::path>& alcom_candidates) {
  Diagnostics ignored;  // an unreadable settings file simply lists nothing here
  const VccCapability vcc = read_vcc_settings(vcc_candidates, ignored);
  const AlcomCapability alcom = read_alcom_settings(alcom_candidates, ignored);
  const fs::path source = normalize_path_for_comparison(source_path);
  std::vector<ProjectAssociation> found;
  const auto listed = [&](std::string_view path) { return same_location(source, path); };
  if (vcc.projects_source == "userProjects") {
    if (std::any_of(vcc.user_projects.begin(), vcc.user_projects.end(), listed)) {
      found.push_back(ProjectAssociation::VccRegistered);
    }
  } else if (vcc.projects_source == "localProjectFolders") {
    for (const auto& folder : vcc.local_project_folders) {
      auto entries = list_subfolder_paths(folder);
      if (!entries) continue;
      if (std::any_of(entries->begin(), entries->end(), listed)) {
        found.push_back(ProjectAssociation::VccRegistered);
        // One match is enough; going on could add the VCC association a second time.
        break;
      }
    }
  }
  if (std::any_of(alcom.user_projects.begin(), alcom.user_projects.end(), listed)) {
    found.push_back(ProjectAssociation::AlcomRegistered);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

Result<std::uint64_t, IoError> measure_copy_scope(const fs::path& source, std::vector<std::string>& names) {
  // A source that is itself a link is resolved first; otherwise the links inside it would seem to
  // lead outside the root.
  KIV_TRY(const fs::path root, canonical_source_root(source));
  return measure_folder(source, root, names);
}

std::vector<std::string> sorted_excluded_entries() {
  std::vector<std::string> names(IMPORT_COPY_EXCLUDED_ENTRIES.begin(), IMPORT_COPY_EXCLUDED_ENTRIES.end());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the exact text that is hashed, so any change to the keys, the excluded entries or the
// JSON form changes the digests, and a plan confirmed before such a change is rejected as drifted.
// The source's content enters through estimatedBytes: a file that grows by one byte gives another
// digest.
std::string import_plan_digest_text(std::string_view source_path, std::string_view target_path,
                                    std::string_view target_project_name, std::uint64_t estimated_bytes) {
  json::Value input = json::Value::object();
  input["sourcePath"] = std::string(source_path);
  input["targetPath"] = std::string(target_path);
  input["targetProjectName"] = std::string(target_project_name);
  input["estimatedBytes"] = estimated_bytes;
  json::Value excluded = json::Value::array();
  // Taken in the declared order, not in the sorted order the plan shows, so reordering the
  // constant changes the digest as well.
  for (auto name : IMPORT_COPY_EXCLUDED_ENTRIES) excluded.push_back(std::string(name));
  input["excludedEntries"] = std::move(excluded);
  return json::write_compact(input);
}

std::string compute_import_plan_digest(std::string_view source_path, std::string_view target_path,
                                       std::string_view target_project_name, std::uint64_t estimated_bytes) {
  return format_fnv1a64_hex(
      import_plan_digest_text(source_path, target_path, target_project_name, estimated_bytes));
}

// Runs the guards from cheap to expensive and returns the first that fails, writing nothing. The
// name is checked before it becomes part of a path, and the tree is measured only after the source
// and the target have been accepted. execute_import_copy runs the same function, so a new guard
// added here also protects the apply step.
ImportPlanResult plan_import_copy(const ImportCopyRequest& request) {
  if (auto invalid = validate_target_project_name(request.target_project_name)) return Err(std::move(*invalid));
  const std::string source_text = native_path_text(request.source_path);
  if (!find_source_registrations(request.source_path, request.vcc_settings_candidates,
                                 request.alcom_settings_candidates)) {
    return Err(reject(ImportGuard::SourceNotRegistered,
                      source_text + ": no manager registers this project \u2014 imports start from what the "
                                    "detection face sees"));
  }
  if (!exists_as_non_folder(request.source_path / "Packages" / "vpm-manifest.json") ||
      !exists_as_non_folder(request.source_path / "ProjectSettings" / "ProjectVersion.txt")) {
    return Err(reject(ImportGuard::SourceInvalid,
                      "source is missing vpm-manifest.json or ProjectVersion.txt \u2014 not a VPM project"));
  }
  const fs::path target = import_target_path(request);
  const std::string target_text = native_path_text(target);
  // Any entry at the target counts, a dangling link included: the copy
  // never goes into something that is already there.
  if (lstat_path(target)) {
    return Err(reject(ImportGuard::TargetExists, target_text + ": target already exists"));
  }
  // Copying into the source would make the walk meet its own output. With the source /w/A and the
  // parent /w/A/sub, the target /w/A/sub/B is refused. Both paths are normalised so that a link
  // cannot hide the nesting.
  if (relative_under(normalize_path_for_comparison(request.source_path), normalize_path_for_comparison(target))) {
    return Err(reject(ImportGuard::TargetInsideSource,
                      target_text + ": target is inside the source project " + source_text));
  }
  std::vector<std::string> names;
  auto measured = measure_copy_scope(request.source_path, names);
  if (!measured) {
    return Err(reject(ImportGuard::SourceInvalid,
                      source_text + ": measuring the copy scope failed: " + measured.error().to_string()));
  }
  std::sort(names.begin(), names.end());
  const std::uint64_t estimated = *measured;
  const std::string parent_text = native_path_text(request.target_parent_directory);
  // An empty function object means that the caller supplied no query, and the real disk is asked.
  const FreeSpaceQuery& query = request.free_space ? request.free_space : FreeSpaceQuery(query_available_disk_bytes);
  // The parent is asked because the target does not exist yet.
  auto available = query(request.target_parent_directory);
  if (!available) {
    return Err(reject(ImportGuard::InsufficientDiskSpace, parent_text + ": querying free disk space failed"));
  }
  // Saturating: a size near the top of the range must not wrap into a small need.
  const std::uint64_t needed = estimated > std::numeric_limits<std::uint64_t>::max() - kImportDiskHeadroom
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : estimated + kImportDiskHeadroom;
  // Free space exactly equal to the need is enough.
  if (*available < needed) {
    return Err(reject(ImportGuard::InsufficientDiskSpace,
                      parent_text + ": free space " + std::to_string(*available) +
                          " bytes is below the measured copy size " + std::to_string(estimated) +
                          " plus the safety headroom"));
  }
  ImportPlanV01 plan;
  plan.source_path = source_text;
  plan.target_path = target_text;
  plan.target_project_name = request.target_project_name;
  plan.estimated_bytes = estimated;
  plan.excluded_entries = sorted_excluded_entries();
  plan.source_top_levels = std::move(names);
  // Computed from the same texts and number that the plan reports, so what the user confirms is
  // what the digest covers.
  plan.plan_digest = compute_import_plan_digest(source_text, target_text, request.target_project_name, estimated);
  return plan;
}

Result<std::uint64_t, IoError> copy_project_tree(const fs::path& source, const fs::path& target,
                                                 std::vector<std::string>& names) {
  KIV_TRY(const fs::path root, canonical_source_root(source));
  return copy_folder(source, target, root, names);
}

json::Value serialize_source_link(const SourceLink& link) { return json::to_value(link); }

// Writes a new identity with the given time. An existing readable identity passes on its note; an
// absent or unreadable one is replaced by a document without a note.
Result<KivProjectIdentityV1, IoError> mark_project_identity(const fs::path& project_root,
                                                            std::string_view marked_at) {
  const IdentityFileState state = read_project_identity_file(project_root);
  KivProjectIdentityV1 document;
  document.marked_at = std::string(marked_at);
  // The document may be read only in the Present state, so the status test has to guard this
  // access.
  if (state.status == IdentityFileStatus::Present) document.note = state.document->note;
  KIV_TRY_VOID(write_project_identity_file(project_root, document));
  return document;
}

// Changes the note of an existing identity and keeps its marked_at; passing nullopt removes the
// note. Unlike mark_project_identity it refuses an absent or unreadable file, since there would be
// no time to carry over.
Result<KivProjectIdentityV1, IdentityNoteError> set_project_identity_note(const fs::path& project_root,
                                                                          std::optional<std::string> note) {
  const IdentityFileState state = read_project_identity_file(project_root);
  if (state.status == IdentityFileStatus::Absent) return Err(IdentityNoteError{IdentityNoteError::Kind::Absent, {}});
  if (state.status == IdentityFileStatus::Unreadable) {
    return Err(IdentityNoteError{IdentityNoteError::Kind::Unreadable, {}});
  }
  KivProjectIdentityV1 document;
  document.marked_at = state.document->marked_at;
  document.note = std::move(note);
  auto written = write_project_identity_file(project_root, document);
  if (!written) return Err(IdentityNoteError{IdentityNoteError::Kind::WriteFailed, written.error()});
  return document;
}

ImportExecutionResult execute_import_copy(const ImportCopyRequest& request, std::string_view confirmed_plan_digest,
                                          std::string_view task_correlation, const orchestrator::Clock& clock) {
  if (auto invalid = validate_target_project_name(request.target_project_name)) return Err(std::move(*invalid));
  // Planning afresh applies every guard to the present state of the disk and the settings, not to
  // the state at confirmation.
  KIV_TRY(ImportPlanV01 plan, plan_import_copy(request));
  // Compared before anything is written, so a drifted plan leaves no trace at the target.
  if (plan.plan_digest != confirmed_plan_digest) {
    return Err(reject(ImportGuard::PlanDrift,
                      "the source changed after the plan was confirmed \u2014 review and re-plan instead of "
                      "executing a stale confirmation"));
  }
  const fs::path target = import_target_path(request);
  const std::string target_text = native_path_text(target);
  // Read again for the source link. The settings may have changed since the planning above, in
  // which case the list is simply empty and the import goes on.
  std::vector<ProjectAssociation> registrations =
      find_source_registrations(request.source_path, request.vcc_settings_candidates,
                                request.alcom_settings_candidates)
          .value_or(std::vector<ProjectAssociation>{});

  // The target is created here and only here: a folder that appeared since
  // the plan is never merged into. Creating it is the first part of taking
  // the new project's lock, so any other failure reads as a lock failure.
  if (auto made = common::make_directory(target, 0700); !made) {
    if (made.error() == std::errc::file_exists) {
      return Err(reject(ImportGuard::TargetExists, target_text + ": target already exists"));
    }
    ProjectLockError failed;
    failed.io = os_io_error(made.error());
    return Err(reject(ImportGuard::ExecutionFailed,
                      "acquiring the new project mutation lock failed: " + failed.to_string()));
  }

  LockHolder holder;
  holder.channel = "project-ops";
  holder.profile = "default";
  holder.pid = common::current_process_id();
  holder.instance_id = "import-copy-" + std::string(task_correlation);
  holder.acquired_at = clock.format_now_rfc3339_millis();
  // The lock lives inside the target, so the folder has to exist first. From here on a failure
  // returns with the target left on disk, and another attempt under the same name is then rejected
  // as TargetExists.
  auto lock = acquire_project_lock(target, std::move(holder));
  if (!lock) {
    return Err(reject(ImportGuard::ExecutionFailed,
                      "acquiring the new project mutation lock failed: " + lock.error().to_string()));
  }
  std::vector<std::string> names;
  auto copied = copy_project_tree(request.source_path, target, names);
  (void)release_project_lock_file(std::move(*lock));
  // The result is examined only after the release above, so the lock is given up whether or not
  // the copy succeeded.
  if (!copied) {
    return Err(reject(ImportGuard::ExecutionFailed,
                      target_text + ": copying failed: " + copied.error().to_string()));
  }

  // The copied settings still carry the source's product name; only the copy's file is rewritten.
  auto renamed = rewrite_project_product_name(target / "ProjectSettings" / "ProjectSettings.asset",
                                              request.target_project_name);
  if (!renamed) {
    return Err(reject(ImportGuard::ExecutionFailed,
                      target_text + ": writing the copied project's own productName failed: " +
                          app_error_diagnostic(renamed.error())));
  }
  auto initialized = initialize_managed_project_folders({"proj-import-" + request.target_project_name, target});
  if (!initialized) {
    return Err(reject(ImportGuard::ExecutionFailed,
                      target_text + ": initializing the KIV project store failed: " +
                          initialized.error().to_string()));
  }

  SourceLink link;
  // The path is recorded as the request gave it, not in its resolved form.
  link.source_path = native_path_text(request.source_path);
  link.source_associations = std::move(registrations);
  link.imported_at = clock.format_now_rfc3339_millis();
  link.task_correlation = std::string(task_correlation);

  const fs::path kiv = kiv_folder(target);
  const std::string kiv_text = native_path_text(kiv);
  if (auto created = create_kiv_folder(target); !created) {
    return Err(reject(ImportGuard::ExecutionFailed, kiv_text + ": creating .kiv failed: " + created.error().to_string()));
  }
  json::Value document = json::Value::object();
  document["sourceLink"] = serialize_source_link(link);
  if (auto written = write_kiv_file(kiv / "source.json", json::write_pretty(document)); !written) {
    return Err(reject(ImportGuard::ExecutionFailed,
                      kiv_text + ": writing the source link failed: " + written.error().to_string()));
  }
  // The identity is the last thing written, so an import that fails in an earlier step does not
  // reach it.
  if (auto marked = mark_project_identity(target, clock.format_now_rfc3339_millis()); !marked) {
    return Err(reject(ImportGuard::ExecutionFailed,
                      target_text + ": writing the KIV identity failed: " + marked.error().to_string()));
  }

  // Reads the finished target from disk, so the receipt reports what is really there and not what
  // the steps above intended.
  const ProjectInspectionV01 inspection = inspect_project_folder(target_text, {});
  ImportReceiptV01 receipt;
  receipt.source_path = link.source_path;
  receipt.target_path = target_text;
  receipt.target_project_name = request.target_project_name;
  // These stay in the order of the folder listing, whereas the plan's source_top_levels are
  // sorted.
  receipt.copied_top_levels = std::move(names);
  receipt.excluded_entries = sorted_excluded_entries();
  receipt.bytes_copied = *copied;
  // Moved only after source_path was copied out of the link above.
  receipt.source_link = std::move(link);
  receipt.re_inspection = {inspection.unity_version, inspection.unity_classification, inspection.manifest_present,
                           inspection.manifest_schema_ok};
  return receipt;
}

// Runs one job as a plan or, with `apply`, as a real copy. A rejection is not a failure of the
// job: receipt, plan and rejection all come back as JSON inside the same envelope, so the caller
// has to look at the result to tell them apart.
json::Value run_import_copy_job(const ImportCopyJob& job) {
  // A missing service is a programming error, not bad user input, so it ends in fatal instead of a
  // rejection.
  if (!job.service) fatal("the import-copy job has no project service");
  ImportCopyRequest request;
  request.source_path = common::path_from_utf8(job.source_path);
  request.target_parent_directory = common::path_from_utf8(job.target_parent_directory);
  request.target_project_name = job.target_project_name;
  request.vcc_settings_candidates = job.service->vcc_settings_candidates;
  request.alcom_settings_candidates = job.service->alcom_settings_candidates;
  request.free_space = job.service->free_space;
  json::Value result;
  if (!job.apply) {
    auto plan = plan_import_copy(request);
    result = plan ? json::to_value(*plan) : json::to_value(plan.error());
  } else {
    if (!job.confirmed_plan_digest) fatal("apply requires the digest (checked above)");
    // Holding the shared pointer here keeps the clock alive for the whole copy, also when it was
    // created just for this job.
    const std::shared_ptr<const orchestrator::Clock> clock =
        job.service->clock ? job.service->clock : orchestrator::make_system_clock();
    auto receipt = execute_import_copy(request, *job.confirmed_plan_digest, job.task_correlation, *clock);
    result = receipt ? json::to_value(*receipt) : json::to_value(receipt.error());
  }
  return project_task_result("project.import-copy", std::move(result));
}

}  // namespace kiv::project_manager
