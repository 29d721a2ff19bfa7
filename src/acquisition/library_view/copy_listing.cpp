#include "acquisition/library_view/copy_listing.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <tuple>
#include <unordered_map>

#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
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

  // In listing order.
  std::vector<CopyEvidenceRow> rows;
  // Per row: its folder, kNone for a path that does not split plainly or
  // whose name has another spelling.
  std::vector<std::uint32_t> folder_of;
  // Per row: it may lead anywhere (an odd path, or one that ends in a link
  // or could not be examined when its folder last was).
  std::vector<char> leads_anywhere;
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
    return [this](std::uint32_t row) { return std::string_view(rows[row].copy.copy_id); };
  }
  auto folder_text() const {
    return [this](std::uint32_t folder) { return std::string_view(folders[folder].text); };
  }
  std::uint32_t row_of(std::string_view copy_id) const { return by_copy.find(copy_id, copy_text()); }
  std::uint32_t folder_named(std::string_view text) const { return folder_by_text.find(text, folder_text()); }
};

namespace detail_copy_listing {

using Index = StoredCopyIndex;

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
  const auto& copy = index.rows[row].copy;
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
  const auto& copy = index.rows[row].copy;
  index.by_copy.erase(row, index.copy_text());
  erase_from(index.of_item, text_hash(copy.warehouse_item_id), row);
  erase_from(index.by_skeleton, text_hash(name_skeleton(copy.stored_path)), row);
  set_leads_anywhere(index, row, false);
  if (index.folder_of[row] != kNone) erase_ascending(index.folders[index.folder_of[row]].rows, row);
  index.folder_of[row] = kNone;
}

// Lists of every row of `rows`, which may lead anywhere where `leads` says
// so (kept from an earlier examination); no folder is examined.
std::shared_ptr<Index> build_index(std::vector<CopyEvidenceRow> rows, std::vector<char> leads = {}) {
  auto index = std::make_shared<Index>();
  index->rows = std::move(rows);
  const auto count = static_cast<std::uint32_t>(index->rows.size());
  index->folder_of.assign(count, kNone);
  index->leads_anywhere.assign(count, 0);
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
      auto info = common::entry_attributes(common::path_from_utf8(index.rows[row].copy.stored_path));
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
    if (index.rows[row].copy.warehouse_item_id == item) out.push_back(row);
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
    auto info = common::entry_attributes(common::path_from_utf8(index.rows[row].copy.stored_path));
    const bool plain = info ? info->kind != common::FileKind::SymbolicLink
                            : library_fs::is_not_found_error(common::portable_errno(info.error()));
    set_leads_anywhere(index, row, !plain);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (std::uint32_t folder : folders) examine_folder(index, folder);
}

