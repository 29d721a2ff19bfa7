#include "provider-host/recipe_routes/release_editors.hpp"

#include "common/path_text.hpp"
#include "provider-host/plan_routes/plan_service.hpp"

namespace kiv::provider_host {

Result<std::vector<orchestrator::ReleaseHandoffEditor>, EditorVerifyFailure> list_release_handoff_editors(
    const PlanService* plans, const EditorVerifier* verifier) {
  std::vector<orchestrator::ReleaseHandoffEditor> editors;
  if (plans == nullptr) return editors;
  if (const auto* confirmed = std::get_if<EditorConfirmed>(&plans->editor)) {
    if (verifier == nullptr) {
      return Err(EditorVerifyFailure{"kiv.editor_verify.unavailable", "no editor verification", std::nullopt});
    }
    auto located = verifier->verify_unity_editor(common::path_from_utf8(confirmed->executable_path));
    if (!located) return Err(std::move(located).error());
    editors.push_back({located.value().executable, located.value().version, false, 0});
  } else if (const auto* awaiting = std::get_if<EditorAwaitingConfirmation>(&plans->editor)) {
    if (!awaiting->executable_path.empty()) {
      editors.push_back({awaiting->executable_path, awaiting->version_text, true, awaiting->flag});
    }
  }
  return editors;
}

}  // namespace kiv::provider_host
