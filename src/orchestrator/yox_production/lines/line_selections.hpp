// Lists drawn from a production line's records: the fixable SDK issues, the
// run file stamps, the preview paths a line reports, trimmed error lists, the
// latest release entries, waiting lane tasks, source item names and the
// order-free keys of source choices. Results keep the order of their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

// The member at `path` under "facts" of a line's result, or null when a step
// is missing or not an object.
const json::Value* find_line_fact(const json::Value& result, std::initializer_list<std::string_view> path);

// The "text" of each issue whose "canFix" is exactly true and whose "text" is
// a JSON text; views into `issues`. Null or a non-list gives nothing.
std::vector<std::string_view> collect_sdk_fixable_issue_texts(const json::Value* issues);

// The change stamp of one run file, as the directory listing reports it.
struct RunFileStamp {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // nanoseconds since the Unix epoch

  bool operator==(const RunFileStamp&) const = default;
};

// The stamps of the entries of `folder` whose extension is exactly "json",
// in listing order; folders count too, unreadable entries are skipped, and a
// folder that cannot be listed has none.
std::vector<RunFileStamp> list_run_file_stamps(const std::filesystem::path& folder);

// The "path" texts of the facts' preview list, one per call; other entries
// are passed over.
class FactPreviewPaths {
 public:
  explicit FactPreviewPaths(const json::Value* previews) : previews_(previews) {}
  std::optional<std::string> next_fact_preview_path();

 private:
  const json::Value* previews_;
  std::size_t position_ = 0;
};

// Every path of `FactPreviewPaths` first, then the "preview" of each prefab
// candidate that has one; none for ever after the last candidate.
class KnownPreviewPaths {
 public:
  KnownPreviewPaths(const json::Value* previews, const std::vector<PrefabCandidate>& prefabs)
      : facts_(previews), prefabs_(&prefabs) {}
  std::optional<std::string> next_known_preview_path();

 private:
  FactPreviewPaths facts_;
  bool facts_done_ = false;
  const std::vector<PrefabCandidate>* prefabs_;
  std::size_t position_ = 0;
};

// The first `limit` texts, each cleaned of control characters and cut to 500
// characters.
std::vector<std::string> collect_sanitized_texts_limited(const std::vector<std::string>& texts, std::size_t limit);

// The last `n` records, the last one first.
template <class Record>
std::vector<const Record*> take_most_recent_first(const std::vector<Record>& records, std::size_t n) {
  std::vector<const Record*> out;
  for (auto it = records.rbegin(); it != records.rend() && out.size() < n; ++it) out.push_back(&*it);
  return out;
}

// The task id of each waiting lane entry, the next to run first. The caller
// holds the lane's lock.
template <class Queue>
std::vector<std::string> collect_queued_task_ids(const Queue& queue) {
  std::vector<std::string> out;
  out.reserve(queue.size());
  for (const auto& entry : queue) out.push_back(entry.task_id);
  return out;
}

std::vector<std::string> collect_prepared_source_item_names(const std::vector<PreparedSource>& sources);

// "<sourceId>:<Role>" per choice, the role capitalised ("a:Avatar").
std::vector<std::string> format_source_choice_keys(const std::vector<SourceChoice>& choices);

}  // namespace kiv::orchestrator
