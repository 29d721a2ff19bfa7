/*
 * Answers requests about tasks, the application and environment snapshots, the overlay, Editor
 * checks and release hand-offs. The method name picks a row of a static table, and that row's
 * handler reads the payload, works through the services it is given and builds a JSON envelope, in
 * some cases followed by a task event. The handlers keep no state of their own between requests,
 * and optional services are tested for null before use. A task-store failure mostly goes back to
 * the caller as an error result, while a refusal the handler can name itself becomes an error
 * envelope here.
 */
#include "provider-host/host/host_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "common/checked_lock.hpp"
#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/sqlite_task_store/cancellation.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/interrupted_tasks.hpp"
#include "provider-host/host/overlay_rows.hpp"
#include "provider-host/host/task_events.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskStoreError;

// Takes the value by move because snapshots and lists can be large. The request id ties the
// envelope to its request; unlike an error envelope, it is given no correlation id.
DispatchOutcome ok_response(const RequestContext& request, json::Value value) {
  return DispatchOutcome::response(build_ok_response_envelope(request.request_id, std::move(value)));
}

// For refusals that carry no message parameters: the last envelope argument is left empty. A
// refusal that has a reason to show, as in verify_editor, builds its envelope directly.
DispatchOutcome error_response(const RequestContext& request, std::string_view code,
                               std::string_view message_key, std::string_view category) {
  return DispatchOutcome::response(build_error_response_envelope(
      request.request_id, request.correlation_id, code, message_key, category, {}));
}

// payload.params.<key>, or null when the payload, its params or the member
// is missing.
const json::Value* params_member(const json::Value& payload, const char* key) {
  // Each level is checked before the next is read, because the payload comes from the request and
  // may have any shape. With key "taskId", {"params":{"taskId":"t1"}} gives a pointer to "t1",
  // while {"params":[]} gives null. A member that is present but JSON null gives a non-null
  // pointer to a null value, so callers still have to check the type.
  if (!payload.is_object()) return nullptr;
  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return nullptr;
  const auto member = params->find(key);
  // The pointer refers into the payload itself, so it is valid only while the payload lives and is
  // not changed.
  return member == params->end() ? nullptr : &*member;
}

// The text at payload.params.taskId, or empty.
std::string params_task_id(const json::Value& payload) {
  const json::Value* id = params_member(payload, "taskId");
  // The type test comes before get, which throws on a value that is not text. An id such as 7
  // therefore reads as empty, just like a missing one.
  return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
}

// A top-level text member of the payload, or empty.
std::string payload_text(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return {};
  const auto member = payload.find(key);
  return member != payload.end() && member->is_string() ? member->get<std::string>()
                                                        : std::string();
}

// The task form shared by the two answers of task_start_demo that describe a task, so an existing
// task and a new one look the same to the caller. It calls services.snapshot, which must hold a
// function: calling an empty std::function throws.
json::Value task_value(const HostMethodServices& services, const StoredTask& task) {
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["task"] = services.snapshot(task);
  return value;
}

// Two different failures leave here by different ways: a store that cannot be read returns its
// error through KIV_TRY, while a readable store without the task gives a "not_found" envelope. The
// snapshot is the whole value of the answer, without the "contractVersion" wrapper that task_value
// adds.
DispatchResult task_get(const HostMethodServices& services, const RequestContext& request) {
  KIV_TRY(std::optional<StoredTask> task,
          orchestrator::read_stored_task(*services.tasks.store, params_task_id(request.payload)));
  if (!task) return error_response(request, "kiv.task.not_found", "errors.task.notFound", "validation");
  return ok_response(request, services.snapshot(*task));
}

// An empty store still answers with "tasks" as an empty array, since the array is created before
// the loop. A failure of either store read returns at once, so a partial list is not sent.
DispatchResult task_list(const HostMethodServices& services, const RequestContext& request) {
  KIV_TRY(std::vector<StoredTask> tasks, orchestrator::list_stored_tasks(*services.tasks.store));
  json::Value snapshots = json::Value::array();
  for (const StoredTask& task : tasks) snapshots.push_back(services.snapshot(task));
  KIV_TRY(const std::uint64_t revision, orchestrator::read_task_journal_revision(*services.tasks.store));
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["revision"] = revision;
  value["tasks"] = std::move(snapshots);
  return ok_response(request, std::move(value));
}

