#include "provider-host/entry/service_configuration.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "acquisition/acquisition_settings.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "project-manager/network/network_fixture.hpp"
#include "project-manager/vpm_backend/vpm_packages_backend.hpp"
#include "provider-host/plan_routes/editor_handoff_launcher.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/production_routes/material_change.hpp"
#include "provider-host/production_routes/production_jobs_config.hpp"
#include "provider-host/production_routes/staging_vpm_generator.hpp"
#include "unity-bridge/bridge/bridge_runner.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::provider_host {
namespace {

namespace fs = std::filesystem;

// The project service: the two environment managers' settings files (each
// list first match wins) and the Unity editors root of the environment
// defaults, which "KIV_UNITY_EDITORS_ROOT" overrides.
Result<void, std::string> fill_project(const ServiceSources& sources, StartupConfig& config) {
  const auto& defaults = *sources.defaults;
  auto project = std::make_shared<ProjectConfig>();
  KIV_TRY(auto vcc, read_path_variable(sources.env, kVccSettingsVariable));
  project->vcc_settings_candidates = vcc ? std::vector<fs::path>{*vcc} : defaults.vcc_settings_files;
  KIV_TRY(auto alcom, read_path_variable(sources.env, kAlcomSettingsVariable));
  if (alcom) {
    project->alcom_settings_candidates = {*alcom};
  } else if (!defaults.vcc_settings_files.empty()) {
    // ALCOM keeps its own settings beside the Creator Companion's folder in
    // the local application data.
    const fs::path local = defaults.vcc_settings_files.front().parent_path().parent_path();
    project->alcom_settings_candidates = {local / "ALCOM" / "settings.json"};
  }
  project->editor_roots = {defaults.unity_editors_root};
  config.project = std::move(project);
  return ok;
}

// The package backend on the Creator Companion's VPM home folder (its
// settings and repository caches); the front end may name folders inside the
// user's home folder.
Result<void, std::string> fill_packages(const ServiceSources& sources, StartupConfig& config) {
  const auto& defaults = *sources.defaults;
  KIV_TRY(auto home, read_path_variable(sources.env, kVpmHomeVariable));
  if (!home) {
    if (defaults.vcc_settings_files.empty()) return ok;
    home = defaults.vcc_settings_files.front().parent_path();
  }
  project_manager::VpmPackagesBackendOptions options;
  if (!defaults.home_folder.empty() && defaults.home_folder.is_absolute()) {
    options.input_policy.allowed_roots = {defaults.home_folder};
  }
  // Which legacy entry of which package a change leaves alone: the records
  // have no place for it, so it goes where the provider's notices go.
  options.notice = [](const std::string& line) {
    (void)common::write_standard_stream(common::StandardStream::Error,
                                        std::string(kStartupNoticePrefix) + line + "\n");
  };
  auto backend = project_manager::build_vpm_packages_backend(*home, std::move(options));
  if (!backend) return Err(std::string(kVpmHomeVariable) + ": " + backend.error());
  config.packages = std::move(backend).value();
  return ok;
}

// The terms document downloads: to the public hosts, or, with
// "KIV_NETWORK_FIXTURE", to the fixture's loopback ports, trusting its
// authority (one test switch for every outgoing HTTPS).
Result<void, std::string> fill_terms_downloads(const ServiceSources& sources, StartupConfig& config) {
  KIV_TRY(config.terms_download_loopback, project_manager::network_loopback_from_environment(sources.env));
  return ok;
}

// The method families served over the library database.
constexpr std::string_view kLibraryFamilies =
    "catalog, download, downloads, library, recipeDraft, terms, warehouse and yox.production";

// The library services' store, over an existing library database of the
// format this program reads. A missing file, or one that is no such database,
// gives no library configuration: the library services are left out, the
// notice says why, and start-up goes on.
Result<void, std::string> fill_library(const ServiceSources& sources, StartupConfig& config) {
  KIV_TRY(auto database, read_path_variable(sources.env, kLibraryDatabaseVariable));
  if (!database) database = sources.data_root / kLibraryDatabaseFile;
  const auto left_out = [&](const std::string& why) {
    if (sources.left_out == nullptr) return;
    sources.left_out->push_back("the " + std::string(kLibraryFamilies) + " families are off: the library database \"" +
                                database->string() + "\" " + why);
  };
  std::error_code ec;
  const fs::file_status status = fs::status(*database, ec);
  if (!fs::exists(status)) {
    left_out(ec && ec != std::errc::no_such_file_or_directory ? "cannot be read: " + ec.message() : "does not exist");
    return ok;
  }
  if (!fs::is_regular_file(status)) {
    left_out("is not a file");
    return ok;
  }
  // What was set aside beside the library, and where: each line said as
  // soon as it holds.
  auto store = zov_store::open_library_store(*database, zov_store::NoticeSink([](std::string notice) {
    (void)common::write_standard_stream(common::StandardStream::Error,
                                        std::string(kStartupNoticePrefix) + notice + "\n");
  }));
  if (!store) {
    left_out("cannot be opened: " + store.error().to_string());
    return ok;
  }
  config.library = std::make_shared<const LibraryConfig>(LibraryConfig{sources.data_root, std::move(store).value()});
  return ok;
}

// A host name variable: its default when unset; a failure when it is not a
// lower-case host name.
Result<std::string, std::string> read_host_variable(const ServiceSources& sources, std::string_view name,
                                                    std::string_view fallback) {
  auto value = sources.env(name);
  if (!value) return std::string(fallback);
  if (!acquisition::is_valid_marketplace_host(*value)) {
    return Err(std::string(name) + " must be a lower-case host name (letters, digits, \".\" and \"-\")");
  }
  return *value;
}

// The catalog service's marketplace hosts; served with the library.
Result<void, std::string> fill_catalog(const ServiceSources& sources, StartupConfig& config) {
  KIV_TRY(auto marketplace, read_host_variable(sources, kMarketplaceHostVariable, kDefaultMarketplaceHost));
  KIV_TRY(auto accounts, read_host_variable(sources, kAccountsHostVariable, kDefaultAccountsHost));
  config.catalog = std::make_shared<const CatalogConfig>(CatalogConfig{std::move(marketplace), std::move(accounts)});
  return ok;
}

// A bridge runner for a host without a production Unity Editor: every run
// fails, so a job reaches "kiv.job.bridge_failed" with this text.
class NoEditorBridgeRunner final : public unity_bridge::BridgeRunner {
 public:
  using BridgeRunner::run;
  Result<unity_bridge::UnityResult, unity_bridge::BridgeRunError> run(const fs::path&,
                                                                      const unity_bridge::BridgeCommand&,
                                                                      const orchestrator::StopCheck&) override {
    project_manager::IoError io;
    io.message = "no production Unity Editor is configured";
    return Err(unity_bridge::BridgeRunError::io_failure(std::move(io)));
  }
};

// The production-records service: its stores in "production-records" of the
// data root ("plans", "plan-build-records", "inspections", "recipe-documents",
// "evidence"), the managed project ("project" there unless
// "KIV_PRODUCTION_PROJECT" names one) and, when "KIV_PRODUCTION_EDITOR" names
// the confirmed Unity Editor, the bridge runner over it.
Result<void, std::string> fill_production_records(const ServiceSources& sources, StartupConfig& config) {
  const fs::path root = sources.data_root / kProductionRecordsFolder;
  auto records = std::make_shared<ProductionRecordsConfig>();
  records->approved_plans_folder = root / "plans";
  records->build_records_folder = root / "plan-build-records";
  records->inspection_evidence_folder = root / "inspections";
  records->recipe_documents_folder = root / "recipe-documents";
  records->production_evidence_folder = root / "evidence";
  KIV_TRY(auto project, read_path_variable(sources.env, kProductionProjectVariable));
  records->project_path = project ? *project : root / "project";
  KIV_TRY(auto editor, read_path_variable(sources.env, kProductionEditorVariable));
  if (editor) {
    records->editor = EditorConfirmed{editor->string()};
    records->bridge_runner = std::make_shared<unity_bridge::EditorBridgeRunner>(
        *editor, std::make_shared<orchestrator::SystemProcessRunner>());
  } else {
    records->bridge_runner = std::make_shared<NoEditorBridgeRunner>();
  }
  // The release hand-off opens the chosen Editor on the managed project.
  records->release_launcher = make_editor_handoff_launcher();
  config.production_records = std::move(records);
  return ok;
}

// The production jobs service of the "production." family: material-intake
// build records in "material-build-records" of the production-records
// folder, staging projects in "staging" there, and a material pipeline over
// the production-records bridge runner, the package backend (when
// configured) and the production Unity Editor's version; with that Editor
// also the warehouse's VPM package generator over the same services.
Result<void, std::string> fill_production_jobs(const ServiceSources& sources, StartupConfig& config) {
  const fs::path root = sources.data_root / kProductionRecordsFolder;
  auto jobs = std::make_shared<ProductionJobsConfig>();
  jobs->build_records_folder = root / "material-build-records";
  unity_bridge::MaterialExecutorServices services;
  services.records_folder = jobs->build_records_folder;
  services.staging_root = root / "staging";
  services.identity_document = root / "local-package-identities.json";
  services.staging_registry_url = "https://packages.vrchat.com";
  if (config.production_records) {
    services.bridge_runner = config.production_records->bridge_runner;
    if (const auto* confirmed = std::get_if<EditorConfirmed>(&config.production_records->editor)) {
      services.unity_editor_version =
          orchestrator::find_unity_version_in_path(common::path_from_utf8(confirmed->executable_path)).value_or("");
    }
  }
  if (!services.bridge_runner) services.bridge_runner = std::make_shared<NoEditorBridgeRunner>();
  services.package_backend = config.packages;
  services.clock = orchestrator::make_system_clock();
  if (config.production_records && std::holds_alternative<EditorConfirmed>(config.production_records->editor)) {
    jobs->vpm_generation = std::make_shared<StagingVpmGenerator>(services);
  }
  jobs->pipeline = make_material_change_pipeline(std::move(services));
  config.production_jobs = std::move(jobs);
  return ok;
}

constexpr ServiceVariable kServiceVariables[] = {
    {kDataRootVariable,
     "the data root: when set, every service below is configured; made at start-up when missing, and held "
     "through its lock file `.kiv-provider.lock` inside it",
     "unset: only the environment service (`scripts/run.sh` sets `data` in its data folder, by default "
     "`~/.local/share/kiv/data`)"},
    {kVccSettingsVariable, "project service: the Creator Companion settings file that lists the user's projects",
     "`$LOCALAPPDATA/VRChatCreatorCompanion/settings.json`, then the same under `$APPDATA`"},
    {kAlcomSettingsVariable, "project service: the ALCOM settings file that lists the user's projects",
     "`$LOCALAPPDATA/ALCOM/settings.json`"},
    {kVpmHomeVariable, "packages service: the VPM home folder (package settings and repository caches)",
     "`$LOCALAPPDATA/VRChatCreatorCompanion`"},
    {orchestrator::kUnityEditorsRootVariable, "environment and project services: the Unity editors root",
     "`C:\\Program Files\\Unity\\Hub\\Editor`"},
    {project_manager::kNetworkFixtureVariable,
     "network probe of the environment service, with or without a data root, and terms document "
     "downloads (tests): endpoints served on loopback ports and the authority trusting them; its "
     "\"loopback\" and \"caFile\" also route the terms document downloads (format in "
     "`src/project-manager/network/network_fixture.hpp`)",
     "unset: the public endpoints"},
    {kLibraryDatabaseVariable,
     "library services: an existing library database of format \"v0.2\" (never created by the provider)",
     "`$KIV_DATA_ROOT/library.sqlite3` (`scripts/run.sh` creates an empty one when it is missing)"},
    {kMarketplaceHostVariable, "catalog service: the marketplace host that search and item pages come from",
     "`booth.pm`"},
    {kAccountsHostVariable, "catalog service: the marketplace accounts host of the library and orders pages",
     "`accounts.booth.pm`"},
    {kProductionProjectVariable, "production records: the managed Unity project that plan jobs run in",
     "`$KIV_DATA_ROOT/production-records/project`"},
    {kProductionEditorVariable,
     "production records: the confirmed production Unity Editor executable (runs the plan jobs and the "
     "material pipeline)",
     "unset: no editor; jobs fail at the bridge, and no VPM package is generated"},
    {kUnityEditorVariable,
     "production service: a Unity Editor executable listed among the production editors (and so open to the "
     "licence check) beside those under the editors root; a path that does not verify is left out",
     "unset or empty: only the editors under the editors root"},
};

// The production service: its data folder beside the data root and the
// Unity editors root of the environment defaults. Start-up builds it only
// when the library services exist.
Result<void, std::string> fill_yox_production(const ServiceSources& sources, StartupConfig& config) {
  auto production = std::make_shared<YoxProductionConfig>();
  production->data_folder = sources.base_folder / kYoxProductionFolder;
  production->editors_roots = {sources.defaults->unity_editors_root};
  // Empty means no override; any other value is a path setting. An
  // absolute path that does not verify is only left out of the editors.
  if (const auto value = sources.env(kUnityEditorVariable); value && !value->empty()) {
    KIV_TRY(auto editor, read_path_variable(sources.env, kUnityEditorVariable));
    production->editor_override = std::move(editor);
  }
  config.yox_production = std::move(production);
  return ok;
}

constexpr ServiceInput kServiceInputs[] = {
    {"project", fill_project},
    {"packages", fill_packages},
    {"terms downloads", fill_terms_downloads},
    {"library", fill_library},
    {"catalog", fill_catalog},
    {"production records", fill_production_records},
    {"production jobs", fill_production_jobs},
    {"yox production", fill_yox_production},
};

}  // namespace

