#include "provider-host/download_routes/download_routes.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/download_routes/download_transfer_task.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "zov-store/download_events.hpp"

namespace kiv::provider_host {

namespace detail_download_routes {

using zov_store::DownloadEventError;
using zov_store::DownloadEventKind;
using zov_store::DownloadEventV01;
using zov_store::DownloadState;

struct DownloadError {
  std::string_view code;
  std::string_view message_key;
  std::string_view category;
};

constexpr DownloadError kUnsupportedSchema{"kiv.download.unsupported_schema", "errors.download.unsupportedSchema",
                                           "validation"};
constexpr DownloadError kStoreFailed{"kiv.download.store_failed", "errors.download.storeFailed", "internal"};
constexpr DownloadError kTaskNotFound{"kiv.task.not_found", "errors.task.notFound", "validation"};
constexpr DownloadError kNotRetryable{"kiv.download.not_retryable", "errors.download.notRetryable", "conflict"};

json::Value error_response(std::string_view request_id, std::string_view correlation_id, const DownloadError& error) {
  return build_error_response_envelope(request_id, correlation_id, error.code, error.message_key, error.category, {});
}

const json::Value* params_member(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return nullptr;
  const auto member = params->find(key);
  return member == params->end() ? nullptr : &*member;
}

std::string_view rejection_code(const DownloadEventError& error) {
  if (error.get<DownloadEventError::UnsupportedSchemaVersion>()) return "kiv.download.unsupported_schema";
  if (error.get<DownloadEventError::AlreadyTerminal>()) return "kiv.download.already_terminal";
  if (error.get<DownloadEventError::IllegalSequence>()) return "kiv.download.illegal_sequence";
  return "kiv.download.store_failed";
}

struct IngestTally {
  std::uint64_t folded = 0;
  std::uint64_t duplicates = 0;
  json::Value rejected = json::Value::array();

  void reject(std::size_t index, std::string_view code, std::string reason) {
    json::Value entry = json::Value::object();
    entry["index"] = index;
    entry["code"] = std::string(code);
    entry["reason"] = std::move(reason);
    rejected.push_back(std::move(entry));
  }
};

// Replays a download's recorded history on its transfer tasks: every event
// but the progress events before the last one.
void replay_history(const HostTasks& tasks, zov_store::ZovStore& library, const DownloadEventV01& event, std::size_t index,
                    IngestTally& tally) {
  auto history = zov_store::read_download_event_history(library, event.download_id);
  if (!history) {
    tally.reject(index, "kiv.download.store_failed", "delivery_history_unavailable");
    return;
  }
  std::size_t last_progress = history->size();
  for (std::size_t i = 0; i < history->size(); ++i) {
    if ((*history)[i].kind == DownloadEventKind::Progress) last_progress = i;
  }
  for (std::size_t i = 0; i < history->size(); ++i) {
    if ((*history)[i].kind == DownloadEventKind::Progress && i != last_progress) continue;
    if (!apply_download_event_to_task(tasks, zov_store::event_from_stored((*history)[i], "0.1"))) {
      tally.reject(index, "kiv.download.store_failed", "task_journal_unavailable");
      return;
    }
  }
}

json::Value ingest(const HostTasks& tasks, DownloadIntentService& downloads, const json::Value& payload,
                   std::string_view request_id, std::string_view correlation_id) {
  const json::Value* schema = params_member(payload, "schemaVersion");
  if (schema == nullptr || !schema->is_string() || *schema != "0.1") {
    return error_response(request_id, correlation_id, kUnsupportedSchema);
  }
  const json::Value* events = params_member(payload, "events");
  IngestTally tally;
  const std::size_t count = events != nullptr && events->is_array() ? events->size() : 0;
  for (std::size_t index = 0; index < count; ++index) {
    auto event = json::from_value<DownloadEventV01>((*events)[index]);
    if (!event) {
      tally.reject(index, "kiv.download.invalid_event", event.error().message);
      continue;
    }
    auto outcome = zov_store::ingest_download_event(*downloads.library, *event, &downloads.folds);
    if (!outcome) {
      tally.reject(index, rejection_code(outcome.error()), zov_store::format_download_event_error(outcome.error()));
      continue;
    }
    if (outcome->kind == zov_store::IngestOutcome::Kind::Appended) {
      if (auto mirrored = apply_download_event_to_task(tasks, *event); !mirrored) {
        tally.reject(index, "kiv.download.store_failed", mirrored.error().to_string());
      }
      ++tally.folded;
    } else {
      replay_history(tasks, *downloads.library, *event, index, tally);
      ++tally.duplicates;
    }
  }
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["folded"] = tally.folded;
  value["duplicates"] = tally.duplicates;
  value["rejected"] = std::move(tally.rejected);
  return build_ok_response_envelope(request_id, std::move(value));
}

json::Value retry(const HostTasks& tasks, DownloadIntentService& downloads, const json::Value& payload,
                  std::string_view request_id, std::string_view correlation_id) {
  const json::Value* id = params_member(payload, "taskId");
  const std::string task_id = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
  auto task = orchestrator::read_stored_task(*tasks.store, task_id);
  if (!task) return error_response(request_id, correlation_id, kStoreFailed);
  if (!*task) return error_response(request_id, correlation_id, kTaskNotFound);
  const std::string download_id = (*task)->correlation_id;
  auto history = zov_store::read_download_event_history(*downloads.library, download_id);
  if (!history) return error_response(request_id, correlation_id, kStoreFailed);
  auto fold = zov_store::fold_download_events(download_id, *history);
  if (!fold) return error_response(request_id, correlation_id, kNotRetryable);
  const bool retryable_state = fold->state == DownloadState::Interrupted || fold->state == DownloadState::Failed;
  if (!retryable_state || fold->attempt >= zov_store::kDownloadAttemptBound) {
    return error_response(request_id, correlation_id, kNotRetryable);
  }
  const std::string_view decision =
      fold->state == DownloadState::Interrupted && fold->resumable ? "resume" : "retry";
  const std::uint64_t sequence = enqueue_download_intent_event(downloads, download_id, decision);
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["taskId"] = task_id;
  value["decision"] = std::string(decision);
  value["intentSeq"] = sequence;
  return build_ok_response_envelope(request_id, std::move(value));
}

constexpr DownloadMethodRow kDownloadMethods[] = {
    {"download.ingest", MethodKind::Command, HostService::Downloads, "",
     [](const DownloadRouteServices& services, const MethodCall& call) {
       return ingest(services.tasks, services.downloads, call.payload, call.request_id, call.correlation_id);
     }},
    {"download.retry", MethodKind::Command, HostService::Downloads, "",
     [](const DownloadRouteServices& services, const MethodCall& call) {
       return retry(services.tasks, services.downloads, call.payload, call.request_id, call.correlation_id);
     }},
};

}  // namespace detail_download_routes

std::span<const DownloadMethodRow> download_method_table() { return detail_download_routes::kDownloadMethods; }

json::Value handle_download_request(const HostTasks& tasks, DownloadIntentService* downloads, std::string_view method,
                                    const json::Value& payload, std::string_view request_id,
                                    std::string_view correlation_id) {
  if (downloads == nullptr || !downloads->library) {
    return family_unavailable_response(MethodFamily::Download, request_id, correlation_id);
  }
  const DownloadMethodRow* row = find_method_row(download_method_table(), method);
  if (row == nullptr) return unknown_method_response(request_id, correlation_id);
  return row->handle(DownloadRouteServices{tasks, *downloads}, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