// A demo task: named after its command id, created queued, stepped by the
// frame loop (see demo_tasks.hpp).
DispatchResult task_start_demo(const HostMethodServices& services, const RequestContext& request) {
  const json::Value& payload = request.payload;
  // Checked first because both the task id and the idempotency record below are built from the
  // command id; without one, a repeated request could not be recognised.
  const auto command = non_empty_command_id(payload);
  if (!command) {
    return error_response(request, "kiv.demo.invalid_command", "errors.demo.invalidCommand",
                          "validation");
  }
  const std::string& command_id = *command;
  // The id is derived from the command id rather than generated, so a repeated command leads to
  // the same task and is caught by the lookup below.
  const std::string task_id =
      orchestrator::command_task_id(orchestrator::kDemoTaskIdPrefix, command_id);

  // A task that exists already is answered as it is; a failed read is left
  // to the creation below to report.
  if (auto existing = orchestrator::read_stored_task(*services.tasks.store, task_id);
      existing && *existing) {
    // The two dereferences unwrap first the read result and then the optional inside it; the
    // condition above has tested both. No event is sent, as nothing has changed.
    return ok_response(request, task_value(services, **existing));
  }

  // The fingerprint describes what the command asks for and is stored with its id. It must hold
  // only values that are the same on a retry: adding the time or the request id, for example,
  // would make a repeat of the same command look like a different one.
  json::Value fingerprint = json::Value::object();
  fingerprint["kind"] = "task.startDemo";
  fingerprint["commandId"] = command_id;
  json::Value receipt = json::Value::object();
  receipt["demo"] = true;
  const orchestrator::TaskStamp stamp{task_id, request.correlation_id,
                                      services.tasks.clock->format_now_rfc3339_millis()};
  auto recorded = orchestrator::record_idempotent_task_command(
      *services.tasks.store, "task.startDemo", command_id, json::write_compact(fingerprint), stamp,
      receipt);
  // Answered here rather than returned, but by the same function the dispatcher uses for a
  // returned store error, so the caller sees the same code either way.
  if (!recorded) return respond_persistence_error(request, recorded.error());

  using Outcome = orchestrator::IdempotentCreateOutcome;
  // Creation can still find that the command was recorded before, even though the lookup above did
  // not return a task. Only a real creation announces an event; the response goes first, so the
  // caller has its answer before the event about the new task.
  if (auto* created = std::get_if<Outcome::Created>(&recorded->value)) {
    const std::string event_id = task_event_id(created->event);
    return DispatchOutcome::response_then_event(
        event_id,
        build_ok_response_envelope(request.request_id, task_value(services, created->task)),
        build_task_event_payload(event_id, created->event));
  }
  // The remaining outcome is a replay: the response handed back by the store is sent, and no
  // second event. std::get throws if the variant ever holds some other alternative, so a new
  // outcome needs its own branch here.
  auto& replayed = std::get<Outcome::Replayed>(recorded->value);
  return ok_response(request, std::move(replayed.response));
}

