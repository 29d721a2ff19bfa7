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
#include "platform/final_path.hpp"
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
  EnvelopeParams params = fault.reason ? reason_params(*fault.reason) : EnvelopeParams{};
  switch (fault.check) {
    case GroupCheck::Overlap:
      return build_error_response_envelope(request_id, correlation_id, "kiv.migration.overlap",
                                           "errors.migration.overlap", "validation", std::move(params));
    case GroupCheck::Stale:
      return build_error_response_envelope(request_id, correlation_id, "kiv.migration.stale",
                                           "errors.migration.stale", "validation", std::move(params));
    case GroupCheck::Invalid:
      break;
  }
  return build_error_response_envelope(request_id, correlation_id, "kiv.migration.invalidParams",
                                       "errors.migration.invalidParams", "validation", std::move(params));
}

// A member of the request as a reason names it: "groups[1].files[0].path".
std::string group_member(std::size_t group, std::string_view rest = {}) {
  return "groups[" + std::to_string(group) + "]" + std::string(rest);
}
std::string file_member(std::size_t group, std::size_t file, std::string_view rest = {}) {
  return group_member(group, ".files[" + std::to_string(file) + "]" + std::string(rest));
}
std::string quoted_member(std::string_view member) { return "\"" + std::string(member) + "\""; }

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
  auto resolved = platform::resolve_final_path(data_root);
  return comparison_form(resolved ? *resolved : data_root);
}

// The data root's identity, which tells it under any other name (a bind
// mount of it or of a folder above it); none when it cannot be examined.
std::optional<common::FileIdentity> managed_root_identity(const fs::path& data_root) {
  auto resolved = platform::resolve_final_path(data_root);
  if (!resolved) return std::nullopt;
  auto entry = common::entry_identity(*resolved);
  if (!entry) return std::nullopt;
  return entry->identity;
}

