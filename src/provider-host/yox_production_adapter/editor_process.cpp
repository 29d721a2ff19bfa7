/*
 * Prepares a work project for Unity and starts the Editor on it. The bridge package under the
 * project is compared with the tables built into the program, and only differing files are written
 * before retired ones are removed. An Editor path is accepted only after the verifier has
 * confirmed it and its version is one of two exact texts. Before a start, the project's lock file
 * is probed, so a project that is already open is left to its running Editor.
 */
#include "provider-host/yox_production_adapter/editor_process.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/environment.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "platform/child_process.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;

namespace detail_editor_process {

// What a bridge file may hold at most when compared with the table.
constexpr std::uint64_t kBridgeFileCompareLimit = 16ull * 1024 * 1024;

// The array is built once, on the first call, and holds views of the tables rather than copies.
// The core table comes first, so its files are installed before the production ones.
const std::array<std::span<const unity_bridge::BridgePackageFile>, 2>& product_tables() {
  static const std::array<std::span<const unity_bridge::BridgePackageFile>, 2> tables = {
      unity_bridge::core_bridge_package_files(), unity_bridge::production_bridge_package_files()};
  return tables;
}

}  // namespace detail_editor_process

BridgePackageTables default_bridge_package_tables() { return detail_editor_process::product_tables(); }

// Answers true in doubt: a path that cannot be confined, an unreadable file and one over the 16
// MiB limit all count as different. The installer then goes on to write the file and reports the
// actual error if that fails too.
bool check_bridge_package_file_differs(const std::filesystem::path& project,
                                       const unity_bridge::BridgePackageFile& file) {
  auto target = common::confine(project, std::string(kBridgePackageFolder) + "/" + std::string(file.path));
  if (!target) return true;
  auto current = common::read_file_bounded(*target, detail_editor_process::kBridgeFileCompareLimit);
  return !current || *current != file.content;
}

// Each call creates its own process runner, held by a shared pointer so that copies of the options
// use the same one.
unity_bridge::BridgeRunOptions new_bridge_run_options(std::string_view editor) {
  unity_bridge::BridgeRunOptions options;
  options.editor_executable = common::path_from_utf8(editor);
  options.time_limit = unity_bridge::kDefaultBridgeTimeLimit;
  options.process_runner = std::make_shared<orchestrator::SystemProcessRunner>();
  options.production_entry = false;
  return options;
}

// Returns how many files were written, so 0 means that the tables already matched. If one file was
// edited, the first call returns 1 and the next returns 0. There is no rollback: the first failure
// stops the work and leaves earlier files in place, and a repeated call skips those because they
// now match.
Result<std::uint32_t, AppErrorV1> install_bridge_package(const std::filesystem::path& project,
                                                        BridgePackageTables tables) {
  std::uint32_t written = 0;
  for (const auto& table : tables) {
    for (const unity_bridge::BridgePackageFile& file : table) {
      // Files that already match are not rewritten, which keeps their modification time and gives
      // Unity no reason to import them again.
      if (!check_bridge_package_file_differs(project, file)) continue;
      const std::string relative = std::string(kBridgePackageFolder) + "/" + std::string(file.path);
      // No link under the project is followed on the way to the file.
      auto target = common::confine(project, relative);
      if (!target) return Err(orchestrator::yox_production_error_from_io_error("project_failed", target.error()));
      if (auto made = common::create_private_directories(target->parent_path()); !made) {
        return Err(orchestrator::yox_production_error_from_io_error("project_failed", made.error()));
      }
      if (auto put = common::write_file_in_place(*target, file.content); !put) {
        return Err(orchestrator::yox_production_error_from_io_error("project_failed", put.error()));
      }
      ++written;
    }
  }
  // Files that the package no longer contains would otherwise stay in projects set up earlier.
  // Their removal is not counted in the returned number.
  for (const std::string_view retired : unity_bridge::retired_bridge_package_paths()) {
    auto target = common::confine(project, std::string(kBridgePackageFolder) + "/" + std::string(retired));
    if (!target) return Err(orchestrator::yox_production_error_from_io_error("project_failed", target.error()));
    auto removed = common::remove_file(*target);
    // A missing file is the normal case once the removal has been done, so only other errors fail
    // the install.
    if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
      return Err(orchestrator::yox_production_error_from_io_error("project_failed", removed.error()));
    }
  }
  return written;
}

Result<orchestrator::ProductionEditor, AppErrorV1> require_verified_production_editor(const EditorVerifier& verifier,
                                                                                    std::string_view editor_path) {
  auto verified = verifier.verify_unity_editor(common::path_from_utf8(editor_path));
  // The version must match exactly, so "2022.3.22f2" is refused. A failed verification and a wrong
  // version give the same error, and the verifier's own error is dropped.
  if (!verified || (verified->version != "2022.3.22f1" && verified->version != "2022.3.22f1c1")) {
    return Err(orchestrator::new_yox_production_error("editor_unavailable", std::string(kEditorUnavailableText)));
  }
  // Callers get the executable that the verifier reported, not the path that was passed in.
  return orchestrator::ProductionEditor{verified->executable, verified->version};
}

bool is_work_project_open_in_editor(const platform::EditorLockProbe& probe, const std::filesystem::path& project) {
  return probe.is_lock_file_held(project / kUnityLockFile);
}

Result<void, AppErrorV1> open_work_project_in_editor(const platform::EditorLockProbe& probe, std::string_view editor,
                                                     std::string_view project) {
  // Unity does not open one project in two Editors at once, so a held project counts as success
  // and no process is started.
  if (is_work_project_open_in_editor(probe, common::path_from_utf8(project))) return {};
  platform::SpawnRequest request;
  request.program = std::string(editor);
  request.arguments = {"-projectPath", std::string(project)};
  // The Editor does not simply inherit this process's environment; it is built from the current
  // entries together with the list of credential variables.
  request.environment = orchestrator::build_child_environment(
      common::environment_entries(),
      {orchestrator::kCredentialVariables.begin(), orchestrator::kCredentialVariables.end()}, {});
  request.break_away = true;  // the Editor outlives the step and this process
  request.detached_console = true;
  auto child = platform::spawn_child(request);
  // Only a failure to start the process is reported here. An Editor that starts and then quits
  // goes unnoticed at this point and shows up in the open exchange as an answer that never comes.
  if (!child) return Err(orchestrator::yox_production_error_from_io_error("open_failed", child.error()));
  // Dropping a break-away child leaves it running; it is reaped in the background.
  return {};
}

}  // namespace kiv::provider_host
