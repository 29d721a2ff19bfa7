// The cards of the front end's overlay ("overlay.getSnapshot"): one card per
// stored task, the current production plan with the latest build record,
// and the browser downloads still under way. Every value is a text copied
// from the task store, the plan store or the build records; every key is
// always written, an absent summary as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::provider_host {

struct OverlayTaskCard {
  std::string task_id;
  std::string state;  // the task state's wire name
  std::string correlation_id;

  bool operator==(const OverlayTaskCard&) const = default;
};
KIV_JSON_CODEC(OverlayTaskCard);

struct OverlayPlanSummary {
  std::string plan_id;
  std::string plan_status;
  std::string created_at;
  std::string recipe_id;

  bool operator==(const OverlayPlanSummary&) const = default;
};
KIV_JSON_CODEC(OverlayPlanSummary);

struct OverlayRecordSummary {
  std::string build_id;
  std::string plan_id;
  std::string status;
  std::string finished_at;

  bool operator==(const OverlayRecordSummary&) const = default;
};
KIV_JSON_CODEC(OverlayRecordSummary);

struct OverlayProductionCard {
  std::optional<OverlayPlanSummary> current_plan;
  std::optional<OverlayRecordSummary> latest_record;

  bool operator==(const OverlayProductionCard&) const = default;
};
KIV_JSON_CODEC(OverlayProductionCard);

struct OverlayDownloadProgress {
  std::string download_id;  // the download task's correlation id
  std::string state;        // the task state's wire name
  std::string updated_at;

  bool operator==(const OverlayDownloadProgress&) const = default;
};
KIV_JSON_CODEC(OverlayDownloadProgress);

struct OverlayDownloadCard {
  std::vector<OverlayDownloadProgress> active_downloads;

  bool operator==(const OverlayDownloadCard&) const = default;
};
KIV_JSON_CODEC(OverlayDownloadCard);

}  // namespace kiv::provider_host
