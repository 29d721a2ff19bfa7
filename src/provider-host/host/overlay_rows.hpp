// The rows of the overlay snapshot: the task cards and the active browser
// downloads from the task store, and the production card from the plan and
// build-record stores. Nothing here changes anything.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/records/overlay_cards.hpp"

namespace kiv::provider_host {

// One card per stored task, in the store's order (creation time, then id),
// terminal tasks included.
Result<std::vector<OverlayTaskCard>, orchestrator::TaskStoreError> collect_overlay_task_cards(
    orchestrator::TaskStore& store);

// The "dl-" tasks (prefix compared exactly) that have not finished, in the
// store's order; the download id is the task's correlation id.
Result<std::vector<OverlayDownloadProgress>, orchestrator::TaskStoreError>
collect_active_download_progress(orchestrator::TaskStore& store);

// The plan with the greatest "createdAt" text and the build record with the
// greatest "finishedAt" text (byte-wise; a missing or non-text member counts
// as the empty text; on a tie the later one in id order wins), each
// summarised with the empty text for a missing or non-text member, or the
// stores' listing error.
Result<OverlayProductionCard, std::string> build_overlay_production_card(
    const ProductionRecordStores& stores);

}  // namespace kiv::provider_host