// The rows of the copies `copies` (ascending, each once) read again as
// `fresh` (in listing order; a copy without a row is gone), put in place of
// the kept ones. Where the rows stay in their places, or new rows come
// after every kept one (the usual case: new copies are the newest), only
// the changed rows move through the lists; otherwise the lists are built
// again from the rows, which keep what was examined of them. Either way
// only the changed rows are examined.
void follow_copies(std::shared_ptr<Index>& held, const std::vector<std::string>& copies,
                   std::vector<CopyEvidenceRow> fresh) {
  Index& index = *held;
  std::vector<std::uint32_t> kept;
  for (const std::string& copy : copies) {
    const std::uint32_t row = index.row_of(copy);
    if (row != kNone) kept.push_back(row);
  }
  std::sort(kept.begin(), kept.end());
  // Per kept row: whether it is read again in its place.
  std::vector<char> stays(kept.size(), 0);
  std::vector<std::pair<std::uint32_t, std::size_t>> in_place;  // (row, fresh position)
  std::vector<std::size_t> added;                                // fresh positions
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    const std::uint32_t row = index.row_of(fresh[k].copy.copy_id);
    if (row != kNone && same_place(index.rows[row], fresh[k])) {
      stays[static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), row) - kept.begin())] = 1;
      if (index.rows[row] != fresh[k]) in_place.emplace_back(row, k);
      continue;
    }
    added.push_back(k);
  }
  bool rebuild = std::find(stays.begin(), stays.end(), 0) != stays.end();
  if (!added.empty() && !index.rows.empty() && !listed_before(index.rows.back(), fresh[added.front()])) {
    rebuild = true;
  }

  if (!rebuild) {
    std::vector<std::uint32_t> changed;
    for (const auto& [row, k] : in_place) {
      unlink_row(index, row);
      index.rows[row] = std::move(fresh[k]);
      link_row(index, row);
      changed.push_back(row);
    }
    if (index.rows.size() + added.size() > index.rows.capacity()) {
      // Moving the rows costs as much as listing them: a sixteenth more room
      // at a time, so that a large listing moves seldom and does not double.
      const std::size_t room = index.rows.size() + added.size() + index.rows.size() / 16;
      index.rows.reserve(room);
      index.folder_of.reserve(room);
      index.leads_anywhere.reserve(room);
    }
    for (std::size_t k : added) {
      const auto row = static_cast<std::uint32_t>(index.rows.size());
      index.rows.push_back(std::move(fresh[k]));
      index.folder_of.push_back(kNone);
      index.leads_anywhere.push_back(0);
      link_row(index, row);
      changed.push_back(row);
    }
    examine_changed(index, std::move(changed));
    return;
  }

  // The kept rows, changed in place, and the added ones, merged in listing
  // order; a changed or added row is marked to be examined.
  std::vector<char> dropped(index.rows.size(), 0);
  for (std::size_t i = 0; i < kept.size(); ++i) dropped[kept[i]] = stays[i] == 0 ? 1 : 0;
  std::vector<char> changed_row(index.rows.size(), 0);
  for (const auto& [row, k] : in_place) {
    index.rows[row] = std::move(fresh[k]);
    changed_row[row] = 1;
  }
  std::vector<CopyEvidenceRow> rows;
  std::vector<char> leads;
  std::vector<char> changed;
  const std::size_t count = index.rows.size() + added.size();
  rows.reserve(count + std::max(kSpareRows, count / 16));
  leads.reserve(count);
  changed.reserve(count);
  std::size_t next = 0;
  const auto add = [&] {
    rows.push_back(std::move(fresh[added[next++]]));
    leads.push_back(0);
    changed.push_back(1);
  };
  for (std::uint32_t row = 0; row < index.rows.size(); ++row) {
    if (dropped[row] != 0) continue;
    while (next < added.size() && listed_before(fresh[added[next]], index.rows[row])) add();
    rows.push_back(std::move(index.rows[row]));
    leads.push_back(index.folder_of[row] != kNone ? index.leads_anywhere[row] : 0);
    changed.push_back(changed_row[row]);
  }
  while (next < added.size()) add();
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
        const auto& r = index.rows[row];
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

StoredCopyView::StoredCopyView(std::shared_ptr<const StoredCopyIndex> index) : index_(std::move(index)) {}

const std::vector<CopyEvidenceRow>& StoredCopyView::rows() const { return index_->rows; }

const CopyEvidenceRow* StoredCopyView::row_of_copy(std::string_view copy_id) const {
  using namespace detail_copy_listing;
  const std::uint32_t row = index_->row_of(copy_id);
  return row == kNone ? nullptr : &index_->rows[row];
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
  // A view handed out keeps the rows it was given: while one lives, the
  // rows are changed in a copy. Views are handed out under the mutex only,
  // so none can appear while this one is the only holder.
  if (index_.use_count() > 1) {
    index_ = std::make_shared<StoredCopyIndex>(*index_);
  } else {
    // The last view let go on another thread: its reads come first.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
}

zov_store::ZovResult<void> StoredCopyListing::list_whole(zov_store::ZovStore& rows_from,
                                                         zov_store::ZovStore::Locked* held) {
  using namespace detail_copy_listing;
  const auto started = std::chrono::steady_clock::now();
  index_.reset();
  whole_listings_.fetch_add(1, std::memory_order_relaxed);
  KIV_TRY(auto rows, held != nullptr ? zov_store::list_library_copy_evidence(*held, kSpareRows)
                                     : zov_store::list_library_copy_evidence(rows_from, kSpareRows));
  auto index = build_index(std::move(rows));
  for (std::uint32_t f = 0; f < index->folders.size(); ++f) examine_folder(*index, f);
  index_ = std::move(index);
  last_whole_ = std::chrono::steady_clock::now() - started;
  return ok;
}

zov_store::ZovResult<bool> StoredCopyListing::whole_listing_fits(zov_store::ZovStore& rows_from,
                                                               zov_store::ZovStore::Locked* rows_held,
                                                               std::optional<std::chrono::nanoseconds> whole_budget) {
  if (!whole_budget) return true;
  if (!index_ || last_whole_ > *whole_budget) return false;
  // Another program may have added many copies since: their row ids tell
  // (a row id is at least the count of the rows before it was taken).
  KIV_TRY(const auto range, rows_held != nullptr
                                ? zov_store::scanned_rowid_range(*rows_held, zov_store::ScannedTable::Copies)
                                : zov_store::scanned_rowid_range(rows_from, zov_store::ScannedTable::Copies));
  return zov_store::rowid_span(range) <= 2 * index_->rows.size() + 1024;
}

std::optional<StoredCopyView> StoredCopyListing::last_view() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!index_) return std::nullopt;
  return StoredCopyView(index_);
}

