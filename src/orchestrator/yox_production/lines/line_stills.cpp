#include "orchestrator/yox_production/lines/line_stills.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_line_stills {

// The preview paths of the line's facts, in report order. Only paths of the
// preview form can name a still: any other text would build a file name
// from whatever the editor reported.
std::vector<std::string> reported_preview_paths(const ProductionRun& line) {
  std::vector<std::string> paths;
  FactPreviewPaths previews(find_line_fact(line.result, {"previews"}));
  while (std::optional<std::string> path = previews.next_fact_preview_path()) {
    if (is_valid_preview_path(*path)) paths.push_back(std::move(*path));
  }
  return paths;
}

bool entry_exists(const fs::path& path) { return static_cast<bool>(common::link_info(path)); }

// Copies the checked preview file to `still` through "<still>.pending".
void copy_preview_to_still(const fs::path& preview, const fs::path& still) {
  auto bytes = common::read_file_bounded(preview, kMaxPreviewFileBytes);
  if (!bytes) return;
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  (void)common::write_file_atomic(still, *bytes, options);
}

}  // namespace detail_line_stills

void sync_line_stills(const ProductionService& service, const ProductionRun& line) {
  namespace d = detail_line_stills;
  // The run id names the folder; one that is no run id names none.
  if (!resolve_production_run_path(service, line.run_id)) return;
  const std::vector<std::string> previews = d::reported_preview_paths(line);
  if (previews.empty()) return;
  const fs::path folder = line_stills_folder(service.data_folder(), line.run_id);
  if (!common::create_private_directories(folder)) return;

  std::vector<fs::path> kept;
  for (const std::string& preview : previews) {
    const fs::path still = build_still_image_path(service.data_folder(), line.run_id, preview);
    kept.push_back(still);
    // A still is made once; a changed preview of the same path does not
    // replace it.
    if (d::entry_exists(still)) continue;
    auto checked = check_bridge_preview_file(common::path_from_utf8(line.project_root), preview);
    if (!checked) continue;
    d::copy_preview_to_still(*checked, still);
  }

  auto listed = common::list_directory(folder);
  if (!listed) return;
  std::vector<fs::path> stale;
  for (const common::DirectoryEntry& entry : *listed) {
    const fs::path path = folder / common::path_from_utf8(entry.name);
    if (std::find(kept.begin(), kept.end(), path) == kept.end()) stale.push_back(path);
  }
  std::error_code error;
  for (const fs::path& path : stale) fs::remove(path, error);
}

}  // namespace kiv::orchestrator
