/*
 * Decides whether a release may go ahead and words the step a job leaves behind. The checks form a
 * chain: the request check tests the name, then calls the editor and project check, which starts
 * with read_release_ready_run and works on the line it returns. Tests of the name and the stored
 * line thus come before those that need the editor or a project fingerprint. No result is kept, so
 * each call reads the line anew.
 */
#include "orchestrator/yox_production/release/release_gates.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/report_texts.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

Result<void, AppErrorV1> check_release_avatar_name(std::string_view name) {
  auto refuse = [] { return Err(new_yox_production_error("avatar_name_invalid", std::string(kAvatarNameInvalidDetail))); };
  // Invalid UTF-8 is no name a person typed; it is refused like a control.
  auto code_points = common::decode_utf8(name);
  if (!code_points) return refuse();
  // The size counts code points: 64 characters of three bytes each (192 bytes) pass, while a
  // letter with a separate combining mark counts as two. The empty test must come first, because
  // front() and back() below need at least one element.
  if (code_points->empty() || code_points->size() > kMaxAvatarNameChars) return refuse();
  if (common::is_white_space(code_points->front()) || common::is_white_space(code_points->back())) return refuse();
  for (char32_t cp : *code_points) {
    if (common::is_control(cp)) return refuse();
  }
  return ok;
}

Result<ProductionRun, AppErrorV1> read_release_ready_run(const ProductionService& service, std::string_view run_id) {
  auto read = read_production_run(service, run_id);
  if (!read) return Err(std::move(read).error());
  ProductionRun line = std::move(read).value();
  if (line.phase != "succeeded") {
    return Err(new_yox_production_error("result_not_ready", "Assemble the Avatar before releasing it."));
  }
  // Each level's type is tested before the next is read, so a null result or facts of another type
  // end as result_invalid. The is_string test has to precede get_ref, which throws on a value of
  // another type.
  bool identified = false;
  if (line.result.is_object()) {
    auto facts = line.result.find("facts");
    if (facts != line.result.end() && facts->is_object()) {
      auto id = facts->find("avatarGlobalObjectId");
      identified = id != facts->end() && id->is_string() && !id->get_ref<const std::string&>().empty();
    }
  }
  if (!identified) {
    return Err(new_yox_production_error("result_invalid", "The result has no Avatar identity. Check it again."));
  }
  return line;
}

Result<void, AppErrorV1> check_release_editor_and_project(const ProductionService& service, std::string_view run_id) {
  auto ready = read_release_ready_run(service, run_id);
  if (!ready) return Err(std::move(ready).error());
  const ProductionRun& line = *ready;
  WorkProjectHost& adapter = service.adapter();
  auto editor = adapter.require_verified_production_editor(line.editor.path);
  if (!editor) return Err(std::move(editor).error());
  // The path alone is not enough: an Editor replaced by another version at the same path is
  // refused here.
  if (editor->version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "The selected Editor identity changed."));
  }
  // Unity saves into an open project at will; its fingerprint says nothing
  // until the project is closed again.
  if (adapter.is_project_held_by_unity(line.project_root)) return ok;
  // Reached only while the project is closed, so missing step runners cannot refuse a line whose
  // project Unity holds open.
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  auto comparison = steps->compare_work_project_fingerprint(service, line);
  // A comparison that could not be made returns its own error; project_drift means it was made and
  // found a difference.
  if (!comparison) return Err(std::move(comparison).error());
  if (!comparison->equal) {
    return Err(new_yox_production_error(
        "project_drift",
        "The work project changed since its last check. Check it again before building with the SDK."));
  }
  return ok;
}

Result<void, AppErrorV1> check_release_request_preconditions(const ProductionService& service,
                                                             std::string_view run_id, std::string_view avatar_name) {
  if (auto named = check_release_avatar_name(avatar_name); !named) return named;
  return check_release_editor_and_project(service, run_id);
}

void settle_running_last_step(std::vector<ProductionStep>& steps, std::string_view state, std::string detail) {
  // Once the step has become "succeeded" or "failed", a second call finds nothing running and the
  // first outcome stands.
  if (steps.empty() || steps.back().state != "running") return;
  steps.back().state = std::string(state);
  steps.back().detail = std::move(detail);
}

std::string release_step_failure_detail(const AppErrorV1& error) {
  return error.code + " \u2014 " + error_detail_or_code(error);
}

}  // namespace kiv::orchestrator
