/*
 * Builds the progress object of a running step and the usual durations it is compared with.
 * Progress comes from the last step of the run, the service's clock and the progress table.
 * Durations come from stored lines and are recomputed only when the signature of the runs folder
 * differs from the cached one.
 */
#include "orchestrator/yox_production/lines/line_progress.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/steps/orchestration_text.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"

namespace kiv::orchestrator {

namespace detail_line_progress {

// Sorted by all three fields, so the order in which the folder is listed cannot make an unchanged
// folder look changed.
std::vector<RunFileStamp> runs_folder_signature(const std::filesystem::path& runs) {
  std::vector<RunFileStamp> signature = list_run_file_stamps(runs);
  std::sort(signature.begin(), signature.end(), [](const RunFileStamp& a, const RunFileStamp& b) {
    return std::tie(a.name, a.size, a.modified_ns) < std::tie(b.name, b.size, b.modified_ns);
  });
  return signature;
}

UsualStepDurations compute_durations(const ProductionService& service) {
  std::vector<std::string> stems = list_run_file_stems(service.runs_folder());
  // Descending name order decides which lines come first under the limit of 30.
  std::sort(stems.begin(), stems.end(), std::greater<>());
  const std::vector<ProductionRun> lines = read_runs_skipping_failures(service, stems, kUsualDurationLineLimit);
  std::map<std::string, std::vector<std::int64_t>> samples;
  for (const ProductionRun& line : lines) {
    for (const ProductionStep& step : line.steps) {
      if (step.state != "succeeded" || !step.started_at || !step.ended_at) continue;
      const auto started = parse_rfc3339_utc_timestamp(*step.started_at);
      const auto ended = parse_rfc3339_utc_timestamp(*step.ended_at);
      // A step that ends before it starts, as after a clock change, would add a negative sample
      // and pull the median down.
      if (!started || !ended || *ended < *started) continue;
      samples[step.key].push_back(*ended - *started);
    }
  }
  UsualStepDurations durations;
  for (auto& [key, millis] : samples) {
    auto [name, seconds] = median_step_seconds(key, std::move(millis));
    durations.emplace(std::move(name), static_cast<std::uint64_t>(seconds));
  }
  return durations;
}

}  // namespace detail_line_progress

UsualStepDurations compute_usual_step_durations(const ProductionService& service) {
  // Taken before any line is read. If a file changes during the computation, the stored signature
  // is the older one, so the next call sees a difference and computes again.
  std::vector<RunFileStamp> signature = detail_line_progress::runs_folder_signature(service.runs_folder());
  // The computation runs under the cache's lock, so concurrent callers wait for it and can then
  // use its result if their signature matches.
  return service.durations().with_lock([&](std::optional<StepDurationsCache::Entry>& cache) {
    if (cache && cache->signature == signature) return cache->durations;
    UsualStepDurations durations = detail_line_progress::compute_durations(service);
    cache = StepDurationsCache::Entry{std::move(signature), durations};
    return durations;
  });
}

std::optional<json::Value> read_production_progress(const ProductionService& service, const ProductionRun& run) {
  // Must precede back(), which is undefined on an empty vector.
  if (run.steps.empty()) return std::nullopt;
  const ProductionStep& step = run.steps.back();
  if (step.state != "running" || !step.started_at) return std::nullopt;
  const auto started = parse_rfc3339_utc_timestamp(*step.started_at);
  if (!started) return std::nullopt;
  const auto now = parse_rfc3339_utc_timestamp(service.now_text());
  if (!now) return std::nullopt;

  json::Value progress = build_production_step_progress(run.run_id, step);
  if (!progress.is_object()) fatal("progress object");
  progress.erase("operation");
  progress.erase("runId");
  // A clock behind the start gives 0; without the clamp the unsigned cast would turn a negative
  // value into a huge one. The division truncates, so 61900 ms shows as 61 seconds.
  const std::int64_t elapsed_ms = std::max<std::int64_t>(0, *now - *started);
  progress["elapsedSeconds"] = static_cast<std::uint64_t>(elapsed_ms / 1000);
  const UsualStepDurations durations = compute_usual_step_durations(service);
  if (auto usual = durations.find(step.key); usual != durations.end()) {
    progress["usualSeconds"] = usual->second;
  } else {
    progress["usualSeconds"] = nullptr;
  }
  // Without a table entry the "unity" key is absent, unlike "usualSeconds", which is then null.
  if (auto unity = service.progress().read(run.run_id)) progress["unity"] = json::to_value(*unity);
  return progress;
}

}  // namespace kiv::orchestrator
