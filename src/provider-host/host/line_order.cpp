#include "provider-host/host/line_order.hpp"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_line_order {

// The text member `key` of the request's "params", or empty.
std::string param_text(const json::Value& payload, const char* key) {
  const auto params = payload.find("params");
  return params == payload.end() ? std::string() : json::text_member(*params, key);
}

void name_task(std::vector<std::string>& tasks, std::string id) {
  if (!id.empty()) tasks.push_back(std::move(id));
}

// What one method of a family touches, by name; the family's default
// stands for its other methods.
struct MethodTouch {
  std::string_view method;
  std::uint32_t reads;
  std::uint32_t changes;
};

constexpr std::uint32_t kWideLibraryChange = kLibraryRows | kRemovals | kTaskSet;
constexpr std::string_view kBatchPrefix = "library-download-";

// The library's and the warehouse's methods that are not their families'
// default (a change of the library's rows and removals that may start a
// task). The batch methods and the task ones are named in `footprint_of`.
constexpr MethodTouch kLibraryMethods[] = {
    {"library.list", kLibraryRows | kBatches, 0},
    {"library.removalPreview", kLibraryRows | kRemovals | kDrafts, 0},
    {"library.productFiles", kLibraryRows, 0},
    {"library.entryMetadata", kLibraryRows, 0},
    {"library.removeFiles", kLibraryRows | kRemovals | kDrafts | kBatches, kRemovals | kTaskSet},
    {"library.removalStatus", kRemovals | kTaskSet, 0},
    {"library.pendingRemovals", kRemovals | kTaskSet, 0},
    {"warehouse.listEntries", kLibraryRows, 0},
    {"warehouse.entryDetail", kLibraryRows, 0},
};

constexpr MethodTouch kDraftMethods[] = {
    {"recipeDraft.list", kDrafts, 0},
    {"recipeDraft.get", kDrafts, 0},
    {"recipeDraft.save", kDrafts, kDrafts},
    {"recipeDraft.addSelection", kDrafts, kDrafts},
    {"recipeDraft.materialsForLine", kDrafts | kLibraryRows, 0},
    {"recipeDraft.legacyCensus", kDrafts | kLibraryRows, 0},
    {"recipeDraft.selectionStatus", kDrafts | kLibraryRows, 0},
    {"recipeDraft.migrateLegacy", kDrafts | kLibraryRows, kDrafts},
};

constexpr MethodTouch kProductionMethods[] = {
    {"yox.production.list", kProduction, 0},
    {"yox.production.recipeMaterialPlan", kProduction, 0},
    {"yox.production.exportShareImage", kProduction | kShareImages, kShareImages},
    {"yox.production.readShareImage", kShareImages, kShareImages},
};

template <std::size_t N>
const MethodTouch* find_touch(const MethodTouch (&table)[N], std::string_view method) {
  const auto it = std::find_if(std::begin(table), std::end(table),
                               [&](const MethodTouch& row) { return row.method == method; });
  return it != std::end(table) ? &*it : nullptr;
}

template <std::size_t N>
void touch_of(LineFootprint& out, const MethodTouch (&table)[N], std::string_view method, std::uint32_t reads,
              std::uint32_t changes) {
  if (const MethodTouch* row = find_touch(table, method)) {
    reads = row->reads;
    changes = row->changes;
  }
  out.reads |= reads;
  out.changes |= changes;
}

bool names_any(const std::vector<std::string>& tasks, const std::string& id) {
  return std::find(tasks.begin(), tasks.end(), id) != tasks.end();
}

// Whether the line reads or changes any task at all.
bool touches_tasks(const LineFootprint& line) {
  return (line.reads & kTaskSet) != 0 || !line.reads_tasks.empty() || !line.changes_tasks.empty() ||
         line.changes_unnamed_tasks;
}

}  // namespace detail_line_order