// Asks a task to stop, idempotently by the request's command id. A task
// learns of it through the stored flag (a demo task on the next line); a
// library download batch is cancelled at once, a running execution sees its
// cancellation flag raised, a browser download ("dl-" task) is told to
// abandon its download, and a task an earlier process left unfinished ends
// cancelled.
DispatchResult task_request_cancellation(const HostMethodServices& services, const RequestContext& request) {
  const json::Value& payload = request.payload;
  const std::string command_id = payload_text(payload, "commandId");
  const std::string task_id = params_task_id(payload);
  std::optional<std::uint64_t> observed_revision;
  // The revision is optional. The parser stores a non-negative integer as unsigned, which the
  // first branch takes; the second accepts a signed value that is not negative, so the cast cannot
  // wrap. A value such as -1 or 2.5 leaves the revision empty, as if it had not been sent.
  if (const json::Value* observed = params_member(payload, "observedRevision")) {
    if (observed->is_number_unsigned()) {
      observed_revision = observed->get<std::uint64_t>();
    } else if (observed->is_number_integer() && observed->get<std::int64_t>() >= 0) {
      observed_revision = static_cast<std::uint64_t>(observed->get<std::int64_t>());
    }
  }

  json::Value fingerprint = json::Value::object();
  fingerprint["method"] = payload_text(payload, "method");
  fingerprint["taskId"] = task_id;
  const std::string now = services.tasks.clock->format_now_rfc3339_millis();
  // The stored request comes before any worker is signalled. If the store refuses it, for example
  // over a revision conflict, the handler returns here and nothing running is disturbed.
  KIV_TRY(orchestrator::StoredCancellationAnswer answer,
          orchestrator::request_stored_task_cancellation(
              *services.tasks.store, command_id, json::write_compact(fingerprint), task_id,
              observed_revision, now));
  json::Value envelope = build_ok_response_envelope(request.request_id, json::to_value(answer.result));
  // A replayed command gets its answer again but stops here, so the signals below and the event
  // are not repeated.
  if (answer.replayed) return DispatchOutcome::response(std::move(envelope));

  if (task_id.size() >= 17 && task_id.starts_with("library-download-")) {
    // The acquisition service's own batches take precedence; the separately supplied ones are used
    // only when that service or its batches are absent. The batch is thus cancelled through one of
    // them, not both.
    if (services.acquisition && services.acquisition->library_downloads) {
      services.acquisition->library_downloads->cancel_library_download_batch(task_id);
    } else if (services.library_download_batches) {
      services.library_download_batches->cancel_library_download_batch(task_id);
    }
  }
  // Any task id is looked up here, whatever its prefix, and an id without a running execution is
  // simply not found. The lock keeps the map from changing between the lookup and the raising of
  // the flag, and it is released at the end of this block, before the store reads below.
  if (services.production_jobs) {
    common::CheckedLock lock(services.production_jobs->running_mutex, "running poisoned");
    const auto& flags = services.production_jobs->cancellation_flags;
    if (const auto flag = flags.find(task_id); flag != flags.end()) flag->second->store(true);
  }
  if (services.downloads && task_id.size() > 2 && task_id.starts_with("dl-")) {
    // The download intent is addressed by the task's correlation id, not by its task id, so the
    // stored task has to be read first. If the read fails or the task is absent, no "abandon" is
    // queued and the cancellation is still answered normally.
    if (auto task = orchestrator::read_stored_task(*services.tasks.store, task_id); task && *task) {
      enqueue_download_intent_event(*services.downloads, (*task)->correlation_id, "abandon");
    }
  }
  // A task an earlier process left unfinished has no worker to see the
  // request: it ends here (a failed write leaves it for the next request).
  if (auto ended = end_task_left_by_earlier_process(*services.tasks.store, *services.tasks.clock, services.tasks.unfinished_at_start,
                                                    task_id);
      ended && *ended) {
    // This event goes to the shared event queue because the response can carry only one event, and
    // that place belongs to the cancellation request itself.
    services.tasks.events->push(std::move(**ended));
  }
  // The store may accept a request without producing an event; then only the envelope is sent.
  if (!answer.event) return DispatchOutcome::response(std::move(envelope));
  const std::string event_id = task_event_id(*answer.event);
  return DispatchOutcome::response_then_event(event_id, std::move(envelope),
                                              build_task_event_payload(event_id, *answer.event));
}

// The task journal revision, then the capability table.
DispatchResult application_snapshot(const HostMethodServices& services, const RequestContext& request) {
  // The outer revision comes from the task journal, whereas the capability table below carries its
  // own, which is fixed at 0. The two are not to be compared.
  KIV_TRY(const std::uint64_t revision, orchestrator::read_task_journal_revision(*services.tasks.store));
  json::Value capabilities = json::Value::object();
  capabilities["revision"] = 0;
  capabilities["operations"] = services.capability_operations();
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["revision"] = revision;
  value["capabilities"] = std::move(capabilities);
  return ok_response(request, std::move(value));
}

