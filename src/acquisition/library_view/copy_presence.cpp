#include "acquisition/library_view/copy_presence.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
#include <system_error>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "acquisition/shared/library_fs.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::library_view {

namespace detail_copy_presence {

CopyPresence presence_of(const PresenceMap& presence, const CopyEvidenceRow& row) {
  auto found = presence.find(row.copy.copy_id);
  if (found == presence.end()) {
    std::fputs("copy presence map lacks a listed copy\n", stderr);
    std::abort();
  }
  return found->second;
}

// The extension of a relative path's last component ("a/b.ZIP" -> "ZIP").
bool has_zip_extension_text(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return common::equals_ignore_ascii_case(name.substr(dot + 1), "zip");
}

// The folder a stored copy lies in: a plain "<folder>/<name>" path has its
// folder as the text before the last '/' (a view into `stored`); any other
// goes through the path functions and is kept in `owned`. Nothing when the
// path has no folder.
std::optional<std::string_view> copy_folder_text(const std::string& stored, std::optional<std::string>& owned) {
  if (auto plain = library_fs::plain_parent_text(stored)) return *plain;
  auto parent = library_fs::parent_folder(common::path_from_utf8(stored));
  if (!parent) return std::nullopt;
  owned = common::path_to_utf8(*parent);
  return std::string_view(*owned);
}

// Whether the final path `resolved` of a folder lies inside the root: within
// the root's final path `root`, or, where one folder has two final paths (a
// bind mount of the root or of a folder above it), within the root's folder
// itself. `root_facts` gives the root's folder, looked at when first needed.
template <class RootFacts>
bool lies_inside_root(const std::filesystem::path& resolved, const std::filesystem::path& root, RootFacts root_facts) {
  if (library_fs::lies_within(resolved, root)) return true;
  const std::optional<library_fs::FolderFacts>& facts = root_facts();
  return facts && library_fs::lies_within_folder(resolved, *facts);
}

// The place a folder resolves to, when it lies inside the checker's root.
std::optional<std::filesystem::path> resolve_folder_within(std::string_view folder, CopyPresenceChecker& checker) {
  auto resolved = library_fs::resolve_final(common::path_from_utf8(folder));
  const auto root_facts = [&]() -> const std::optional<library_fs::FolderFacts>& {
    if (!checker.root_folder) checker.root_folder = library_fs::folder_facts(*checker.root);
    return *checker.root_folder;
  };
  if (resolved && !lies_inside_root(*resolved, *checker.root, root_facts)) resolved.reset();
  return resolved;
}

// One lstat of the copy, then its folder's place (asked of `folder_inside`
// only for a regular file under an existing root). A copy not found counts
// as missing only where the data root it was stored under is the root
// served (or lies in it): where it is elsewhere (`root_elsewhere`, asked
// only then; gone, an empty folder or mount point left behind, a file), the
// data moved away and nothing tells whether the file went with it.
template <class FolderInside, class RootElsewhere>
CopyPresence classify_stored_copy(const CopyEvidenceRow& row, bool has_root, FolderInside folder_inside,
                                  RootElsewhere root_elsewhere) {
  auto status = library_fs::status_no_follow(row.copy.stored_path.c_str());
  if (!status) {
    if (!status.error().not_found) return CopyPresence::Unreadable;
    return has_root && root_elsewhere() ? CopyPresence::Unreadable : CopyPresence::Missing;
  }
  if (status->kind != library_fs::EntryKind::File || !has_root || !folder_inside()) return CopyPresence::Unreadable;
  return status->size == row.size_bytes ? CopyPresence::Present : CopyPresence::Changed;
}

// Whether the data root the row's stored path was stored under lies
// outside the root served (`inside` tells of a final path), each such root
// looked at once (`elsewhere`: by its text, under `mutex` where threads
// share it). One that does not resolve (gone, or a link to nowhere) is.
template <class Inside>
bool stored_root_elsewhere(const CopyEvidenceRow& row, std::unordered_map<std::string, bool>& elsewhere,
                           std::mutex* mutex, Inside inside) {
  const std::optional<std::filesystem::path> root =
      library_fs::stored_data_root(row.copy.stored_path, row.copy.relative_path);
  if (!root) return false;
  const std::string text = common::path_to_utf8_lossy(*root);
  std::unique_lock<std::mutex> hold;
  if (mutex != nullptr) hold = std::unique_lock(*mutex);
  auto known = elsewhere.find(text);
  if (known == elsewhere.end()) {
    const std::optional<std::filesystem::path> resolved = library_fs::resolve_final(*root);
    known = elsewhere.emplace(text, !resolved || !inside(*resolved)).first;
  }
  return known->second;
}

}  // namespace detail_copy_presence

