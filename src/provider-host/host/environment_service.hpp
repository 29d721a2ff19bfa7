// The environment service: what the "environment." and "tools." method
// families work on. Built once at start-up from the environment defaults;
// it holds its own task runtime (the deployment runtime), whose events the
// start-up forwards to the frame loop.
//
// The two tool tables below are the tools the service knows: the Steam tools
// it observes and launches, and the tools it installs from their published
// installers. An installer is run only after its download has been checked
// against the expected size and SHA-256 digest of its table row
// (`check_installer_download`); a row whose digest is not known yet refuses
// every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/environment/environment_snapshot.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::provider_host {

// A tool installed through Steam: where it lives under a Steam library's
// "common" folder and which process image shows that it runs.
struct SteamToolEntry {
  std::string_view tool_id;
  std::string_view steam_app_id;
  std::string_view install_folder;
  std::string_view executable;  // relative to the install folder, "/" separated
  std::string_view process_image;
};

// A tool installed from its project's published installer. The download
// address, the expected SHA-256 digest (64 lower-case hex digits) and the
// expected size must match the published file of `version`; while the digest
// is empty the installer is never run.
struct InstallerToolEntry {
  std::string_view tool_id;
  std::string_view project_page;
  std::string_view download_url;
  std::string_view installer_file;
  std::string_view version;
  std::string_view expected_sha256;
  std::string_view executable;
  std::string_view process_image;
  std::optional<std::uint64_t> expected_size;
  bool runs_elevated = false;
  bool mirror_eligible = false;
};

// The 12 Steam tools, in table order.
std::span<const SteamToolEntry> steam_tool_table();
// The 4 installer tools, in table order.
std::span<const InstallerToolEntry> installer_tool_table();

// The row whose tool id is exactly `tool_id` (whole text, letter case
// included), or none. The rows are static; nothing copies or changes them.
const SteamToolEntry* lookup_external_tool_entry(std::string_view tool_id);
const InstallerToolEntry* lookup_installer_tool_entry(std::string_view tool_id);

// Checks a downloaded installer before it may run: the row must carry a
// well-formed expected digest and size, and the file must be a regular file
// of exactly that size whose SHA-256 is that digest. Any failure is a text
// naming the tool and the reason; the caller then runs nothing.
Result<void, std::string> check_installer_download(const InstallerToolEntry& entry,
                                                   const std::filesystem::path& installer);

struct EnvironmentService {
  // A copy of the defaults, and the defaults as configured.
  orchestrator::EnvironmentDefaults defaults;
  orchestrator::EnvironmentDefaults configured_defaults;
  // One entry per table row, by tool id.
  std::unordered_map<std::string, SteamToolEntry> steam_tools;
  std::unordered_map<std::string, InstallerToolEntry> installer_tools;
  // The environment's own task runtime, which runs the deployments.
  orchestrator::TaskRuntimePtr deployment_runtime;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  std::shared_ptr<orchestrator::Clock> clock;
  // What "environment.getSnapshot" observes the machine with: the same
  // defaults, process runner and clock.
  orchestrator::EnvironmentObserver observer;
};

// Builds the service over `store` with its own task runtime (a new clock and
// task-id source). Fails with the store's error text when the runtime cannot
// be opened.
Result<std::shared_ptr<EnvironmentService>, std::string> build_environment_service(
    orchestrator::TaskStorePtr store, const orchestrator::EnvironmentDefaults& defaults);

}  // namespace kiv::provider_host
