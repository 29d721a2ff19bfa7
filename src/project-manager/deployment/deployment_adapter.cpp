#include "project-manager/deployment/deployment_adapter.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/environment/software_components.hpp"
#include "orchestrator/records/deployment_validation.hpp"
#include "project-manager/deployment/unity_cli_bootstrap.hpp"
#include "project-manager/deployment/unity_editor_install.hpp"
#include "project-manager/installers/installer_checks.hpp"
#include "project-manager/installers/tool_detection.hpp"
#include "project-manager/installers/tool_install.hpp"
#include "project-manager/network/network_fixture.hpp"
#include "project-manager/unity_download_region/region_fetch.hpp"

namespace kiv::project_manager {
namespace detail_deployment_adapter {

namespace fs = std::filesystem;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentIntent;
using orchestrator::DeploymentInstaller;
using orchestrator::DeploymentReason;
using orchestrator::DeploymentStep;

constexpr std::array<std::string_view, 4> kAndroidModuleFiles = {
    "SDK/platform-tools/adb.exe", "NDK/source.properties", "OpenJDK/bin/java.exe",
    "UnityEditor.Android.Extensions.dll"};

DeploymentCode code(std::string_view text) { return DeploymentCode(text); }

bool has_avatar_purpose(const DeploymentIntent& intent) {
  return std::any_of(intent.purposes.begin(), intent.purposes.end(), [](orchestrator::DeploymentPurpose p) {
    return p == orchestrator::DeploymentPurpose::PcAvatar || p == orchestrator::DeploymentPurpose::QuestAvatar;
  });
}

bool adapter_is_regular_file(const fs::path& path) {
  auto st = common::file_info(path);
  return st && st->kind == common::FileKind::Regular;
}

bool adapter_path_exists(const fs::path& path) {
  return static_cast<bool>(common::file_info(path));
}

bool is_verified(const std::vector<DeploymentObservation>& seen, std::string_view component) {
  return std::any_of(seen.begin(), seen.end(), [&](const DeploymentObservation& o) {
    return o.component == component && o.presence == DeploymentReason::Verified;
  });
}

class Adapter final : public DeploymentAdapter {
 public:
  explicit Adapter(DeploymentAdapterContext context) : context_(std::move(context)) {}

  DownloadRegion detect_download_region() override {
    return detect_download_region_cached(region_cache_, context_.detect_region, *context_.clock);
  }

  std::vector<DeploymentObservation> observe(const DeploymentIntent& intent) override {
    std::vector<DeploymentObservation> out = observe_software_component_entries(context_.software_facts());

    const auto editors = observe_unity_editor_entries(common::path_from_utf8(intent.editor_root), *context_.version_reader);
    auto chosen = std::find_if(editors.begin(), editors.end(), [](const DeploymentObservation& o) {
      return o.presence == DeploymentReason::Verified && o.version == "2022.3.22f1";
    });
    if (chosen == editors.end()) {
      chosen = std::find_if(editors.begin(), editors.end(), [](const DeploymentObservation& o) {
        return o.presence == DeploymentReason::Verified && o.version == "2022.3.22f1c1";
      });
    }
    if (chosen == editors.end()) chosen = editors.begin();

    DeploymentObservation android;
    android.component = "android_modules";
    android.version = chosen->version;
    android.presence = DeploymentReason::Missing;
    if (chosen->location) {
      const fs::path player = common::path_from_utf8(*chosen->location) / "Editor" / "Data" / "PlaybackEngines" / "AndroidPlayer";
      android.location = common::path_to_utf8(player);
      const bool all = std::all_of(kAndroidModuleFiles.begin(), kAndroidModuleFiles.end(),
                                   [&](std::string_view file) { return adapter_is_regular_file(player / std::string(file)); });
      if (chosen->presence == DeploymentReason::Verified && all) android.presence = DeploymentReason::Verified;
    }
    out.push_back(std::move(android));
    out.push_back(*chosen);

    if (has_avatar_purpose(intent)) out.push_back(observe_unity_cli(intent));

    for (orchestrator::OfficialToolId tool : intent.tools) {
      const InstallerToolEntry* entry = context_.tools.lookup(orchestrator::to_string(tool));
      if (entry == nullptr) continue;
      out.push_back(observe_official_tool(*context_.registry,
                                          list_tool_install_dir_candidates(entry->tool_id, context_.env), *entry));
    }
    return out;
  }

