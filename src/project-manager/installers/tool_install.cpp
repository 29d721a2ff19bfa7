/*
 * Resolves a tool id to its catalogue row, turns that row into an InstallerRoad and leaves the
 * actual work to run_installer_road. Refusals come first and in a fixed order: unknown id, tool
 * already running, row without a pinned file. Only a pinned row gets as far as filling the road,
 * so its size can be read without a further test.
 */
#include "project-manager/installers/tool_install.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "project-manager/installers/acquisition_records.hpp"

namespace kiv::project_manager {

// A missing callback and a failed process list both answer false, so false means "not seen
// running" and not "proved stopped". Only the process names are lower-cased here; the caller must
// pass a name that is already lower-case, or nothing matches.
bool is_tool_running(const InstallerServices& services, std::string_view exe_name_lower) {
  if (!services.running_process_names) return false;
  const auto names = services.running_process_names();
  if (!names) return false;
  for (const std::string& name : *names) {
    if (common::to_lower_full(name) == exe_name_lower) return true;
  }
  return false;
}

Result<void, DeploymentCode> install_official_tool(const std::filesystem::path& data_root,
                                                   std::string_view tool_id,
                                                   const InstallerToolCatalogue& catalogue,
                                                   const InstallerServices& services, const StepCallback& report) {
  const InstallerToolEntry* entry = catalogue.lookup(tool_id);
  if (entry == nullptr) return Err(DeploymentCode(deployment_code::kInvalidIntent));
  if (is_tool_running(services, entry->exe_name_lower)) return Err(DeploymentCode(deployment_code::kToolRunning));
  if (!is_pinned(*entry)) {
    // No published file is known for this row: nothing is fetched or run.
    orchestrator::DeploymentActivity failed;
    failed.phase = orchestrator::ActivityPhase::SourceFailed;
    failed.source = orchestrator::EditorDownloadSource::Official;
    failed.cause = DeploymentCode(deployment_code::kInstallerUnavailable);
    // The callback may answer with a code of its own, which then replaces kInstallerUnavailable as
    // the result.
    if (auto answered = report(failed)) return Err(*answered);
    return Err(DeploymentCode(deployment_code::kInstallerUnavailable));
  }
  const std::uint64_t size = *entry->expected_size;
  InstallerRoad road;
  road.installer = data_root / "environment" / "official-tools" / entry->tool_id / ("v" + entry->version) /
                   entry->file_name;
  road.stem = entry->tool_id;
  // With a pinned size of 64 bytes or more both bounds equal that size, so a single missing or
  // extra byte is refused.
  road.check.min_size = std::max<std::uint64_t>(64, size);
  road.check.max_size = size;
  road.check.expected_sha256 = entry->expected_sha256;
  road.check.require_mz = true;
  road.download.url = entry->download_route;
  road.download.user_agent = "KIV-N2";
  road.download.total_timeout = std::chrono::seconds(3600);
  road.download.min_content_length = 0;
  road.download.max_content_length = kMaxInstallerContentLength;
  road.download.exact_content_length = size;
  road.download.max_body_bytes = size;
  road.download.redirect_rule =
      installer_redirect_rule(3, catalogue.redirect_hosts, "unreviewed official-tool installer redirect");
  // Both lambdas hold the raw row pointer, and the one below also refers to the caller's services,
  // so the catalogue and the services must outlive the road.
  road.acquisition_text = [entry, size](const std::string& file_sha256) {
    ToolAcquisitionRecord record;
    record.source_page = entry->source_page;
    record.download_route = entry->download_route;
    record.tool_id = entry->tool_id;
    record.version = entry->version;
    record.mirror_eligible = entry->mirror_eligible;
    record.expected_size = size;
    record.expected_sha256 = entry->expected_sha256;
    record.file_sha256 = file_sha256;
    return acquisition_text(record);
  };
  road.elevated = entry->run_elevated;
  // Asks again because the first answer may be old by now: the user can start the tool while its
  // installer is being fetched.
  road.before_run = [&services, entry]() -> std::optional<DeploymentCode> {
    if (is_tool_running(services, entry->exe_name_lower)) return DeploymentCode(deployment_code::kToolRunning);
    return std::nullopt;
  };
  return run_installer_road(road, services, report);
}

}  // namespace kiv::project_manager
