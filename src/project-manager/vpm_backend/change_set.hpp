// How a resolved change set is written down and identified: four sorted
// lists (change items by package id, conflicts, legacy files, legacy
// folders) and the change-set digest, FNV-1a 64 of the lists' compact JSON
// text. A preview shows the digest; an apply resolves again and goes on
// only when it computes the same digest, so both must build the lists alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "project-manager/records/package_records.hpp"
#include "project-manager/vpm/pending_changes.hpp"

namespace kiv::project_manager {

struct ChangeLists {
  std::vector<ChangeItemV1> items;
  std::vector<std::string> conflicts;
  std::vector<std::string> legacy_files;
  std::vector<std::string> legacy_folders;
  bool operator==(const ChangeLists&) const = default;
};

// The four lists of a resolved change set, each sorted by the UTF-8 bytes
// of its text (items by package id); paths become text with invalid
// sequences replaced by U+FFFD.
ChangeLists collect_change_lists(const vpm::PendingChanges& changes);

// The compact text {"items":[...],"conflicts":[...],"legacyFiles":[...],
// "legacyFolders":[...]} that the digest hashes.
std::string change_set_digest_text(const ChangeLists& lists);

// 16 lower-case hex digits of FNV-1a 64 over `change_set_digest_text`.
std::string change_set_digest(const ChangeLists& lists);

// The preview of a resolved change set: the four lists, the digest, and
// "destructive" when anything beyond package folders goes (a conflict or
// a legacy file or folder).
ChangePreviewV1 change_preview_from_lists(ChangeLists lists);

// The JSON array of the items in list order. Writing an item cannot fail.
json::Value serialize_change_items_to_json_array(const std::vector<ChangeItemV1>& items);

// Byte-for-byte equality (no case folding or trimming).
bool change_set_digests_equal(std::string_view a, std::string_view b);

}  // namespace kiv::project_manager
