#include "acquisition/library_view/copy_listing.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "acquisition/library_view/library_list.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/process_heap.hpp"
#include "zov-store/copy_evidence_sources.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::library_view {

namespace detail_copy_listing {

// A folder's entries changed when its modification time moved. A time this
// close to the present may still be shared with a change yet to come (file
// systems keep coarse times), so such a folder is examined again each time.
constexpr std::int64_t kSettledNs = 2'000'000'000;

// The characters that separate the names of a path on this system.
constexpr std::string_view kSeparators =
    std::filesystem::path::preferred_separator == '\\' ? std::string_view("/\\") : std::string_view("/");

constexpr std::uint32_t kNone = UINT32_MAX;

// Rows a listing has room for beyond those it holds: the copies that the
// change log brings in later are added without moving the others.
constexpr std::size_t kSpareRows = 2048;

// Where the last name of a stored path begins; npos when the path does not
// split plainly into a folder and a name.
std::size_t last_name_at(std::string_view path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string_view::npos || slash == 0) return std::string_view::npos;
  const char before = path[slash - 1];
  if (kSeparators.find(before) != std::string_view::npos || before == ':') return std::string_view::npos;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string_view::npos;
  return slash + 1;
}

// A last name that another spelling than its skeleton's may reach: a short
// name ("NAME~1.EXT") or a stream ("name:stream").
bool is_odd_name(std::string_view name) { return name.find_first_of("~:") != std::string_view::npos; }

