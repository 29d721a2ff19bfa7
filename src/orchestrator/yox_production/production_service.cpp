/*
 * Checks the parts handed to the production service. A missing data folder or clock is fatal at
 * construction, a missing adapter only once adapter() is called, so a service without one can
 * still be built and used for the rest.
 */
#include "orchestrator/yox_production/production_service.hpp"

#include <utility>

#include "common/result.hpp"

namespace kiv::orchestrator {

void StepDurationsCache::check_not_poisoned(const common::PoisonableMutex::Guard& guard) {
  if (guard.poisoned()) fatal("Yox durations poisoned");
}

ProductionService::ProductionService(ProductionServiceParts parts) : parts_(std::move(parts)) {
  if (parts_.data_folder.empty()) fatal("the production service needs its data folder");
  if (!parts_.clock) fatal("the production service needs a clock");
}

WorkProjectHost& ProductionService::adapter() const {
  if (!parts_.adapter) fatal("the production service was built without its work-project adapter");
  return *parts_.adapter;
}

}  // namespace kiv::orchestrator
