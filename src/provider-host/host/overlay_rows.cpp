/*
 * Reads stored tasks and production documents and reduces them to the few text fields that the
 * overlay's cards carry. The two task collectors each list the whole task store anew, one keeping
 * every task and the other only unfinished downloads. The production card is built from the newest
 * plan and the newest build record. Nothing is cached or written here.
 */
#include "provider-host/host/overlay_rows.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskState;

// The document whose `key` text is greatest; among equal texts the last.
const json::Value* latest_by(const std::vector<json::Value>& documents, const char* key) {
  // The comparison is by text, so it follows time only while the values share one fixed-width
  // form: "09:00" sorts before "10:00", but "9:00" sorts after it. The first document is taken
  // even if its text is empty, so null means an empty list. The result points into `documents` and
  // must not outlive it.
  const json::Value* latest = nullptr;
  std::string latest_text;
  for (const json::Value& document : documents) {
    std::string text = json::text_member(document, key);
    if (latest == nullptr || text >= latest_text) {
      latest = &document;
      latest_text = std::move(text);
    }
  }
  return latest;
}

bool is_download_in_progress(const StoredTask& task) {
  // A batch's task, whose id starts with "library-download-", does not match this prefix and is
  // left out.
  return task.task_id.size() >= 3 && task.task_id.starts_with("dl-") &&
         !orchestrator::is_terminal(task.state);
}

}  // namespace

Result<std::vector<OverlayTaskCard>, orchestrator::TaskStoreError> collect_overlay_task_cards(
    orchestrator::TaskStore& store) {
  KIV_TRY(std::vector<StoredTask> tasks, orchestrator::list_stored_tasks(store));
  std::vector<OverlayTaskCard> cards;
  cards.reserve(tasks.size());
  for (StoredTask& task : tasks) {
    cards.push_back({std::move(task.task_id), std::string(orchestrator::to_string(task.state)),
                     std::move(task.correlation_id)});
  }
  return cards;
}

Result<std::vector<OverlayDownloadProgress>, orchestrator::TaskStoreError>
collect_active_download_progress(orchestrator::TaskStore& store) {
  KIV_TRY(std::vector<StoredTask> tasks, orchestrator::list_stored_tasks(store));
  std::vector<OverlayDownloadProgress> downloads;
  for (StoredTask& task : tasks) {
    if (!is_download_in_progress(task)) continue;
    // The fields may be moved out because `tasks` is a local copy and the test above has already
    // read the task.
    downloads.push_back({std::move(task.correlation_id), std::string(orchestrator::to_string(task.state)),
                         std::move(task.updated_at)});
  }
  return downloads;
}

Result<OverlayProductionCard, std::string> build_overlay_production_card(
    const ProductionRecordStores& stores) {
  // Both lists are read before the card is begun, so a failure of either gives an error and not a
  // half-filled card.
  KIV_TRY(std::vector<json::Value> plans, stores.list_approved_plan_documents());
  KIV_TRY(std::vector<json::Value> records, stores.list_build_record_documents());
  OverlayProductionCard card;
  if (const json::Value* plan = latest_by(plans, "createdAt")) {
    card.current_plan = OverlayPlanSummary{json::text_member(*plan, "planId"), json::text_member(*plan, "status"),
                                           json::text_member(*plan, "createdAt"), json::text_member(*plan, "recipeId")};
  }
  // Chosen independently of the plan above, so the record may belong to another plan; its own
  // "planId" tells which.
  if (const json::Value* record = latest_by(records, "finishedAt")) {
    card.latest_record =
        OverlayRecordSummary{json::text_member(*record, "buildId"), json::text_member(*record, "planId"),
                             json::text_member(*record, "status"), json::text_member(*record, "finishedAt")};
  }
  return card;
}

}  // namespace kiv::provider_host