// The folder part of a stored path that splits plainly into a folder and a
// name of one spelling; none for any other path.
std::optional<std::string_view> plain_folder(std::string_view path) {
  const std::size_t name_at = last_name_at(path);
  if (name_at == std::string_view::npos || is_odd_name(path.substr(name_at))) return std::nullopt;
  return path.substr(0, name_at - 1);
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Where the listing orders a row: by creation time, then copy id.
bool listed_before(const CopyEvidenceRow& a, const CopyEvidenceRow& b) {
  return std::tie(a.copy.created_at, a.copy.copy_id) < std::tie(b.copy.created_at, b.copy.copy_id);
}

bool same_place(const CopyEvidenceRow& a, const CopyEvidenceRow& b) {
  return a.copy.created_at == b.copy.created_at && a.copy.copy_id == b.copy.copy_id;
}

void insert_ascending(std::vector<std::uint32_t>& list, std::uint32_t position) {
  if (list.empty() || list.back() < position) {
    list.push_back(position);
    return;
  }
  list.insert(std::lower_bound(list.begin(), list.end(), position), position);
}

void erase_ascending(std::vector<std::uint32_t>& list, std::uint32_t position) {
  const auto found = std::lower_bound(list.begin(), list.end(), position);
  if (found != list.end() && *found == position) list.erase(found);
}

// Positions of elements, found by a text each element holds: the table
// keeps only the positions and reads each one's text through `text_of`,
// so it costs a few bytes an element. Open addressing, linear probing,
// never more than half full.
class PositionTable {
 public:
  template <class TextOf>
  std::uint32_t find(std::string_view text, const TextOf& text_of) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = text_hash(text) & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == kNone) return kNone;
      if (text_of(slot) == text) return slot;
    }
  }

  // `position`'s text must not be in the table yet.
  template <class TextOf>
  void insert(std::uint32_t position, const TextOf& text_of) {
    if ((count_ + 1) * 2 > slots_.size()) grow(text_of);
    place(position, text_of);
    ++count_;
  }

  // `position` must be in the table, found by its text as it stands.
  template <class TextOf>
  void erase(std::uint32_t position, const TextOf& text_of) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = text_hash(text_of(position)) & mask;
    while (slots_[hole] != position) hole = (hole + 1) & mask;
    // Moves back each later entry of the run that its home allows.
    for (std::size_t at = (hole + 1) & mask; slots_[at] != kNone; at = (at + 1) & mask) {
      const std::size_t home = text_hash(text_of(slots_[at])) & mask;
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        slots_[hole] = slots_[at];
        hole = at;
      }
    }
    slots_[hole] = kNone;
    --count_;
  }

  // Each position `p` in the table becomes `moved[p]`; every text stays as
  // it was, so each stays in its slot.
  void remap(const std::vector<std::uint32_t>& moved) {
    for (std::uint32_t& slot : slots_) {
      if (slot != kNone) slot = moved[slot];
    }
  }

 private:
  template <class TextOf>
  void place(std::uint32_t position, const TextOf& text_of) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = text_hash(text_of(position)) & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = position;
  }

  template <class TextOf>
  void grow(const TextOf& text_of) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(16, slots_.size() * 2), kNone);
    old.swap(slots_);
    for (std::uint32_t position : old) {
      if (position != kNone) place(position, text_of);
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace detail_copy_listing

struct FolderStamp {
  common::FileKind kind = common::FileKind::Other;
  std::int64_t modified_ns = 0;
  std::optional<std::int64_t> created_ns;
  bool missing = false;
  bool operator==(const FolderStamp&) const = default;
};

struct StoredCopyIndex {
  struct Folder {
    std::string text;
    std::vector<std::uint32_t> rows;  // ascending
    // The stamp the folder was examined under; none: examine it again.
    std::optional<FolderStamp> stamp;
    // Whether its rows were examined since it was first listed.
    bool examined = false;
  };

  // In listing order. Shared with the copies of the index made to change
  // the lists beside them while a view holds the index (`own_rows` before
  // the rows themselves change): such a copy costs the lists, not the rows.
  HeldVersion<std::vector<CopyEvidenceRow>> rows = HeldVersion<std::vector<CopyEvidenceRow>>::make();
  // Per row: its folder, kNone for a path that does not split plainly or
  // whose name has another spelling.
  std::vector<std::uint32_t> folder_of;
  // Per row: it may lead anywhere (an odd path, or one that ends in a link
  // or could not be examined when its folder last was).
  std::vector<char> leads_anywhere;
  // Per row: taken out (deleted since the rows were listed); its place
  // stays, empty, so that no other row moves.
  std::vector<char> gone;
  std::size_t gone_count = 0;
  // The rows that may lead anywhere, ascending.
  std::vector<std::uint32_t> anywhere;
  detail_copy_listing::PositionTable by_copy;
  // Rows by the hash of their item id and of their name's skeleton
  // (ascending); two texts of one hash share a list.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> of_item;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_skeleton;
  std::vector<Folder> folders;
  detail_copy_listing::PositionTable folder_by_text;

  auto copy_text() const {
    return [this](std::uint32_t row) { return std::string_view((*rows)[row].copy.copy_id); };
  }
  auto folder_text() const {
    return [this](std::uint32_t folder) { return std::string_view(folders[folder].text); };
  }
  std::uint32_t row_of(std::string_view copy_id) const { return by_copy.find(copy_id, copy_text()); }
  std::uint32_t folder_named(std::string_view text) const { return folder_by_text.find(text, folder_text()); }
};

namespace detail_copy_listing {

using Index = StoredCopyIndex;

// Whether the index alone holds its rows: no copy of it made while a view
// held it shares them.
bool owns_rows(const Index& index) { return index.rows.alone(); }

// The rows, the index's alone, to be changed: copied first when shared.
std::vector<CopyEvidenceRow>& own_rows(Index& index) {
  if (!owns_rows(index)) index.rows = HeldVersion<std::vector<CopyEvidenceRow>>::make(*index.rows);
  return *index.rows;
}

void set_leads_anywhere(Index& index, std::uint32_t row, bool leads) {
  if ((index.leads_anywhere[row] != 0) == leads) return;
  index.leads_anywhere[row] = leads ? 1 : 0;
  if (leads) {
    insert_ascending(index.anywhere, row);
  } else {
    erase_ascending(index.anywhere, row);
  }
}

// Enters row `row` (in place in `rows`) in every list.
void link_row(Index& index, std::uint32_t row) {
  const auto& copy = (*index.rows)[row].copy;
  index.by_copy.insert(row, index.copy_text());
  insert_ascending(index.of_item[text_hash(copy.warehouse_item_id)], row);
  insert_ascending(index.by_skeleton[text_hash(name_skeleton(copy.stored_path))], row);
  const auto folder = plain_folder(copy.stored_path);
  if (!folder) {
    index.folder_of[row] = kNone;
    set_leads_anywhere(index, row, true);
    return;
  }
  std::uint32_t number = index.folder_named(*folder);
  if (number == kNone) {
    number = static_cast<std::uint32_t>(index.folders.size());
    index.folders.push_back({std::string(*folder), {}, std::nullopt, false});
    index.folder_by_text.insert(number, index.folder_text());
  }
  index.folder_of[row] = number;
  insert_ascending(index.folders[number].rows, row);
}

void erase_from(std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>& lists, std::uint64_t key,
                std::uint32_t row) {
  const auto found = lists.find(key);
  if (found == lists.end()) return;
  erase_ascending(found->second, row);
  if (found->second.empty()) lists.erase(found);
}

// Takes row `row` out of every list, while it still holds what it was
// entered with.
void unlink_row(Index& index, std::uint32_t row) {
  const auto& copy = (*index.rows)[row].copy;
  index.by_copy.erase(row, index.copy_text());
  erase_from(index.of_item, text_hash(copy.warehouse_item_id), row);
  erase_from(index.by_skeleton, text_hash(name_skeleton(copy.stored_path)), row);
  set_leads_anywhere(index, row, false);
  if (index.folder_of[row] != kNone) erase_ascending(index.folders[index.folder_of[row]].rows, row);
  index.folder_of[row] = kNone;
}

// Lists of every row of `rows`, which may lead anywhere where `leads` says
// so (kept from an earlier examination); no folder is examined.
HeldVersion<Index> build_index(std::vector<CopyEvidenceRow> rows, std::vector<char> leads = {}) {
  auto index = HeldVersion<Index>::make();
  *index->rows = std::move(rows);
  const auto count = static_cast<std::uint32_t>(index->rows->size());
  index->folder_of.assign(count, kNone);
  index->leads_anywhere.assign(count, 0);
  index->gone.assign(count, 0);
  for (std::uint32_t row = 0; row < count; ++row) {
    link_row(*index, row);
    if (row < leads.size() && leads[row] != 0) set_leads_anywhere(*index, row, true);
  }
  return index;
}

// The stamp of a folder as it stands; none when it cannot be read. A
// linked folder's stamp is its target's, whose entries are the ones read.
std::optional<FolderStamp> read_stamp(const std::filesystem::path& folder) {
  auto info = common::entry_attributes(folder);
  if (info && info->kind == common::FileKind::SymbolicLink) info = common::file_info(folder);
  if (!info) {
    if (!library_fs::is_not_found_error(common::portable_errno(info.error()))) return std::nullopt;
    FolderStamp missing;
    missing.missing = true;
    return missing;
  }
  return FolderStamp{info->kind, info->modified_ns, info->created_ns, false};
}

// Examines the rows of one folder: which of them end in a link, or cannot
// be examined, and keeps the folder's stamp (none: examine it again next
// time). Each entry is read by its path, without opening it: on Windows
// opening costs far more.
void examine_folder(Index& index, std::uint32_t number) {
  Index::Folder& folder = index.folders[number];
  folder.examined = true;
  const std::optional<FolderStamp> stamp = read_stamp(common::path_from_utf8(folder.text));
  if (!stamp) {
    folder.stamp.reset();
    for (std::uint32_t row : folder.rows) set_leads_anywhere(index, row, true);
    return;
  }
  const bool settled = stamp->missing || stamp->modified_ns <= now_ns() - kSettledNs;
  folder.stamp = settled ? stamp : std::nullopt;
  // Under a missing folder, or a file in the folder's place, every path
  // ends in its own name.
  const bool plain_folder = !stamp->missing && stamp->kind == common::FileKind::Directory;
  for (std::uint32_t row : folder.rows) {
    bool plain = true;
    if (plain_folder) {
      auto info = common::entry_attributes(common::path_from_utf8((*index.rows)[row].copy.stored_path));
      plain = info ? info->kind != common::FileKind::SymbolicLink
                   : library_fs::is_not_found_error(common::portable_errno(info.error()));
    }
    set_leads_anywhere(index, row, !plain);
  }
}

// Examines again every folder whose stamp moved, or was not kept.
void recheck(Index& index) {
  for (std::uint32_t f = 0; f < index.folders.size(); ++f) {
    const auto& folder = index.folders[f];
    if (folder.rows.empty()) continue;
    if (folder.stamp && read_stamp(common::path_from_utf8(folder.text)) == folder.stamp) continue;
    examine_folder(index, f);
  }
}

std::vector<std::uint32_t> item_rows(const Index& index, std::string_view item) {
  std::vector<std::uint32_t> out;
  const auto found = index.of_item.find(text_hash(item));
  if (found == index.of_item.end()) return out;
  for (std::uint32_t row : found->second) {
    if ((*index.rows)[row].copy.warehouse_item_id == item) out.push_back(row);
  }
  return out;
}

// Examines again the rows that changed: each on its own (which of them end
// in a link, or cannot be examined), unless its folder is new to the
// listing, which is examined whole. A folder's stamp is left as it was:
// other entries of the folder may have changed since it was read, which
// the next recheck sees.
void examine_changed(Index& index, std::vector<std::uint32_t> rows) {
  std::vector<std::uint32_t> folders;
  for (std::uint32_t row : rows) {
    const std::uint32_t folder = index.folder_of[row];
    if (folder == kNone) continue;
    if (!index.folders[folder].examined) {
      folders.push_back(folder);
      continue;
    }
    auto info = common::entry_attributes(common::path_from_utf8((*index.rows)[row].copy.stored_path));
    const bool plain = info ? info->kind != common::FileKind::SymbolicLink
                            : library_fs::is_not_found_error(common::portable_errno(info.error()));
    set_leads_anywhere(index, row, !plain);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (std::uint32_t folder : folders) examine_folder(index, folder);
}

// Takes row `row` out: out of every list, its place left empty.
void take_out(Index& index, std::uint32_t row) {
  unlink_row(index, row);
  // A row a view still shares stays as it was there; its place here is
  // empty all the same.
  if (owns_rows(index)) (*index.rows)[row] = CopyEvidenceRow();
  index.gone[row] = 1;
  ++index.gone_count;
}

void remap_list(std::vector<std::uint32_t>& list, const std::vector<std::uint32_t>& moved) {
  for (std::uint32_t& row : list) row = moved[row];
}

// Closes the places of the rows taken out: every other row moves down, in
// its order, and every list follows (a position only ever moves down, so
// each list stays ascending). Nothing is examined or looked up again.
void compact(Index& index) {
  if (index.gone_count == 0) return;
  // Rows a view shares are copied, those that stay only; the index's own
  // move down in place.
  const bool owned = owns_rows(index);
  std::vector<CopyEvidenceRow>& rows = *index.rows;
  std::vector<CopyEvidenceRow> staying;
  if (!owned) staying.reserve(rows.size() - index.gone_count + kSpareRows);
  std::vector<std::uint32_t> moved(rows.size(), kNone);
  std::uint32_t next = 0;
  for (std::uint32_t row = 0; row < rows.size(); ++row) {
    if (index.gone[row] != 0) continue;
    moved[row] = next;
    if (!owned) staying.push_back(rows[row]);
    if (next != row) {
      if (owned) rows[next] = std::move(rows[row]);
      index.folder_of[next] = index.folder_of[row];
      index.leads_anywhere[next] = index.leads_anywhere[row];
    }
    ++next;
  }
  if (owned) {
    rows.resize(next);
  } else {
    index.rows = HeldVersion<std::vector<CopyEvidenceRow>>::make(std::move(staying));
  }
  index.folder_of.resize(next);
  index.leads_anywhere.resize(next);
  index.gone.assign(next, 0);
  index.gone_count = 0;
  index.by_copy.remap(moved);
  remap_list(index.anywhere, moved);
  for (auto& [key, list] : index.of_item) remap_list(list, moved);
  for (auto& [key, list] : index.by_skeleton) remap_list(list, moved);
  for (Index::Folder& folder : index.folders) remap_list(folder.rows, moved);
}

// How the rows of the copies `copies` (ascending, each once), read again as
// `fresh` (in listing order; a copy without a row is gone), take the place
// of the kept ones: the kept rows they change in place, those they take out
// (a copy gone, or moved to another place in the order), and those they
// add. Where every added row comes after every kept one (the usual case:
// new copies are the newest), only the changed rows move through the lists;
// otherwise the index is built again from the rows.
struct FollowPlan {
  std::vector<std::uint32_t> taken_out;
  std::vector<std::pair<std::uint32_t, std::size_t>> in_place;  // (row, fresh position)
  std::vector<std::size_t> added;                                // fresh positions
  bool rebuild = false;
};

FollowPlan plan_follow(const Index& index, const std::vector<std::string>& copies,
                       const std::vector<CopyEvidenceRow>& fresh) {
  FollowPlan plan;
  std::vector<std::uint32_t> kept;
  for (const std::string& copy : copies) {
    const std::uint32_t row = index.row_of(copy);
    if (row != kNone) kept.push_back(row);
  }
  std::sort(kept.begin(), kept.end());
  // Per kept row: whether it is read again in its place.
  std::vector<char> stays(kept.size(), 0);
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    const std::uint32_t row = index.row_of(fresh[k].copy.copy_id);
    if (row != kNone && same_place((*index.rows)[row], fresh[k])) {
      stays[static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), row) - kept.begin())] = 1;
      if ((*index.rows)[row] != fresh[k]) plan.in_place.emplace_back(row, k);
      continue;
    }
    plan.added.push_back(k);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (stays[i] == 0) plan.taken_out.push_back(kept[i]);
  }
  if (!plan.added.empty()) {
    // The last row that stays, once the taken out ones are gone.
    const CopyEvidenceRow* last = nullptr;
    for (std::size_t row = index.rows->size(); row > 0 && last == nullptr; --row) {
      const auto r = static_cast<std::uint32_t>(row - 1);
      if (index.gone[r] == 0 && !std::binary_search(plan.taken_out.begin(), plan.taken_out.end(), r)) {
        last = &(*index.rows)[r];
      }
    }
    plan.rebuild = last != nullptr && !listed_before(*last, fresh[plan.added.front()]);
  }
  return plan;
}

