// The preview images a production bridge receipt names.
//
// Every preview of a receipt (the avatar's front, side and back views, and
// one per prefab candidate) must lie in the command's own preview folder
// ".kiv/previews/<commandId>/"; a preview elsewhere or in a malformed place
// rejects the receipt. A preview whose file is missing or unusable is dropped
// and counted, so the stored evidence names only files that exist.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::provider_host {

// Whether the file at `path` (relative to the project) is a usable preview
// image; the line engine supplies it. A refusal with the code
// "kiv.yox_production.preview_invalid" means the path itself has not the
// preview form; any other refusal means the file is missing or unusable.
using PreviewFileCheck =
    std::function<Result<void, orchestrator::AppErrorV1>(const std::filesystem::path& project, std::string_view path)>;

enum class PreviewVerdict { Keep, LeaveOut };

// One preview path of the command: outside its folder or of a malformed form
// is "receipt_invalid"; an unusable file is added to `left_out`.
Result<PreviewVerdict, orchestrator::AppErrorV1> check_preview_receipt_path(const PreviewFileCheck& check,
                                                                            std::string_view prefix,
                                                                            const std::filesystem::path& project,
                                                                            std::vector<std::string>& left_out,
                                                                            const std::string& path);

// Checks and rewrites the receipt data's "previews" and the candidates'
// "preview" members; returns the paths left out, in the order met. A failure
// leaves `data` half rewritten (the caller discards it).
Result<std::vector<std::string>, orchestrator::AppErrorV1> collect_bridge_previews(
    const PreviewFileCheck& check, json::Value& data, const std::filesystem::path& project,
    std::string_view command_id);

}  // namespace kiv::provider_host
