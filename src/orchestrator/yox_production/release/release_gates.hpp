// The checks an avatar passes before it leaves its work project through an
// upload or a local test build: the rule for the avatar name of an upload,
// a line that is assembled and knows its avatar, the Unity Editor it was
// assembled with, and a work project unchanged since its last check. Also
// the small operation with which every release job closes its recorded
// step. The gates only read; every refusal is a production error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kAvatarNameInvalidDetail = "Give the Avatar a name of 1 to 64 characters.";
inline constexpr std::size_t kMaxAvatarNameChars = 64;

// 1 to 64 characters (not bytes), no leading or trailing Unicode white
// space, no control character (U+0000-001F, U+007F-009F); otherwise
// avatar_name_invalid.
Result<void, AppErrorV1> check_release_avatar_name(std::string_view name);

// The line when its phase is "succeeded" (else result_not_ready) and its
// result facts name the avatar ("avatarGlobalObjectId" a non-empty text;
// else result_invalid). Errors of reading the line pass through.
Result<ProductionRun, AppErrorV1> read_release_ready_run(const ProductionService& service, std::string_view run_id);

// The ready line, then the verified editor at the line's editor path with
// the recorded version (else editor_drift), then, unless Unity holds the
// work project open, an unchanged work project (else project_drift). The
// first failing check's error is returned.
Result<void, AppErrorV1> check_release_editor_and_project(const ProductionService& service, std::string_view run_id);

// The avatar name, then (only when it passed) the editor and project.
Result<void, AppErrorV1> check_release_request_preconditions(const ProductionService& service,
                                                             std::string_view run_id, std::string_view avatar_name);

// When the last step is exactly "running", its state and detail become the
// given ones; otherwise nothing changes. Neither saves nor sets "endedAt".
void settle_running_last_step(std::vector<ProductionStep>& steps, std::string_view state, std::string detail);

// The detail a failed release job leaves on its step: the error's code,
// " — " and its detail (or its code when it has none).
std::string release_step_failure_detail(const AppErrorV1& error);

}  // namespace kiv::orchestrator
