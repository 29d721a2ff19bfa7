#include "provider-host/plan_routes/release_handoff.hpp"

#include <utility>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/recipe_routes/release_editors.hpp"

namespace kiv::provider_host {

namespace detail_release_handoff {

json::Value refusal(std::string_view request_id, std::string_view correlation_id, const char* code, const char* key,
                    const char* category, const EnvelopeParams& params = {}) {
  return build_error_response_envelope(request_id, correlation_id, code, key, category, params);
}

std::optional<std::string> non_empty_text_member(const json::Value& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

class PlanReleaseHandoff final : public ReleaseHandoff {
 public:
  PlanReleaseHandoff(std::shared_ptr<const PlanService> plans, std::shared_ptr<const EditorVerifier> verifier,
                     std::shared_ptr<const orchestrator::Clock> clock)
      : plans_(std::move(plans)), verifier_(std::move(verifier)), clock_(std::move(clock)) {}

  std::variant<ReleaseHandoffContext, json::Value> resolve_release_handoff(
      std::string_view build_id, ReleaseHandoffMode mode, std::string_view request_id,
      std::string_view correlation_id) const override {
    auto unavailable = [&] {
      return refusal(request_id, correlation_id, "kiv.release_handoff.unavailable",
                     "errors.releaseHandoff.unavailable", "unavailable");
    };
    auto unresolved = [&] {
      return refusal(request_id, correlation_id, "kiv.release_handoff.editor_unresolved",
                     "errors.releaseHandoff.editorUnresolved", "dependency");
    };
    if (!plans_ || !plans_->task_runtime || !plans_->release_launcher || !plans_->build_records) {
      return unavailable();
    }
    auto read = orchestrator::read_plan_build_record(*plans_->build_records, build_id);
    if (!read) return unavailable();
    if (!read.value()) {
      return refusal(request_id, correlation_id, "kiv.release_handoff.build_unknown",
                     "errors.releaseHandoff.buildUnknown", "validation");
    }
    json::Value record = std::move(*read.value());
    if (mode == ReleaseHandoffMode::Handoff) {
      switch (classify_record_state_for_handoff(record)) {
        case HandoffRecordState::Allowed:
          break;
        case HandoffRecordState::Blocked: {
          EnvelopeParams params;
          params.emplace_back("state", record["status"].get<std::string>());
          return refusal(request_id, correlation_id, "kiv.release_handoff.record_state_blocked",
                         "errors.releaseHandoff.stateBlocked", "permission", params);
        }
        case HandoffRecordState::Unrecognised:
          return refusal(request_id, correlation_id, "kiv.release_handoff.record_state_unknown",
                         "errors.releaseHandoff.stateUnknown", "validation");
      }
    }
    const std::string wanted = read_record_unity_editor_version(record).value_or("");
    const auto project_id = read_record_project_id(record);
    if (!project_id) return unresolved();
    auto editors = list_release_handoff_editors(plans_.get(), verifier_.get());
    if (!editors) return unresolved();
    const orchestrator::ReleaseHandoffEditor* chosen = choose_release_handoff_editor(editors.value(), wanted);
    if (chosen == nullptr) return unresolved();
    ReleaseHandoffContext context;
    context.build_id = std::string(build_id);
    context.record = std::move(record);
    context.project_path = common::path_to_utf8(plans_->project_path);
    context.editor_path = chosen->executable_path;
    context.project_id = *project_id;
    context.editor_version = chosen->version;
    context.editor_flag = chosen->flag;
    return context;
  }

  DispatchOutcome start_release_handoff_task(ReleaseHandoffContext context, std::string_view request_id,
                                             std::string_view correlation_id, std::string_view operation,
                                             ReleaseHandoffMode mode) override {
    HandoffLaunch launch;
    launch.build_id = std::move(context.build_id);
    launch.project_id = std::move(context.project_id);
    launch.editor_exe = common::path_from_utf8(context.editor_path);
    launch.editor_version = std::move(context.editor_version);
    launch.correlation_id = std::string(correlation_id);
    launch.project_path = plans_->project_path;
    launch.config_flag = plans_->config_flag;
    launch.editor_flag = context.editor_flag;
    orchestrator::TaskCommand command;
    command.correlation_id = std::string(correlation_id);
    command.body = make_handoff_launch_body(
        plans_->release_launcher,
        mode == ReleaseHandoffMode::Handoff ? &build_release_handoff_record : &build_release_inspection_record,
        clock_, std::move(launch));
    auto accepted = orchestrator::accept_task_command(plans_->task_runtime, std::move(command));
    if (!accepted) {
      if (auto answer = journal_recovery_response(request_id, correlation_id, accepted.error())) {
        return DispatchOutcome::response(std::move(*answer));
      }
      return DispatchOutcome::response(refusal(request_id, correlation_id, "kiv.release_handoff.unavailable",
                                               "errors.releaseHandoff.unavailable", "unavailable"));
    }
    json::Value value = json::Value::object();
    value["schemaVersion"] = "0.2";
    value["operation"] = std::string(operation);
    value["taskId"] = accepted->task_id;
    value["correlationId"] = std::string(correlation_id);
    return DispatchOutcome::response(build_ok_response_envelope(request_id, std::move(value)));
  }

 private:
  std::shared_ptr<const PlanService> plans_;
  std::shared_ptr<const EditorVerifier> verifier_;
  std::shared_ptr<const orchestrator::Clock> clock_;
};

}  // namespace detail_release_handoff

HandoffRecordState classify_record_state_for_handoff(const json::Value& record) {
  const json::Value* status = nullptr;
  if (record.is_object()) {
    auto it = record.find("status");
    if (it != record.end()) status = &*it;
  }
  if (status == nullptr || !status->is_string()) return HandoffRecordState::Unrecognised;
  const std::string& text = status->get_ref<const std::string&>();
  if (text == "succeeded" || text == "succeeded_with_warnings") return HandoffRecordState::Allowed;
  if (text == "failed" || text == "cancelled" || text == "recovered" || text == "rolled_back") {
    return HandoffRecordState::Blocked;
  }
  return HandoffRecordState::Unrecognised;
}

std::optional<std::string> read_record_project_id(const json::Value& record) {
  return detail_release_handoff::non_empty_text_member(record, "projectId");
}

std::optional<std::string> read_record_unity_editor_version(const json::Value& record) {
  return detail_release_handoff::non_empty_text_member(record, "unityEditorVersion");
}

const orchestrator::ReleaseHandoffEditor* choose_release_handoff_editor(
    const std::vector<orchestrator::ReleaseHandoffEditor>& editors, std::string_view wanted_version) {
  for (const auto& editor : editors) {
    if (!editor.candidate) return &editor;
  }
  const std::string_view wanted = common::trim_white_space(wanted_version);
  for (const auto& editor : editors) {
    if (editor.candidate && common::trim_white_space(editor.version) == wanted) return &editor;
  }
  return nullptr;
}

std::shared_ptr<ReleaseHandoff> make_plan_release_handoff(std::shared_ptr<const PlanService> plans,
                                                          std::shared_ptr<const EditorVerifier> verifier,
                                                          std::shared_ptr<const orchestrator::Clock> clock) {
  return std::make_shared<detail_release_handoff::PlanReleaseHandoff>(std::move(plans), std::move(verifier),
                                                                      std::move(clock));
}

}  // namespace kiv::provider_host