zov_store::ZovResult<StoredCopyView> StoredCopyListing::current(zov_store::ZovStore& store, bool recheck_links) {
  return current_from(store, nullptr, recheck_links, std::nullopt, nullptr);
}

zov_store::ZovResult<StoredCopyView> StoredCopyListing::current_held(zov_store::ZovStore::Locked& held,
                                                                     zov_store::ZovStore& store) {
  return current_from(store, &held, false, std::nullopt, nullptr);
}

zov_store::ZovResult<StoredCopyView> StoredCopyListing::current_held_within(zov_store::ZovStore::Locked& held,
                                                                            zov_store::ZovStore& store,
                                                                            std::chrono::nanoseconds whole_budget,
                                                                            bool& stale) {
  stale = false;
  return current_from(store, &held, false, whole_budget, &stale);
}

zov_store::ZovResult<StoredCopyView> StoredCopyListing::current_from(zov_store::ZovStore& store,
                                                                     zov_store::ZovStore::Locked* held,
                                                                     bool recheck_links,
                                                                     std::optional<std::chrono::nanoseconds> whole_budget,
                                                                     bool* stale) {
  using namespace detail_copy_listing;
  std::lock_guard<std::mutex> lock(mutex_);
  // Each mark is read before the rows, so that a commit between the two
  // shows as a moved mark next time. The log and its mark are the store's
  // own connection's; the rows are read on its concurrent reader where it
  // has one, so that a long read does not hold up the store's writers
  // (inside the caller's write transaction that reader sees the last commit,
  // which no other writer can follow until the transaction ends). Without a
  // reader they are read on the store's connection, the held one when the
  // caller holds it.
  zov_store::ZovStore* reader = store.concurrent_reader();
  zov_store::ZovStore& rows_from = reader != nullptr ? *reader : store;
  zov_store::ZovStore::Locked* rows_held = reader != nullptr ? nullptr : held;
  bool listed = false;
  KIV_TRY(const zov_store::CopyChangeMark mark, held != nullptr ? log_.mark(*held) : log_.mark(store));
  if (mark.last) {
    std::optional<zov_store::CopyEvidenceChanges> changes;
    if (index_ && log_mark_) {
      KIV_TRY(changes, held != nullptr ? log_.changes(*held, *log_mark_, mark) : log_.changes(store, *log_mark_, mark));
    }
    if (!changes) {
      KIV_TRY(const bool fits, whole_listing_fits(rows_from, rows_held, whole_budget));
      if (!fits) {
        *stale = true;
        return StoredCopyView(nullptr);
      }
      log_mark_.reset();
      KIV_TRY_VOID(list_whole(rows_from, rows_held));
      listed = true;
    } else if (!changes->copy_ids.empty() || !changes->item_ids.empty()) {
      // The copies named, and the generated copies of the items named
      // (they count for their originals' products).
      std::set<std::string, std::less<>> reread(changes->copy_ids.begin(), changes->copy_ids.end());
      for (const std::string& item : changes->item_ids) {
        for (std::uint32_t row : item_rows(*index_, item)) {
          const auto& copy = index_->rows[row].copy;
          if (copy.role == zov_store::CopyRole::GeneratedVpm) reread.emplace(copy.copy_id);
        }
      }
      const std::vector<std::string> read(reread.begin(), reread.end());
      KIV_TRY(auto fresh, rows_held != nullptr ? zov_store::list_copy_evidence_of_copies(*rows_held, read)
                                               : zov_store::list_copy_evidence_of_copies(rows_from, read));
      add_original_products(*index_, reread, fresh);
      own_index();
      follow_copies(index_, read, std::move(fresh));
    }
    log_mark_ = mark;
    commit_mark_.reset();
  } else {
    // Without a log, any commit (the store's own too) lists the rows again.
    KIV_TRY(const std::optional<std::int64_t> commit, zov_store::read_commit_mark(store));
    if (!index_ || log_mark_ || !commit || commit != commit_mark_) {
      KIV_TRY(const bool fits, whole_listing_fits(rows_from, rows_held, whole_budget));
      if (!fits) {
        *stale = true;
        return StoredCopyView(nullptr);
      }
      log_mark_.reset();
      commit_mark_.reset();
      KIV_TRY_VOID(list_whole(rows_from, rows_held));
      listed = true;
    }
    commit_mark_ = commit;
  }
  if (recheck_links && !listed) {
    own_index();
    recheck(*index_);
  }
  return StoredCopyView(index_);
}

}  // namespace kiv::acquisition::library_view
