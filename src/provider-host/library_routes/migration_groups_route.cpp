#include "provider-host/library_routes/migration_groups_route.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/library_routes/library_import_routes.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_migration_groups_route {

namespace fs = std::filesystem;
namespace warehouse = acquisition::warehouse;

inline constexpr std::size_t kMaxGroups = 200;
inline constexpr std::size_t kMaxFiles = 20000;
inline constexpr std::uint64_t kMaxFileBytes = 1099511627776ULL;  // 2^40

enum class GroupCheck { Invalid, Overlap, Stale };

// A refused request: the check that failed and, for a path or a list that
// cannot be used, the reason.
struct GroupFault {
  GroupFault(GroupCheck failed) : check(failed) {}  // NOLINT: every plain refusal
  GroupFault(GroupCheck failed, std::string why) : check(failed), reason(std::move(why)) {}
  GroupCheck check;
  std::optional<std::string> reason;
};

json::Value check_error(const GroupFault& fault, std::string_view request_id, std::string_view correlation_id) {
  switch (fault.check) {
    case GroupCheck::Overlap:
      return build_error_response_envelope(request_id, correlation_id, "kiv.migration.overlap",
                                           "errors.migration.overlap", "validation", {});
    case GroupCheck::Stale:
      return build_error_response_envelope(request_id, correlation_id, "kiv.migration.stale",
                                           "errors.migration.stale", "validation", {});
    case GroupCheck::Invalid:
      break;
  }
  return build_error_response_envelope(request_id, correlation_id, "kiv.migration.invalidParams",
                                       "errors.migration.invalidParams", "validation",
                                       fault.reason ? reason_params(*fault.reason) : EnvelopeParams{});
}

// An object holding exactly `keys`.
bool has_exactly_keys(const json::Value& value, std::initializer_list<const char*> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::string comparison_form(const fs::path& path) {
  return normalize_path_to_forward_slashes(common::generic_path_to_utf8(path));
}

std::string managed_root_form(const fs::path& data_root) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(data_root, ec);
  return comparison_form(ec ? data_root : canonical);
}

// Why a group root (the parameter `key`) that overlaps the data root, the
// warehouse root, is refused, saying which holds which; none when they do
// not overlap. A root that holds the data root would copy the warehouse
// into itself.
std::optional<std::string> managed_root_overlap(const std::string& root, const std::string& managed,
                                                std::string_view key, const fs::path& data_root) {
  const auto inside = [](const std::string& outer, const std::string& inner) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
  };
  const char* relation = root == managed           ? "is"
                         : inside(managed, root) ? "is inside"
                         : inside(root, managed) ? "holds"
                                                   : nullptr;
  if (relation == nullptr) return std::nullopt;
  return "\"" + std::string(key) + "\" " + relation + " the warehouse root " + common::path_to_utf8_lossy(data_root);
}

// Folders already read in this request (by their whole path), with the last
// one kept apart: the files of one folder usually come together.
struct CheckedFolders {
  std::unordered_set<std::string> all;
  std::string last;

  bool contains(std::string_view folder) const {
    return folder == last || all.contains(std::string(folder));
  }
  void add(std::string_view folder) {
    last.assign(folder);
    all.insert(last);
  }
};