std::string_view copy_presence_text(CopyPresence presence) {
  switch (presence) {
    case CopyPresence::Present: return "present";
    case CopyPresence::Changed: return "changed";
    case CopyPresence::Missing: return "missing";
    case CopyPresence::Unreadable: return "unreadable";
  }
  return "unreadable";
}

CopyPresenceChecker new_copy_presence_checker(const std::filesystem::path& managed_root) {
  return CopyPresenceChecker{library_fs::resolve_final(managed_root), {}, {}, {}};
}

CopyPresence classify_copy_presence(CopyPresenceChecker& checker, const CopyEvidenceRow& row) {
  using namespace detail_copy_presence;
  return classify_stored_copy(row, checker.root.has_value(), [&] {
    std::optional<std::string> owned;
    const std::optional<std::string_view> folder = copy_folder_text(row.copy.stored_path, owned);
    if (!folder) return false;
    auto cached = checker.folder_cache.find(*folder);
    if (cached == checker.folder_cache.end()) {
      // Whether the folder lies inside the root is decided once with it.
      cached = checker.folder_cache.emplace(std::string(*folder), resolve_folder_within(*folder, checker)).first;
    }
    return cached->second.has_value();
  }, [&] {
    return stored_root_elsewhere(row, checker.roots_elsewhere, nullptr, [&](const std::filesystem::path& resolved) {
      return lies_inside_root(resolved, *checker.root, [&]() -> const std::optional<library_fs::FolderFacts>& {
        if (!checker.root_folder) checker.root_folder = library_fs::folder_facts(*checker.root);
        return *checker.root_folder;
      });
    });
  });
}
CopyPresence classify_copy_presence_under_root(const std::filesystem::path& managed_root,
                                               const CopyEvidenceRow& row) {
  auto checker = new_copy_presence_checker(managed_root);
  return classify_copy_presence(checker, row);
}

PresenceMap build_copy_presence_map(CopyPresenceChecker& checker, const std::vector<CopyEvidenceRow>& rows) {
  PresenceMap map;
  map.reserve(rows.size());
  for (const auto& row : rows) map.insert_or_assign(row.copy.copy_id, classify_copy_presence(checker, row));
  return map;
}

namespace detail_copy_presence {

constexpr std::uint32_t kNoFolder = UINT32_MAX;

// A folder that copies lie in, or the folder such a folder lies in: resolved
// once, by the first thread that needs it, and then whether it lies inside
// the root.
struct FolderPlace {
  std::string owned_text;  // for a folder the path functions gave
  std::string_view text;
  // The folder this one lies in and this one's name in it, when the name is
  // a plain one (none for the folders of that level themselves).
  std::uint32_t parent = kNoFolder;
  std::filesystem::path name;
  std::once_flag resolved;
  std::optional<std::filesystem::path> final_path;
  bool inside = false;
};

// Resolves `place` (and the folder it lies in, once for all its folders),
// then tells whether it lies inside `root`. A plain folder, not a link,
// resolves to where the folder it lies in resolves, plus its name: the same
// final form as resolving it whole, for one look at the folder in place of
// one at each folder on its path (which on Windows the standard library
// takes several times over).
// The root's folder, looked at once, by the first thread that needs it.
class RootFolder {
 public:
  explicit RootFolder(std::filesystem::path root) : root_(std::move(root)) {}
  const std::optional<library_fs::FolderFacts>& facts() {
    std::call_once(taken_, [&] { facts_ = library_fs::folder_facts(root_); });
    return facts_;
  }

