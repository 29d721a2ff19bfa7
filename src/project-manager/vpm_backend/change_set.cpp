#include "project-manager/vpm_backend/change_set.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/vpm/version.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"

namespace kiv::project_manager {

namespace {

std::string change_set_path_text(const std::filesystem::path& path) { return common::path_to_utf8_lossy(path); }

// The version's text: major.minor.patch, "-" pre-release, "+" build.
std::string version_text(const std::string& version) {
  auto parsed = vpm::parse_version(version);
  return parsed ? parsed->to_string() : version;
}

json::Value string_array(const std::vector<std::string>& texts) {
  json::Value out = json::Value::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

ChangeLists collect_change_lists(const vpm::PendingChanges& changes) {
  ChangeLists lists;
  lists.items.reserve(changes.changes.size());
  for (const auto& [id, change] : changes.changes) {
    ChangeItemV1 item;
    item.package_id = id;
    if (const auto* remove = std::get_if<vpm::RemoveChange>(&change)) {
      item.kind = ChangeKind::Remove;
      item.reason = vpm::remove_reason_name(remove->reason);
    } else {
      item.kind = ChangeKind::Install;
      const auto& install = std::get<vpm::InstallChange>(change);
      if (install.package) item.version = version_text(install.package->version);
    }
    lists.items.push_back(std::move(item));
  }
  for (const auto& entry : changes.conflicts) lists.conflicts.push_back(entry.first);
  for (const auto& p : changes.remove_legacy_files) lists.legacy_files.push_back(change_set_path_text(p));
  for (const auto& p : changes.remove_legacy_folders) lists.legacy_folders.push_back(change_set_path_text(p));

  // std::string compares bytes as unsigned char; a prefix sorts first.
  std::stable_sort(lists.items.begin(), lists.items.end(),
                   [](const ChangeItemV1& a, const ChangeItemV1& b) { return a.package_id < b.package_id; });
  std::stable_sort(lists.conflicts.begin(), lists.conflicts.end());
  std::stable_sort(lists.legacy_files.begin(), lists.legacy_files.end());
  std::stable_sort(lists.legacy_folders.begin(), lists.legacy_folders.end());
  return lists;
}

ChangePreviewV1 change_preview_from_lists(ChangeLists lists) {
  ChangePreviewV1 preview;
  preview.digest = change_set_digest(lists);
  preview.items = std::move(lists.items);
  preview.conflicts = std::move(lists.conflicts);
  preview.remove_legacy_files = std::move(lists.legacy_files);
  preview.remove_legacy_folders = std::move(lists.legacy_folders);
  preview.destructive =
      !preview.conflicts.empty() || !preview.remove_legacy_files.empty() || !preview.remove_legacy_folders.empty();
  return preview;
}

json::Value serialize_change_items_to_json_array(const std::vector<ChangeItemV1>& items) {
  return change_items_to_json_array(items);
}

std::string change_set_digest_text(const ChangeLists& lists) {
  json::Value doc = json::Value::object();
  doc["items"] = serialize_change_items_to_json_array(lists.items);
  doc["conflicts"] = string_array(lists.conflicts);
  doc["legacyFiles"] = string_array(lists.legacy_files);
  doc["legacyFolders"] = string_array(lists.legacy_folders);
  return json::write_compact(doc);
}

std::string change_set_digest(const ChangeLists& lists) {
  return format_fnv1a64_hex(change_set_digest_text(lists));
}

bool change_set_digests_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && a == b;
}

}  // namespace kiv::project_manager