// Carries out `plan` on the index `held` (which the caller owns alone),
// with the rows it names taken from `fresh`. Only the changed rows are
// examined.
void follow_copies(HeldVersion<Index>& held, const FollowPlan& plan, std::vector<CopyEvidenceRow> fresh) {
  Index& index = *held;
  // Only rows taken out leave the rows a view shares as they are.
  if (plan.rebuild || !plan.in_place.empty() || !plan.added.empty()) own_rows(index);
  if (!plan.rebuild) {
    for (std::uint32_t row : plan.taken_out) take_out(index, row);
    std::vector<std::uint32_t> changed;
    for (const auto& [row, k] : plan.in_place) {
      unlink_row(index, row);
      (*index.rows)[row] = std::move(fresh[k]);
      link_row(index, row);
      changed.push_back(row);
    }
    if (index.rows->size() + plan.added.size() > index.rows->capacity()) {
      // Moving the rows costs as much as listing them: a sixteenth more room
      // at a time, so that a large listing moves seldom and does not double.
      const std::size_t room = index.rows->size() + plan.added.size() + index.rows->size() / 16;
      index.rows->reserve(room);
      index.folder_of.reserve(room);
      index.leads_anywhere.reserve(room);
      index.gone.reserve(room);
    }
    for (std::size_t k : plan.added) {
      const auto row = static_cast<std::uint32_t>(index.rows->size());
      index.rows->push_back(std::move(fresh[k]));
      index.folder_of.push_back(kNone);
      index.leads_anywhere.push_back(0);
      index.gone.push_back(0);
      link_row(index, row);
      changed.push_back(row);
    }
    examine_changed(index, std::move(changed));
    return;
  }

  // The kept rows, changed in place, and the added ones, merged in listing
  // order; a changed or added row is marked to be examined.
  std::vector<char> dropped(index.gone.begin(), index.gone.end());
  for (std::uint32_t row : plan.taken_out) dropped[row] = 1;
  std::vector<char> changed_row(index.rows->size(), 0);
  for (const auto& [row, k] : plan.in_place) {
    (*index.rows)[row] = std::move(fresh[k]);
    changed_row[row] = 1;
  }
  std::vector<CopyEvidenceRow> rows;
  std::vector<char> leads;
  std::vector<char> changed;
  const std::size_t count = index.rows->size() - index.gone_count + plan.added.size();
  rows.reserve(count + std::max(kSpareRows, count / 16));
  leads.reserve(count);
  changed.reserve(count);
  std::size_t next = 0;
  const auto add = [&] {
    rows.push_back(std::move(fresh[plan.added[next++]]));
    leads.push_back(0);
    changed.push_back(1);
  };
  for (std::uint32_t row = 0; row < index.rows->size(); ++row) {
    if (dropped[row] != 0) continue;
    while (next < plan.added.size() && listed_before(fresh[plan.added[next]], (*index.rows)[row])) add();
    rows.push_back(std::move((*index.rows)[row]));
    leads.push_back(index.folder_of[row] != kNone ? index.leads_anywhere[row] : 0);
    changed.push_back(changed_row[row]);
  }
  while (next < plan.added.size()) add();
  auto rebuilt = build_index(std::move(rows), std::move(leads));
  for (Index::Folder& folder : rebuilt->folders) {
    const std::uint32_t before = index.folder_named(folder.text);
    if (before == kNone) continue;
    folder.stamp = index.folders[before].stamp;
    folder.examined = index.folders[before].examined;
  }
  std::vector<std::uint32_t> to_examine;
  for (std::uint32_t row = 0; row < changed.size(); ++row) {
    if (changed[row] != 0) to_examine.push_back(row);
  }
  examine_changed(*rebuilt, std::move(to_examine));
  held = std::move(rebuilt);
}