 private:
  std::filesystem::path root_;
  std::once_flag taken_;
  std::optional<library_fs::FolderFacts> facts_;
};

void resolve_place(std::deque<FolderPlace>& places, FolderPlace& place, const std::filesystem::path& root,
                   RootFolder& root_folder) {
  std::call_once(place.resolved, [&] {
    const std::filesystem::path path = common::path_from_utf8(place.text);
    if (place.parent != kNoFolder) {
      auto status = library_fs::status_no_follow(path);
      if (status && status->kind == library_fs::EntryKind::Directory) {
        FolderPlace& parent = places[place.parent];
        resolve_place(places, parent, root, root_folder);
        if (parent.final_path) place.final_path = *parent.final_path / place.name;
      }
    }
    if (!place.final_path) place.final_path = library_fs::resolve_final(path);
    place.inside = place.final_path &&
                   lies_inside_root(*place.final_path, root, [&]() -> const auto& { return root_folder.facts(); });
  });
}

// Runs `work(first, last)` over [0, count) in `threads` contiguous parts, the
// last part on the calling thread.
// The other parts go to kept threads; a part none has begun by then is run
// here too.
template <class Work>
void run_in_parts(std::size_t count, unsigned threads, Work work) {
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));
  std::vector<KeptThreads::Job> helpers;
  helpers.reserve(threads - 1);
  const std::size_t part = count / threads;
  for (unsigned t = 0; t + 1 < threads; ++t) {
    helpers.push_back(KeptThreads::process_wide().submit([&work, t, part] { work(t * part, (t + 1) * part); }));
  }
  work((threads - 1) * part, count);
  for (auto& helper : helpers) helper.finish();
}

}  // namespace detail_copy_presence

CopyPresenceWork::CopyPresenceWork(const std::filesystem::path& managed_root, const std::vector<CopyEvidenceRow>& rows,
                                   unsigned max_threads)
    : rows_(rows), presence_{rows.data(), {}} {
  // Too few copies to be worth another thread are examined at once.
  constexpr std::size_t kRowsPerThread = 1024;
  const auto threads =
      static_cast<unsigned>(std::clamp<std::size_t>(rows.size() / kRowsPerThread, 1, std::max(1u, max_threads)));
  if (rows.size() < kRowsPerThread) {
    run(managed_root, 1);
  } else {
    coordinator_ = KeptThreads::process_wide().submit([this, managed_root, threads] { run(managed_root, threads); });
  }
}

CopyPresenceWork::~CopyPresenceWork() { coordinator_.drop_or_wait(); }

PresenceByPosition CopyPresenceWork::take() {
  coordinator_.finish();
  return std::move(presence_);
}

