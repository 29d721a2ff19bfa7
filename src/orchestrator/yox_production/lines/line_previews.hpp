// The preview images the editor bridge renders into a work project, as a
// line knows them (its result facts' "previews" and each prefab candidate's
// "preview"). The paths come from a process that runs the user's Unity
// project, so none is read or handed on before `check_bridge_preview_file`
// accepted it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxPreviewPathBytes = 512;
inline constexpr std::uint64_t kMaxPreviewFileBytes = 655360;

// A bounded PNG image: 8 to 655360 bytes beginning with the PNG signature
// 89 50 4E 47 0D 0A 1A 0A. Pixel sizes are not looked at.
bool is_bounded_png_image(std::string_view bytes);

// Whether the resolved path `inner` is the resolved path `outer` or lies
// below it, compared component by component (so "/a/bc" is not inside
// "/a/b"). No file-system access.
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// ".kiv/previews/<folder>/<file>.png": exactly two segments after the
// prefix, each non-empty, starting with an ASCII letter, digit, '_' or '-'
// and holding only those and '.'; the file name ends in ".png" (lower case);
// at most 512 bytes in all.
bool is_valid_preview_path(std::string_view path);

// The resolved absolute path of the preview `preview_path` names under
// `project_root`, once it is known to be a plain file of 1 to 655360 bytes
// (its own metadata, links not followed) that lies inside the project after
// both sides are resolved (compared component by component). Failures, all
// production errors: a path not of the preview form or resolving outside
// the project "preview_invalid"; a root that cannot be resolved
// "project_missing"; a file that cannot be examined or resolved
// "preview_missing"; a folder, link, other non-regular entry, empty or
// oversized file "preview_unusable". Nothing is opened or changed.
Result<std::filesystem::path, AppErrorV1> check_bridge_preview_file(const std::filesystem::path& project_root,
                                                                     std::string_view preview_path);

// The preview paths the line knows, exactly as reported and duplicates
// included: first the "path" text of each object of its result facts'
// "previews" (other elements skipped), then, in prefab order, each
// candidate's "preview".
std::vector<std::string> read_line_facts_previews(const ProductionRun& line);

// The "path" text of the first "front" object among the line's result facts'
// "previews"; only that first "front" entry is looked at, so nothing when it
// has no "path" that `is_valid_preview_path` accepts (or there is none).
std::optional<std::string> first_front_preview_path(const ProductionRun& line);

}  // namespace kiv::orchestrator