// The products of a generated copy read on its own are its content's; the
// listing gives it those of its item's originals too, as they now stand:
// the kept ones not read again, and the ones read again.
void add_original_products(const Index& index, const std::set<std::string, std::less<>>& reread,
                           std::vector<CopyEvidenceRow>& fresh) {
  std::unordered_map<std::string_view, std::vector<std::string>> of_item;
  const auto originals = [&](std::string_view item) -> const std::vector<std::string>& {
    auto found = of_item.find(item);
    if (found != of_item.end()) return found->second;
    std::vector<std::string>& products = of_item[item];
    const auto kept = index.of_item.find(text_hash(item));
    if (kept != index.of_item.end()) {
      for (std::uint32_t row : kept->second) {
        const auto& r = (*index.rows)[row];
        if (r.copy.warehouse_item_id != item || r.copy.role != zov_store::CopyRole::Original ||
            reread.count(r.copy.copy_id) != 0) {
          continue;
        }
        products.insert(products.end(), r.product_ids.begin(), r.product_ids.end());
      }
    }
    for (const auto& r : fresh) {
      if (r.copy.warehouse_item_id != item || r.copy.role != zov_store::CopyRole::Original) continue;
      products.insert(products.end(), r.product_ids.begin(), r.product_ids.end());
    }
    return products;
  };
  for (auto& row : fresh) {
    if (row.copy.role != zov_store::CopyRole::GeneratedVpm) continue;
    const auto& products = originals(row.copy.warehouse_item_id);
    row.product_ids.insert(row.product_ids.end(), products.begin(), products.end());
    std::sort(row.product_ids.begin(), row.product_ids.end());
    row.product_ids.erase(std::unique(row.product_ids.begin(), row.product_ids.end()), row.product_ids.end());
  }
}