std::span<const ServiceVariable> service_variables() { return kServiceVariables; }

std::span<const ServiceInput> service_inputs() { return kServiceInputs; }

Result<std::optional<fs::path>, std::string> read_path_variable(const orchestrator::EnvironmentReader& env,
                                                                std::string_view name) {
  return orchestrator::read_path_setting(env, name);
}

Result<std::optional<fs::path>, std::string> read_data_root(const orchestrator::EnvironmentReader& env) {
  KIV_TRY(auto root, read_path_variable(env, kDataRootVariable));
  if (root) root = normalize_data_root(*root);
  return root;
}

fs::path normalize_data_root(const fs::path& data_root) {
  // The Windows build's standard library reads a share ("\\server\share")
  // or an extended-length prefix ("\\?\") as a root followed by names, so a
  // path rebuilt from its parts there loses a backslash and names a folder
  // on the current drive: a Windows path is tidied as text.
  if (common::native_paths_are_windows()) {
    return common::path_from_utf8(winpath::tidy(common::path_to_utf8(data_root)));
  }
  fs::path out = data_root.root_path();
  for (const fs::path& part : data_root.relative_path()) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

std::optional<std::string> data_root_fault(const fs::path& data_root) {
  // A path that is missing, or that runs through a file, is not there.
  const auto absent = [](const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  };
  std::error_code ec;
  fs::file_status status = fs::status(data_root, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) return std::string("is not a folder");
    if (auto listed = common::list_directory(data_root); !listed) {
      return "cannot be opened: " + common::error_text(listed.error());
    }
    return std::nullopt;
  }
  if (ec && !absent(ec)) return "cannot be opened: " + ec.message();
  // Missing: the first write creates it with its missing parents, which
  // works unless the nearest existing path above it is no folder.
  for (fs::path above = data_root.parent_path(); above.has_relative_path(); above = above.parent_path()) {
    status = fs::status(above, ec);
    if (fs::exists(status)) {
      if (fs::is_directory(status)) return std::nullopt;
      return "cannot be created: \"" + common::path_to_utf8_lossy(above) + "\" is not a folder";
    }
    if (ec && !absent(ec)) return "cannot be created: " + ec.message();
  }
  return std::nullopt;
}