// The machine as observed now; without the environment services no items
// and the current time.
DispatchResult environment_snapshot(const HostMethodServices& services, const RequestContext& request) {
  // Read before the machine is observed, so a failing store returns without the cost of an
  // observation.
  KIV_TRY(const std::uint64_t revision, orchestrator::read_task_journal_revision(*services.tasks.store));
  json::Value items = json::Value::array();
  std::string captured_at;
  // With the service present, the time comes from the snapshot and matches its items. The other
  // branch still fills in a time, so "capturedAt" is present in both cases.
  if (services.environment) {
    orchestrator::EnvironmentSnapshot snapshot =
        orchestrator::build_environment_snapshot(services.environment->observer);
    for (const auto& item : snapshot.items) items.push_back(json::to_value(item));
    captured_at = std::move(snapshot.captured_at);
  } else {
    captured_at = services.tasks.clock->format_now_rfc3339_millis();
  }
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["revision"] = revision;
  value["capturedAt"] = std::move(captured_at);
  value["items"] = std::move(items);
  return ok_response(request, std::move(value));
}

// The text of params' one member `key` when params is an object holding
// exactly that member as a non-empty text; none otherwise.
const std::string* sole_text_param(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto params = payload.find("params");
  // The size test refuses extra members instead of ignoring them: for key "path",
  // {"path":"C:/Unity"} is accepted, but {"path":"C:/Unity","force":true} gives null.
  if (params == payload.end() || !params->is_object() || params->size() != 1) return nullptr;
  const auto member = params->find(key);
  if (member == params->end() || !member->is_string()) return nullptr;
  // Taken by reference, not copied, because its address is returned. The caller must keep the
  // payload alive while it uses the text.
  const std::string& text = member->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

// Builds the refused form of the verify_editor result. "exePath" is always present and is JSON
// null when no executable is known, so a reader can rely on the member being there.
json::Value refused_editor(std::optional<std::string> exe_path, std::string_view code,
                           std::string detail) {
  json::Value value = json::Value::object();
  value["verdict"] = "refused";
  value["exePath"] = exe_path ? json::Value(std::move(*exe_path)) : json::Value();
  value["code"] = std::string(code);
  value["detail"] = std::move(detail);
  value["schemaVersion"] = "0.1";
  return value;
}

// Whether a path the user chose is a usable Unity Editor. A refusal is a
// result, not an error.
DispatchResult verify_editor(const HostMethodServices& services, const RequestContext& request) {
  const std::string* path = sole_text_param(request.payload, "path");
  // Two checks work together: sole_text_param tests the shape of the parameters, and this one
  // looks for a fault in the path. Either is enough to refuse, but only a fault supplies a reason
  // to send; otherwise the message parameters stay empty.
  auto fault = payload_path_param_fault(request.payload, "path");
  if (path == nullptr || fault) {
    return DispatchOutcome::response(build_error_response_envelope(
        request.request_id, request.correlation_id, "kiv.environment.invalid_params",
        "errors.environment.invalidParams", "validation", fault ? reason_params(std::move(*fault)) : EnvelopeParams{}));
  }
  if (!services.editor_verifier) {
    // Even a missing verifier is answered as a refusal inside an ok envelope, with no executable,
    // so the caller handles it like any other refused Editor.
    return ok_response(request, refused_editor(std::nullopt, "kiv.editor_verify.identity_unreadable",
                                               "no editor verifier is available"));
  }
  auto verified = services.editor_verifier->verify_unity_editor(common::path_from_utf8(*path));
  if (!verified) {
    EditorVerifyFailure& failure = verified.error();
    return ok_response(request, refused_editor(std::move(failure.executable), failure.code,
                                               std::move(failure.message)));
  }
  // The verifier reports the version as plain text, and classification needs it parsed. If that
  // fails, the Editor is refused although it was verified, and the refusal keeps the executable
  // and quotes the version text.
  const std::optional<orchestrator::UnityVersion> version =
      orchestrator::parse_unity_version(verified->version);
  if (!version) {
    return ok_response(request, refused_editor(verified->executable, "kiv.editor_verify.identity_unreadable",
                                               "the editor's version is not a Unity version: " +
                                                   verified->version));
  }
  const orchestrator::EditorTarget target = orchestrator::editor_target_class_code(*version);
  // "classification" and "guidanceCode" come from the target class of the parsed version, while
  // "version" repeats the verifier's text unchanged. "chinaDistribution" is true exactly when the
  // parsed version has a China revision.
  json::Value value = json::Value::object();
  value["verdict"] = "verified";
  value["editorRoot"] = verified->editor_root;
  value["exePath"] = verified->executable;
  value["version"] = verified->version;
  value["classification"] = std::string(orchestrator::to_string(target.classification));
  value["guidanceCode"] = std::string(target.guidance_code);
  value["chinaDistribution"] = version->china_revision.has_value();
  value["schemaVersion"] = "0.1";
  return ok_response(request, std::move(value));
}

// Task cards, production card and active downloads.
DispatchResult overlay_snapshot(const HostMethodServices& services, const RequestContext& request) {
  const json::Value& payload = request.payload;
  if (payload.is_object()) {
    const auto params = payload.find("params");
    // The method takes no parameters. Missing params or an empty object pass, while an object with
    // any member, such as {"limit":5}, is refused.
    if (params != payload.end() && params->is_object() && !params->empty()) {
      return error_response(request, "kiv.overlay.invalid_params", "errors.overlay.invalidParams",
                            "validation");
    }
  }
  if (!services.production_records) {
    return error_response(request, "kiv.overlay.unavailable", "errors.overlay.unavailable",
                          "unavailable");
  }
  // Failures here are task-store errors and are returned for the dispatcher to answer. The
  // production card below reads other stores, so its failure is answered on the spot with the
  // overlay's own code. No part of the overlay is sent if one of them fails.
  KIV_TRY(std::vector<OverlayTaskCard> cards, collect_overlay_task_cards(*services.tasks.store));
  KIV_TRY(std::vector<OverlayDownloadProgress> downloads,
          collect_active_download_progress(*services.tasks.store));
  auto production = build_overlay_production_card(*services.production_records->stores);
  if (!production) {
    return error_response(request, "kiv.overlay.store_failed", "errors.overlay.storeFailed",
                          "internal");
  }
  json::Value tasks = json::Value::array();
  for (const OverlayTaskCard& card : cards) tasks.push_back(json::to_value(card));
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["tasks"] = std::move(tasks);
  value["productionCard"] = json::to_value(*production);
  value["downloadCard"] = json::to_value(OverlayDownloadCard{std::move(downloads)});
  return ok_response(request, std::move(value));
}

// Opens the Unity Editor on a finished build through a task of the
// production records service.
DispatchResult open_release(const HostMethodServices& services, const RequestContext& request, ReleaseHandoffMode mode) {
  // The pointer refers into request.payload and is used until resolve_release_handoff has been
  // called, which the request outlives.
  const std::string* build_id = sole_text_param(request.payload, "buildId");
  if (build_id == nullptr) {
    return error_response(request, "kiv.release_handoff.invalid_params",
                          "errors.releaseHandoff.invalidParams", "validation");
  }
  if (!services.production_records || !services.production_records->release_handoff) {
    return error_response(request, "kiv.release_handoff.unavailable",
                          "errors.releaseHandoff.unavailable", "unavailable");
  }
  // The service is reached through a pointer to const, but its shared_ptr points to a non-const
  // ReleaseHandoff, which is what allows the non-const start call below.
  ReleaseHandoff& handoff = *services.production_records->release_handoff;
  auto resolved = handoff.resolve_release_handoff(*build_id, mode, request.request_id,
                                                  request.correlation_id);
  // Resolving yields either a context or a finished error envelope. The envelope is passed on as
  // it is, and no task is started.
  if (auto* refusal = std::get_if<json::Value>(&resolved)) {
    return DispatchOutcome::response(std::move(*refusal));
  }
  // The context is moved out of the variant, so `resolved` must not be read after this. The same
  // mode goes to both steps; with different ones, the task could run under rules the check did not
  // apply.
  return handoff.start_release_handoff_task(std::get<ReleaseHandoffContext>(std::move(resolved)),
                                            request.request_id, request.correlation_id,
                                            request.method, mode);
}

}  // namespace