// Texts looked up by a view of them: for maps keyed by the copy ids a pass
// reads.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Whether `kept` holds the products of `expected` (ascending, each once),
// in whatever order it was read in.
bool same_products(const std::vector<std::string>& kept, const std::vector<std::string>& expected) {
  if (kept.size() != expected.size()) return false;
  if (std::is_sorted(kept.begin(), kept.end())) return kept == expected;
  std::vector<std::string> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  return sorted == expected;
}

// What a pass over the tables the rows are made of found to differ from the
// kept rows: the copies whose rows may have changed (a kept one that
// differs, is gone or lost its content; one not kept), ascending, each
// once, and the items those lie in (their generated copies count the
// originals' products).
struct Differences {
  std::vector<std::string> copy_ids;
  std::vector<std::string> item_ids;
};

// Compares the tables as they stand (one read transaction on `rows_from`)
// with the kept rows of `index`, row by row, without reading any copy's row
// whole: what matches keeps its place, its lists and what was examined of
// it on disk.
zov_store::ZovResult<Differences> find_differences(const Index& index, zov_store::ZovStore& rows_from) {
  const std::vector<CopyEvidenceRow>& rows = *index.rows;
  const auto count = static_cast<std::uint32_t>(rows.size());
  const auto live = [&](std::uint32_t r) { return index.gone[r] == 0; };
  // Per kept row: met by the copies' pass with every column as kept
  // (`same`), its content registered, and anything else found to differ.
  std::vector<char> same(count, 0);
  std::vector<char> registered(count, 0);
  std::vector<char> differs(count, 0);
  // The rows the copies' pass met as kept, by their content's hash (kept in
  // the slot, so that a probe reads no row but one of the same hash), filled
  // as the pass meets them: a row that differs is read again whatever its
  // content. Sized once: every row has a slot, at most half of them taken.
  struct ContentSlot {
    std::uint64_t hash = 0;
    std::uint32_t row = kNone;
  };
  std::size_t slots = 16;
  while (slots < static_cast<std::size_t>(count) * 2) slots *= 2;
  std::vector<ContentSlot> by_content(slots);
  const std::size_t mask = slots - 1;
  const auto add_content = [&](std::string_view sha, std::uint32_t r) {
    const std::uint64_t hash = text_hash(sha);
    std::size_t at = hash & mask;
    while (by_content[at].row != kNone) at = (at + 1) & mask;
    by_content[at] = {hash, r};
  };
  const auto each_of_content = [&](std::string_view sha, const auto& each) {
    const std::uint64_t hash = text_hash(sha);
    for (std::size_t at = hash & mask; by_content[at].row != kNone; at = (at + 1) & mask) {
      const ContentSlot& slot = by_content[at];
      if (slot.hash == hash && rows[slot.row].copy.artifact_sha256 == sha) each(slot.row);
    }
  };

  Differences out;
  // Per original: how many of its kept products its content's mappings
  // name (a mapping to another product makes it differ); per generated
  // copy: its content's own products.
  std::vector<std::uint32_t> products_met(count, 0);
  std::unordered_map<std::uint32_t, std::vector<std::string>> generated_products;
  TextMap<std::int64_t> managed;  // copy id -> its smallest downloadable
  TextSet superseded;
  struct Member {
    std::string parent;
    std::string parent_sha;
  };
  TextMap<Member> members;
  struct Expansion {
    std::string sha;
    std::string state;
  };
  TextMap<Expansion> expansions;
  zov_store::CopyEvidenceSourceVisitors visit;
  // The copies are mostly stored in the order they are kept: the next
  // position is tried first, and looked up only when it holds another copy.
  std::uint32_t next = 0;
  visit.copy = [&](const zov_store::CopySourceRow& row) {
    while (next < count && !live(next)) ++next;
    std::uint32_t r = kNone;
    if (next < count && rows[next].copy.copy_id == row.copy_id) {
      r = next;
    } else {
      r = index.row_of(row.copy_id);
    }
    if (r != kNone) next = r + 1;
    if (r == kNone) {
      out.copy_ids.emplace_back(row.copy_id);
      out.item_ids.emplace_back(row.warehouse_item_id);
      return;
    }
    const zov_store::ArtifactCopy& c = rows[r].copy;
    const auto role = zov_store::parse_copy_role(row.role);
    same[r] = c.warehouse_item_id == row.warehouse_item_id && c.artifact_sha256 == row.artifact_sha256 &&
              c.relative_path == row.relative_path && c.stored_path == row.stored_path && role && *role == c.role &&
              c.created_at == row.created_at;
    if (same[r] != 0) add_content(row.artifact_sha256, r);
  };
  visit.artifact = [&](std::string_view sha, std::int64_t size) {
    each_of_content(sha, [&](std::uint32_t r) {
      registered[r] = 1;
      if (size < 0 || static_cast<std::uint64_t>(size) != rows[r].size_bytes) differs[r] = 1;
    });
  };
  visit.mapping = [&](std::string_view sha, std::string_view product) {
    each_of_content(sha, [&](std::uint32_t r) {
      const std::vector<std::string>& kept = rows[r].product_ids;
      if (rows[r].copy.role == zov_store::CopyRole::GeneratedVpm) {
        generated_products[r].emplace_back(product);
      } else if (std::find(kept.begin(), kept.end(), product) != kept.end()) {
        ++products_met[r];
      } else {
        differs[r] = 1;
      }
    });
  };
  visit.managed = [&](std::string_view copy, std::int64_t downloadable) {
    auto [at, added] = managed.try_emplace(std::string(copy), downloadable);
    if (!added) at->second = std::min(at->second, downloadable);
  };
  visit.superseded = [&](std::string_view copy) { superseded.emplace(copy); };
  visit.member = [&](std::string_view copy, std::string_view parent, std::string_view parent_sha) {
    members.try_emplace(std::string(copy), Member{std::string(parent), std::string(parent_sha)});
  };
  visit.expansion = [&](std::string_view parent, std::string_view sha, std::string_view state) {
    expansions.try_emplace(std::string(parent), Expansion{std::string(sha), std::string(state)});
  };
  KIV_TRY_VOID(zov_store::read_copy_evidence_sources(rows_from, visit));


  const auto smallest_managed = [&](std::string_view copy) -> std::optional<std::int64_t> {
    if (managed.empty()) return std::nullopt;
    const auto found = managed.find(copy);
    return found == managed.end() ? std::nullopt : std::make_optional(found->second);
  };
  for (std::uint32_t r = 0; r < count; ++r) {
    if (!live(r)) continue;
    const CopyEvidenceRow& row = rows[r];
    const std::string& id = row.copy.copy_id;
    bool changed = differs[r] != 0 || same[r] == 0 || registered[r] == 0;
    if (!changed && row.copy.role == zov_store::CopyRole::Original) {
      // Each kept product mapped once, and no other.
      changed = products_met[r] != row.product_ids.size();
    } else if (!changed) {
      // A generated copy counts its item's originals' products too, as kept
      // (an original that differs has its item's generated copies read
      // again below).
      const auto own = generated_products.find(r);
      std::vector<std::string> expected =
          own == generated_products.end() ? std::vector<std::string>() : std::move(own->second);
      for (std::uint32_t o : item_rows(index, row.copy.warehouse_item_id)) {
        if (!live(o) || rows[o].copy.role != zov_store::CopyRole::Original) continue;
        expected.insert(expected.end(), rows[o].product_ids.begin(), rows[o].product_ids.end());
      }
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      changed = !same_products(row.product_ids, expected);
    }
    if (!changed) changed = row.managed_downloadable_id != smallest_managed(id);
    if (!changed) changed = row.superseded != (!superseded.empty() && superseded.count(id) != 0);
    if (!changed) {
      std::optional<std::int64_t> parent_downloadable;
      bool parent_current = false;
      if (const auto member = members.empty() ? members.end() : members.find(id); member != members.end()) {
        parent_downloadable = smallest_managed(member->second.parent);
        // The parent's content as the copies' pass read it; a parent not
        // kept here (or that differs) is read again with the copy.
        const std::uint32_t p = index.row_of(member->second.parent);
        if (p == kNone || same[p] == 0) {
          changed = true;
        } else {
          parent_current = rows[p].copy.artifact_sha256 == member->second.parent_sha;
        }
      }
      changed = changed || row.archive_parent_downloadable_id != parent_downloadable ||
                row.archive_parent_current != parent_current;
    }
    if (!changed) {
      std::optional<std::string> state;
      if (const auto expansion = expansions.empty() ? expansions.end() : expansions.find(id);
          expansion != expansions.end() && expansion->second.sha == row.copy.artifact_sha256) {
        state = expansion->second.state;
      }
      changed = row.expansion_state != state;
    }
    if (!changed) continue;
    out.copy_ids.push_back(id);
    out.item_ids.push_back(row.copy.warehouse_item_id);
  }
  for (std::vector<std::string>* list : {&out.copy_ids, &out.item_ids}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return out;
}

}  // namespace detail_copy_listing

