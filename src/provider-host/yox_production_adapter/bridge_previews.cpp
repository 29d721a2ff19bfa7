/*
 * Turns the preview paths a bridge receipt claims into paths that have been checked on disk. The
 * collecting function first rebuilds the avatar views and then edits the prefab candidates in
 * place, sending every non-empty path string through one shared path check. That check has three
 * outcomes: keep the entry, drop it and record its path, or fail the whole receipt. Both passes
 * share one list of dropped paths, which is the function's result.
 */
#include "provider-host/yox_production_adapter/bridge_previews.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;

Result<PreviewVerdict, AppErrorV1> check_preview_receipt_path(const PreviewFileCheck& check, std::string_view prefix,
                                                             const std::filesystem::path& project,
                                                             std::vector<std::string>& left_out,
                                                             const std::string& path) {
  // The prefix ends in a slash, so for command "a1" the path ".kiv/previews/a10/front.png" fails
  // here although the id starts the same way.
  if (!std::string_view(path).starts_with(prefix)) {
    return Err(new_yox_production_error("receipt_invalid", "A preview belongs to another Bridge command: " + path));
  }
  auto verdict = check(project, path);
  if (verdict) return PreviewVerdict::Keep;
  constexpr std::string_view kMalformed = "kiv.yox_production.preview_invalid";
  // Only this one code rejects the receipt; a refusal with any other code falls through and costs
  // just the one image.
  if (verdict.error().code == kMalformed) {
    return Err(new_yox_production_error("receipt_invalid", path + ": " + std::string(kMalformed)));
  }
  left_out.push_back(path);
  return PreviewVerdict::LeaveOut;
}

Result<std::vector<std::string>, AppErrorV1> collect_bridge_previews(const PreviewFileCheck& check, json::Value& data,
                                                                    const std::filesystem::path& project,
                                                                    std::string_view command_id) {
  const std::string prefix = fmt::format("{}/{}/", ".kiv/previews", command_id);
  std::vector<std::string> left_out;
  // Survivors go into a fresh array, so the list being walked is never changed during the loop.
  json::Value kept = json::Value::array();
  if (auto it = data.find("previews"); it != data.end() && !it->is_null()) {
    if (!it->is_array()) return Err(new_yox_production_error("receipt_invalid", "Previews are not a list."));
    std::set<std::string> views;
    for (const json::Value& preview : *it) {
      const json::Value* view = nullptr;
      const json::Value* path = nullptr;
      if (preview.is_object()) {
        if (auto v = preview.find("view"); v != preview.end()) view = &*v;
        if (auto p = preview.find("path"); p != preview.end()) path = &*p;
      }
      if (!view || !path || !view->is_string() || !path->is_string()) {
        return Err(new_yox_production_error("receipt_invalid", "A preview has no view or path."));
      }
      const std::string& name = view->get_ref<const std::string&>();
      const bool known = name == "front" || name == "side" || name == "back";
      // The order matters: an unknown name stops the test before the insert, and the insert fails
      // on a repeated view. A third member beside view and path is refused too.
      if (preview.size() != 2 || !known || !views.insert(name).second) {
        return Err(new_yox_production_error("receipt_invalid",
                                            "Previews name each of front, side and back at most once."));
      }
      auto verdict = check_preview_receipt_path(check, prefix, project, left_out, path->get<std::string>());
      if (!verdict) return Err(std::move(verdict.error()));
      if (*verdict == PreviewVerdict::Keep) kept.push_back(preview);
    }
  }
  // Written even when the receipt had no previews or null, so later readers find an array,
  // possibly an empty one.
  data["previews"] = std::move(kept);

  if (auto prefabs = data.find("prefabs"); prefabs != data.end() && prefabs->is_array()) {
    for (json::Value& candidate : *prefabs) {
      if (!candidate.is_object()) continue;
      auto preview = candidate.find("preview");
      if (preview == candidate.end()) continue;
      if (preview->is_null()) {
        // Null and the empty string both mean no preview: the member goes, but nothing is added to
        // the dropped paths. The erase invalidates the iterator, hence the continue.
        candidate.erase("preview");
        continue;
      }
      if (!preview->is_string()) {
        return Err(new_yox_production_error("receipt_invalid", "A candidate preview is not a path."));
      }
      const std::string path = preview->get<std::string>();
      if (path.empty()) {
        candidate.erase("preview");
        continue;
      }
      auto verdict = check_preview_receipt_path(check, prefix, project, left_out, path);
      if (!verdict) return Err(std::move(verdict.error()));
      // The candidate itself stays in the list and loses only its image.
      if (*verdict == PreviewVerdict::LeaveOut) candidate.erase("preview");
    }
  }
  // Paths are not deduplicated: an unusable file named by a view and by a candidate appears twice.
  return left_out;
}

}  // namespace kiv::provider_host
