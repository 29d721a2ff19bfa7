#include "provider-host/records/overlay_cards.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host {

using json::field;
using json::Unknown;

namespace {

constexpr auto kOverlayTaskCard = json::record<OverlayTaskCard>(
    "OverlayTaskCard", Unknown::Ignore,
    field("taskId", &OverlayTaskCard::task_id),
    field("state", &OverlayTaskCard::state),
    field("correlationId", &OverlayTaskCard::correlation_id));

constexpr auto kOverlayPlanSummary = json::record<OverlayPlanSummary>(
    "OverlayPlanSummary", Unknown::Ignore,
    field("planId", &OverlayPlanSummary::plan_id),
    field("planStatus", &OverlayPlanSummary::plan_status),
    field("createdAt", &OverlayPlanSummary::created_at),
    field("recipeId", &OverlayPlanSummary::recipe_id));

constexpr auto kOverlayRecordSummary = json::record<OverlayRecordSummary>(
    "OverlayRecordSummary", Unknown::Ignore,
    field("buildId", &OverlayRecordSummary::build_id),
    field("planId", &OverlayRecordSummary::plan_id),
    field("status", &OverlayRecordSummary::status),
    field("finishedAt", &OverlayRecordSummary::finished_at));

constexpr auto kOverlayProductionCard = json::record<OverlayProductionCard>(
    "OverlayProductionCard", Unknown::Ignore,
    field("currentPlan", &OverlayProductionCard::current_plan),
    field("latestRecord", &OverlayProductionCard::latest_record));

constexpr auto kOverlayDownloadProgress = json::record<OverlayDownloadProgress>(
    "OverlayDownloadProgress", Unknown::Ignore,
    field("downloadId", &OverlayDownloadProgress::download_id),
    field("state", &OverlayDownloadProgress::state),
    field("updatedAt", &OverlayDownloadProgress::updated_at));

constexpr auto kOverlayDownloadCard = json::record<OverlayDownloadCard>(
    "OverlayDownloadCard", Unknown::Ignore,
    field("activeDownloads", &OverlayDownloadCard::active_downloads));

}  // namespace

KIV_JSON_RECORD(OverlayTaskCard, kOverlayTaskCard)
KIV_JSON_RECORD(OverlayPlanSummary, kOverlayPlanSummary)
KIV_JSON_RECORD(OverlayRecordSummary, kOverlayRecordSummary)
KIV_JSON_RECORD(OverlayProductionCard, kOverlayProductionCard)
KIV_JSON_RECORD(OverlayDownloadProgress, kOverlayDownloadProgress)
KIV_JSON_RECORD(OverlayDownloadCard, kOverlayDownloadCard)

}  // namespace kiv::provider_host
