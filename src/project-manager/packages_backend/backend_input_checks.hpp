// Checks a packages backend makes on the folder and URL texts that reach it
// from the front end ("packageRoot", "path", "parent", "url", the name of a
// project to create, a repository's display name) before it touches the file system or the network.
// The routes pass these texts on unchecked; every implementation of
// PackagesBackend calls these first.
//
// A refusal is the error record "kiv.packages.input_refused"
// ("errors.packages.inputRefused", validation, correlation
// "corr-packages-input") with one "reason" parameter that names the rule
// (a URL in it is written without user info).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project-manager/packages_backend/packages_backend.hpp"

namespace kiv::project_manager {

inline constexpr const char* kPackagesInputRefused = "kiv.packages.input_refused";

struct BackendInputPolicy {
  // Absolute folders inside which the front end may name folders. Empty:
  // every folder text is refused.
  std::vector<std::filesystem::path> allowed_roots;
  // Plain http to a loopback host (127.0.0.1, [::1], localhost), for local
  // test servers. Otherwise only https.
  bool allow_loopback_http = false;
};

// A folder named by an absolute path text: no NUL byte, no "." or ".."
// component, inside one of the allowed roots (compared component by
// component, the root itself included) and without a symbolic link on its
// way below that root. On POSIX a "\" in the text is refused rather than
// read as a file-name character. Answers the path to use.
BackendResult<std::filesystem::path> check_backend_folder_path(const BackendInputPolicy& policy,
                                                               std::string_view text);

// An existing folder at a path `check_backend_folder_path` answered (the
// parent of a project to create): refused when nothing is there ("the parent
// folder does not exist"), when it is no folder ("the parent folder is not a
// folder") or when it cannot be examined. Reads only.
BackendResult<void> check_backend_existing_folder(const std::filesystem::path& folder);

// The folder of a registered project ("projectPath"): the routes have
// matched it against the registered projects, which may lie anywhere and be
// spelt with "." or ".." components, so only its form is checked: an
// absolute path without a NUL byte (and, on POSIX, without a "\"). Answers
// the path as given.
BackendResult<std::filesystem::path> check_backend_project_path(std::string_view text);

// The name of a folder to create inside a checked parent: one plain name
// that Windows and Linux both store as given (winpath's
// `portable_file_name_fault`: no separator, reserved character, control
// character, dot name, trailing dot or space, or device name).
BackendResult<std::string> check_backend_folder_name(std::string_view name);

// A display name (of a repository): non-empty UTF-8 text without control
// characters. It is stored as given.
BackendResult<std::string> check_backend_display_name(std::string_view name);

// A repository URL: parsed and normalised as a web browser would; the
// scheme must be https (http only to a loopback host when the policy allows
// it). Answers the normalised URL text.
BackendResult<std::string> check_backend_repository_url(const BackendInputPolicy& policy,
                                                        std::string_view text);

}  // namespace kiv::project_manager
