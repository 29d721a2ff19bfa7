// Inspection of the Unity projects the environment managers list: whether
// each folder is there, its Unity version, the packages of its VPM manifest
// and the VRChat SDKs among them, a left-over pending-mutation marker and the
// system's identity file. Reads only, except that a package apply a killed
// process left half done is first carried to its end
// (vpm/apply_journal.hpp); never fails (problems become diagnostics) and
// takes no lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/environment_managers.hpp"
#include "project-manager/records/project_records.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kManifestUnreadable = "kiv.project_inspection.manifest_unreadable";
inline constexpr std::string_view kManifestSchemaUnexpected = "kiv.project_inspection.manifest_schema_unexpected";

// Path text (byte for byte) to the managers that list it.
using ProjectRegistrationMap = std::map<std::string, std::vector<ProjectAssociation>>;

// Adds `association` to the entry of `path` (created when missing); no checks.
void add_project_registration(std::string_view path, ProjectAssociation association,
                              ProjectRegistrationMap& registrations);

// The packages of the object under `field` of a parsed manifest, sorted by
// package id. An entry whose value is a text, or an object whose "version"
// is a text (the form VPM itself writes), is a package; anything else is
// skipped and reported.
std::vector<ManifestPackage> read_manifest_packages(const json::Value& manifest, std::string_view field,
                                                    std::string_view manifest_path,
                                                    Diagnostics& diagnostics);

// One folder, with the associations the caller gives.
ProjectInspectionV01 inspect_project_folder(std::string_view path,
                                            std::vector<ProjectAssociation> associations);

// The projects the VCC and ALCOM settings list, with the managers listing
// each; read problems become diagnostics.
ProjectRegistrationMap collect_project_registrations(const PathList& vcc_candidates,
                                                     const PathList& alcom_candidates, Diagnostics& diagnostics);

// Settles, in every listed project, a package apply that a killed process
// left half done (vpm/apply_journal.hpp). Returns one line per project where
// something was done, failed or was left alone as live work, for the
// start-up's log; `each_line`, when given, has each line as soon as it is
// made.
std::vector<std::string> settle_interrupted_package_applies(
    const PathList& vcc_candidates, const PathList& alcom_candidates,
    const std::function<void(const std::string&)>& each_line = {});

// Every project the VCC and ALCOM settings list, in byte order of the path.
ProjectInspectionSnapshotV01 inspect_unity_project(const PathList& vcc_candidates,
                                                   const PathList& alcom_candidates,
                                                   const orchestrator::Clock& clock);

}  // namespace kiv::project_manager
