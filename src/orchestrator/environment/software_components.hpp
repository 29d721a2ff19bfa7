// Whether software the system works with is installed, and where: the two
// generic probes (an application in the Steam libraries, an application
// with known install folders) and the five components the deployment and
// the manager-application detection ask for.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"

namespace kiv::orchestrator {

// The first <Steam search folder>\<subfolder> that is a folder: detected
// with "root"; else not_detected with "searchedRoots" (the folders searched,
// without the subfolder). Zone play.
EnvironmentCheckItemV1 probe_steam_app_folder(const EnvironmentDefaults& defaults, std::string_view check_id,
                                              std::string_view subfolder);

// The first candidate that exists (folder or file, links followed):
// detected with "root" and "searchedCandidates" (all candidates); else
// not_detected with "searchedCandidates". Zone play.
EnvironmentCheckItemV1 probe_candidate_folders(std::string_view check_id,
                                               const std::vector<std::filesystem::path>& candidates);

// "steam", "vrchat", "steamvr", "pico_runtime" and "unity_hub", always all
// five and in this order.
std::vector<EnvironmentCheckItemV1> observe_software_components(const EnvironmentDefaults& defaults);

}  // namespace kiv::orchestrator
