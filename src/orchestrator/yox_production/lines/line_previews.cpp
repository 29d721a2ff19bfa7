/*
 * Extracts preview paths from a line's records and decides whether such a path may be used. The
 * extraction returns reported text, and only the front-view lookup tests its form. The file check
 * starts with that same form test, then examines the entry on disk, resolves it and compares it
 * with the resolved project root. The PNG test works on bytes already read and touches no file.
 */
#include "orchestrator/yox_production/lines/line_previews.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/steps/receipt_checks.hpp"
#include "platform/final_path.hpp"

namespace kiv::orchestrator {

namespace detail_line_previews {

constexpr std::string_view kPreviewPrefix = ".kiv/previews/";

bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_preview_segment(std::string_view segment) {
  // The first character cannot be a dot, which rules out "." and ".." as segments even though
  // later dots are allowed.
  if (segment.empty() || !is_segment_char(segment.front())) return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) { return is_segment_char(c) || c == '.'; });
}

}  // namespace detail_line_previews

// Walks both paths in step until the outer one ends; equal paths therefore count as within, and an
// inner path that runs out first does not. An outer path with a trailing separator has an empty
// last component, which "/a/b/c" would not match against "/a/b/".
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

bool is_bounded_png_image(std::string_view bytes) {
  static constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length test comes first so that the comparison cannot read past the end of short input.
  // The cast matters for 0x89: as a signed char it would be -119 and never equal 137.
  return bytes.size() >= kSignature.size() && bytes.size() <= kMaxPreviewFileBytes &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin(),
                    [](unsigned char expected, char actual) { return expected == static_cast<unsigned char>(actual); });
}

bool is_valid_preview_path(std::string_view path) {
  namespace d = detail_line_previews;
  if (path.size() > kMaxPreviewPathBytes || !path.starts_with(d::kPreviewPrefix)) return false;
  path.remove_prefix(d::kPreviewPrefix.size());
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = path.substr(0, slash);
  // Only the first slash splits, so for "a/b/c.png" the file part is "b/c.png", which the segment
  // test refuses because of its slash.
  const std::string_view file = path.substr(slash + 1);
  constexpr std::string_view kPng = ".png";
  return d::is_preview_segment(folder) && d::is_preview_segment(file) && file.size() >= kPng.size() &&
         file.ends_with(kPng);
}

Result<std::filesystem::path, AppErrorV1> check_bridge_preview_file(const std::filesystem::path& project_root,
                                                                     std::string_view preview_path) {
  if (!is_valid_preview_path(preview_path)) return Err(new_preview_outside_folder_error(preview_path));
  auto resolved_root = platform::resolve_final_path(project_root);
  if (!resolved_root) return Err(yox_production_error_from_io_error("project_missing", resolved_root.error()));
  const std::filesystem::path& root = *resolved_root;

  // The parts go onto the root as the caller gave it; the resolved root is
  // only the yardstick of the containment test below.
  std::filesystem::path file = project_root;
  // Adds one component per round: ".kiv/previews/run1/front.png" takes four. The last part has no
  // slash, so the rest becomes empty and the loop ends.
  for (std::string_view rest = preview_path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    file /= common::path_from_utf8(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }

  // The entry is examined before it is resolved, because a resolved path has already followed a
  // link and could no longer show that there was one.
  auto status = common::link_info(file);
  if (!status) {
    return Err(new_preview_missing_error(preview_path, status.error()));
  }
  // Only a regular file is a bounded image: a folder, a link, a pipe or a
  // device is not, whatever it points at or holds.
  const std::uint64_t size = status->size;
  if (status->kind != common::FileKind::Regular || size == 0 || size > kMaxPreviewFileBytes) {
    std::string detail = "A preview is not a bounded image file: ";
    detail += preview_path;
    return Err(new_yox_production_error("preview_unusable", std::move(detail)));
  }
  auto resolved = platform::resolve_final_path(file);
  if (!resolved) return Err(new_preview_missing_error(preview_path, resolved.error()));
  // Still needed after the regular-file test, since a folder higher up in the path may be a link
  // that leads out of the project.
  if (!path_lies_within(*resolved, root)) return Err(new_preview_outside_folder_error(preview_path));
  // Callers get the resolved path that was compared with the root, not the joined one.
  return std::move(resolved).value();
}

// No path is validated here, so callers must check each one before using it as a file name.
std::vector<std::string> read_line_facts_previews(const ProductionRun& line) {
  std::vector<std::string> paths;
  if (const json::Value* previews = find_line_fact(line.result, {"previews"});
      previews != nullptr && previews->is_array()) {
    for (const json::Value& preview : *previews) {
      if (!preview.is_object()) continue;
      const auto path = preview.find("path");
      if (path != preview.end() && path->is_string()) paths.push_back(path->get<std::string>());
    }
  }
  for (const PrefabCandidate& candidate : line.prefabs) {
    if (candidate.preview) paths.push_back(*candidate.preview);
  }
  return paths;
}

std::optional<std::string> first_front_preview_path(const ProductionRun& line) {
  const json::Value* previews = find_line_fact(line.result, {"previews"});
  if (previews == nullptr || !previews->is_array()) return std::nullopt;
  for (const json::Value& preview : *previews) {
    if (!preview.is_object()) continue;
    auto view = preview.find("view");
    // The type is tested before get_ref, which throws when the value is not a string.
    if (view == preview.end() || !view->is_string() || view->get_ref<const std::string&>() != "front") continue;
    auto path = preview.find("path");
    // Returns instead of continuing: a first front entry without a usable path hides any later
    // front entry.
    if (path == preview.end() || !path->is_string()) return std::nullopt;
    const std::string& text = path->get_ref<const std::string&>();
    if (!is_valid_preview_path(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace kiv::orchestrator
