// The service configuration of the shipped program: which optional services
// start-up builds, and from what.
//
// The command line names only the task database. Everything else an optional
// service needs comes from one data root, named by "KIV_DATA_ROOT", and from
// the machine's environment defaults; a few variables override single paths.
// Without a data root start-up is the plain one: the environment service (and
// the Unity licence service, which is always built), every other family
// answering its "unavailable" error.
//
// Adding a service is one row in `kServiceInputs`; a variable it reads is one
// row in `kServiceVariables`, which the README's variable table mirrors.
// Nothing here creates a file or folder: the services create their folders
// when they first write into them. What start-up cannot serve although a data
// root is set (no library database, a data root that cannot be used) is told
// in one notice line, and the process starts all the same.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "provider-host/host/serving.hpp"

namespace kiv::provider_host {

// The data root: every optional service is configured when it is set.
inline constexpr std::string_view kDataRootVariable = "KIV_DATA_ROOT";
// Single-path overrides of the project service's settings lists.
inline constexpr std::string_view kVccSettingsVariable = "KIV_VCC_SETTINGS";
inline constexpr std::string_view kAlcomSettingsVariable = "KIV_ALCOM_SETTINGS";
// The VPM home folder of the package backend.
inline constexpr std::string_view kVpmHomeVariable = "KIV_VPM_HOME";
// The library database (created by another component; by default the file
// below in the data root).
inline constexpr std::string_view kLibraryDatabaseVariable = "KIV_LIBRARY_DB";
inline constexpr std::string_view kLibraryDatabaseFile = "library.sqlite3";
// The catalog service's marketplace hosts (lower-case host names); the
// front end fetches its pages from the same hosts.
inline constexpr std::string_view kMarketplaceHostVariable = "KIV_MARKETPLACE_HOST";
inline constexpr std::string_view kAccountsHostVariable = "KIV_ACCOUNTS_HOST";
inline constexpr std::string_view kDefaultMarketplaceHost = "booth.pm";
inline constexpr std::string_view kDefaultAccountsHost = "accounts.booth.pm";
// The production-records service: the managed Unity project that plan jobs
// run in, and the Unity Editor executable production confirmed.
inline constexpr std::string_view kProductionProjectVariable = "KIV_PRODUCTION_PROJECT";
inline constexpr std::string_view kProductionEditorVariable = "KIV_PRODUCTION_EDITOR";
// The production-records service's folder inside the data root.
inline constexpr std::string_view kProductionRecordsFolder = "production-records";

// The production service's data folder, beside the data root.
inline constexpr std::string_view kYoxProductionFolder = "yox-production";
// The production service's editor override: a Unity Editor executable listed
// with the editors under the editors root. Empty means none; any other value
// is a path setting (read_path_variable); an absolute path that does not
// verify is left out of the list, and start-up goes on.
inline constexpr std::string_view kUnityEditorVariable = "KIV_UNITY_EDITOR";

// One environment variable of the service configuration, as the README's
// table lists it.
struct ServiceVariable {
  std::string_view name;
  std::string_view fills;
  std::string_view default_value;
};

// Every variable the configuration reads, in the README's order.
std::span<const ServiceVariable> service_variables();

// What the rows build from.
struct ServiceSources {
  // The data root, absolute.
  std::filesystem::path data_root;
  // Its parent folder, or the data root itself when it has none: the folder
  // the services' own folders ("downloads-staging", "recipe-selection-drafts",
  // "terms", "yox-production") are joined to.
  std::filesystem::path base_folder;
  orchestrator::EnvironmentReader env;
  // The environment defaults after the editors-root override.
  const orchestrator::EnvironmentDefaults* defaults = nullptr;
  // Where a row says why it left its service out, for the start-up notice.
  std::vector<std::string>* left_out = nullptr;
};

// One optional input of the start-up configuration: fills its member of
// `config` from `sources`, or answers why it cannot (a bad variable).
struct ServiceInput {
  std::string_view service;
  Result<void, std::string> (*fill)(const ServiceSources& sources, StartupConfig& config);
};

// Every optional input filled when a data root is configured, in the order
// they are filled.
std::span<const ServiceInput> service_inputs();

// The data root named by "KIV_DATA_ROOT", normalised: nothing when the
// variable is unset; a failure when it is empty, not UTF-8 or not an
// absolute path.
Result<std::optional<std::filesystem::path>, std::string> read_data_root(const orchestrator::EnvironmentReader& env);

// The one spelling of a data root that every folder beside or inside it is
// derived from: "." components and repeated or trailing separators dropped
// ("/srv/kiv/./data/" -> "/srv/kiv/data"); ".." is kept as written, since a
// link before it decides where it leads. On Windows a share, extended-length
// or device prefix is kept as written ("\\server\share\kiv\data",
// "\\?\C:\kiv\data"; winpath::tidy).
std::filesystem::path normalize_data_root(const std::filesystem::path& data_root);

// Why the data root cannot be used, or nothing: it is no folder, cannot be
// listed, or is missing where it cannot be created (the nearest existing
// path above it is no folder). A missing root that can be created is fine:
// the services create it with their first write. Reads only.
std::optional<std::string> data_root_fault(const std::filesystem::path& data_root);

// A path variable that overrides one default: nothing when unset; a failure
// when it is empty, not UTF-8 or not an absolute path.
Result<std::optional<std::filesystem::path>, std::string> read_path_variable(const orchestrator::EnvironmentReader& env,
                                                                            std::string_view name);

// The folder the services' folders are joined to: the data root's parent, or
// the data root itself when it has no parent.
std::filesystem::path data_root_base_folder(const std::filesystem::path& data_root);

// The prefix of the start-up notice line.
inline constexpr std::string_view kStartupNoticePrefix = "KIV provider: ";

// Fills every optional input of `config` when "KIV_DATA_ROOT" is set; leaves
// `config` as it is when it is unset. `config.environment` must already hold
// the environment defaults. A failure names the variable at fault. Answers
// the start-up notice: nothing when everything a data root brings is served,
// else one line (without its line feed) naming what is off and why.
Result<std::optional<std::string>, std::string> configure_services(StartupConfig& config,
                                                                   const orchestrator::EnvironmentReader& env);

}  // namespace kiv::provider_host
