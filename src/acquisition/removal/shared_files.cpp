#include "acquisition/removal/shared_files.hpp"

#include <algorithm>
#include <filesystem>

#include "acquisition/removal/library_removal.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::removal {

std::vector<std::uint32_t> SharedFileNumbers::number_all(const std::vector<const std::string*>& paths) {
  files_.reserve(files_.size() + paths.size());
  std::vector<std::uint32_t> out(paths.size());
  // Paths by parent folder text; paths that do not split plainly into a
  // folder and a name go through the key function.
  std::unordered_map<std::string_view, std::uint32_t> parent_numbers;
  std::vector<std::string_view> parents;
  std::vector<std::uint32_t> parent_of(paths.size(), kNoFolder);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto parent = library_fs::plain_parent_text(*paths[i]);
    if (!parent) continue;
    auto found = parent_numbers.try_emplace(*parent, static_cast<std::uint32_t>(parents.size()));
    if (found.second) parents.push_back(*parent);
    parent_of[i] = found.first->second;
  }
  std::vector<std::vector<std::uint32_t>> paths_of(parents.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (parent_of[i] == kNoFolder) {
      out[i] = number_by_key(*paths[i]);
    } else {
      paths_of[parent_of[i]].push_back(static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t p = 0; p < parents.size(); ++p) {
    const std::filesystem::path parent = common::path_from_utf8(parents[p]);
    const auto resolved = library_fs::resolve_final(parent);
    const auto folder_handle = resolved ? library_fs::OpenFolder::open(parent) : std::nullopt;
    std::uint32_t folder = kNoFolder;
    if (resolved) {
      const std::string text = common::path_to_utf8(*resolved);
      folder = folder_number(text == "/" ? std::string_view() : std::string_view(text));
    }
    const std::size_t name_at = parents[p].size() + 1;
    // A folder of several copies is listed once; a name the listing shows
    // with its kind needs no examination of its own. Names it does not
    // show (a missing file, or another spelling on a file system that
    // ignores case) are examined one by one.
    std::optional<std::vector<library_fs::OpenFolder::ListedEntry>> listed;
    if (folder != kNoFolder && folder_handle && paths_of[p].size() >= kListingMinimum) {
      listed = folder_handle->list_entries(8 * paths_of[p].size() + 64);
      if (listed) {
        std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      }
    }
    for (std::uint32_t i : paths_of[p]) {
      const std::string& stored = *paths[i];
      if (listed) {
        const std::string_view name = std::string_view(stored).substr(name_at);
        auto entry = std::lower_bound(listed->begin(), listed->end(), name,
                                      [](const auto& listed_entry, std::string_view wanted) {
                                        return std::string_view(listed_entry.name) < wanted;
                                      });
        if (entry != listed->end() && entry->name == name && entry->kind) {
          out[i] = *entry->kind == library_fs::EntryKind::Link ? number_by_key(stored) : file_number(folder, name);
          continue;
        }
      }
      out[i] = number_in_folder(stored, name_at, folder, folder_handle ? &*folder_handle : nullptr);
    }
  }
  return out;
}

// The number of a stored path whose name begins at `name_at`, in a parent
// folder resolved to folder number `folder` (kNoFolder: not resolved).
std::uint32_t SharedFileNumbers::number_in_folder(const std::string& stored, std::size_t name_at,
                                                  std::uint32_t folder, const library_fs::OpenFolder* handle) {
  if (folder == kNoFolder) return number_by_key(stored);
  const std::string_view name = std::string_view(stored).substr(name_at);
  bool present_not_link = false;
  bool not_found = false;
  if (handle != nullptr) {
    auto kind = handle->kind_no_follow(stored.c_str() + name_at);
    present_not_link = kind && *kind != library_fs::EntryKind::Link;
    not_found = !kind && kind.error().not_found;
  } else {
    auto status = library_fs::status_no_follow(common::path_from_utf8(stored));
    present_not_link = status && status->kind != library_fs::EntryKind::Link;
    not_found = !status && status.error().not_found;
  }
  if (present_not_link) return file_number(folder, name);
  if (not_found) return file_number(folder, common::to_ascii_upper(name));
  return number_by_key(stored);
}

std::uint32_t SharedFileNumbers::number_by_key(const std::string& stored) {
  return number_key_text(stored_path_comparison_text(stored));
}

std::uint32_t SharedFileNumbers::number_key_text(std::string_view key) {
  const std::size_t last = key.rfind('/');
  if (last == std::string_view::npos) return file_number(kNoFolder, key);
  return file_number(folder_number(key.substr(0, last)), key.substr(last + 1));
}

std::uint32_t SharedFileNumbers::folder_number(std::string_view text) {
  auto found = folders_.find(text);
  if (found == folders_.end()) {
    found = folders_.emplace(std::string(text), static_cast<std::uint32_t>(folders_.size())).first;
  }
  return found->second;
}

std::uint32_t SharedFileNumbers::file_number(std::uint32_t folder, std::string_view name) {
  const auto found = files_.find({folder, name});
  if (found != files_.end()) return found->second;
  const std::string& owned = owned_.emplace_back(name);
  return files_.emplace(std::pair{folder, std::string_view(owned)}, static_cast<std::uint32_t>(files_.size()))
      .first->second;
}

}  // namespace kiv::acquisition::removal