fs::path data_root_base_folder(const fs::path& data_root) {
  // A root has no folder above it: its services' folders go inside it. On
  // Windows a share or a drive's root in extended-length form is one too
  // ("\\server\share", "\\?\C:\"), which only the prefix rules see.
  if (common::native_paths_are_windows()) {
    const auto parent = winpath::parent(common::path_to_utf8(data_root));
    return parent ? common::path_from_utf8(*parent) : data_root;
  }
  if (!data_root.has_relative_path()) return data_root;
  // "/srv/kiv/data/" names the same folder as "/srv/kiv/data".
  const fs::path folder = data_root.has_filename() ? data_root : data_root.parent_path();
  return folder.parent_path();
}

Result<std::optional<std::string>, std::string> configure_services(StartupConfig& config,
                                                                   const orchestrator::EnvironmentReader& env) {
  KIV_TRY(auto data_root, read_data_root(env));
  if (!data_root) return std::optional<std::string>();
  if (!config.environment) return Err(std::string("the environment defaults are missing"));
  std::vector<std::string> left_out;
  if (auto fault = data_root_fault(*data_root)) {
    left_out.push_back("the data root \"" + common::path_to_utf8(*data_root) + "\" " + *fault +
                       "; every family that keeps files there fails until it can be used");
  }
  config.data_root = *data_root;
  ServiceSources sources;
  sources.data_root = *data_root;
  sources.base_folder = data_root_base_folder(*data_root);
  sources.env = env;
  sources.defaults = &*config.environment;
  sources.left_out = &left_out;
  for (const ServiceInput& input : kServiceInputs) {
    KIV_TRY_VOID(input.fill(sources, config));
  }
  if (left_out.empty()) return std::optional<std::string>();
  std::string notice(kStartupNoticePrefix);
  for (std::size_t i = 0; i < left_out.size(); ++i) {
    if (i > 0) notice += "; ";
    notice += left_out[i];
  }
  return std::optional<std::string>(std::move(notice));
}

}  // namespace kiv::provider_host
