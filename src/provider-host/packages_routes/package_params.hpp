// The "params" readers of the "packages." methods. Each reads only the
// member "params" of the request payload, which must be a JSON object with
// exactly the keys of its method; a text must be a JSON string of at least
// one byte and is taken as it is (no trimming, case folding or check of
// form). A reader answers nothing when the parameters are invalid; the
// route then answers "kiv.packages.invalid_params".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "project-manager/records/package_records.hpp"

namespace kiv::provider_host {

struct RemovePackagesParams {
  std::string project_path;
  std::vector<std::string> package_ids;  // at least one, pairwise different, request order
  std::string confirmed_digest;          // empty in preview mode
};

struct InstallPackagesParams {
  std::string project_path;
  std::vector<project_manager::PackageRequestV1> packages;  // distinct package ids, request order
  std::string confirmed_digest;                              // empty in preview mode
};

// {"projectPath", "packageIds", "confirmedDigest"}: the digest is required
// (non-empty) when `require_digest`, and must be absent otherwise.
std::optional<RemovePackagesParams> read_remove_params(const json::Value& payload,
                                                       bool require_digest);

// {"projectPath", "packages": [{"packageId", "version": text or null}...],
// "confirmedDigest"}, the digest as above.
std::optional<InstallPackagesParams> read_install_params(const json::Value& payload,
                                                         bool require_digest);

// "params" is an object without members.
bool has_empty_params(const json::Value& payload);

// "params" holds exactly `keys`, each a non-empty text: the texts in the
// order of `keys`.
std::optional<std::vector<std::string>> read_text_params(const json::Value& payload,
                                                         std::initializer_list<std::string_view> keys);

// `"<key>" is empty` when the member `key` of the payload's "params" object
// is the empty text, else none: the reason of a refusal whose reader
// stopped at it.
std::optional<std::string> payload_empty_text_fault(const json::Value& payload, std::string_view key);

// "packages.createProject": "parent" and "name" non-empty texts; "template"
// present, null (no template) or a non-empty text.
struct CreateProjectParams {
  std::string parent;
  std::string name;
  std::optional<std::string> template_id;
};
std::optional<CreateProjectParams> read_create_project_params(const json::Value& payload);

// Why the parameters themselves rule the project out, or none: a name that
// no folder can have on Windows and Linux alike (winpath's
// `portable_file_name_fault`), or a parent that is no path to use
// (path_param_fault).
std::optional<std::string> create_project_params_refusal(const CreateProjectParams& params);

// Why `read_create_project_params` refused the payload, where the payload
// shows it: a "parent" that cannot name a path, then a "name" that is the
// empty text; none otherwise.
std::optional<std::string> create_project_params_fault(const json::Value& payload);


// "packages.repoCatalog": "repoId" null or a non-empty text; "packageIds"
// null (no filter) or an array of at least one non-empty text without
// repeats. Both keys are required.
struct RepoCatalogParams {
  std::optional<std::string> repo_id;
  std::vector<std::string> package_ids;  // empty: no filter
};
std::optional<RepoCatalogParams> read_repo_catalog_params(const json::Value& payload);

}  // namespace kiv::provider_host