std::string name_skeleton(std::string_view stored_path) {
  using namespace detail_copy_listing;
  const std::size_t slash = stored_path.find_last_of(kSeparators);
  std::string_view name = slash == std::string_view::npos ? stored_path : stored_path.substr(slash + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if ((byte & 0xC0) != 0x80) out.push_back('?');  // one per character, not per byte
      continue;
    }
    const char upper = common::to_ascii_upper(c);
    out.push_back(upper == 'I' || upper == 'K' || upper == 'S' ? '?' : upper);
  }
  return out;
}

bool stored_path_may_lead_anywhere(std::string_view stored_path) {
  using namespace detail_copy_listing;
  if (!plain_folder(stored_path)) return true;
  auto info = common::entry_attributes(common::path_from_utf8(stored_path));
  return info ? info->kind == common::FileKind::SymbolicLink
              : !library_fs::is_not_found_error(common::portable_errno(info.error()));
}

StoredCopyView::StoredCopyView(HeldVersion<StoredCopyIndex> index) : index_(std::move(index)) {}
StoredCopyView::StoredCopyView(const StoredCopyView&) = default;
StoredCopyView::StoredCopyView(StoredCopyView&&) noexcept = default;
StoredCopyView& StoredCopyView::operator=(const StoredCopyView&) = default;
StoredCopyView& StoredCopyView::operator=(StoredCopyView&&) noexcept = default;
StoredCopyView::~StoredCopyView() = default;

