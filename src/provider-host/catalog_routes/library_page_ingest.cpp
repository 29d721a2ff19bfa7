/*
 * Checks a page request, parses its HTML once and records the products it shows in the library
 * store, by one of two paths. On an item page a failed write ends the request with an error; on a
 * library page a failing item is listed as rejected and the others go on. Only the library path
 * moves run tasks, and it does so after its items were tried, so the reported counts are final for
 * that page. Each task change is made at the revision last read, so the task is read again between
 * changes, and its event is queued only once the change is stored.
 */
#include "provider-host/catalog_routes/library_page_ingest.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/catalog_sync/description_dependencies.hpp"
#include "acquisition/catalog_sync/library_page.hpp"
#include "acquisition/catalog_sync/product_observation.hpp"
#include "acquisition/catalog_sync/sync_run.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/catalog_routes/catalog_routes.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/params/library_page_params.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "zov-store/product_observations.hpp"

namespace kiv::provider_host {

namespace detail_library_page_ingest {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;

// Selects the tasks that supersede_other_runs cancels; a wider prefix would reach tasks that are
// not sync runs.
constexpr std::string_view kSyncRunPrefix = "catalog-sync-";

// A request that passed read_page_request: the three page texts are not empty, and run_id and
// library_type are set only from non-empty text that passed its check.
struct PageRequest {
  std::string schema_version;
  std::string html;
  std::string source_url;
  std::string fetched_at;
  std::optional<std::string> run_id;
  std::optional<std::string> library_type;
  // Used only in the run task's progress; stays 1 when the request gives no usable number.
  std::uint64_t page_number = 1;
};

// The index is the item's zero-based place on the page. An item is listed at most once, because
// one whose product was refused is not tried for its downloadables.
struct RejectedEntry {
  std::size_t index = 0;
  std::string code;
  std::string reason;
};

// The upserted count and the rejected list can overlap: an item whose product was stored but whose
// downloadables failed is in both. Three parsed items can thus give three upserted and one
// rejected.
struct PageOutcome {
  std::uint64_t parsed = 0;
  std::uint64_t upserted = 0;
  std::vector<RejectedEntry> rejected;
  std::optional<std::string> next_page_url;
};

// The category is fixed to "validation", so store failures go through respond_catalog_store_failed
// instead.
json::Value ingest_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                         std::string_view message_key) {
  return build_error_response_envelope(request_id, correlation_id, code, message_key, "validation", {});
}

// The member "/params/<key>" of the payload, or null when either level is
// missing or not an object.
const json::Value* member_at(const json::Value& payload, std::string_view pointer) {
  // Cutting off the prefix turns "/params/runId" into the key "runId". The remainder is looked up
  // as one key, so nested paths are not followed. The returned pointer points into the payload and
  // lives no longer than it.
  constexpr std::string_view kParams = "/params/";
  if (!payload.is_object() || !pointer.starts_with(kParams)) return nullptr;
  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return nullptr;
  const auto member = params->find(std::string(pointer.substr(kParams.size())));
  return member == params->end() ? nullptr : &*member;
}

// The payload's params, or null when they are missing.
const json::Value& page_params(const json::Value& payload) {
  // A static null gives the returned reference something that outlives the call. Params that are
  // present but not an object are returned as they are, and it is left to the readers to refuse
  // them.
  static const json::Value kNoParams;
  if (!payload.is_object()) return kNoParams;
  const auto params = payload.find("params");
  return params == payload.end() ? kNoParams : *params;
}

// Missing, empty and non-string values all read as absent, so an optional member of the wrong type
// is ignored, not refused.
std::optional<std::string> non_empty_text_at(const json::Value& payload, std::string_view pointer) {
  const json::Value* value = member_at(payload, pointer);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// Kept apart because the handler answers each with its own error code.
enum class CheckFailure { UnsupportedSchema, InvalidParams };

// The version is checked before the other members, so a request with both an unknown schema and
// bad params is answered as an unsupported schema.
Result<PageRequest, CheckFailure> read_page_request(const json::Value& payload) {
  PageRequest out;
  const json::Value& params = page_params(payload);
  auto version = json::from_value<VersionedParams>(params);
  if (!version || (version->schema_version != "0.1" && version->schema_version != "0.2")) {
    return Err(CheckFailure::UnsupportedSchema);
  }
  out.schema_version = std::move(version->schema_version);
  auto texts = json::from_value<catalog::LibraryPageTexts>(params);
  if (!texts || texts->html.empty() || texts->source_url.empty() || texts->fetched_at.empty()) {
    return Err(CheckFailure::InvalidParams);
  }
  out.html = std::move(texts->html);
  out.source_url = std::move(texts->source_url);
  out.fetched_at = std::move(texts->fetched_at);
  out.run_id = non_empty_text_at(payload, "/params/runId");
  // The run id is held to the rule of schema "0.3", although the request itself is "0.1" or "0.2".
  if (out.run_id && !acquisition::catalog_sync::validate_sync_run_request("0.3", *out.run_id)) {
    return Err(CheckFailure::InvalidParams);
  }
  out.library_type = non_empty_text_at(payload, "/params/libraryType");
  if (out.library_type && *out.library_type != "bought" && *out.library_type != "gifts" &&
      *out.library_type != "free_downloads") {
    return Err(CheckFailure::InvalidParams);
  }
  const json::Value* page = member_at(payload, "/params/pageNumber");
  // An unsigned value is taken as it is, and a signed one only from zero up, so the conversion
  // cannot wrap. The unsigned test comes first so that a very large number is not read as a signed
  // one. Values such as -1, 2.5 or "3" leave the page number at 1 and do not fail the request.
  if (page != nullptr && page->is_number_integer() && (page->is_number_unsigned() || page->get<std::int64_t>() >= 0)) {
    out.page_number = page->get<std::uint64_t>();
  }
  return out;
}

json::Value page_result(const PageRequest& request, const PageOutcome& outcome) {
  json::Value rejected = json::Value::array();
  for (const RejectedEntry& entry : outcome.rejected) {
    json::Value item = json::Value::object();
    item["index"] = entry.index;
    item["code"] = entry.code;
    item["reason"] = entry.reason;
    rejected.push_back(std::move(item));
  }
  json::Value value = json::Value::object();
  value["schemaVersion"] = request.schema_version;
  value["sourceUrl"] = request.source_url;
  value["parsedCount"] = outcome.parsed;
  value["upsertedCount"] = outcome.upserted;
  value["rejectedItems"] = std::move(rejected);
  // Written as null when there is no next page, so the member is present in every result.
  value["nextPageUrl"] = outcome.next_page_url ? json::Value(*outcome.next_page_url) : json::Value();
  return value;
}

// Applies one change at the revision just read; queues its event.
bool change_run_task(const HostTasks& tasks, const orchestrator::StoredTask& task, std::string_view at,
                     const TaskUpdate& update) {
  // The revision comes from the caller's copy of the task. A caller with two changes to make reads
  // the task again in between, as the first change leaves that copy behind.
  auto event = orchestrator::update_stored_task_state(*tasks.store, task.task_id, task.revision, at, update);
  if (!event) return false;
  // Queued after the update succeeded, so no event tells of a change that was refused.
  enqueue_runtime_event(*tasks.events, std::move(*event));
  return true;
}

using RunRead = Result<std::optional<orchestrator::StoredTask>, orchestrator::TaskStoreError>;

// Ends every other unfinished sync run as superseded; a refused or failed
// update is ignored, a failed listing is a store failure.
bool supersede_other_runs(const HostTasks& tasks, std::string_view run_id, std::string_view at) {
  auto live = orchestrator::list_live_stored_tasks_with_id_prefix(*tasks.store, kSyncRunPrefix);
  if (!live) return false;
  for (const orchestrator::StoredTask& task : *live) {
    // The caller has just found no task under this id, so this matters only if one appeared in
    // between; it keeps a run from cancelling itself.
    if (task.task_id == run_id) continue;
    TaskUpdate::Complete complete;
    complete.state = TaskState::Cancelled;
    json::Value result = json::Value::object();
    result["reason"] = "superseded_by_resync";
    result["supersededBy"] = std::string(run_id);
    complete.result = std::move(result);
    (void)change_run_task(tasks, task, at, TaskUpdate{std::move(complete)});
  }
  return true;
}

// Moves the run task along with one page; false on a store failure.
bool keep_run_task(const HostTasks& tasks, const PageRequest& request, const PageOutcome& outcome) {
  // Relies on the caller, which comes here only with a run id set.
  const std::string& run_id = *request.run_id;
  const std::string& at = request.fetched_at;
  orchestrator::TaskStore& store = *tasks.store;
  RunRead task = orchestrator::read_stored_task(store, run_id);
  // Two levels to tell apart: an empty result is a failed read, while a result holding an empty
  // optional means that no such task exists.
  if (!task) return false;
  if (!*task) {
    // Older runs are ended before the new task is created. If listing them fails, no task is
    // created, so the next page of this run finds none and tries again.
    if (!supersede_other_runs(tasks, run_id, at)) return false;
    auto created = orchestrator::create_stored_task(store, orchestrator::TaskStamp{run_id, run_id, at});
    if (!created) return false;
    enqueue_runtime_event(*tasks.events, std::move(created->event));
  }
  // Read again so that a task created just above is handled like one that was already there, with
  // its stored state and revision.
  task = orchestrator::read_stored_task(store, run_id);
  if (!task) return false;
  // A run that has already ended, for example one superseded by a newer run, is left as it is. The
  // page still counts as a success, since its items were handled before this call.
  if (!*task || orchestrator::is_terminal((*task)->state)) return true;

  const json::Value progress = build_library_page_ingest_result(
      request.page_number, outcome.parsed, outcome.upserted, outcome.rejected.size(), outcome.next_page_url);
  // A queued task takes two steps, first to Preparing and then to Running, with a fresh read
  // between them for the new revision. Both steps carry the same progress. On later pages the task
  // is normally past Queued and gets a progress update only.
  if ((*task)->state == TaskState::Queued) {
    if (!change_run_task(tasks, **task, at, TaskUpdate{TaskUpdate::StateChange{progress, TaskState::Preparing}})) {
      return false;
    }
    task = orchestrator::read_stored_task(store, run_id);
    if (!task) return false;
    if (*task && !change_run_task(tasks, **task, at, TaskUpdate{TaskUpdate::StateChange{progress, TaskState::Running}})) {
      return false;
    }
  } else if (!change_run_task(tasks, **task, at, TaskUpdate{TaskUpdate::Progress{progress}})) {
    return false;
  }

  // A next link means that more pages follow, so the run stays open; the page without one
  // completes it.
  if (outcome.next_page_url) return true;
  task = orchestrator::read_stored_task(store, run_id);
  if (!task || !*task) return false;
  TaskUpdate::Complete complete;
  // State and result both come from the page that ends the run: with no rejected entry there it
  // ends as Succeeded, with one or more as SucceededWithWarnings.
  complete.state = outcome.rejected.empty() ? TaskState::Succeeded : TaskState::SucceededWithWarnings;
  complete.result = progress;
  return change_run_task(tasks, **task, at, TaskUpdate{std::move(complete)});
}

json::Value ingest_product_page(const AcquisitionService& service, const PageRequest& request,
                                const acquisition::html::HtmlDocument& doc, std::string_view request_id,
                                std::string_view correlation_id, const HostTasks& tasks) {
  const auto not_a_library_page = [&] {
    return ingest_error(request_id, correlation_id, "kiv.catalog.not_a_library_page", "errors.catalog.notALibraryPage");
  };
  auto document = acquisition::booth_extraction::extract_item_page_product_document(doc);
  if (!document) return not_a_library_page();
  std::optional<std::string> library_type = request.library_type;
  // The request's own library type wins. Without one, the type the store already holds for this
  // product is used, so the observation can still carry it; it may remain unset.
  if (!library_type) library_type = zov_store::find_library_type_by_native_id(*service.library, document->native_product_id);
  // The observation gets the host clock's time, whereas the dependency step below gets the
  // request's fetched_at.
  auto observation = acquisition::build_product_observation(*document, request.html, library_type,
                                                            tasks.clock->format_now_rfc3339_millis(),
                                                            service.settings.marketplace_host);
  if (!observation) return not_a_library_page();
  // Recorded before the dependencies are extracted; that step is handed this observation's product
  // id and content hash.
  if (!zov_store::record_product_observation(*service.library, *observation)) {
    return respond_catalog_store_failed(request_id, correlation_id);
  }
  const acquisition::description_dependencies::DescriptionContext context{
      *service.library, service.settings.marketplace_host, service.terms_links.get()};
  if (!acquisition::description_dependencies::extract_description_dependencies(
          context, doc, observation->product_id, observation->content_hash, request.fetched_at)) {
    return respond_catalog_store_failed(request_id, correlation_id);
  }
  PageOutcome outcome;
  // An item page stands for exactly one product. The rejected list stays empty and the next page
  // stays unset, which page_result writes as null.
  outcome.parsed = 1;
  outcome.upserted = 1;
  return build_ok_response_envelope(request_id, page_result(request, outcome));
}

json::Value ingest_library_page(const AcquisitionService& service, const PageRequest& request,
                                const acquisition::html::HtmlDocument& doc, std::string_view request_id,
                                std::string_view correlation_id, const HostTasks& tasks) {
  auto page = acquisition::library_page::parse_library_page_items(doc, service.settings.marketplace_host);
  if (!page) {
    return ingest_error(request_id, correlation_id, "kiv.catalog.not_a_library_page", "errors.catalog.notALibraryPage");
  }
  // The digest covers the whole page, so all items of one page are built with the same value.
  const std::string digest = acquisition::library_page::format_sha256_content_hash(request.html);
  PageOutcome outcome;
  outcome.parsed = page->items.size();
  outcome.next_page_url = page->next_link;
  for (std::size_t index = 0; index < page->items.size(); ++index) {
    const auto& item = page->items[index];
    auto observation = acquisition::library_page::build_library_item_product_upsert(
        item, digest, request.fetched_at, request.run_id, request.library_type, service.settings.marketplace_host);
    // A refused product does not stop the page: it is noted under its position, and its
    // downloadables are skipped with it.
    if (auto recorded = zov_store::record_product_observation(*service.library, observation); !recorded) {
      outcome.rejected.push_back({index, "kiv.catalog.invalid_observation", recorded.error().to_string()});
      continue;
    }
    ++outcome.upserted;
    // An item that shows no files makes no downloadables call, so an empty list is never sent to
    // the store for it.
    if (item.downloadables.empty()) continue;
    // The downloadables are filed under the prefixed product id: item "123" goes to "booth:123".
    auto captured = zov_store::upsert_product_downloadables(
        *service.library, "booth:" + item.product_id,
        acquisition::library_page::to_product_downloadables(item.downloadables), request.fetched_at, request.run_id,
        request.library_type);
    if (!captured) outcome.rejected.push_back({index, "kiv.catalog.downloadables_capture_failed", captured.error().to_string()});
  }
  // Rejected items do not keep the run from moving on; only a failure in the task store turns the
  // answer into an error.
  if (request.run_id && !keep_run_task(tasks, request, outcome)) {
    return respond_catalog_store_failed(request_id, correlation_id);
  }
  return build_ok_response_envelope(request_id, page_result(request, outcome));
}

}  // namespace detail_library_page_ingest

// The counts are those of one page, not sums over the run. A second page with 50 items of which
// one was refused gives page 2, parsed 50, upserted 49, rejected 1.
json::Value build_library_page_ingest_result(std::uint64_t page, std::uint64_t parsed, std::uint64_t upserted,
                                             std::uint64_t rejected, const std::optional<std::string>& next_page_url) {
  json::Value value = json::Value::object();
  value["page"] = page;
  value["pageParsedCount"] = parsed;
  value["pageUpsertedCount"] = upserted;
  value["pageRejectedCount"] = rejected;
  value["nextPageUrl"] = next_page_url ? json::Value(*next_page_url) : json::Value();
  return value;
}

json::Value handle_library_page_ingest_request(const HostTasks& tasks, const AcquisitionService& service,
                                               const json::Value& payload, std::string_view request_id,
                                               std::string_view correlation_id) {
  using namespace detail_library_page_ingest;
  // Has to come before read_page_request, which would refuse "0.3" as an unsupported schema.
  if (has_schema_version(page_params(payload), "0.3")) {
    return handle_library_sync_request(tasks, service, "catalog.ingestLibraryPage", payload, request_id,
                                       correlation_id);
  }
  auto request = read_page_request(payload);
  if (!request) {
    if (request.error() == CheckFailure::UnsupportedSchema) {
      return ingest_error(request_id, correlation_id, "kiv.catalog.unsupported_schema",
                          "errors.catalog.unsupportedSchema");
    }
    return catalog_invalid_params_response(request_id, correlation_id);
  }
  // One parse serves the page's kind and its reader.
  auto doc = acquisition::html::HtmlDocument::parse(request->html);
  // HTML that cannot be parsed gets the same answer as a page of the wrong kind.
  if (!doc) {
    return ingest_error(request_id, correlation_id, "kiv.catalog.not_a_library_page", "errors.catalog.notALibraryPage");
  }
  // Only item pages are recognised here; every other document is tried as a library page, and that
  // reader refuses it if it is none.
  if (acquisition::library_page::is_item_page(*doc)) {
    return ingest_product_page(service, *request, *doc, request_id, correlation_id, tasks);
  }
  return ingest_library_page(service, *request, *doc, request_id, correlation_id, tasks);
}

}  // namespace kiv::provider_host