// How the canonical group root `root` meets the data root by identity: "is"
// it, or "lies inside" it when a folder above the root is it; none else.
// Folders that cannot be examined are passed over.
std::optional<std::string_view> identity_overlap_with_managed_root(const fs::path& root,
                                                                   const std::optional<common::FileIdentity>& managed) {
  if (!managed) return std::nullopt;
  if (auto entry = common::entry_identity(root); entry && entry->identity == *managed) return "is";
  for (fs::path folder = root.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (auto entry = common::entry_identity(folder); entry && entry->identity == *managed) return "lies inside";
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

// How the group root `root` meets the data root `managed` (both in
// comparison form), said of the root: "is", "holds", "lies inside"; none
// when they are apart.
std::optional<std::string_view> overlap_with_managed_root(const std::string& root, const std::string& managed) {
  if (root == managed) return "is";
  const auto inside = [](const std::string& outer, const std::string& inner) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
  };
  if (inside(root, managed)) return "holds";
  if (inside(managed, root)) return "lies inside";
  return std::nullopt;
}

// Folders already read in this request (by their whole path), with the last
// one kept apart: the files of one folder usually come together. The data
// root's identity is what no folder on a file's way may be: it would hold
// the data root under another name.
struct CheckedFolders {
  std::unordered_set<std::string> all;
  std::string last;
  std::optional<common::FileIdentity> managed;
  bool met_managed = false;  // a folder on the way was the data root

  bool contains(std::string_view folder) const {
    return folder == last || all.contains(std::string(folder));
  }
  void add(std::string_view folder) {
    last.assign(folder);
    all.insert(last);
  }
};

// Why the file at `path` (the canonical root, "/" and the file's relative
// path) is not as the front end saw it, or none when it is. Nothing below
// the root is followed through a link: every folder between the root (its
// first `root_size` bytes) and the file is read with lstat and must be a
// real folder (once per request), and the file itself must be neither a
// link nor a folder, with the size and modification time the front end saw.
// A folder on the way that is the data root sets `checked.met_managed` and
// ends the look there.
std::optional<std::string> file_change(const std::string& path, std::size_t root_size, std::uint64_t bytes,
                                       std::uint64_t modified_ms, CheckedFolders& checked) {
  for (std::size_t slash = path.find('/', root_size + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string_view folder(path.data(), slash);
    if (checked.contains(folder)) continue;
    auto folder_info = common::entry_identity(common::path_from_utf8(folder));
    if (!folder_info) {
      return "the folder " + std::string(folder) +
             " on its way cannot be read: " + common::error_text(folder_info.error());
    }
    if (folder_info->kind != common::FileKind::Directory) {
      return "the folder " + std::string(folder) + " on its way is no longer a folder";
    }
    if (checked.managed && folder_info->identity == *checked.managed) {
      checked.met_managed = true;
      return std::nullopt;
    }
    checked.add(folder);
  }
  auto info = common::link_info(common::path_from_utf8(path));
  if (!info) return "it cannot be read: " + common::error_text(info.error());
  if (info->kind == common::FileKind::SymbolicLink) return std::string("it is now a link");
  if (info->kind == common::FileKind::Directory) return std::string("it is now a folder");
  if (info->size != bytes) {
    return "it holds " + std::to_string(info->size) + " bytes, not " + std::to_string(bytes);
  }
  if (info->modified_ns < 0) return std::string("its modification time lies before 1970");
  const std::uint64_t ms = static_cast<std::uint64_t>(info->modified_ns) / 1000000U;
  if (ms != modified_ms) {
    return "it was modified at " + std::to_string(ms) + " ms, not " + std::to_string(modified_ms);
  }
  return std::nullopt;
}

// A group that passed its checks: its name, canonical root and the relative
// paths of its files, which stay in the request until the import is built.
struct CheckedGroup {
  const std::string* name = nullptr;
  fs::path root;
  std::vector<const std::string*> files;
};

Result<std::vector<CheckedGroup>, GroupFault> check_groups(const json::Value& groups, const fs::path& data_root) {
  const auto invalid = [](std::string why) { return Err(GroupFault(GroupCheck::Invalid, std::move(why))); };
  if (!groups.is_array()) return invalid("\"groups\" is not an array");
  if (groups.empty()) return invalid("\"groups\" is empty");
  if (groups.size() > kMaxGroups) {
    return invalid("\"groups\" holds more than " + std::to_string(kMaxGroups) + " groups");
  }
  const std::string managed = managed_root_form(data_root);
  std::set<std::string_view> names;
  // The file keys (canonical root, path text) seen so far, by root.
  std::unordered_map<std::string, std::unordered_set<std::string_view>> file_keys;
  CheckedFolders checked_folders;
  checked_folders.managed = managed_root_identity(data_root);
  std::string full;  // reused for every file's path
  std::size_t file_count = 0;
  std::vector<CheckedGroup> out;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const json::Value& group = groups[index];
    if (!has_exactly_keys(group, {"name", "root", "files"})) {
      return invalid(quoted_member(group_member(index)) +
                     " is not an object of exactly \"name\", \"root\" and \"files\"");
    }
    const json::Value& name = group["name"];
    const json::Value& root = group["root"];
    const json::Value& files = group["files"];
    if (!name.is_string()) return invalid(quoted_member(group_member(index, ".name")) + " is not text");
    if (!root.is_string()) return invalid(quoted_member(group_member(index, ".root")) + " is not text");
    if (!files.is_array()) return invalid(quoted_member(group_member(index, ".files")) + " is not an array");
    const std::string& name_text = name.get_ref<const std::string&>();
    if (!warehouse::is_valid_folder_name(name_text)) {
      return invalid(quoted_member(group_member(index, ".name")) +
                     " cannot name a folder (1 to 80 characters, no blank at either end, no control character, "
                     "none of \" * / : < > ? \\ |, no full stop at the end)");
    }
    if (!names.insert(name_text).second) {
      return invalid(quoted_member(group_member(index, ".name")) + " repeats the name of an earlier group");
    }
    const std::string& root_text = root.get_ref<const std::string&>();
    // The root as its faults name it: "groups[0].root" /x/y.
    const std::string root_named = quoted_member(group_member(index, ".root")) + " " + root_text;
    if (auto fault = path_param_fault(group_member(index, ".root"), root_text)) return invalid(std::move(*fault));
    if (files.empty()) return invalid(quoted_member(group_member(index, ".files")) + " is empty");
    auto resolved = platform::resolve_final_path(common::path_from_utf8(root_text));
    const std::error_code ec = resolved ? std::error_code() : resolved.error();
    // A root that is gone (moved since the front end listed it) is stale
    // input, as a file that is gone is.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return Err(GroupFault(GroupCheck::Stale, root_named + " does not exist"));
    }
    if (ec) {
      return invalid(root_named + " cannot be resolved: " + common::error_text(ec));
    }
    const fs::path canonical = std::move(resolved).value();
    if (auto info = common::link_info(canonical); info && info->kind != common::FileKind::Directory) {
      return Err(GroupFault(GroupCheck::Stale, root_named + " is not a folder"));
    }
    const auto overlap_fault = [&](std::string_view overlap) {
      return invalid(root_named + " " + std::string(overlap) + " the data root " +
                     common::path_to_utf8_lossy(data_root));
    };
    if (auto overlap = overlap_with_managed_root(comparison_form(canonical), managed)) return overlap_fault(*overlap);
    if (auto overlap = identity_overlap_with_managed_root(canonical, checked_folders.managed)) {
      return overlap_fault(*overlap);
    }

    CheckedGroup kept;
    kept.name = &name_text;
    kept.files.reserve(files.size());
    const std::string root_native = common::path_to_utf8(canonical);
    auto& seen = file_keys[root_native];
    seen.reserve(seen.size() + files.size());
    for (std::size_t file_index = 0; file_index < files.size(); ++file_index) {
      const json::Value& file = files[file_index];
      if (!has_exactly_keys(file, {"path", "bytes", "modifiedMs"})) {
        return invalid(quoted_member(file_member(index, file_index)) +
                       " is not an object of exactly \"path\", \"bytes\" and \"modifiedMs\"");
      }
      const json::Value& path = file["path"];
      const auto bytes = non_negative_integer(file["bytes"]);
      const auto modified = non_negative_integer(file["modifiedMs"]);
      if (!path.is_string()) return invalid(quoted_member(file_member(index, file_index, ".path")) + " is not text");
      if (!bytes) {
        return invalid(quoted_member(file_member(index, file_index, ".bytes")) + " is not a whole number of 0 or more");
      }
      if (!modified) {
        return invalid(quoted_member(file_member(index, file_index, ".modifiedMs")) +
                       " is not a whole number of 0 or more");
      }
      const std::string& relative = path.get_ref<const std::string&>();
      // A NUL would cut the path short in the system calls below.
      if (!warehouse::is_safe_relative_path(relative) || relative.find('\0') != std::string::npos) {
        return invalid(quoted_member(file_member(index, file_index, ".path")) +
                       " is not a path below the group's root (1 to 512 bytes, parts joined by \"/\", no leading "
                       "\"/\", no \"\\\" or \":\", no empty, \".\" or \"..\" part)");
      }
      if (*bytes > kMaxFileBytes) {
        return invalid(quoted_member(file_member(index, file_index, ".bytes")) + " is more than " +
                       std::to_string(kMaxFileBytes) + " bytes");
      }
      if (!seen.insert(relative).second) {
        return Err(GroupFault(GroupCheck::Overlap, quoted_member(file_member(index, file_index)) + " names the file " +
                                                       relative + " of " + root_text + " a second time"));
      }
      full.assign(root_native);
      full += '/';
      full += relative;
      if (auto change = file_change(full, root_native.size(), *bytes, *modified, checked_folders)) {
        return Err(GroupFault(GroupCheck::Stale, quoted_member(file_member(index, file_index)) + " " + full +
                                                     " is not as it was listed: " + std::move(*change)));
      }
      if (checked_folders.met_managed) return overlap_fault("holds");
      kept.files.push_back(&relative);
    }
    file_count += kept.files.size();
    if (file_count > kMaxFiles) {
      return invalid("the groups hold more than " + std::to_string(kMaxFiles) + " files");
    }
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
  if (!params.is_object() || !params.contains("groups")) {
    return check_error(GroupFault(GroupCheck::Invalid, "\"groups\" is missing"), request_id, correlation_id);
  }
  auto checked = check_groups(params["groups"], service.data_root);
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
