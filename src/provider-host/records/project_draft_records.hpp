// The project draft document of "recipe.exportProjectDraft": a registered
// Unity project as the first draft of a recipe document (where it lies, what
// it is called, whether it carries the system's identity, the Unity version
// it wants, its VPM dependencies) and the parts of a recipe a project alone
// cannot supply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct DraftOriginV01 {
  std::string project_path;
  std::optional<std::string> project_name;
  std::string kiv_identity_status;  // "absent", "present" or "unreadable"
};

struct DraftEnvironmentV01 {
  std::optional<std::string> unity_version_constraint;
};

struct DraftDependencyV01 {
  std::string package_id;
  std::string version_constraint;
  std::optional<std::string> locked_version;  // left out when absent
};

struct ProjectDraftDocumentV01 {
  std::string draft_id;
  std::string exported_at;
  DraftOriginV01 origin;
  DraftEnvironmentV01 environment;
  std::vector<DraftDependencyV01> dependencies;
  // Values of "assets", "instances", "relations", "wardrobeGroups",
  // "targetAvatar", "assetRoles", "assetLabels", "sourceRefs",
  // "titleSemantics", "environmentUnityVersion".
  std::vector<std::string> missing;
};

// The six members in order; absent optionals are null, except a dependency's
// "lockedVersion", which is left out.
json::Value project_draft_document_to_json(const ProjectDraftDocumentV01& document);

}  // namespace kiv::provider_host
