#include "project-manager/deployment/component_observations.hpp"

#include <array>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/installers/tool_detection.hpp"
#include "project-manager/unity_editor/editor_verify.hpp"

namespace kiv::project_manager {
namespace detail_component_observations {

using orchestrator::DeploymentReason;
constexpr std::array<std::string_view, 2> kEditorFolders = {"2022.3.22f1", "2022.3.22f1c1"};

bool is_plain_file(const std::filesystem::path& path) {
  auto st = common::link_info(path);
  return st && st->kind == common::FileKind::Regular;
}

}  // namespace detail_component_observations

std::optional<std::string> component_fact_location(const orchestrator::EnvironmentCheckItemV1& fact) {
  if (!fact.facts.is_object()) return std::nullopt;
  for (const char* key : {"exe", "path", "root"}) {
    const auto member = fact.facts.find(key);
    if (member == fact.facts.end()) continue;
    if (!member->is_string()) return std::nullopt;
    return member->get<std::string>();
  }
  return std::nullopt;
}

bool component_executable_rule(std::string_view component, const std::string& location) {
  using detail_component_observations::is_plain_file;
  const std::filesystem::path base = common::path_from_utf8(location);
  if (component == "steam") return is_plain_file(base / "steam.exe");
  if (component == "vrchat" || component == "unity_hub") return is_plain_file(base);
  if (component == "steamvr") return is_plain_file(base / "bin" / "win64" / "vrmonitor.exe");
  if (component == "pico_runtime") return is_plain_file(base / "PICO Connect.exe");
  return false;
}

std::vector<DeploymentObservation> observe_software_component_entries(
    const std::vector<orchestrator::EnvironmentCheckItemV1>& facts) {
  using orchestrator::CheckPresence;
  using orchestrator::DeploymentReason;
  std::vector<DeploymentObservation> out;
  for (const auto& fact : facts) {
    DeploymentObservation seen;
    seen.component = fact.check_id;
    seen.location = component_fact_location(fact);
    switch (fact.presence) {
      case CheckPresence::Detected:
        seen.presence = seen.location && component_executable_rule(fact.check_id, *seen.location)
                            ? DeploymentReason::Verified
                            : DeploymentReason::Unsuitable;
        break;
      case CheckPresence::NotDetected: seen.presence = DeploymentReason::Missing; break;
      case CheckPresence::DetectionFailed: seen.presence = DeploymentReason::DetectionFailed; break;
    }
    out.push_back(std::move(seen));
  }
  return out;
}

std::vector<DeploymentObservation> observe_unity_editor_entries(const std::filesystem::path& editors_root,
                                                                const platform::FileVersionReader& reader) {
  using namespace detail_component_observations;
  std::vector<DeploymentObservation> out;
  for (std::string_view name : kEditorFolders) {
    const std::filesystem::path candidate = editors_root / common::path_from_utf8(name);
    DeploymentObservation seen;
    seen.component = "unity_editor";
    seen.location = common::path_to_utf8_lossy(candidate);
    if (!common::file_info(candidate)) {
      seen.presence = DeploymentReason::Missing;
      seen.version = std::string(name);
    } else if (auto verified = verify_unity_editor(candidate, reader)) {
      const bool expected = verified->version == kEditorFolders[0] || verified->version == kEditorFolders[1];
      seen.presence = expected ? DeploymentReason::Verified : DeploymentReason::Unsuitable;
      seen.version = verified->version;
    } else {
      seen.presence = DeploymentReason::DetectionFailed;
    }
    out.push_back(std::move(seen));
  }
  return out;
}

DeploymentObservation observe_official_tool(const platform::RegistrySource& registry,
                                            const std::vector<std::filesystem::path>& known_folders,
                                            const InstallerToolEntry& entry) {
  using orchestrator::DeploymentReason;
  const ToolInstallation found = detect_tool_installation(registry, known_folders, entry);
  DeploymentObservation seen{entry.tool_id, DeploymentReason::DetectionFailed, found.location, found.version};
  if (found.state == "installed") seen.presence = DeploymentReason::Verified;
  if (found.state == "missing") seen.presence = DeploymentReason::Missing;
  if (found.state == "incomplete") seen.presence = DeploymentReason::Unsuitable;
  return seen;
}

}  // namespace kiv::project_manager