const std::vector<CopyEvidenceRow>& StoredCopyView::rows() const {
  if (index_->gone_count != 0) {
    std::fputs("fatal: a view of the kept copy rows with gaps was read whole\n", stderr);
    std::abort();
  }
  return *index_->rows;
}

std::uint32_t StoredCopyView::positions() const { return static_cast<std::uint32_t>(index_->rows->size()); }

const CopyEvidenceRow* StoredCopyView::row_at(std::uint32_t position) const {
  return index_->gone[position] != 0 ? nullptr : &(*index_->rows)[position];
}

const CopyEvidenceRow& StoredCopyView::row(std::uint32_t position) const { return (*index_->rows)[position]; }

const CopyEvidenceRow* StoredCopyView::row_of_copy(std::string_view copy_id) const {
  using namespace detail_copy_listing;
  const std::uint32_t row = index_->row_of(copy_id);
  return row == kNone ? nullptr : &(*index_->rows)[row];
}

std::optional<std::uint32_t> StoredCopyView::position_of(std::string_view copy_id) const {
  using namespace detail_copy_listing;
  const std::uint32_t row = index_->row_of(copy_id);
  if (row == kNone) return std::nullopt;
  return row;
}

std::vector<std::uint32_t> StoredCopyView::rows_of_item(std::string_view item_id) const {
  return detail_copy_listing::item_rows(*index_, item_id);
}

