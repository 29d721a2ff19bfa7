// Copy presence: whether a stored copy is still on disk, under the managed
// library root, with its recorded size ("present", "changed", "missing",
// "unreadable"), and the summaries built from those words: the counts of one
// product and the presence of draft selections.
//
// Only metadata is read: a copy of the recorded size is "present" whatever
// its bytes. A link at the copy's path, or a parent folder that resolves
// outside the root (within neither the root's final path nor the root's
// folder itself, which a bind mount gives a second final path), is
// "unreadable". So is a copy not found whose stored path spells a data root
// that is not the one served nor inside it, whatever stands at that place
// now (nothing, an empty folder or mount point, a file): the data moved
// away, and nothing tells whether the file went with it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/shared/kept_threads.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/json.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::library_view {

using CopyEvidenceRow = zov_store::LibraryCopyEvidence;

enum class CopyPresence : std::uint8_t { Present, Changed, Missing, Unreadable };
std::string_view copy_presence_text(CopyPresence presence);

using PresenceMap = std::unordered_map<std::string, CopyPresence>;

// One checker per request or batch: the root is resolved once, each parent
// folder once (cached as its resolved path, or none when it cannot be
// resolved or lies outside the root).
struct CopyPresenceChecker {
  struct FolderHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::optional<std::filesystem::path> root;
  // The root's folder, looked at once, when a folder's final path is not
  // below the root's: the outer optional tells whether it was looked at.
  std::optional<std::optional<library_fs::FolderFacts>> root_folder;
  // Keyed by the folder's text as stored; looked up without a copy of it.
  std::unordered_map<std::string, std::optional<std::filesystem::path>, FolderHash, std::equal_to<>> folder_cache;
  // Whether the data root a copy not found was stored under lies outside
  // the root served, by that root's text as stored.
  std::unordered_map<std::string, bool> roots_elsewhere;
};

CopyPresenceChecker new_copy_presence_checker(const std::filesystem::path& managed_root);
CopyPresence classify_copy_presence(CopyPresenceChecker& checker, const CopyEvidenceRow& row);
CopyPresence classify_copy_presence_under_root(const std::filesystem::path& managed_root,
                                               const CopyEvidenceRow& row);
PresenceMap build_copy_presence_map(CopyPresenceChecker& checker, const std::vector<CopyEvidenceRow>& rows);

// The counts object of one product's rows; every row's copy id must be in
// `presence` (a missing one ends the process).
json::Value build_copy_presence_counts(const std::vector<CopyEvidenceRow>& rows, const PresenceMap& presence);
std::uint64_t sum_present_copy_bytes(const std::vector<CopyEvidenceRow>& rows, const PresenceMap& presence);
// The same over rows held elsewhere (the list groups one read of the rows
// by product and by entry).
json::Value build_copy_presence_counts_for(const std::vector<const CopyEvidenceRow*>& rows, const PresenceMap& presence);
std::uint64_t sum_present_copy_bytes_for(const std::vector<const CopyEvidenceRow*>& rows, const PresenceMap& presence);

// The presence of each row of one read of the rows, by the row's position in
// that read: a large library is looked up without hashing its copy ids.
struct PresenceByPosition {
  const CopyEvidenceRow* first = nullptr;
  std::vector<CopyPresence> words;
  CopyPresence of(const CopyEvidenceRow& row) const { return words[static_cast<std::size_t>(&row - first)]; }
};

// Classifies every row of `rows` in the background, as
// `classify_copy_presence` does, while the caller goes on: each
// folder is resolved once (by whichever thread meets it first), each copy
// examined once, on up to `max_threads` threads (the caller's and kept
// ones). The rows must stay in place until `take` returns; the destructor
// waits for the work begun.
class CopyPresenceWork {
 public:
  CopyPresenceWork(const std::filesystem::path& managed_root, const std::vector<CopyEvidenceRow>& rows,
                   unsigned max_threads);
  CopyPresenceWork(const CopyPresenceWork&) = delete;
  CopyPresenceWork& operator=(const CopyPresenceWork&) = delete;
  ~CopyPresenceWork();

  // Waits for the threads; once only.
  PresenceByPosition take();

 private:
  void run(std::filesystem::path managed_root, unsigned threads);

  const std::vector<CopyEvidenceRow>& rows_;
  PresenceByPosition presence_;
  KeptThreads::Job coordinator_;
};

// The counts object and present bytes of rows that all lie in the read the
// presence was taken of.
json::Value build_copy_presence_counts_for(const std::vector<const CopyEvidenceRow*>& rows,
                                           const PresenceByPosition& presence);
std::uint64_t sum_present_copy_bytes_for(const std::vector<const CopyEvidenceRow*>& rows,
                                         const PresenceByPosition& presence);

// Whether a draft selection ({"source", "identity", "warehouseItemId"})
// names the copy: a "cloud" selection by one of the copy's products, any
// other by the copy's digest (and its item, when the selection names one).
bool selection_matches_copy(const json::Value& selection, const CopyEvidenceRow& row);

// One {"index","storedCopies","presentCopies","state"} object per item.
std::vector<json::Value> summarize_item_copy_presence(const std::vector<json::Value>& items, std::size_t start_index,
                                                      const std::vector<CopyEvidenceRow>& rows,
                                                      const std::filesystem::path& managed_root);

}  // namespace kiv::acquisition::library_view