LineFootprint footprint_of(const InboundFrame& frame) {
  using namespace detail_line_order;
  LineFootprint out;
  if (frame.kind == "prepare_shutdown" || frame.kind == "continue_shutdown") {
    out.shutdown = true;
    out.reads = kTaskSet;
    return out;
  }
  if (frame.kind != "request" || !frame.payload.is_object()) return out;
  const json::Value& payload = frame.payload;
  const auto method_member = payload.find("method");
  if (method_member == payload.end() || !method_member->is_string()) return out;
  const std::string& method = method_member->get_ref<const std::string&>();

  // The download batch methods: a batch's id is its task's. A new batch
  // looks at every other batch and removal that may hold its files.
  if (method == "library.beginDownload" || method == "library.observeDownload" ||
      method == "library.downloadStatus") {
    out.reads = kLibraryRows;
    if (method == "library.beginDownload") out.reads |= kRemovals | kBatches;
    out.changes = kLibraryRows | kBatches | kTaskSet;
    name_task(out.changes_tasks, param_text(payload, "batchId"));
    return out;
  }
  if (method == "library.resolveRemoval") {
    out.reads = kLibraryRows | kRemovals | kTaskSet;
    out.changes = kRemovals;
    out.changes_unnamed_tasks = true;
    return out;
  }
  if (method == "task.get") {
    name_task(out.reads_tasks, param_text(payload, "taskId"));
    return out;
  }
  if (method == "task.requestCancellation") {
    const std::string task = param_text(payload, "taskId");
    // A batch's cancellation changes what the batch checks and the list read.
    if (task.starts_with(kBatchPrefix)) out.changes = kBatches;
    name_task(out.changes_tasks, task);
    return out;
  }
  if (method == "task.list") {
    out.reads = kTaskSet;
    return out;
  }
  if (method == "task.startDemo") {
    out.changes = kTaskSet;
    return out;
  }

  switch (route_method(method)) {
    case MethodFamily::Library:
    case MethodFamily::Warehouse:
      touch_of(out, kLibraryMethods, method, kLibraryRows | kRemovals | kTaskSet, kWideLibraryChange);
      break;
    case MethodFamily::Catalog:
    case MethodFamily::Download:
    case MethodFamily::Downloads:
    case MethodFamily::Dependencies:
    case MethodFamily::Terms:
      out.reads = kLibraryRows | kTaskSet;
      out.changes = kLibraryRows | kTaskSet;
      break;
    case MethodFamily::RecipeDraft:
      touch_of(out, kDraftMethods, method, kDrafts, 0);
      break;
    case MethodFamily::RecipeExport:
      out.reads = kDrafts;
      out.changes = kTaskSet;
      break;
    case MethodFamily::YoxProduction:
      touch_of(out, kProductionMethods, method, kProduction, kProduction | kTaskSet);
      break;
    case MethodFamily::HostMethods:
      // The snapshots of the application, the environment and the overlay
      // name no task; the release hand-offs may start one.
      if (method.starts_with("release.")) out.changes = kTaskSet;
      break;
    default:
      // Every other family keeps its own objects, which no worker touches;
      // its commands may start tasks.
      out.changes = kTaskSet;
      break;
  }
  return out;
}

bool must_follow(const LineFootprint& later, const LineFootprint& earlier) {
  using namespace detail_line_order;
  if (earlier.shutdown) return true;
  if (later.shutdown) return earlier.changes_anything();
  // A set (the tasks, the batches) is changed by a new member or a change of
  // one, which only its readers need to see; two changes of other members
  // do not meet.
  constexpr std::uint32_t kSets = kTaskSet | kBatches;
  if ((earlier.changes & ~kSets & (later.reads | later.changes)) != 0) return true;
  if ((earlier.changes & kSets & later.reads) != 0) return true;
  // A draft's revision shows in what its reads answer (the legacy census),
  // and no hold keeps such an answer from going out older than a change of
  // the draft written before it: a change of the drafts follows their reads.
  if ((later.changes & earlier.reads & kDrafts) != 0) return true;
  const bool lists_tasks = (later.reads & kTaskSet) != 0;
  if (earlier.changes_unnamed_tasks && touches_tasks(later)) return true;
  for (const std::string& task : earlier.changes_tasks) {
    if (lists_tasks || names_any(later.reads_tasks, task) || names_any(later.changes_tasks, task)) return true;
  }
  return false;
}

}  // namespace kiv::provider_host
