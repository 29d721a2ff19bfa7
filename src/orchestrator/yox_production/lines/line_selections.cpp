/*
 * Pulls plain lists out of a line's JSON result and its records without changing either. The JSON
 * readers test the kind of a value before using it, so an odd editor result yields fewer entries
 * rather than an exception. The pointer from find_line_fact can feed the issue collector or a
 * preview cursor, and KnownPreviewPaths drains its FactPreviewPaths before it turns to the prefab
 * candidates. Pointers, views and both cursors refer to the caller's data, which must outlive them
 * unchanged.
 */
#include "orchestrator/yox_production/lines/line_selections.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/steps/orchestration_text.hpp"

namespace kiv::orchestrator {

// The pointer leads into `result`; nothing is copied. An empty path gives "facts" itself, whatever
// its kind, and a JSON null at the end of the path comes back as a pointer to that null, not as
// nullptr.
const json::Value* find_line_fact(const json::Value& result, std::initializer_list<std::string_view> path) {
  if (!result.is_object()) return nullptr;
  auto facts = result.find("facts");
  if (facts == result.end()) return nullptr;
  const json::Value* at = &*facts;
  for (const std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    auto next = at->find(key);
    if (next == at->end()) return nullptr;
    at = &*next;
  }
  return at;
}

std::vector<std::string_view> collect_sdk_fixable_issue_texts(const json::Value* issues) {
  std::vector<std::string_view> out;
  if (issues == nullptr || !issues->is_array()) return out;
  for (const json::Value& issue : *issues) {
    if (!issue.is_object()) continue;
    auto can_fix = issue.find("canFix");
    auto text = issue.find("text");
    // get<bool> throws on a value of another kind, so the kind is tested first; a "canFix" of 1 or
    // "true" skips the issue.
    if (can_fix == issue.end() || !can_fix->is_boolean() || !can_fix->get<bool>()) continue;
    if (text == issue.end() || !text->is_string()) continue;
    // get_ref borrows the stored string; a copy made here would die at once and leave the view
    // dangling.
    out.emplace_back(text->get_ref<const std::string&>());
  }
  return out;
}

std::vector<RunFileStamp> list_run_file_stamps(const std::filesystem::path& folder) {
  std::vector<RunFileStamp> out;
  auto listed = common::list_directory(folder);
  if (!listed) return out;
  for (common::DirectoryEntry& entry : *listed) {
    const std::filesystem::path path = folder / common::path_from_utf8(entry.name);
    // extension() of ".json" is empty and of "a.json" is ".json": the rule
    // that a name whose only dot leads it has no extension.
    const std::string extension = common::path_to_utf8(path.extension());
    if (extension != ".json") continue;
    // What a link leads to is stamped, as for any other entry.
    auto info = common::file_info(path);
    if (!info) continue;
    const std::uint64_t size = info->kind == common::FileKind::Directory ? 0 : info->size;
    // The name is moved out last, because `path` had to be built from it first.
    out.push_back(RunFileStamp{std::move(entry.name), size, info->modified_ns});
  }
  return out;
}

std::optional<std::string> FactPreviewPaths::next_fact_preview_path() {
  if (previews_ == nullptr || !previews_->is_array()) return std::nullopt;
  while (position_ < previews_->size()) {
    // The position moves on before the entry is checked, so a skipped entry is not met again by
    // this call or the next.
    const json::Value& entry = (*previews_)[position_++];
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path != entry.end() && path->is_string()) return path->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> KnownPreviewPaths::next_known_preview_path() {
  if (!facts_done_) {
    if (auto path = facts_.next_fact_preview_path()) return path;
    facts_done_ = true;
  }
  while (position_ < prefabs_->size()) {
    const PrefabCandidate& candidate = (*prefabs_)[position_++];
    if (candidate.preview) return *candidate.preview;
  }
  return std::nullopt;
}

std::vector<std::string> collect_sanitized_texts_limited(const std::vector<std::string>& texts, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) {
    out.push_back(strip_control_chars_keep_newlines(texts[i], kBridgeErrorLineMaxChars));
  }
  return out;
}

std::vector<std::string> collect_prepared_source_item_names(const std::vector<PreparedSource>& sources) {
  std::vector<std::string> out;
  out.reserve(sources.size());
  for (const PreparedSource& source : sources) out.push_back(source.item_name);
  return out;
}

std::vector<std::string> format_source_choice_keys(const std::vector<SourceChoice>& choices) {
  std::vector<std::string> out;
  out.reserve(choices.size());
  for (const SourceChoice& choice : choices) {
    std::string key = choice.source_id;
    key += ':';
    // A role value outside these four would leave the key as "<sourceId>:", so a new role needs
    // its own case here.
    switch (choice.role) {
      case SourceRole::Auto: key += "Auto"; break;
      case SourceRole::Avatar: key += "Avatar"; break;
      case SourceRole::Outfit: key += "Outfit"; break;
      case SourceRole::Dependency: key += "Dependency"; break;
    }
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace kiv::orchestrator
