/*
 * Brings the chosen Unity packages of a run into its work project. Each package is cached, checked
 * against its recorded digest, staged and read into one shared plan of targets and source files;
 * the planned files are copied only at the end. Files that belong to a known package's copy are
 * set aside until that package is decided, since the decision may drop them. Path conflicts are
 * looked for before known packages are installed, and old materials are removed before new files
 * are copied. When earlier sources are given the import is a change, which may replace existing
 * files.
 */
#include "provider-host/yox_production_adapter/material_import.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/steps/step_progress.hpp"
#include "project-manager/known_packages/known_packages.hpp"
#include "project-manager/known_packages/legacy_evidence.hpp"
#include "provider-host/yox_production_adapter/asset_identity.hpp"
#include "provider-host/yox_production_adapter/known_package_install.hpp"
#include "provider-host/yox_production_adapter/package_cache.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "unity-bridge/material_exec/production_plan_files.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;
using orchestrator::PreparedSource;

namespace detail_material_import {

// Cut off digests before they are compared or recorded, and put back in front of the one passed to
// staging.
inline constexpr std::string_view kDigestPrefix = "sha256:";

// A file of a known package's copy that a material carries, set aside until
// the known packages are decided.
struct CopiedPackageFile {
  fs::path asset_folder;
  // Index into ImportGathering::prepared. It equals the position of the choice, because
  // gather_material appends exactly one source per choice or ends the import.
  std::size_t material = 0;
  // Index into the known package rows, which also keys the shader references, the evidence and the
  // decisions.
  std::size_t row = 0;
  std::string asset_path;
};

enum class PathKind { Missing, File, Folder, Other };

// Callers that ask for File or Folder pass over Other, while clear_staging_folder removes such a
// path as a single entry.
PathKind kind_of_path(const fs::path& path) {
  auto st = common::link_info(path);
  if (!st) return PathKind::Missing;
  if (st->kind == common::FileKind::Regular) return PathKind::File;
  if (st->kind == common::FileKind::Directory) return PathKind::Folder;
  return PathKind::Other;
}

// Marks failures of work on the project's own folders and files; trouble with reading staged
// package files is reported as source_invalid instead.
AppErrorV1 import_failed(const common::FsError& error) {
  return orchestrator::yox_production_error_from_io_error("import_failed", error);
}

AppErrorV1 import_failed(const std::error_code& error) {
  return orchestrator::yox_production_error_from_io_error("import_failed", error);
}

// The GUID of the first "guid:" line of a shader's metadata, when it is 32
// hexadecimal digits (lower case).
std::optional<std::string> shader_meta_guid(std::string_view text) {
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The line must begin with the key, so an indented "guid:" does not count.
    if (line.starts_with("guid:")) {
      std::string guid = common::to_ascii_lower(common::trim_white_space(line.substr(5)));
      if (is_unity_guid_text(guid)) return guid;
      // The first such line decides. A later line is not tried, and read_staged_assets then marks
      // the package's evidence as invalid.
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

// Turns evidence into an install order: mere presence accepts any version, a version asks for the
// newest of its line, and a release asks for exactly that version. Without evidence the decision
// keeps its default values. Carried copies are dropped when the evidence says so, because the
// installed package takes their place.
KnownPackageDecision decision_of(const std::optional<project_manager::LegacyEvidence>& evidence) {
  KnownPackageDecision decision;
  if (!evidence) return decision;
  decision.drop_copied_files = evidence->carried;
  switch (evidence->kind) {
    case project_manager::LegacyEvidenceKind::Present:
      decision.kind = KnownPackageInstallKind::AnyVersion;
      break;
    case project_manager::LegacyEvidenceKind::Version:
      decision.kind = KnownPackageInstallKind::NewestOfLine;
      decision.version = evidence->version.value_or("");
      break;
    case project_manager::LegacyEvidenceKind::Release:
      decision.kind = KnownPackageInstallKind::ExactVersion;
      decision.version = evidence->version.value_or("");
      break;
  }
  return decision;
}

// Removes what an earlier attempt left in the extraction folder, so that a
// retried command id never brings back the assets of another package.
Result<void, AppErrorV1> clear_staging_folder(const fs::path& project, std::string_view command_id) {
  // For command id "run7-0" this is ".kiv/imports/prodjob-run7-0" below the project.
  auto folder = common::confine(project, fmt::format(".kiv/imports/prodjob-{}", command_id));
  if (!folder) return Err(import_failed(folder.error()));
  const PathKind kind = kind_of_path(*folder);
  if (kind == PathKind::Missing) return {};
  if (kind == PathKind::Folder) {
    // Links inside are removed as links; a mount point inside is refused.
    if (auto removed = common::remove_directory_tree_robust(*folder); !removed) {
      return Err(import_failed(removed.error()));
    }
    return {};
  }
  // A file or a link stands where the folder belongs. fs::remove deletes the link itself and
  // leaves its target alone.
  std::error_code ec;
  fs::remove(*folder, ec);
  if (ec) return Err(import_failed(ec));
  return {};
}

// The case-insensitive file system check of the plan's targets.
Result<void, AppErrorV1> check_case_collisions(const ImportPlan& plan) {
  std::set<std::string> lower_targets;
  for (const auto& [target, source] : plan) {
    // "Assets/A.png" and "Assets/a.png" are two targets in the plan but one file on Windows, where
    // the second copy would land on the first.
    if (!lower_targets.insert(common::to_ascii_lower(target)).second) {
      return Err(new_yox_production_error("asset_conflict", fmt::format("Package paths collide on Windows: {}", target)));
    }
  }
  for (const std::string& target : lower_targets) {
    // Climbs through the parents: "assets/a/b.png" checks "assets/a" and then "assets", and either
    // one being a planned file is a conflict. The test for a cut above 0 keeps cut - 1 from
    // wrapping round to the largest value, which would restart the search at the end.
    for (std::size_t cut = target.rfind('/'); cut != std::string::npos && cut > 0; cut = target.rfind('/', cut - 1)) {
      const std::string parent = target.substr(0, cut);
      if (lower_targets.count(parent)) {
        return Err(new_yox_production_error("asset_conflict",
                                            fmt::format("An asset file conflicts with a directory: {}", parent)));
      }
    }
  }
  return {};
}

// A first import refuses any target that already exists, even one with the same content. A change
// compares the two digests and replaces the file only when they differ.
Result<void, AppErrorV1> copy_planned_file(const fs::path& project, const std::string& target, const fs::path& source,
                                           bool change) {
  auto destination = common::confine(project, target);
  if (!destination) return Err(import_failed(destination.error()));
  if (kind_of_path(*destination) != PathKind::Missing) {
    if (!change) {
      return Err(new_yox_production_error("asset_conflict", fmt::format("Work project already contains {}.", target)));
    }
    auto present = common::sha256_file(*destination);
    if (!present) return Err(import_failed(present.error()));
    auto incoming = common::sha256_file(source);
    if (!incoming) return Err(orchestrator::yox_production_error_from_io_error("source_invalid", incoming.error()));
    // Equal content needs no copy, so the file in the project keeps its write time.
    if (*present == *incoming) return {};
  }
  std::error_code ec;
  fs::create_directories(destination->parent_path(), ec);
  if (ec) return Err(import_failed(ec));
  if (auto placed = common::copy_file_replacing(source, *destination); !placed) {
    return Err(import_failed(placed.error()));
  }
  return {};
}

}  // namespace detail_material_import

// Both hooks hold a reference to the task, so they must not be used after it is gone.
MaterialImportTask material_import_task_of(orchestrator::TaskContext& task) {
  MaterialImportTask hooks;
  hooks.fail_if_cancelled = [&task]() {
    return orchestrator::fail_if_task_cancelled(task, std::string(orchestrator::kYoxProductionCorrelationId));
  };
  hooks.report_progress = [&task](json::Value payload) { orchestrator::report_task_progress(task, std::move(payload)); };
  return hooks;
}

// Works on a copy of the run's last step and replaces only its name, so the run record itself
// stays as it is. A run without steps is a programming error and ends in fatal.
json::Value material_import_progress(const orchestrator::ProductionRun& line, std::string_view text) {
  if (line.steps.empty()) fatal("materials are imported inside their step");
  orchestrator::ProductionStep step = line.steps.back();
  step.name = std::string(text);
  return orchestrator::build_production_step_progress(line.run_id, step);
}

// Run "run7" gives "run7-2" for material 2 on a first import and "run7-r3-2" for a change at
// revision 3, so each revision stages into folders of its own. A retry gets the same id again,
// which is why gather_material clears the staging folder first.
std::string material_import_command_id(const orchestrator::ProductionRun& line, std::size_t index, bool change) {
  if (change) return fmt::format("{}-r{}-{}", line.run_id, line.revision, index);
  return fmt::format("{}-{}", line.run_id, index);
}

namespace detail_material_import {

// What the materials' passes gather: the files to copy, the assets' GUIDs
// and shader references, the known packages' carried copies and the
// prepared sources.
struct ImportGathering {
  ImportPlan plan;
  AssetGuidMap guids;
  ShaderReferences shaders;
  // Keyed by known package row and shared by all materials, so evidence from several packages adds
  // up before the decision.
  std::map<std::size_t, project_manager::CarriedCopyEvidence> copied_evidence;
  std::vector<CopiedPackageFile> copied_files;
  std::vector<PreparedSource> prepared;
};

// Reads the staged assets of material `index` from `folder`: those of a
// known package's copy are set aside with their evidence, the others planned
// into `source`. Answers whether the material carries a known package's copy.
Result<bool, AppErrorV1> read_staged_assets(const fs::path& folder, std::size_t index,
                                            const std::vector<project_manager::LegacyPathSet>& matchers,
                                            ImportGathering& gathered, PreparedSource& source) {
  bool carries_copies = false;
  auto listed = common::list_directory(folder);
  if (!listed) return Err(orchestrator::yox_production_error_from_io_error("source_invalid", listed.error()));
  for (const common::DirectoryEntry& entry : *listed) {
    const fs::path asset_folder = folder / common::path_from_utf8(entry.name);
    // Each asset has its own folder, with its project path in the file "pathname". Entries that
    // are not folders or lack that file are passed over.
    if (kind_of_path(asset_folder) != PathKind::Folder) continue;
    if (kind_of_path(asset_folder / "pathname") != PathKind::File) continue;
    auto record = common::read_file_bounded(asset_folder / "pathname", unity_bridge::kMaxPathnameRecordBytes);
    if (!record) return Err(orchestrator::yox_production_error_from_io_error("source_invalid", record.error()));
    if (!common::is_valid_utf8(*record)) {
      return Err(new_yox_production_error("source_invalid", "stream did not contain valid UTF-8"));
    }
    const std::string asset_path = unity_bridge::asset_path_of_pathname_record(*record);
    if (!is_supported_package_asset_path(asset_path)) {
      return Err(new_yox_production_error("source_invalid",
                                          fmt::format("Only Assets/ package paths are supported: {}", asset_path)));
    }
    const std::string lower = common::to_ascii_lower(asset_path);
    // Compared in lower case, so that no spelling of the reserved folder gets through. The slash
    // in the second test lets a neighbour such as "assets/kivtools/a.png" pass.
    if (lower == "assets/kiv" || lower.starts_with("assets/kiv/")) {
      return Err(new_yox_production_error("asset_conflict",
                                          "Selected source uses the reserved Yox work-scene directory Assets/KIV."));
    }
    // A path outside every known package's copy is planned at once; a match only leaves evidence
    // and waits for plan_carried_copies.
    const auto row = project_manager::match_known_package_by_legacy_path(matchers, lower);
    if (!row) {
      if (auto planned = plan_package_asset_import(asset_folder, asset_path, gathered.plan, gathered.guids,
                                                   gathered.shaders, source.asset_paths);
          !planned) {
        return Err(std::move(planned.error()));
      }
      continue;
    }
    // The index operator creates the evidence on the first match, which is enough to bring the row
    // before decide_known_packages even when the copy holds no shader.
    project_manager::CarriedCopyEvidence& evidence = gathered.copied_evidence[*row];
    evidence.has_legacy_path = true;
    if (lower.ends_with(".shader")) {
      auto meta = common::read_file_bounded(asset_folder / "asset.meta", kAdapterFileReadLimit);
      std::optional<std::string> guid;
      if (meta) guid = shader_meta_guid(*meta);
      if (guid) {
        evidence.shader_guids.insert(std::move(*guid));
      } else {
        // Reached when the metadata cannot be read as well as when it has no usable GUID. One such
        // shader marks the whole row, and later shaders do not clear the mark.
        evidence.meta_invalid = true;
      }
    }
    // The path is not yet in the source's asset paths, so the returned flag is the only sign to
    // gather_material that the material holds more than those paths show.
    gathered.copied_files.push_back({asset_folder, index, *row, asset_path});
    carries_copies = true;
  }
  return carries_copies;
}

// Caches, checks and stages material `index` of the run and reads its
// staged assets into `gathered` (its prepared source appended).
Result<void, AppErrorV1> gather_material(YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
                                         std::size_t index, const orchestrator::SourceChoice& choice,
                                         const orchestrator::ProductionSource& input, bool change,
                                         const std::vector<project_manager::LegacyPathSet>& matchers,
                                         ImportGathering& gathered) {
  const fs::path project = common::path_from_utf8(line.project_root);
  auto package = cache_embedded_unity_package(adapter.data_folder(), input);
  if (!package) return Err(std::move(package.error()));
  auto digest_text = unity_bridge::sha256_file_hex(package->path);
  if (!digest_text) return Err(new_yox_production_error("source_unreadable", digest_text.error().to_string()));
  std::string digest = *digest_text;
  if (digest.starts_with(kDigestPrefix)) digest.erase(0, kDigestPrefix.size());
  // The recorded digest is compared with the bare one, so the prefix must be gone by now. A source
  // without a recorded digest passes unchecked, as there is nothing to hold it against.
  if (auto recorded = line.recipe_source_hashes.find(choice.source_id);
      recorded != line.recipe_source_hashes.end() && recorded->second != digest) {
    return Err(new_yox_production_error(
        "recipe_material_changed",
        fmt::format("{} changed after Recipe resolution. Restore the required original before retrying.", input.name)));
  }

  const std::string command_id = material_import_command_id(line, index, change);
  // Has to come before staging, because read_staged_assets reads every asset folder it finds
  // there.
  if (auto cleared = clear_staging_folder(project, command_id); !cleared) return Err(std::move(cleared.error()));
  auto staged = unity_bridge::stage_production_imports(package->path, project, command_id,
                                                       std::string(kDigestPrefix) + digest);
  if (!staged) return Err(new_yox_production_error("source_invalid", std::move(staged.error())));

  PreparedSource source;
  source.source_id = choice.source_id;
  source.role = choice.role;
  source.name = input.name;
  source.item_name = input.item_name;
  source.sha256 = digest;
  KIV_TRY(const bool carries_copies,
          read_staged_assets(common::path_from_utf8(staged->folder), index, matchers, gathered, source));
  // A material made up only of carried copies has no asset paths at this point and is still valid.
  if (source.asset_paths.empty() && !carries_copies) {
    return Err(new_yox_production_error("source_invalid",
                                        fmt::format("{} contains no supported Assets/ inputs.", input.name)));
  }
  std::sort(source.asset_paths.begin(), source.asset_paths.end());
  gathered.prepared.push_back(std::move(source));
  return ok;
}

// Decides each known package the materials need or carry, by the versions
// the run recorded and pinned.
std::map<std::size_t, KnownPackageDecision> decide_known_packages(
    const orchestrator::ProductionRun& line, std::span<const project_manager::KnownPackage> rows,
    const ImportGathering& gathered) {
  // A row can come from shader references, from carried copies or from both; the set makes sure it
  // is decided once.
  std::set<std::size_t> involved;
  for (const auto& [row, unused] : gathered.shaders) involved.insert(row);
  for (const auto& [row, unused] : gathered.copied_evidence) involved.insert(row);
  std::map<std::string, std::string> source_assets;  // GUIDs compare without case
  // When two GUIDs differ only in case, emplace keeps the path that comes first.
  for (const auto& [guid, path] : gathered.guids) source_assets.emplace(common::to_ascii_lower(guid), path);
  std::map<std::size_t, KnownPackageDecision> decisions;
  // Points into the run's result and stays null when "packageVersions" is absent or not an object;
  // every row then counts as having no recorded version.
  const json::Value* recorded_versions = nullptr;
  if (line.result.is_object()) {
    auto versions = line.result.find("packageVersions");
    if (versions != line.result.end() && versions->is_object()) recorded_versions = &*versions;
  }
  for (std::size_t row : involved) {
    const std::string package_id(rows[row].package_id);
    std::optional<std::string> recorded;
    if (recorded_versions) {
      auto version = recorded_versions->find(package_id);
      if (version != recorded_versions->end() && version->is_string()) recorded = version->get<std::string>();
    }
    const bool pinned = line.package_pins.count(package_id) > 0;
    // A row may appear in only one of the two maps, and these empty values stand in for the other.
    // Being static, they can be passed by reference like the real entries.
    static const std::set<std::string> kNoGuids;
    static const project_manager::CarriedCopyEvidence kNoEvidence;
    auto shader_refs = gathered.shaders.find(row);
    auto evidence = gathered.copied_evidence.find(row);
    decisions[row] = decision_of(project_manager::check_material_import_entry(
        rows, row, shader_refs == gathered.shaders.end() ? kNoGuids : shader_refs->second,
        evidence == gathered.copied_evidence.end() ? kNoEvidence : evidence->second, source_assets, recorded,
        pinned));
  }
  return decisions;
}

// Plans the carried copies that stay (those of a package whose decision
// does not drop them) and sorts each source's asset paths again.
Result<void, AppErrorV1> plan_carried_copies(const std::map<std::size_t, KnownPackageDecision>& decisions,
                                             ImportGathering& gathered) {
  for (const CopiedPackageFile& file : gathered.copied_files) {
    auto decision = decisions.find(file.row);
    // A dropped file enters neither the plan nor the source's asset paths, so it is not copied and
    // a later change will not look for it among this source's files.
    if (decision != decisions.end() && decision->second.drop_copied_files) continue;
    if (auto planned = plan_package_asset_import(file.asset_folder, file.asset_path, gathered.plan, gathered.guids,
                                                 gathered.shaders, gathered.prepared[file.material].asset_paths);
        !planned) {
      return Err(std::move(planned.error()));
    }
  }
  // Kept copies were appended after gather_material had sorted the paths, so the order has to be
  // restored.
  for (PreparedSource& source : gathered.prepared) std::sort(source.asset_paths.begin(), source.asset_paths.end());
  return ok;
}

}  // namespace detail_material_import

Result<std::vector<PreparedSource>, AppErrorV1> import_materials_into_work_project(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
    const std::vector<orchestrator::SourceChoice>& choices,
    const std::map<std::string, orchestrator::ProductionSource>& inputs,
    const std::optional<std::vector<PreparedSource>>& previous, const MaterialImportTask& task) {
  using namespace detail_material_import;
  // An empty list of earlier sources still makes this a change; only the absence of a list means a
  // first import.
  const bool change = previous.has_value();
  const fs::path project = common::path_from_utf8(line.project_root);
  const auto rows = project_manager::known_package_rows();

  // 1. Where the known packages' copies live in a project.
  std::vector<project_manager::LegacyPathSet> matchers;
  {
    // The inner block limits the lock to building the path sets, so it is not held while the
    // materials are read.
    YoxVpmEnvironmentLock lock;
    const fs::path environment = package_environment_folder(adapter.data_folder());
    matchers = project_manager::build_known_package_legacy_path_sets(rows, &environment);
  }

  // 2. Each material in turn.
  ImportGathering gathered;
  for (std::size_t index = 0; index < choices.size(); ++index) {
    const orchestrator::SourceChoice& choice = choices[index];
    // Asked before each material, so a cancelled task stops before the next package is extracted
    // or staged.
    if (auto go_on = task.fail_if_cancelled(); !go_on) return Err(std::move(go_on.error()));
    auto found = inputs.find(choice.source_id);
    if (found == inputs.end()) {
      return Err(new_yox_production_error("source_missing", "Selected local input is no longer present."));
    }
    task.report_progress(material_import_progress(line, found->second.item_name));
    KIV_TRY_VOID(gather_material(adapter, line, index, choice, found->second, change, matchers, gathered));
  }

  // 3. The known packages the materials need or carry; 4 and 5. the carried
  // copies that stay.
  const auto decisions = decide_known_packages(line, rows, gathered);
  KIV_TRY_VOID(plan_carried_copies(decisions, gathered));

  // 6.
  if (auto checked = check_case_collisions(gathered.plan); !checked) return Err(std::move(checked.error()));

  // 7. Known packages from their repositories.
  for (const auto& [row, decision] : decisions) {
    // A row can be involved without needing an install; its carried copies, if kept, are then
    // already in the plan.
    if (decision.kind == KnownPackageInstallKind::NoInstall) continue;
    task.report_progress(material_import_progress(line, rows[row].display_name));
    if (auto installed = install_known_package(adapter, line, row, decision.kind, decision.version); !installed) {
      return Err(std::move(installed.error()));
    }
  }

  // 8.
  if (change) {
    // Targets of the new plan survive the removal. With a.png and b.png from before and b.png and
    // c.png planned, a.png is removed, b.png stays for copy_planned_file to compare, and c.png is
    // copied.
    std::set<std::string> targets;
    for (const auto& [target, unused] : gathered.plan) targets.insert(target);
    // Comes after the installs, so a failed install leaves the earlier materials in place.
    if (auto removed = remove_previous_materials(project, *previous, targets); !removed) {
      return Err(std::move(removed.error()));
    }
  }

  // 9.
  for (const auto& [target, source] : gathered.plan) {
    if (auto copied = copy_planned_file(project, target, source, change); !copied) return Err(std::move(copied.error()));
  }
  // The move is written out because a member of a local object would otherwise be copied on
  // return.
  return std::move(gathered.prepared);
}

// "Assets/" has 7 characters, so at least one more must follow. Both "Assets" and "Assets/" fail,
// which keeps the root out of the folder removal below.
bool is_path_inside_assets_folder(std::string_view relative) {
  return relative.starts_with("Assets/") && relative.size() > 7;
}

// A missing folder counts as success, so the call can be repeated.
Result<void, common::FsError> clear_reserved_asset_folder(const fs::path& project) {
  using namespace detail_material_import;
  auto folder = common::confine(project, kReservedAssetFolder);
  if (!folder) return Err(std::move(folder.error()));
  if (kind_of_path(*folder) == PathKind::Folder) {
    // Links inside are removed as links; a mount point inside is refused.
    if (auto removed = common::remove_directory_tree_robust(*folder); !removed) return Err(std::move(removed.error()));
  }
  // Removing the folder's metadata is a best effort: a failure here is ignored and does not fail
  // the call.
  if (auto meta = common::confine(project, std::string(kReservedAssetFolder) + ".meta"); meta) {
    std::error_code ignored;
    fs::remove(*meta, ignored);
  }
  return {};
}

// Deletes the files of the earlier sources that the new plan no longer has, then the folders this
// left empty, then the reserved folder.
Result<void, AppErrorV1> remove_previous_materials(const fs::path& project, const std::vector<PreparedSource>& previous,
                                                   const std::set<std::string>& new_targets) {
  using namespace detail_material_import;
  std::vector<std::string> removed;
  for (const PreparedSource& source : previous) {
    for (const std::string& asset_path : source.asset_paths) {
      // The paths come from an earlier record, so they are tested again before anything is deleted
      // by them.
      if (!is_supported_package_asset_path(asset_path)) continue;
      // An asset and its metadata are judged separately, so one can stay when only that one is in
      // the new plan.
      for (const std::string& path : {asset_path, asset_path + ".meta"}) {
        if (new_targets.count(path)) continue;
        auto target = common::confine(project, path);
        if (!target) return Err(import_failed(target.error()));
        // Passes over files that are already gone, which lets a repeated call carry on, and over
        // folders, which are handled below.
        if (kind_of_path(*target) != PathKind::File) continue;
        std::error_code ec;
        fs::remove(*target, ec);
        if (ec) return Err(import_failed(ec));
        // Only files deleted in this call lead to folder checks, so an empty folder elsewhere in
        // the project is not touched.
        removed.push_back(path);
      }
    }
  }

  // Folders that held removed files, deepest first; "Assets" itself stays.
  std::vector<std::pair<std::size_t, std::string>> folders;
  for (const std::string& path : removed) {
    // "Assets/A/B/x.png" yields "Assets/A/B" with depth 3 and "Assets/A" with depth 2, while
    // "Assets" fails the check.
    for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
      std::string folder = path.substr(0, cut);
      if (!is_path_inside_assets_folder(folder)) continue;
      const auto depth = static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
      folders.emplace_back(depth, std::move(folder));
    }
  }
  // A parent can only turn out empty after its subfolders are gone, hence the greater depth first.
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // unique drops neighbouring repeats only, and the sort looks at depth alone, so a folder may
  // still be listed twice. The second visit finds it gone or still in use and moves on.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& [depth, folder] : folders) {
    auto path = common::confine(project, folder);
    if (!path || kind_of_path(*path) != PathKind::Folder) continue;
    std::error_code ec;
    // A folder that still holds something, such as a file from elsewhere, stays along with its
    // metadata.
    if (!fs::is_empty(*path, ec) || ec) continue;
    if (!fs::remove(*path, ec) || ec) continue;
    // "Assets/A/B.meta" lies in "Assets/A", so it has to go before that parent is tested for being
    // empty. If it cannot be deleted, the parent simply stays.
    if (auto meta = common::confine(project, folder + ".meta"); meta && kind_of_path(*meta) == PathKind::File) {
      fs::remove(*meta, ec);
    }
  }

  // Runs even when no earlier file was removed, and unlike the folder clean-up above, a failure
  // here is reported.
  if (auto cleared = clear_reserved_asset_folder(project); !cleared) return Err(import_failed(cleared.error()));
  return {};
}

}  // namespace kiv::provider_host
