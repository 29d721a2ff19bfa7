// The one production service of the process: the production data folder,
// the work-project adapter, the clock that stamps lines, the table of each
// line's latest Unity progress, the cache of usual step durations, and the
// services of the production steps, the analyses and the Recipes. Built once
// at start-up and shared by the production routes and task bodies for the
// life of the process; every member is safe to use from several threads
// (the progress table and the durations cache carry their own locks, never
// held together).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/poisonable_mutex.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"

namespace kiv::orchestrator {

class WorkProjectHost;
class ProductionStepRunners;
class ProductionAnalyses;
class RecipeServices;

// Step key -> usual seconds.
using UsualStepDurations = std::map<std::string, std::uint64_t>;

// The usual step durations with the "runs" folder signature they were
// computed from. Emptied by every save of a line.
class StepDurationsCache {
 public:
  struct Entry {
    std::vector<RunFileStamp> signature;  // sorted
    UsualStepDurations durations;
  };

  // Runs `use` on the cache under its lock ("Yox durations poisoned" is
  // fatal).
  template <class Use>
  decltype(auto) with_lock(Use&& use) {
    common::PoisonableMutex::Guard guard(mutex_);
    check_not_poisoned(guard);
    return use(entry_);
  }
  void clear() {
    with_lock([](std::optional<Entry>& entry) { entry.reset(); });
  }

 private:
  static void check_not_poisoned(const common::PoisonableMutex::Guard& guard);

  common::PoisonableMutex mutex_;
  std::optional<Entry> entry_;
};

struct ProductionServiceParts {
  std::filesystem::path data_folder;  // ".../yox-production"
  std::shared_ptr<WorkProjectHost> adapter;
  std::shared_ptr<const Clock> clock;
  // Absent until the parts of the system that own them are built.
  std::shared_ptr<const ProductionStepRunners> steps;
  std::shared_ptr<const ProductionAnalyses> analyses;
  std::shared_ptr<const RecipeServices> recipes;
};

class ProductionService {
 public:
  // The data folder and the clock are required (fatal when missing).
  explicit ProductionService(ProductionServiceParts parts);

  ProductionService(const ProductionService&) = delete;
  ProductionService& operator=(const ProductionService&) = delete;

  const std::filesystem::path& data_folder() const { return parts_.data_folder; }
  std::filesystem::path runs_folder() const { return parts_.data_folder / "runs"; }
  std::filesystem::path projects_folder() const { return parts_.data_folder / "projects"; }
  const Clock& clock() const { return *parts_.clock; }
  std::string now_text() const { return parts_.clock->format_now_rfc3339_millis(); }

  // The adapter; using a service built without one is a programming error.
  WorkProjectHost& adapter() const;
  const std::shared_ptr<WorkProjectHost>& adapter_handle() const { return parts_.adapter; }
  const ProductionStepRunners* steps() const { return parts_.steps.get(); }
  const ProductionAnalyses* analyses() const { return parts_.analyses.get(); }
  const RecipeServices* recipes() const { return parts_.recipes.get(); }

  // Shared mutable state behind its own locks.
  ProductionProgressTable& progress() const { return progress_; }
  StepDurationsCache& durations() const { return durations_; }

 private:
  ProductionServiceParts parts_;
  mutable ProductionProgressTable progress_;
  mutable StepDurationsCache durations_;
};

}  // namespace kiv::orchestrator
