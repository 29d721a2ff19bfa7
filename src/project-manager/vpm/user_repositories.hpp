// Adding a remote repository to a home folder's settings, behind the guard
// that keeps out duplicates and the built-in official and curated
// repositories.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/url.hpp"
#include "project-manager/vpm/repository.hpp"
#include "project-manager/vpm/settings.hpp"

namespace kiv::project_manager::vpm {

inline constexpr const char* kOfficialRepositoryId = "com.vrchat.repos.official";
inline constexpr const char* kCuratedRepositoryId = "com.vrchat.repos.curated";
// The addresses of the two built-in repositories (normalised).
inline constexpr const char* kOfficialRepositoryUrl = "https://packages.vrchat.com/official?download";
inline constexpr const char* kCuratedRepositoryUrl = "https://packages.vrchat.com/curated?download";

// The normalised form of a stored URL text; the text itself when it does not parse.
std::string normalised_url_text(std::string_view stored);

// Appends {url, name, id: the manifest's id or else the normalised URL,
// localPath: cache_path, headers} to the user repositories, unless one of
// these holds, tested in this order: a user repository has the same
// normalised URL; the URL is the curated repository's and it is not
// ignored; the URL is the official repository's and it is not ignored; the
// manifest's id is already a user repository's id; the manifest's id is the
// curated or official id and that repository is not ignored. Returns
// whether the repository was added.
bool add_remote_repository(VpmSettings& settings, const common::Url& url, std::string name,
                           std::map<std::string, std::string> headers, const RepositoryDocument& manifest,
                           const std::filesystem::path& cache_path);

}  // namespace kiv::project_manager::vpm
