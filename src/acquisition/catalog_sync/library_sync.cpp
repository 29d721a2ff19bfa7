/*
 * Drives a library sync as a run whose progress lives in a stored task: begin creates it, pages
 * are ingested one at a time, status reports on it, and finish ends it. The checkpoint kept with
 * the task holds the requested library types and one receipt per ingested page, and the counts,
 * the next expected page and the check for a complete run are all worked out from those receipts.
 * Handlers load the checkpoint, check the request against it, then write the changed state through
 * update_sync_run_task, which also forwards the resulting event. Failures come back as short error
 * codes, and repeated begin, page and finish requests are answered from what is stored.
 */
#include "acquisition/catalog_sync/library_sync.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/catalog_sync/library_page.hpp"
#include "acquisition/catalog_sync/library_sync_params.hpp"
#include "acquisition/catalog_sync/sync_records.hpp"
#include "acquisition/catalog_sync/sync_run.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "zov-store/product_observations.hpp"

namespace kiv::acquisition::catalog_sync {

namespace detail_library_sync {

using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;
using SyncResult = Result<json::Value, std::string>;

const std::string kInvalidParams = "invalid_params";
const std::string kStoreFailed = "store_failed";
// begin_run compares this text with the error of load_sync_run_checkpoint to recognise a task that
// has no checkpoint yet, so the two must stay equal.
const std::string kRunNotFound = "run_not_found";

// Bounds page_number, which counts pages over the whole run and not per library type: 30 pages of
// one type leave 20 for the rest.
constexpr std::size_t kMaxPages = 50;

std::string map_task_store_error_to_store_failed() { return kStoreFailed; }
std::string map_params_error_to_invalid_params() { return kInvalidParams; }

// Any decoding failure becomes the one invalid_params code; the reader's own detail is dropped.
template <class T>
Result<T, std::string> read_params(const json::Value& params) {
  auto read = json::from_value<T>(params);
  if (!read) return Err(map_params_error_to_invalid_params());
  return std::move(read).value();
}

// Keeps two failures apart: a store that could not be read gives store_failed, while a successful
// read that found no task gives run_not_found.
Result<StoredTask, std::string> read_run_task(orchestrator::TaskStore& store, std::string_view run_id) {
  auto task = orchestrator::read_stored_task(store, run_id);
  if (!task) return Err(map_task_store_error_to_store_failed());
  if (!*task) return Err(kRunNotFound);
  return std::move(**task);
}

json::Value library_type_names(const std::vector<LibraryType>& types) {
  json::Value out = json::Value::array();
  for (LibraryType t : types) out.push_back(std::string(orchestrator::to_string(t)));
  return out;
}

// Builds the answer purely from its arguments without touching the store, so the caller decides
// how fresh the task and checkpoint are. finish_run relies on this to prepare a result before the
// task has changed.
json::Value status_object(const StoredTask& task, const Checkpoint& checkpoint, bool inspect) {
  const SyncPageCounts counts = sum_sync_run_page_counts(checkpoint);
  json::Value out = json::Value::object();
  out["schemaVersion"] = "0.3";
  out["runId"] = checkpoint.run_id;
  out["taskId"] = checkpoint.run_id;
  out["revision"] = task.revision;
  out["state"] = std::string(orchestrator::to_string(task.state));
  out["cancellationRequested"] = task.cancel_requested;
  out["recoveryDisposition"] = inspect ? "inspect_required" : "none";
  out["libraryTypes"] = library_type_names(checkpoint.library_types);
  out["completedLibraryTypes"] = library_type_names(collect_completed_library_types(checkpoint.receipts));
  out["pages"] = static_cast<std::uint64_t>(checkpoint.receipts.size());
  out["parsedCount"] = counts.parsed;
  out["upsertedCount"] = counts.upserted;
  out["rejectedCount"] = counts.rejected;
  // The next link is taken from the newest receipt alone, since older ones have been followed
  // already. With no receipts, or none on the newest page, the key is still present and holds
  // null.
  const auto* newest = checkpoint.receipts.empty() ? nullptr : &checkpoint.receipts.back();
  if (newest != nullptr && newest->result.next_page_url) {
    out["nextPageUrl"] = *newest->result.next_page_url;
  } else {
    out["nextPageUrl"] = nullptr;
  }
  if (task.error) {
    out["errorCode"] = task.error->code;
  } else {
    out["errorCode"] = nullptr;
  }
  return out;
}

// Reads the task again instead of taking one from the caller, so that after an update the reported
// state and revision are the stored ones.
SyncResult build_sync_run_status(orchestrator::TaskStore& store, const Checkpoint& checkpoint, bool inspect) {
  KIV_TRY(StoredTask task, read_run_task(store, checkpoint.run_id));
  return status_object(task, checkpoint, inspect);
}

// Reads the task on every call because the store is handed the revision the update is based on.
// Two state changes in a row would otherwise both pass the first one's revision.
Result<void, std::string> update_sync_run_task(const LibrarySyncContext& ctx, std::string_view run_id,
                                               std::string_view now, const TaskUpdate& update) {
  KIV_TRY(StoredTask task, read_run_task(ctx.tasks, run_id));
  auto event = orchestrator::update_stored_task_state(ctx.tasks, run_id, task.revision, now, update);
  if (!event) return Err(map_task_store_error_to_store_failed());
  // The update may yield no event and the context may have no listener; the event is sent on after
  // the store has accepted the change.
  if (*event && ctx.on_event) ctx.on_event(std::move(**event));
  return ok;
}

// The checkpoint travels in the same update as the new state, so the first state change of a run
// is also what gives its task a checkpoint.
Result<void, std::string> apply_state_change(const LibrarySyncContext& ctx, const Checkpoint& checkpoint,
                                             std::string_view now, TaskState to) {
  TaskUpdate update{TaskUpdate::StateChange{json::to_value(checkpoint), to}};
  return update_sync_run_task(ctx, checkpoint.run_id, now, update);
}

// Compares each pair once; begin_run calls it after limiting the list to three types, so at most
// three comparisons are made.
bool has_repeats(const std::vector<LibraryType>& types) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    for (std::size_t k = i + 1; k < types.size(); ++k) {
      if (types[i] == types[k]) return true;
    }
  }
  return false;
}

