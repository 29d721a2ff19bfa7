#include "acquisition/library_view/copy_listing.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::library_view {

namespace {

// A folder's entries changed when its modification time moved. A time this
// close to the present may still be shared with a change yet to come (file
// systems keep coarse times), so such a folder is examined again each time.
constexpr std::int64_t kSettledNs = 2'000'000'000;

// The characters that separate the names of a path on this system.
constexpr std::string_view kSeparators =
    std::filesystem::path::preferred_separator == '\\' ? std::string_view("/\\") : std::string_view("/");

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

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
    std::vector<std::uint32_t> rows;
  };

  std::vector<CopyEvidenceRow> rows;
  std::unordered_map<std::string_view, std::uint32_t> first_of_copy;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> of_item;
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_skeleton;
  // Rows whose stored path does not split plainly or whose name has another
  // spelling: always candidates.
  std::vector<std::uint32_t> odd;
  std::vector<Folder> folders;
};

struct StoredCopyLinks {
  // Per folder: the stamp it was examined under (none: examine it again),
  // and its rows that end in a link or could not be examined.
  std::vector<std::optional<FolderStamp>> stamps;
  std::vector<std::vector<std::uint32_t>> uncertain;
  // The odd rows and every folder's uncertain rows, ascending.
  std::vector<std::uint32_t> anywhere;
};

namespace {

std::shared_ptr<const StoredCopyIndex> build_index(std::vector<CopyEvidenceRow> rows) {
  auto index = std::make_shared<StoredCopyIndex>();
  index->rows = std::move(rows);
  std::unordered_map<std::string_view, std::uint32_t> folder_numbers;
  for (std::uint32_t i = 0; i < index->rows.size(); ++i) {
    const auto& copy = index->rows[i].copy;
    index->first_of_copy.try_emplace(copy.copy_id, i);
    index->of_item[copy.warehouse_item_id].push_back(i);
    const std::string_view path = copy.stored_path;
    index->by_skeleton[name_skeleton(path)].push_back(i);
    const std::size_t name_at = last_name_at(path);
    if (name_at == std::string_view::npos || is_odd_name(path.substr(name_at))) {
      index->odd.push_back(i);
      continue;
    }
    const std::string_view folder = path.substr(0, name_at - 1);
    auto found = folder_numbers.try_emplace(folder, static_cast<std::uint32_t>(index->folders.size()));
    if (found.second) index->folders.push_back({std::string(folder), {}});
    index->folders[found.first->second].rows.push_back(i);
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
// be examined. Answers the stamp to keep (none: examine again next time).
// Each entry is read by its path, without opening it: on Windows opening
// costs far more.
std::optional<FolderStamp> examine_folder(const StoredCopyIndex::Folder& folder, const std::vector<CopyEvidenceRow>& rows,
                                          std::vector<std::uint32_t>& uncertain) {
  uncertain.clear();
  const std::optional<FolderStamp> stamp = read_stamp(common::path_from_utf8(folder.text));
  if (!stamp) {
    uncertain = folder.rows;
    return std::nullopt;
  }
  const bool settled = stamp->missing || stamp->modified_ns <= now_ns() - kSettledNs;
  const std::optional<FolderStamp> kept = settled ? stamp : std::nullopt;
  // Under a missing folder, or a file in the folder's place, every path
  // ends in its own name.
  if (stamp->missing || stamp->kind != common::FileKind::Directory) return kept;
  for (std::uint32_t i : folder.rows) {
    auto info = common::entry_attributes(common::path_from_utf8(rows[i].copy.stored_path));
    const bool plain = info ? info->kind != common::FileKind::SymbolicLink
                            : library_fs::is_not_found_error(common::portable_errno(info.error()));
    if (!plain) uncertain.push_back(i);
  }
  return kept;
}

void gather_anywhere(const StoredCopyIndex& index, StoredCopyLinks& links) {
  links.anywhere = index.odd;
  for (const auto& rows : links.uncertain) links.anywhere.insert(links.anywhere.end(), rows.begin(), rows.end());
  std::sort(links.anywhere.begin(), links.anywhere.end());
}

std::shared_ptr<const StoredCopyLinks> examine_all(const StoredCopyIndex& index) {
  auto links = std::make_shared<StoredCopyLinks>();
  links->stamps.resize(index.folders.size());
  links->uncertain.resize(index.folders.size());
  for (std::size_t f = 0; f < index.folders.size(); ++f) {
    links->stamps[f] = examine_folder(index.folders[f], index.rows, links->uncertain[f]);
  }
  gather_anywhere(index, *links);
  return links;
}

// The links again, with the folders whose stamp moved (or was not kept)
// examined anew; `links` itself when none did.
std::shared_ptr<const StoredCopyLinks> recheck(const StoredCopyIndex& index,
                                               const std::shared_ptr<const StoredCopyLinks>& links) {
  std::shared_ptr<StoredCopyLinks> changed;
  for (std::size_t f = 0; f < index.folders.size(); ++f) {
    const auto& kept = links->stamps[f];
    if (kept && read_stamp(common::path_from_utf8(index.folders[f].text)) == kept) continue;
    if (!changed) changed = std::make_shared<StoredCopyLinks>(*links);
    changed->stamps[f] = examine_folder(index.folders[f], index.rows, changed->uncertain[f]);
  }
  if (!changed) return links;
  gather_anywhere(index, *changed);
  return changed;
}

}  // namespace

std::string name_skeleton(std::string_view stored_path) {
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

StoredCopyView::StoredCopyView(std::shared_ptr<const StoredCopyIndex> index,
                               std::shared_ptr<const StoredCopyLinks> links)
    : index_(std::move(index)), links_(std::move(links)) {}

const std::vector<CopyEvidenceRow>& StoredCopyView::rows() const { return index_->rows; }

const CopyEvidenceRow* StoredCopyView::row_of_copy(std::string_view copy_id) const {
  const auto found = index_->first_of_copy.find(copy_id);
  return found == index_->first_of_copy.end() ? nullptr : &index_->rows[found->second];
}

const std::vector<std::uint32_t>& StoredCopyView::rows_of_item(std::string_view item_id) const {
  static const std::vector<std::uint32_t> none;
  const auto found = index_->of_item.find(item_id);
  return found == index_->of_item.end() ? none : found->second;
}

std::vector<std::uint32_t> StoredCopyView::rows_that_may_share(std::initializer_list<std::string_view> names) const {
  std::vector<std::uint32_t> out = links_->anywhere;
  for (std::string_view name : names) {
    const auto found = index_->by_skeleton.find(name_skeleton(name));
    if (found != index_->by_skeleton.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

StoredCopyListing::StoredCopyListing() = default;
StoredCopyListing::~StoredCopyListing() = default;

zov_store::ZovResult<StoredCopyView> StoredCopyListing::current(zov_store::ZovStore& store, bool recheck_links) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mark is read before the rows, so that a commit between the two
  // shows as a moved mark next time.
  KIV_TRY(const std::optional<std::int64_t> mark, zov_store::read_commit_mark(store));
  if (!index_ || !mark || mark != mark_) {
    index_.reset();
    links_.reset();
    KIV_TRY(auto rows, zov_store::list_library_copy_evidence(store));
    index_ = build_index(std::move(rows));
    links_ = examine_all(*index_);
    mark_ = mark;
  } else if (recheck_links) {
    links_ = recheck(*index_, links_);
  }
  return StoredCopyView(index_, links_);
}

}  // namespace kiv::acquisition::library_view