void CopyPresenceWork::run(std::filesystem::path managed_root, unsigned threads) {
  using namespace detail_copy_presence;
  const std::optional<std::filesystem::path> root = library_fs::resolve_final(managed_root);
  RootFolder root_folder(root ? *root : managed_root);
  // Each row's folder, as the text before the last '/' of a plain path or
  // as the path functions give it; each distinct folder once.
  std::vector<std::uint32_t> folder_of(rows_.size(), kNoFolder);
  std::deque<FolderPlace> folders;
  std::unordered_map<std::string_view, std::uint32_t> folder_positions;
  // The place of a folder's text, made when new; the key views text that
  // stays: the row's, or the place's own copy.
  const auto place_of = [&](std::string_view text, std::optional<std::string>& owned) {
    auto found = folder_positions.find(text);
    if (found != folder_positions.end()) return found->second;
    FolderPlace& place = folders.emplace_back();
    if (owned) place.owned_text = std::move(*owned);
    place.text = owned ? std::string_view(place.owned_text) : text;
    return folder_positions.emplace(place.text, static_cast<std::uint32_t>(folders.size() - 1)).first->second;
  };
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::optional<std::string> owned;
    const std::optional<std::string_view> text = copy_folder_text(rows_[i].copy.stored_path, owned);
    if (!text) continue;
    const std::size_t known = folders.size();
    folder_of[i] = place_of(*text, owned);
    if (folders.size() == known) continue;
    // A new folder of copies: the folder it lies in, by the path functions.
    const std::filesystem::path path = common::path_from_utf8(folders[folder_of[i]].text);
    std::filesystem::path name = path.filename();
    auto parent = library_fs::parent_folder(path);
    if (!parent || name.empty() || name == "." || name == "..") continue;
    std::optional<std::string> parent_text = common::path_to_utf8(*parent);
    const std::uint32_t parent_place = place_of(*parent_text, parent_text);
    folders[folder_of[i]].parent = parent_place;
    folders[folder_of[i]].name = std::move(name);
  }
  presence_.words.assign(rows_.size(), CopyPresence::Unreadable);
  std::unordered_map<std::string, bool> roots_elsewhere;
  std::mutex roots_elsewhere_mutex;
  run_in_parts(rows_.size(), threads, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      presence_.words[i] = classify_stored_copy(
          rows_[i], root.has_value(),
          [&] {
            if (folder_of[i] == kNoFolder) return false;
            FolderPlace& place = folders[folder_of[i]];
            resolve_place(folders, place, *root, root_folder);
            return place.inside;
          },
          [&] {
            return stored_root_elsewhere(rows_[i], roots_elsewhere, &roots_elsewhere_mutex,
                                         [&](const std::filesystem::path& resolved) {
                                           return lies_inside_root(resolved, *root, [&]() -> const auto& {
                                             return root_folder.facts();
                                           });
                                         });
          });
    }
  });
}

json::Value build_copy_presence_counts(const std::vector<CopyEvidenceRow>& rows, const PresenceMap& presence) {
  std::vector<const CopyEvidenceRow*> refs;
  refs.reserve(rows.size());
  for (const auto& row : rows) refs.push_back(&row);
  return build_copy_presence_counts_for(refs, presence);
}

namespace detail_copy_presence {

template <class WordOf>
json::Value copy_presence_counts(const std::vector<const CopyEvidenceRow*>& rows, WordOf word_of) {
  std::uint64_t present = 0, missing = 0, changed = 0, unreadable = 0, superseded = 0, current_generated = 0,
                unexpanded = 0;
  for (const CopyEvidenceRow* ref : rows) {
    const CopyEvidenceRow& row = *ref;
    const CopyPresence word = word_of(row);
    present += word == CopyPresence::Present;
    missing += word == CopyPresence::Missing;
    changed += word == CopyPresence::Changed;
    unreadable += word == CopyPresence::Unreadable;
    superseded += row.superseded;
    const bool generated = row.copy.role == zov_store::CopyRole::GeneratedVpm;
    current_generated += generated && !row.superseded && word == CopyPresence::Present;
    unexpanded += detail_copy_presence::has_zip_extension_text(row.copy.relative_path) &&
                  row.expansion_state != std::optional<std::string>("expanded");
  }
  std::string_view state = "missing";
  if (rows.empty()) {
    state = "cloud_only";
  } else if (unreadable > 0) {
    state = "unreadable";
  } else if (changed > 0) {
    state = "changed";
  } else if (present == rows.size()) {
    state = "present";
  } else if (present > 0) {
    state = "partial";
  }
  json::Value counts = json::Value::object();
  counts.get_ref<json::Value::object_t&>().reserve(10);  // every member below, at most
  counts["state"] = state;
  counts["storedCopies"] = static_cast<std::uint64_t>(rows.size());
  counts["presentCopies"] = present;
  counts["missingCopies"] = missing;
  counts["changedCopies"] = changed;
  counts["unreadableCopies"] = unreadable;
  counts["supersededGeneratedCopies"] = superseded;
  counts["currentGeneratedCopies"] = current_generated;
  counts["productionQualification"] = "not_evaluated";
  if (unexpanded > 0) counts["unexpandedArchives"] = unexpanded;
  return counts;
}

}  // namespace detail_copy_presence