// Reads the metadata of `path` (the canonical root, "/" and the file's
// relative path) without following a link anywhere below the root: every
// folder between the root (its first `root_size` bytes) and the file is read
// with lstat and must be a real folder (once per request), and the file
// itself must be neither a link nor a folder, with the size and modification
// time the front end saw.
bool file_is_unchanged(const std::string& path, std::size_t root_size, std::uint64_t bytes, std::uint64_t modified_ms,
                       CheckedFolders& checked) {
  for (std::size_t slash = path.find('/', root_size + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string_view folder(path.data(), slash);
    if (checked.contains(folder)) continue;
    auto folder_info = common::link_info(common::path_from_utf8(folder));
    if (!folder_info || folder_info->kind != common::FileKind::Directory) return false;
    checked.add(folder);
  }
  auto info = common::link_info(common::path_from_utf8(path));
  if (!info) return false;
  if (info->kind == common::FileKind::SymbolicLink || info->kind == common::FileKind::Directory) return false;
  if (info->size != bytes) return false;
  if (info->modified_ns < 0) return false;
  const std::uint64_t ms = static_cast<std::uint64_t>(info->modified_ns) / 1000000U;
  return ms == modified_ms;
}

// A group that passed its checks: its name, canonical root and the relative
// paths of its files, which stay in the request until the import is built.
struct CheckedGroup {
  const std::string* name = nullptr;
  fs::path root;
  std::vector<const std::string*> files;
};

Result<std::vector<CheckedGroup>, GroupFault> check_groups(const json::Value& groups, const fs::path& data_root) {
  if (groups.is_array() && groups.empty()) return Err(GroupFault(GroupCheck::Invalid, "\"groups\" is empty"));
  if (!groups.is_array() || groups.size() > kMaxGroups) return Err(GroupCheck::Invalid);
  const std::string managed = managed_root_form(data_root);
  std::set<std::string_view> names;
  // The file keys (canonical root, path text) seen so far, by root.
  std::unordered_map<std::string, std::unordered_set<std::string_view>> file_keys;
  CheckedFolders checked_folders;
  std::string full;  // reused for every file's path
  std::size_t file_count = 0;
  std::vector<CheckedGroup> out;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const json::Value& group = groups[index];
    if (!has_exactly_keys(group, {"name", "root", "files"})) return Err(GroupCheck::Invalid);
    const json::Value& name = group["name"];
    const json::Value& root = group["root"];
    const json::Value& files = group["files"];
    if (!name.is_string() || !root.is_string() || !files.is_array()) return Err(GroupCheck::Invalid);
    const std::string& name_text = name.get_ref<const std::string&>();
    if (!warehouse::is_valid_folder_name(name_text) || !names.insert(name_text).second) {
      return Err(GroupCheck::Invalid);
    }
    const std::string& root_text = root.get_ref<const std::string&>();
    if (auto fault = path_param_fault("groups[" + std::to_string(index) + "].root", root_text)) {
      return Err(GroupFault(GroupCheck::Invalid, std::move(*fault)));
    }
    if (files.empty()) return Err(GroupCheck::Invalid);
    std::error_code ec;
    fs::path canonical = fs::canonical(common::path_from_utf8(root_text), ec);
    if (ec) return Err(GroupCheck::Invalid);
    if (auto overlap = managed_root_overlap(comparison_form(canonical), managed,
                                            "groups[" + std::to_string(index) + "].root", data_root)) {
      return Err(GroupFault(GroupCheck::Invalid, std::move(*overlap)));
    }

    CheckedGroup kept;
    kept.name = &name_text;
    kept.files.reserve(files.size());
    const std::string root_native = common::path_to_utf8(canonical);
    auto& seen = file_keys[root_native];
    seen.reserve(seen.size() + files.size());
    for (const json::Value& file : files) {
      if (!has_exactly_keys(file, {"path", "bytes", "modifiedMs"})) return Err(GroupCheck::Invalid);
      const json::Value& path = file["path"];
      const auto bytes = non_negative_integer(file["bytes"]);
      const auto modified = non_negative_integer(file["modifiedMs"]);
      if (!path.is_string() || !bytes || !modified) return Err(GroupCheck::Invalid);
      const std::string& relative = path.get_ref<const std::string&>();
      // A NUL would cut the path short in the system calls below.
      if (!warehouse::is_safe_relative_path(relative) || relative.find('\0') != std::string::npos ||
          *bytes > kMaxFileBytes) {
        return Err(GroupCheck::Invalid);
      }
      if (!seen.insert(relative).second) return Err(GroupCheck::Overlap);
      full.assign(root_native);
      full += '/';
      full += relative;
      if (!file_is_unchanged(full, root_native.size(), *bytes, *modified, checked_folders)) {
        return Err(GroupCheck::Stale);
      }
      kept.files.push_back(&relative);
    }
    file_count += kept.files.size();
    if (file_count > kMaxFiles) return Err(GroupCheck::Invalid);
    kept.root = std::move(canonical);
    out.push_back(std::move(kept));
  }
  return out;
}

// The import's groups: files below their canonical root, joined with "/".
std::vector<warehouse::MigrationGroup> build_migration_groups(const std::vector<CheckedGroup>& checked) {
  std::vector<warehouse::MigrationGroup> groups;
  groups.reserve(checked.size());
  for (const CheckedGroup& group : checked) {
    warehouse::MigrationGroup out;
    out.name = *group.name;
    out.root = group.root;
    out.files.reserve(group.files.size());
    for (const std::string* relative : group.files) {
      out.files.push_back(
          warehouse::MigrationFile{*relative, common::path_from_utf8(common::path_to_utf8(group.root) + "/" + *relative)});
    }
    groups.push_back(std::move(out));
  }
  return groups;
}

}  // namespace detail_migration_groups_route

std::string normalize_path_to_forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

json::Value handle_migration_groups_request(const AcquisitionService& service, const json::Value& payload,
                                            std::string_view request_id, std::string_view correlation_id) {
  using namespace detail_migration_groups_route;
  static const json::Value kAbsent;
  const json::Value& params = payload.is_object() && payload.contains("params") ? payload["params"] : kAbsent;
  const json::Value& groups = params.is_object() && params.contains("groups") ? params["groups"] : kAbsent;
  auto checked = check_groups(groups, service.data_root);
  if (!checked) return check_error(checked.error(), request_id, correlation_id);

  std::optional<warehouse::AutoGenerateOption> auto_generate;
  if (params.contains("autoGenerate")) {
    const json::Value& flag = params["autoGenerate"];
    if (flag.is_boolean() && flag.get<bool>() && !service.vpm_generation) {
      return family_unavailable_response(MethodFamily::Warehouse, request_id, correlation_id);
    }
    if (!flag.is_boolean()) return check_error(GroupCheck::Invalid, request_id, correlation_id);
    if (flag.get<bool>()) {
      auto_generate = warehouse::AutoGenerateOption{
          service.vpm_generation, service.default_artifact_mode_generate_vpm
                                      ? zov_store::ArtifactMode::GenerateVpm
                                      : zov_store::ArtifactMode::UseOriginalUnitypackage};
    }
  }
  auto command_id = non_empty_command_id(payload);
  if (!command_id) {
    return check_error(GroupCheck::Invalid, request_id, correlation_id);
  }

  warehouse::MigrationImportRequest request;
  request.correlation_id = std::string(correlation_id);
  request.groups = build_migration_groups(*checked);
  request.warehouse_root = service.data_root;
  auto accepted = warehouse::handle_import_groups(service.runtime, service.library, service.clock, std::move(request),
                                                  std::move(auto_generate), std::move(*command_id));
  if (!accepted) return warehouse_import_refused_response(request_id, correlation_id, accepted.error());
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["operation"] = "library.importGroups";
  value["taskId"] = accepted->task_id;
  value["correlationId"] = std::string(correlation_id);
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace kiv::provider_host
