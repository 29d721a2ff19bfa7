// The package backend of the "packages." family over one VPM home folder.
//
// What it offers (its probes say so):
// - repositories: the listing in both forms ("enabled" from the repository
//   state file), subscription of an https repository (its cache is fetched
//   right after; a failed fetch leaves it subscribed and uncached), removal
//   (its cache file under "Repos" goes too), enable, disable and refresh;
//   adding a local repository, a listing file on disk that is copied into
//   the home folder's "Repos" as a cache, when folders are allowed (below);
// - catalogs from the repository caches: one package seen from a project
//   (both forms), and what each repository offers (the official and
//   curated repositories included when their caches are there);
// - a project's packages: the installed list (both forms) read from its
//   VPM manifest, and previews and applies of additions and removals
//   behind the change-set digest (an apply whose change set moved on is
//   refused with "kiv.vpm.preview_drift");
// - registering a local package folder, when folders are allowed;
// - creating a blank Unity project (blank_project.hpp) in an allowed folder.
// Package templates are not offered: the home folder holds none, and a
// project asked for from a template is refused.
//
// Previews and applies read the repository caches only (the backend is
// isolated); the caches change through refresh and subscription alone.
//
// Every probe and operation may be called from any thread. Operations that
// write the home folder (settings, state file, caches) run one at a time and
// apart from every reader of it; queries and previews share it. Applies to
// one project run one at a time. Texts from the front end are checked with
// backend_input_checks.hpp before use; every failure is an error record.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "project-manager/packages_backend/backend_input_checks.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

struct VpmPackagesBackendOptions {
  // Where the front end may name a local package folder or a local
  // repository file (no folder: neither is offered), and whether plain http
  // to a loopback host is accepted as a repository URL (tests).
  BackendInputPolicy input_policy;
  // The HTTP client factory and environment lookup of the VPM backend.
  VpmBackendServices services = default_vpm_backend_services();
  // Lines for the operator (`VpmBackend::notice`); none: dropped.
  std::function<void(const std::string& line)> notice;
};

// A backend on the home folder `vpm_home`, which must be an absolute path.
// Makes no request and creates nothing: the folder and its files are made
// by the first operation that writes them. The error is a one-line text.
Result<std::shared_ptr<PackagesBackend>, std::string> build_vpm_packages_backend(
    std::filesystem::path vpm_home, VpmPackagesBackendOptions options = {});

}  // namespace kiv::project_manager