// Moves a run whose begin stopped part-way (the task created, one or both
// state changes missing) on to "running" with the requested checkpoint.
Result<void, std::string> complete_interrupted_begin(const LibrarySyncContext& ctx, const StoredTask& task,
                                                     const Checkpoint& checkpoint, std::string_view now) {
  // A queued task still needs both steps, a preparing one just the last. In any other state
  // nothing is written, which makes repeating begin on a running or ended run harmless to its
  // progress.
  if (task.state == TaskState::Queued) {
    KIV_TRY_VOID(apply_state_change(ctx, checkpoint, now, TaskState::Preparing));
    return apply_state_change(ctx, checkpoint, now, TaskState::Running);
  }
  if (task.state == TaskState::Preparing) return apply_state_change(ctx, checkpoint, now, TaskState::Running);
  return ok;
}

SyncResult begin_run(const json::Value& params, std::string_view now, bool inspect, const LibrarySyncContext& ctx) {
  KIV_TRY(Begin begin, read_params<Begin>(params));
  KIV_TRY_VOID(validate_sync_run_request(begin.schema_version, begin.run_id));
  // The order of the tests matters little for the result, but has_repeats then sees one to three
  // entries. An empty list is refused because such a run would have no page to expect.
  if (begin.library_types.empty() || begin.library_types.size() > 3 || has_repeats(begin.library_types)) {
    return Err(kInvalidParams);
  }
  // A checkpoint with no receipts; it seeds a new run and also one whose begin was cut short.
  Checkpoint fresh{"0.3", std::string(kSyncOperation), begin.run_id, begin.library_types, {}};

  auto existing = orchestrator::read_stored_task(ctx.tasks, begin.run_id);
  if (!existing) return Err(map_task_store_error_to_store_failed());
  if (*existing) {
    const StoredTask& task = **existing;
    auto checkpoint = load_sync_run_checkpoint(ctx.tasks, begin.run_id);
    // True for a task that was created but never reached its first state change: it is still
    // queued and has no checkpoint. Any other failure to load the checkpoint is passed on as an
    // error.
    const bool unseeded = !checkpoint && checkpoint.error() == kRunNotFound && task.state == TaskState::Queued;
    if (!checkpoint && !(unseeded && !inspect)) return Err(checkpoint.error());
    // The lists are compared in order, so the same types in a different order also conflict. The
    // order counts because ingest_page expects the types one after another as listed.
    if (checkpoint && checkpoint->library_types != begin.library_types) return Err(std::string("run_conflict"));
    if (!inspect) KIV_TRY_VOID(complete_interrupted_begin(ctx, task, fresh, now));
    return build_sync_run_status(ctx.tasks, checkpoint ? *checkpoint : fresh, inspect);
  }

  auto created = orchestrator::create_stored_task(
      ctx.tasks, orchestrator::TaskStamp{begin.run_id, begin.run_id, std::string(now)});
  if (!created) return Err(map_task_store_error_to_store_failed());
  if (ctx.on_event) ctx.on_event(std::move(created->event));
  // Each step is stored separately, so an interruption leaves the task queued or preparing, the
  // two states complete_interrupted_begin can pick up from.
  KIV_TRY_VOID(apply_state_change(ctx, fresh, now, TaskState::Preparing));
  KIV_TRY_VOID(apply_state_change(ctx, fresh, now, TaskState::Running));
  return build_sync_run_status(ctx.tasks, fresh, false);
}

