#include "orchestrator/environment/creator_tools.hpp"

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/environment/machine_checks.hpp"
#include "orchestrator/environment/probe_support.hpp"

namespace kiv::orchestrator {
namespace {

// The first line of a program's output without its line end, trimmed.
std::string first_line(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(common::trim_white_space(line));
}

CheckPresence presence_of(SettingsPresence presence) {
  switch (presence) {
    case SettingsPresence::Found: return CheckPresence::Detected;
    case SettingsPresence::NotFound: return CheckPresence::NotDetected;
    case SettingsPresence::ReadFailed: return CheckPresence::DetectionFailed;
  }
  return CheckPresence::DetectionFailed;
}

}  // namespace

EnvironmentCheckItemV1 observe_unity_editors(const EnvironmentDefaults& defaults) {
  json::Value facts = json::Value::object();
  facts["root"] = path_text(defaults.unity_editors_root);
  auto listed = list_unity_editors(defaults.unity_editors_root);
  if (!listed) {
    facts["reason"] = listed.error();
    return make_check_item("unity_editors", CheckZone::Create, CheckPresence::DetectionFailed, std::move(facts),
                           std::string(kEnvReadFailed));
  }
  if (listed->empty()) {
    return make_check_item("unity_editors", CheckZone::Create, CheckPresence::NotDetected, std::move(facts));
  }
  facts["productionTarget"] = std::string(kProductionTargetVersion);
  facts["editors"] = unity_editors_to_fact_objects(*listed);
  return make_check_item("unity_editors", CheckZone::Create, CheckPresence::Detected, std::move(facts));
}

EnvironmentCheckItemV1 observe_vpm(const EnvironmentDefaults& defaults, ProcessRunner& runner) {
  json::Value embedded = json::Value::object();
  embedded["library"] = std::string(kEmbeddedVpmLibraryName);
  embedded["version"] = std::string(kEmbeddedVpmLibraryVersion);

  ChildProcessOptions options = new_child_process_options();
  options.program = common::path_from_utf8(defaults.vpm_cli_program);
  options.arguments = {"--version"};
  options.run_time_limit = kVpmCliTimeLimit;
  options.output_limit_bytes = kVpmCliOutputLimitBytes;
  auto run = runner.run_process(options);

  json::Value cli = json::Value::object();
  if (!run) {
    cli["status"] = "not_detected";
    cli["exe"] = defaults.vpm_cli_program;
  } else if (run->time_limit_reached) {
    cli["status"] = "detection_failed";
    cli["exe"] = defaults.vpm_cli_program;
  } else if (run->exit_code == 0) {
    cli["status"] = "detected";
    cli["exe"] = defaults.vpm_cli_program;
    cli["version"] = first_line(run->stdout_text);
  } else {
    cli["status"] = "not_detected";
    cli["exe"] = defaults.vpm_cli_program;
    cli["exitCode"] = run->exit_code ? json::Value(*run->exit_code) : json::Value();
  }

  json::Value facts = json::Value::object();
  facts["embedded"] = std::move(embedded);
  facts["standaloneCli"] = std::move(cli);
  return make_check_item("vpm", CheckZone::Create, CheckPresence::Detected, std::move(facts));
}

EnvironmentCheckItemV1 observe_vcc(const EnvironmentDefaults& defaults, const VccSettingsReader& reader) {
  std::vector<ManagerDiagnostic> diagnostics;
  const VccCapability settings = reader.read_vcc_settings(defaults.vcc_settings_files, diagnostics);
  json::Value facts = json::Value::object();
  facts["settingsPath"] = settings.settings_path ? json::Value(*settings.settings_path) : json::Value();
  facts["projectsSource"] = settings.projects_source ? json::Value(*settings.projects_source) : json::Value();
  facts["registeredProjects"] = settings.user_projects.size();
  facts["registeredFolders"] = settings.local_project_folders.size();
  facts["diagnostics"] = manager_diagnostics_to_fact_objects(diagnostics);
  return make_check_item("vcc", CheckZone::Create, presence_of(settings.presence), std::move(facts),
                         settings.error_code);
}

}  // namespace kiv::orchestrator
