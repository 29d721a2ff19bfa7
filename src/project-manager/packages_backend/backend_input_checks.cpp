#include "project-manager/packages_backend/backend_input_checks.hpp"

#include <system_error>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/url.hpp"
#include "common/winpath.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

orchestrator::AppErrorV1 refused(std::string reason) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error(kPackagesInputRefused, orchestrator::ErrorCategory::Validation,
                                  "errors.packages.inputRefused", "corr-packages-input"),
      "reason", std::move(reason));
}

// `path` lies inside `root` (or is it): the remaining components, or none.
std::optional<fs::path> relative_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// The form every folder text must have: absolute, no NUL byte, no
// backslash on POSIX.
BackendResult<fs::path> checked_absolute_path(std::string_view text) {
  if (text.empty()) return Err(refused("the folder path is empty"));
  if (text.find('\0') != std::string_view::npos) {
    return Err(refused("the folder path holds a NUL byte"));
  }
  if (!common::native_paths_are_windows() && text.find('\\') != std::string_view::npos) {
    return Err(refused("the folder path holds a backslash"));
  }
  fs::path path = common::path_from_utf8(text);
  if (!path.is_absolute()) return Err(refused("the folder path is not absolute"));
  return path;
}

}  // namespace

BackendResult<fs::path> check_backend_project_path(std::string_view text) {
  // Read as given, as the project routes read the same registered path: a
  // "." or ".." in it is the system's to resolve (".." after a link leads
  // where the link's target says, not where the text alone would).
  return checked_absolute_path(text);
}

BackendResult<fs::path> check_backend_folder_path(const BackendInputPolicy& policy,
                                                  std::string_view text) {
  KIV_TRY(const fs::path path, checked_absolute_path(text));
  // A folder named from outside is compared with the allowed roots by its
  // text, so a dot component (which could lead out of them) is refused.
  for (const fs::path& part : path.relative_path()) {
    if (part == "." || part == "..") return Err(refused("the folder path holds a dot component"));
  }
  for (const fs::path& root : policy.allowed_roots) {
    const fs::path normal_root = root.lexically_normal();
    if (!normal_root.is_absolute()) continue;
    auto rest = relative_inside(path, normal_root);
    if (!rest) continue;
    if (rest->empty()) return normal_root;
    auto confined = common::confine(normal_root, common::generic_path_to_utf8(*rest));
    if (!confined) return Err(refused("the folder path is refused: " + confined.error().message));
    return std::move(confined).value();
  }
  return Err(refused("the folder path is outside the allowed folders"));
}

BackendResult<void> check_backend_existing_folder(const fs::path& folder) {
  // Links below the allowed root were refused with the path; the root
  // itself may be one, so the status follows it.
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) return Err(refused("the parent folder does not exist"));
  if (ec) return Err(refused("the parent folder cannot be examined: " + ec.message()));
  if (status.type() != fs::file_type::directory) return Err(refused("the parent folder is not a folder"));
  return ok;
}

BackendResult<std::string> check_backend_folder_name(std::string_view name) {
  if (auto fault = winpath::portable_file_name_fault(name)) return Err(refused(std::string(*fault)));
  return std::string(name);
}

BackendResult<std::string> check_backend_display_name(std::string_view name) {
  if (name.empty()) return Err(refused("the name is empty"));
  if (!common::is_valid_utf8(name)) return Err(refused("the name is not UTF-8 text"));
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return Err(refused("the name holds a control character"));
  }
  return std::string(name);
}

BackendResult<std::string> check_backend_repository_url(const BackendInputPolicy& policy,
                                                        std::string_view text) {
  auto url = common::parse_url(text);
  if (!url) {
    return Err(refused("the URL " + common::redact_url(text) + " is refused: " + url.error()));
  }
  const bool https = url->scheme == "https";
  const bool local_http =
      url->scheme == "http" && policy.allow_loopback_http && is_loopback_host(url->host);
  if (!https && !local_http) {
    return Err(refused("the URL " + url->display() + " does not use https"));
  }
  return url->href();
}

}  // namespace kiv::project_manager