  std::optional<DeploymentInstaller> resolve_installer(const DeploymentIntent& intent) override {
    if (!has_avatar_purpose(intent)) return std::nullopt;
    const fs::path root = common::path_from_utf8(intent.editor_root);
    if (is_plain_folder_chain(root)) {
      for (const fs::path& candidate : context_.cli_candidates) {
        if (auto found = probe(candidate, orchestrator::InstallerKind::UnityCli, intent.editor_root)) return found;
      }
    }
    // A partial file of a bootstrap that never ended would block every later
    // plan; with the lock free no bootstrap is running, so it is stale.
    if (auto attempt = context_.lock->try_acquire(); attempt.outcome == DeploymentLockOutcome::Acquired) {
      remove_stale_unity_cli_partial(context_.data_root);
    }
    if (auto bootstrap = plan_unity_cli_bootstrap(context_.data_root, intent.editor_root, context_.unity.cli)) {
      return bootstrap;
    }
    if (!is_plain_folder_chain(root)) return std::nullopt;
    for (const auto& fact : context_.software_facts()) {
      if (fact.check_id != "unity_hub" || fact.presence != orchestrator::CheckPresence::Detected) continue;
      const auto exe = fact.facts.is_object() ? fact.facts.find("exe") : fact.facts.end();
      if (exe == fact.facts.end() || !exe->is_string()) return std::nullopt;
      return probe(common::path_from_utf8(exe->get<std::string>()), orchestrator::InstallerKind::HubCli, intent.editor_root);
    }
    return std::nullopt;
  }

  Result<void, DeploymentCode> execute_action(const DeploymentIntent& intent, DeploymentAction action,
                                              const std::optional<DeploymentInstaller>& installer,
                                              const StepCallback& report) override {
    DeploymentStep step;
    step.action = action;
    if (action == DeploymentAction::InstallOfficialTool && intent.tools.size() == 1) {
      step.component = std::string(orchestrator::to_string(intent.tools.front()));
    }
    return execute_step(intent, step, installer, report);
  }

  Result<void, DeploymentCode> execute_step(const DeploymentIntent& intent, const DeploymentStep& step,
                                            const std::optional<DeploymentInstaller>& installer,
                                            const StepCallback& report) override {
    if (auto invalid = orchestrator::validate_deployment_intent(intent); !invalid) {
      return Err(code(invalid.error()));
    }
    DeploymentLockAttempt attempt = context_.lock->try_acquire();
    if (attempt.outcome == DeploymentLockOutcome::Unavailable) return Err(code(kLockUnavailable));
    if (attempt.outcome != DeploymentLockOutcome::Acquired) return Err(code(kBusy));
    // Held from here until the answer, confirmation included.
    const std::unique_ptr<DeploymentLockHold> hold = std::move(attempt.hold);
    return run_step(intent, step, installer, report);
  }

 private:
  std::optional<DeploymentInstaller> probe(const fs::path& path, orchestrator::InstallerKind kind,
                                           const std::string& editor_root) {
    return probe_unity_cli(*context_.services.runner, *context_.services.signatures, path, kind, editor_root);
  }

  DeploymentObservation observe_unity_cli(const DeploymentIntent& intent) {
    DeploymentObservation seen{"unity_cli", DeploymentReason::Missing, std::nullopt, std::nullopt};
    for (const fs::path& candidate : context_.cli_candidates) {
      if (auto found = probe(candidate, orchestrator::InstallerKind::UnityCli, intent.editor_root)) {
        seen.presence = DeploymentReason::Verified;
        seen.location = found->location;
        seen.version = found->version;
        return seen;
      }
    }
    for (const fs::path& candidate : context_.cli_candidates) {
      if (adapter_path_exists(candidate)) {
        seen.presence = DeploymentReason::Unsuitable;
        seen.location = common::path_to_utf8(candidate);
        break;
      }
    }
    return seen;
  }

  Result<void, DeploymentCode> single_check(const DeploymentIntent& intent, std::string_view component) {
    if (is_verified(observe(intent), component)) return ok;
    return Err(code(kVerificationFailed));
  }

  Result<void, DeploymentCode> repeated_check(const DeploymentIntent& intent, std::string_view component,
                                              const StepCallback& report) {
    return reverify_component([&] { return observe(intent); }, component, report, context_.sleep);
  }

  Result<void, DeploymentCode> unity_preconditions(const DeploymentIntent& intent,
                                                   const std::optional<DeploymentInstaller>& installer) {
    if (!installer) return Err(code(deployment_code::kInstallerUnavailable));
    if (!same_windows_path(intent.editor_root, installer->editor_root)) return Err(code(kPlanChanged));
    return ok;
  }