std::vector<std::uint32_t> StoredCopyView::rows_that_may_share(std::initializer_list<std::string_view> names) const {
  using namespace detail_copy_listing;
  std::vector<std::uint32_t> out = index_->anywhere;
  for (std::string_view name : names) {
    const auto found = index_->by_skeleton.find(text_hash(name_skeleton(name)));
    if (found != index_->by_skeleton.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

StoredCopyListing::StoredCopyListing() = default;
StoredCopyListing::~StoredCopyListing() = default;

void StoredCopyListing::own_index() {
  // A view handed out keeps the version it was given: while one lives, the
  // change goes into a new version, which shares the rows until they change
  // themselves (`own_rows`). Views are handed out under the mutex only, so
  // none can appear while the listing holds its version alone; once the
  // last view let go (on any thread), its reads came before (`alone`).
  if (!index_.alone()) index_ = HeldVersion<StoredCopyIndex>::make(*index_);
}

zov_store::ZovResult<void> StoredCopyListing::list_whole(zov_store::ZovStore& rows_from) {
  using namespace detail_copy_listing;
  // The rows listed before are let go before the new ones take their room;
  // their pages go back to the system, as they may lie in another thread's
  // heap than the one the new rows are read on.
  const bool last_holder = index_ && index_.alone() && index_->rows.alone();
  index_.reset();
  if (last_holder) platform::release_free_heap();
  whole_listings_.fetch_add(1, std::memory_order_relaxed);
  KIV_TRY(auto rows, zov_store::list_library_copy_evidence(rows_from, kSpareRows));
  auto index = build_index(std::move(rows));
  for (std::uint32_t f = 0; f < index->folders.size(); ++f) examine_folder(*index, f);
  index_ = std::move(index);
  return ok;
}

std::optional<StoredCopyView> StoredCopyListing::last_view() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!index_) return std::nullopt;
  return StoredCopyView(index_);
}

// The connection the listing reads its rows on: a reader of the store that
// no library list's passes take (they read on the store and its first
// readers, a product's files on the next one), so that a listing of every
// copy made again after another program's commit (a removal's confirmation
// plans on it) holds up no list, and no list holds it up; the first reader,
// else the store, where no such reader can be opened.
zov_store::ZovStore& StoredCopyListing::rows_connection(zov_store::ZovStore& store) {
  constexpr std::size_t kListingReader = kListConnections + 1;
  const std::vector<zov_store::ZovStore*> readers = store.concurrent_readers(kListingReader);
  if (readers.size() == kListingReader) return *readers.back();
  return readers.empty() ? store : *readers.front();
}

zov_store::ZovResult<StoredCopyListing::Step> StoredCopyListing::follow_locked(zov_store::ZovStore& store) {
  using namespace detail_copy_listing;
  // Each mark is read before the rows, so that a commit between the two
  // shows as a moved mark next time. The log and its mark are the store's
  // own connection's; the rows are read on a reader of the store where it
  // has one (`rows_connection`), so that a read does not hold up the
  // store's writers, else on the store's connection.
  zov_store::ZovStore& rows_from = rows_connection(store);
  Step step;
  KIV_TRY(step.mark.log, log_.mark(store));
  if (!step.mark.log.last) {
    // Without a log, any commit (the store's own too) lists the rows again.
    KIV_TRY(step.mark.commit, zov_store::read_commit_mark(store));
    step.followed = index_ && !log_mark_ && step.mark.commit && step.mark.commit == commit_mark_;
    return step;
  }
  if (!index_ || !log_mark_) return step;
  KIV_TRY(const auto changes, log_.changes(store, *log_mark_, step.mark.log));
  if (!changes) return step;
  KIV_TRY_VOID(read_again(rows_from, changes->copy_ids, changes->item_ids));
  log_mark_ = step.mark.log;
  commit_mark_.reset();
  step.followed = true;
  return step;
}

zov_store::ZovResult<void> StoredCopyListing::read_again(zov_store::ZovStore& rows_from,
                                                       const std::vector<std::string>& copy_ids,
                                                       const std::vector<std::string>& item_ids) {
  using namespace detail_copy_listing;
  if (copy_ids.empty() && item_ids.empty()) return ok;
  // The copies named, and the generated copies of the items named (they
  // count for their originals' products).
  std::set<std::string, std::less<>> reread(copy_ids.begin(), copy_ids.end());
  for (const std::string& item : item_ids) {
    for (std::uint32_t row : item_rows(*index_, item)) {
      const auto& copy = (*index_->rows)[row].copy;
      if (copy.role == zov_store::CopyRole::GeneratedVpm) reread.emplace(copy.copy_id);
    }
  }
  const std::vector<std::string> read(reread.begin(), reread.end());
  KIV_TRY(auto fresh, zov_store::list_copy_evidence_of_copies(rows_from, read));
  add_original_products(*index_, reread, fresh);
  const FollowPlan plan = plan_follow(*index_, read, fresh);
  own_index();
  follow_copies(index_, plan, std::move(fresh));
  if (plan.rebuild) rebuilds_.fetch_add(1, std::memory_order_relaxed);
  return ok;
}

zov_store::ZovResult<bool> StoredCopyListing::catch_up(zov_store::ZovStore& rows_from) {
  using namespace detail_copy_listing;
  KIV_TRY(const Differences differences, find_differences(*index_, rows_from));
  // Rows read again one by one cost more than a listing whole once they
  // are many: a program that rewrote much of the library is listed again.
  if (differences.copy_ids.size() > std::max(kSpareRows, index_->rows->size() / 8)) return false;
  KIV_TRY_VOID(read_again(rows_from, differences.copy_ids, differences.item_ids));
  catch_ups_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

zov_store::ZovResult<StoredCopyView> StoredCopyListing::current(zov_store::ZovStore& store, bool recheck_links) {
  using namespace detail_copy_listing;
  std::lock_guard<std::mutex> lock(mutex_);
  KIV_TRY(const Step step, follow_locked(store));
  bool listed = false;
  if (!step.followed) {
    log_mark_.reset();
    commit_mark_.reset();
    // Kept rows are compared with the library as it stands; only a
    // listing never made is made whole.
    bool caught_up = false;
    if (index_) {
      KIV_TRY(caught_up, catch_up(rows_connection(store)));
    }
    if (!caught_up) KIV_TRY_VOID(list_whole(rows_connection(store)));
    listed = !caught_up;
    if (step.mark.log.last) {
      log_mark_ = step.mark.log;
    } else {
      commit_mark_ = step.mark.commit;
    }
  }
  if (recheck_links && !listed) {
    own_index();
    recheck(*index_);
  }
  if (index_->gone_count != 0) {
    own_index();
    compact(*index_);
  }
  return StoredCopyView(index_);
}

zov_store::ZovResult<StoredCopyListing::Followed> StoredCopyListing::follow(zov_store::ZovStore& store,
                                                                           bool recheck_links) {
  using namespace detail_copy_listing;
  std::lock_guard<std::mutex> lock(mutex_);
  KIV_TRY(const Step step, follow_locked(store));
  Followed out;
  out.stale = !step.followed;
  if (!index_) return out;
  if (recheck_links) {
    own_index();
    recheck(*index_);
  }
  // The places of deleted rows are closed once they are many: a cost spread
  // over the deletions that made them.
  if (step.followed && index_->gone_count > std::max(kSpareRows, index_->rows->size() / 8)) {
    own_index();
    compact(*index_);
  }
  out.view = StoredCopyView(index_);
  out.mark = step.followed ? step.mark : ListingMark{log_mark_.value_or(zov_store::CopyChangeMark{}), commit_mark_};
  return out;
}

}  // namespace kiv::acquisition::library_view
