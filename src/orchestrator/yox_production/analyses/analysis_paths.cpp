#include "orchestrator/yox_production/analyses/analysis_paths.hpp"

#include "common/unicode.hpp"

namespace kiv::orchestrator {

namespace detail_analysis_paths {

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         common::equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace detail_analysis_paths

bool is_valid_analysis_asset_path(std::string_view path) {
  if (path.size() < 7 || path.size() > 4096 || !path.starts_with("Assets/")) return false;
  if (path.find_first_of("<>*:?\\|\"") != std::string_view::npos || common::contains_control(path)) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' || segment.back() == ' ') {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_valid_texture_asset_path(std::string_view path) {
  return is_valid_analysis_asset_path(path) && !detail_analysis_paths::ends_with_ignoring_ascii_case(path, ".meta");
}

bool is_valid_material_asset_path(std::string_view path) {
  return is_valid_analysis_asset_path(path) && detail_analysis_paths::ends_with_ignoring_ascii_case(path, ".mat");
}

}  // namespace kiv::orchestrator