json::Value build_copy_presence_counts_for(const std::vector<const CopyEvidenceRow*>& rows, const PresenceMap& presence) {
  return detail_copy_presence::copy_presence_counts(
      rows, [&](const CopyEvidenceRow& row) { return detail_copy_presence::presence_of(presence, row); });
}

json::Value build_copy_presence_counts_for(const std::vector<const CopyEvidenceRow*>& rows,
                                           const PresenceByPosition& presence) {
  return detail_copy_presence::copy_presence_counts(rows, [&](const CopyEvidenceRow& row) { return presence.of(row); });
}

namespace detail_copy_presence {

template <class WordOf>
std::uint64_t present_copy_bytes(const std::vector<const CopyEvidenceRow*>& rows, WordOf word_of) {
  std::uint64_t sum = 0;
  for (const CopyEvidenceRow* row : rows) {
    if (word_of(*row) == CopyPresence::Present) sum += row->size_bytes;
  }
  return sum;
}

}  // namespace detail_copy_presence

std::uint64_t sum_present_copy_bytes_for(const std::vector<const CopyEvidenceRow*>& rows, const PresenceMap& presence) {
  return detail_copy_presence::present_copy_bytes(
      rows, [&](const CopyEvidenceRow& row) { return detail_copy_presence::presence_of(presence, row); });
}

std::uint64_t sum_present_copy_bytes_for(const std::vector<const CopyEvidenceRow*>& rows,
                                         const PresenceByPosition& presence) {
  return detail_copy_presence::present_copy_bytes(rows, [&](const CopyEvidenceRow& row) { return presence.of(row); });
}

std::uint64_t sum_present_copy_bytes(const std::vector<CopyEvidenceRow>& rows, const PresenceMap& presence) {
  std::vector<const CopyEvidenceRow*> refs;
  refs.reserve(rows.size());
  for (const auto& row : rows) refs.push_back(&row);
  return sum_present_copy_bytes_for(refs, presence);
}

bool selection_matches_copy(const json::Value& selection, const CopyEvidenceRow& row) {
  if (!selection.is_object()) return false;
  auto identity = selection.find("identity");
  if (identity == selection.end() || !identity->is_string()) return false;
  const auto& id = identity->get_ref<const std::string&>();
  auto source = selection.find("source");
  if (source != selection.end() && source->is_string() && source->get_ref<const std::string&>() == "cloud") {
    for (const auto& product : row.product_ids) {
      if (product == id) return true;
    }
    return false;
  }
  if (id != row.copy.artifact_sha256) return false;
  auto item = selection.find("warehouseItemId");
  if (item != selection.end() && item->is_string()) return item->get_ref<const std::string&>() == row.copy.warehouse_item_id;
  return true;
}

std::vector<json::Value> summarize_item_copy_presence(const std::vector<json::Value>& items, std::size_t start_index,
                                                      const std::vector<CopyEvidenceRow>& rows,
                                                      const std::filesystem::path& managed_root) {
  std::vector<json::Value> summaries;
  summaries.reserve(items.size());
  // The root is resolved once and each folder once for all the items.
  auto checker = new_copy_presence_checker(managed_root);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::uint64_t stored = 0, present = 0;
    for (const auto& row : rows) {
      if (!selection_matches_copy(items[i], row)) continue;
      ++stored;
      present += classify_copy_presence(checker, row) == CopyPresence::Present;
    }
    json::Value summary = json::Value::object();
    summary["index"] = static_cast<std::uint64_t>(start_index + i);
    summary["storedCopies"] = stored;
    summary["presentCopies"] = present;
    summary["state"] = present > 0 ? "present" : stored > 0 ? "missing" : "not_stored";
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace kiv::acquisition::library_view
