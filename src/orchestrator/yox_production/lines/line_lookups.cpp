/*
 * Implements the lookups and a mutex-guarded table holding one progress entry per run id, which
 * reporters overwrite, readers copy out, and a Release object removes at the end of its scope.
 */
#include "orchestrator/yox_production/lines/line_lookups.hpp"

#include "common/result.hpp"

namespace kiv::orchestrator {

bool outfit_selections_equal(const OutfitSelection& a, const OutfitSelection& b) { return a == b; }

const OutfitRemoval* find_outfit_removal(const std::vector<OutfitRemoval>& inventories, std::string_view source_id) {
  for (const OutfitRemoval& inventory : inventories) {
    if (inventory.source_id == source_id) return &inventory;
  }
  return nullptr;
}

ProductionProgressTable::Release::~Release() {
  // A moved-from Release has a null table, so only the last holder removes the entry. The table
  // must outlive that holder.
  if (table_ == nullptr) return;
  common::PoisonableMutex::Guard guard(table_->mutex_);
  // Returns quietly where the other methods are fatal, since this runs in a destructor.
  if (guard.poisoned()) return;
  if (auto it = table_->entries_.find(run_id_); it != table_->entries_.end()) table_->entries_.erase(it);
}

void ProductionProgressTable::check_not_poisoned(const common::PoisonableMutex::Guard& guard) {
  if (guard.poisoned()) fatal("Yox progress poisoned");
}

void ProductionProgressTable::report(const std::string& run_id, UnityProgress progress) {
  common::PoisonableMutex::Guard guard(mutex_);
  check_not_poisoned(guard);
  entries_.insert_or_assign(run_id, std::move(progress));
}

std::optional<UnityProgress> ProductionProgressTable::read(std::string_view run_id) {
  common::PoisonableMutex::Guard guard(mutex_);
  check_not_poisoned(guard);
  if (auto it = entries_.find(run_id); it != entries_.end()) return it->second;
  return std::nullopt;
}

}  // namespace kiv::orchestrator