  Result<void, DeploymentCode> run_step(const DeploymentIntent& intent, const DeploymentStep& step,
                                        const std::optional<DeploymentInstaller>& installer,
                                        const StepCallback& report) {
    const InstallerServices& services = context_.services;
    switch (step.action) {
      case DeploymentAction::InstallUnityCli: {
        KIV_TRY_VOID(unity_preconditions(intent, installer));
        KIV_TRY_VOID(bootstrap_unity_cli(context_.data_root, *installer, context_.unity.cli, services));
        return single_check(intent, "unity_cli");
      }
      case DeploymentAction::InstallEditor:
      case DeploymentAction::AddAndroidModules: {
        KIV_TRY_VOID(unity_preconditions(intent, installer));
        UnityCliStep cli;
        cli.action = step.action;
        cli.installer = *installer;
        cli.policy = orchestrator::build_editor_download_policy(detect_download_region(), intent.use_mirrors);
        cli.editor_checksum = expected_editor_checksum(context_.unity.editor.global_md5);
        if (context_.editor_installer) cli.install_editor = context_.editor_installer(installer->editor_root);
        KIV_TRY_VOID(run_unity_cli_step(*services.runner, *services.signatures, cli, report));
        return single_check(intent,
                            step.action == DeploymentAction::InstallEditor ? "unity_editor" : "android_modules");
      }
      case DeploymentAction::InstallSteam:
        KIV_TRY_VOID(install_steam_client(context_.data_root, context_.steam, services, report));
        return repeated_check(intent, "steam", report);
      case DeploymentAction::InstallPicoRuntime:
        if (!intent.pico_region) return Err(code(deployment_code::kInvalidIntent));
        KIV_TRY_VOID(install_pico_connect(context_.data_root, *intent.pico_region, context_.pico, services, report));
        return repeated_check(intent, "pico_runtime", report);
      case DeploymentAction::InstallOfficialTool: {
        const bool listed = std::any_of(intent.tools.begin(), intent.tools.end(), [&](orchestrator::OfficialToolId t) {
          return orchestrator::to_string(t) == step.component;
        });
        if (!listed) return Err(code(deployment_code::kInvalidIntent));
        KIV_TRY_VOID(install_official_tool(context_.data_root, step.component, context_.tools, services, report));
        return repeated_check(intent, step.component, report);
      }
      default:
        return Err(code(kActionRefused));
    }
  }

  DeploymentAdapterContext context_;
  RegionCacheSlot region_cache_;
};

class SteadyClock final : public orchestrator::MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace detail_deployment_adapter

Result<void, DeploymentCode> reverify_component(
    const std::function<std::vector<DeploymentObservation>()>& observe, std::string_view component,
    const StepCallback& report, const std::function<void(std::chrono::seconds)>& sleep) {
  orchestrator::DeploymentActivity inspecting;
  inspecting.phase = orchestrator::ActivityPhase::Inspecting;
  inspecting.source = orchestrator::EditorDownloadSource::Official;
  for (int look = 1;; ++look) {
    if (look > 1) sleep(std::chrono::seconds(1));
    if (auto answered = report(inspecting)) return Err(*answered);
    if (detail_deployment_adapter::is_verified(observe(), component)) return ok;
    if (look == kReverifyLooks) return Err(DeploymentCode(kVerificationFailed));
  }
}

DeploymentAdapterContext system_deployment_adapter_context(const orchestrator::EnvironmentDefaults& defaults,
                                                           std::shared_ptr<orchestrator::ProcessRunner> runner) {
  DeploymentAdapterContext context;
  context.env = orchestrator::process_environment();
  context.data_root = provider_data_root(context.env);
  context.cli_candidates = list_unity_cli_candidate_paths(context.data_root, context.env);
  context.registry = defaults.registry ? defaults.registry : std::make_shared<const platform::EmptyRegistrySource>();
  context.software_facts = [defaults] { return orchestrator::observe_software_components(defaults); };
  context.services = system_installer_services(std::move(runner));
  context.lock = session_deployment_lock(deployment_lock_file(context.data_root, context.env));
  context.clock = std::make_shared<detail_deployment_adapter::SteadyClock>();
  context.unity = shipped_unity_deployment_settings();
  std::string trace_url = context.unity.region_trace_url;
  platform::HttpExchangeClientFactory trace_http = context.services.http;
  // Under a network fixture (the tests of the built program) the trace is the
  // fixture's, served on its loopback routes, so nothing leaves the machine;
  // a fixture that cannot be loaded leaves no trace to ask (region unknown).
  if (auto fixture = context.env(kNetworkFixtureVariable); fixture && !fixture->empty()) {
    trace_url.clear();
    if (auto loaded = load_network_fixture(common::path_from_utf8(*fixture))) {
      trace_url = loaded->endpoints.trace;
      trace_http = [inner = trace_http, loopback = loaded->loopback](platform::HttpExchangeOptions options) {
        options.loopback = loopback;
        return inner(std::move(options));
      };
    }
  }
  context.detect_region = [url = std::move(trace_url), http = std::move(trace_http)] {
    return fetch_download_region(url, http);
  };
  context.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  context.editor_installer = [data_root = context.data_root, settings = context.unity.editor,
                              services = context.services](const std::string& editor_root) -> EditorInstallRoad {
    return [=](const orchestrator::EditorDownloadPolicy& policy, const StepCallback& report) {
      UnityEditorInstallRequest request;
      request.data_root = data_root;
      request.editor_root = editor_root;
      request.policy = policy;
      request.settings = settings;
      return install_unity_editor(request, services, report);
    };
  };
  return context;
}

std::shared_ptr<DeploymentAdapter> new_deployment_adapter(DeploymentAdapterContext context) {
  return std::make_shared<detail_deployment_adapter::Adapter>(std::move(context));
}

}  // namespace kiv::project_manager