json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.provider.unknown_method",
                                       "errors.provider.unknownMethod", "validation", {});
}

DispatchOutcome respond_persistence_error(const RequestContext& request,
                                          const TaskStoreError& error) {
  // These defaults serve every kind not listed below. The two lease cases replace only the code
  // and so keep the category "internal"; a new case that needs another category must set both.
  std::string_view code = "kiv.provider.persistence_failed";
  std::string_view category = "internal";
  switch (error.kind()) {
    case TaskStoreError::Kind::RevisionConflict:
      code = "kiv.task.revision_conflict";
      category = "conflict";
      break;
    case TaskStoreError::Kind::UnknownTask:
      code = "kiv.task.not_found";
      category = "validation";
      break;
    case TaskStoreError::Kind::IdempotencyConflict:
      code = "kiv.command.id_conflict";
      category = "conflict";
      break;
    case TaskStoreError::Kind::LeaseFenceMismatch:
      code = "kiv.project.lease_conflict";
      break;
    case TaskStoreError::Kind::LeaseInspectionRequired:
      code = "kiv.project.inspect_required";
      break;
    default:
      break;
  }
  return error_response(request, code, "errors.provider.persistence", category);
}

std::span<const HostMethodRow> host_method_table() {
  constexpr auto Q = MethodKind::Query;
  constexpr auto C = MethodKind::Command;
  using S = HostService;
  // Static storage keeps the rows alive for the whole process, so the returned span stays valid
  // for callers that hold on to it. Adding a method means adding a row here; the dispatch function
  // below needs no change.
  static constexpr HostMethodRow kHostMethods[] = {
      {"application.getSnapshot", Q, S::Host, "", application_snapshot},
      {"environment.getSnapshot", Q, S::Host, "environment.getSnapshot", environment_snapshot},
      {"environment.verifyEditor", Q, S::Host, "environment.verifyEditor", verify_editor},
      {"overlay.getSnapshot", Q, S::ProductionRecords, "overlay.snapshot", overlay_snapshot},
      {"task.get", Q, S::Host, "", task_get},
      {"task.list", Q, S::Host, "task.list", task_list},
      {"task.startDemo", C, S::Host, "demo.task", task_start_demo},
      {"task.requestCancellation", C, S::Host, "", task_request_cancellation},
      {"release.openForHandoff", C, S::ReleaseHandoff, "",
       [](const HostMethodServices& services, const MethodCall& request) {
         // Both release methods share open_release, and the lambdas differ only in the mode they
         // pass.
         return open_release(services, request, ReleaseHandoffMode::Handoff);
       }},
      {"release.openForInspection", C, S::ReleaseHandoff, "",
       [](const HostMethodServices& services, const MethodCall& request) {
         return open_release(services, request, ReleaseHandoffMode::Inspection);
       }},
  };
  return kHostMethods;
}

DispatchResult handle_application_environment_overlay_task_methods(const HostMethodServices& services,
                                                                    const RequestContext& request) {
  // The handler's result is returned untouched, so a task-store error reaches the dispatcher as an
  // error. A method without a row is answered with an ordinary envelope instead, since the store
  // was not involved.
  if (const HostMethodRow* row = find_method_row(host_method_table(), request.method)) {
    return row->handle(services, request);
  }
  return DispatchOutcome::response(
      unknown_method_response(request.request_id, request.correlation_id));
}

}  // namespace kiv::provider_host