SyncResult run_status(const json::Value& params, bool inspect, const LibrarySyncContext& ctx) {
  KIV_TRY(Status status, read_params<Status>(params));
  KIV_TRY_VOID(validate_sync_run_request(status.schema_version, status.run_id));
  KIV_TRY(Checkpoint checkpoint, load_sync_run_checkpoint(ctx.tasks, status.run_id));
  return build_sync_run_status(ctx.tasks, checkpoint, inspect);
}

// Accepts 1 to 128 characters of lower-case ASCII letters, digits, underscore and dot:
// "sign_in_redirect" passes, "Sign-in" fails at its first letter.
bool is_error_code_text(std::string_view code) {
  if (code.empty() || code.size() > 128) return false;
  for (char c : code) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

orchestrator::AppErrorV1 run_failure_error(const Checkpoint& checkpoint, std::string cause) {
  const SyncPageCounts counts = sum_sync_run_page_counts(checkpoint);
  // Chosen before `cause` is moved into the error's parameters below; reading it after that move
  // would no longer give the text.
  const char* code = cause == "sign_in_redirect" ? "kiv.catalog.sign_in_required" : "kiv.catalog.sync_failed";
  auto error = orchestrator::new_app_error_with_correlation(code, orchestrator::ErrorCategory::Validation,
                                                            "errors.catalog.syncFailed", checkpoint.run_id);
  error = orchestrator::app_error_with_param(std::move(error), "cause", std::move(cause));
  error = orchestrator::app_error_with_param(std::move(error), "pages",
                                             static_cast<std::uint64_t>(checkpoint.receipts.size()));
  error = orchestrator::app_error_with_param(std::move(error), "parsedCount", counts.parsed);
  error = orchestrator::app_error_with_param(std::move(error), "rejectedCount", counts.rejected);
  error = orchestrator::app_error_with_param(std::move(error), "upsertedCount", counts.upserted);
  return error;
}

SyncResult finish_run(const json::Value& params, std::string_view now, bool inspect, const LibrarySyncContext& ctx) {
  // An absent errorCode is allowed but an explicit null is not. This is tested on the raw
  // parameters, where the two can still be told apart.
  if (params.is_object()) {
    auto code = params.find("errorCode");
    if (code != params.end() && code->is_null()) return Err(kInvalidParams);
  }
  KIV_TRY(Finish finish, read_params<Finish>(params));
  KIV_TRY_VOID(validate_sync_run_request(finish.schema_version, finish.run_id));
  // A failed outcome must name its cause, a completed one must not carry any. For a reached page
  // limit the code is optional and is filled in below.
  if (!finish.error_code && finish.outcome == Outcome::Failed) return Err(kInvalidParams);
  if (finish.error_code && (finish.outcome == Outcome::Completed || !is_error_code_text(*finish.error_code))) {
    return Err(kInvalidParams);
  }
  KIV_TRY(Checkpoint checkpoint, load_sync_run_checkpoint(ctx.tasks, finish.run_id));
  KIV_TRY(StoredTask task, read_run_task(ctx.tasks, finish.run_id));
  // A finish repeated after the run has ended gets the stored outcome, whatever outcome it asks
  // for now. This comes before the inspect refusal, so ended runs can still be answered while
  // inspecting.
  if (orchestrator::is_terminal(task.state)) return status_object(task, checkpoint, inspect);
  if (inspect) return Err(std::string("inspect_required"));

  TaskUpdate::Complete complete;
  // A pending cancellation wins over the requested outcome: finishing as failed or completed then
  // ends as cancelled, with no error attached and without the completeness check.
  if (finish.outcome == Outcome::Cancelled || task.cancel_requested) {
    complete.state = TaskState::Cancelled;
  } else if (finish.outcome == Outcome::Failed || finish.outcome == Outcome::PageLimitReached) {
    complete.state = TaskState::Failed;
    complete.error = run_failure_error(checkpoint, finish.error_code.value_or("page_limit_reached"));
  } else {
    // Success requires the completed types to equal the requested list, order included; otherwise
    // the run stays open and further pages can be sent.
    if (collect_completed_library_types(checkpoint.receipts) != checkpoint.library_types) {
      return Err(std::string("run_incomplete"));
    }
    complete.state = sum_sync_run_page_counts(checkpoint).rejected > 0 ? TaskState::SucceededWithWarnings
                                                                         : TaskState::Succeeded;
  }
  // The result is stored by the very update that ends the run, so it is built from the task as
  // read and then given the state, error code and revision that update leads to. A task at
  // revision 7 gets a result saying 8.
  json::Value result = status_object(task, checkpoint, false);
  result["state"] = std::string(orchestrator::to_string(complete.state));
  result["revision"] = task.revision + 1;
  if (complete.error) {
    result["errorCode"] = complete.error->code;
  } else {
    result["errorCode"] = nullptr;
  }
  complete.result = std::move(result);
  KIV_TRY_VOID(update_sync_run_task(ctx, finish.run_id, now, TaskUpdate{std::move(complete)}));
  return build_sync_run_status(ctx.tasks, checkpoint, false);
}

// Stores one page's items; the page result without its source URL.
PageResult ingest_items(const library_page::LibraryPage& page, const Page& request, std::string_view page_hash,
                        const LibrarySyncContext& ctx) {
  PageResult result;
  result.schema_version = "0.3";
  result.source_url = request.source_url;
  result.parsed_count = page.items.size();
  result.next_page_url = page.next_link;
  const std::string library_type(orchestrator::to_string(request.library_type));
  for (std::size_t index = 0; index < page.items.size(); ++index) {
    const auto& item = page.items[index];
    auto observation = library_page::build_library_item_product_upsert(
        item, page_hash, request.fetched_at, request.run_id, library_type, ctx.settings.marketplace_host);
    if (!zov_store::record_product_observation(ctx.library, observation)) {
      // The index is the item's zero-based position on the page. One refused item does not stop
      // the page; its downloadables are skipped, as the product they belong to was not recorded.
      result.rejected_items.push_back(
          RejectedItem{index, "kiv.catalog.invalid_observation", "Product observation was rejected"});
      continue;
    }
    // Counted once the product itself is recorded. If its downloadables then fail, the item also
    // gets a rejected entry: three items with one such failure give parsed 3, upserted 3 and one
    // rejection.
    ++result.upserted_count;
    const std::vector<zov_store::ProductDownloadable> files = library_page::to_product_downloadables(item.downloadables);
    if (files.empty()) continue;
    if (!zov_store::upsert_product_downloadables(ctx.library, observation.product_id, files, request.fetched_at,
                                                 request.run_id, library_type)) {
      result.rejected_items.push_back(RejectedItem{index, "kiv.catalog.downloadables_capture_failed",
                                                   "Downloadable observation could not be persisted"});
    }
  }
  return result;
}

SyncResult ingest_page(const json::Value& params, std::string_view now, bool inspect, const LibrarySyncContext& ctx) {
  KIV_TRY(Page page, read_params<Page>(params));
  KIV_TRY_VOID(validate_sync_run_request(page.schema_version, page.run_id));
  // The lower bound also protects the receipt lookup below, which indexes with page_number - 1.
  if (page.html.empty() || page.fetched_at.empty() || page.page_number < 1 || page.page_number > kMaxPages) {
    return Err(kInvalidParams);
  }
  // The fetch time becomes the observation and first/last-seen times of
  // the rows written, so it must be a real UTC timestamp.
  if (!orchestrator::parse_rfc3339_utc_timestamp(page.fetched_at)) return Err(kInvalidParams);
  KIV_TRY(Checkpoint checkpoint, load_sync_run_checkpoint(ctx.tasks, page.run_id));
  KIV_TRY(StoredTask task, read_run_task(ctx.tasks, page.run_id));
  if (inspect) return Err(std::string("inspect_required"));

  const std::string page_hash = library_page::format_sha256_content_hash(page.html);
  // Page numbers start at 1, so with two receipts page 2 is compared with receipts[1] and page 3
  // is the next new one. A resend with the same content, type and URL gets its earlier result and
  // stores nothing; any difference is a conflict. Because this precedes the terminal and
  // cancellation checks, a resend is answered even after the run has ended.
  if (page.page_number <= checkpoint.receipts.size()) {
    const Receipt& earlier = checkpoint.receipts[page.page_number - 1];
    if (earlier.page_hash == page_hash && earlier.library_type == page.library_type &&
        earlier.source_url == page.source_url) {
      return json::to_value(earlier.result);
    }
    return Err(std::string("page_conflict"));
  }
  if (orchestrator::is_terminal(task.state)) return Err(std::string("run_terminal"));
  if (task.cancel_requested) return Err(std::string("cancelled"));
  const auto completed = collect_completed_library_types(checkpoint.receipts);
  // Must come before the type check below, which uses the number of completed types as an index
  // into the requested list.
  if (completed.size() >= checkpoint.library_types.size()) return Err(std::string("run_complete"));
  if (page.page_number != checkpoint.receipts.size() + 1) return Err(std::string("page_out_of_order"));
  if (page.library_type != checkpoint.library_types[completed.size()]) return Err(std::string("page_out_of_order"));

  const std::string origin = ctx.settings.accounts_origin();
  std::string expected;
  // While the type stays the same, the page must be the one the newest receipt links to, resolved
  // against that receipt's URL. The first page of a type must be its listing URL followed by
  // "?page=1". Comparing with source_url then keeps pages from being skipped or taken from
  // elsewhere.
  if (!checkpoint.receipts.empty() && checkpoint.receipts.back().library_type == page.library_type) {
    const Receipt& newest = checkpoint.receipts.back();
    if (!newest.result.next_page_url) return Err(std::string("page_out_of_order"));
    KIV_TRY(expected, resolve_sync_next_page_url(origin, page.library_type, newest.source_url,
                                                 *newest.result.next_page_url));
  } else {
    expected = library_listing_url(origin, page.library_type) + "?page=1";
  }
  if (page.source_url != expected) return Err(std::string("page_out_of_order"));

  auto doc = html::HtmlDocument::parse(page.html);
  // The item-page test runs first, on the same parsed document, so a product's own page is refused
  // before its content is read as a library listing.
  if (!doc || library_page::is_item_page(*doc)) return Err(std::string("not_a_library_page"));
  auto parsed = library_page::parse_library_page_items(*doc, ctx.settings.marketplace_host);
  if (!parsed) return Err(std::string("not_a_library_page"));

  // Items are stored before the receipt. If saving the checkpoint fails, no receipt is kept, so
  // the same page number is still the expected one and the page can be sent again.
  PageResult result = ingest_items(*parsed, page, page_hash, ctx);
  checkpoint.receipts.push_back(Receipt{page.library_type, page.source_url, page_hash, result});
  TaskUpdate progress{TaskUpdate::Progress{json::to_value(checkpoint)}};
  KIV_TRY_VOID(update_sync_run_task(ctx, page.run_id, now, progress));
  return json::to_value(result);
}

}  // namespace detail_library_sync

// Dispatches by exact method name; an unknown name gets the same invalid_params code as malformed
// parameters.
Result<json::Value, std::string> handle_catalog_library_sync_method(std::string_view method,
                                                                    const json::Value& params,
                                                                    std::string_view now, bool inspect,
                                                                    const LibrarySyncContext& context) {
  using namespace detail_library_sync;
  if (method == "catalog.beginLibrarySync") return begin_run(params, now, inspect, context);
  if (method == "catalog.librarySyncStatus") return run_status(params, inspect, context);
  if (method == "catalog.finishLibrarySync") return finish_run(params, now, inspect, context);
  if (method == "catalog.ingestLibraryPage") return ingest_page(params, now, inspect, context);
  return Err(kInvalidParams);
}

}  // namespace kiv::acquisition::catalog_sync
