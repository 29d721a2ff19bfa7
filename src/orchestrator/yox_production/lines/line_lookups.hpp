// Small routines over a line's records that the production steps, the
// restore code and the Recipe code share: the equality of two outfit
// selections, the choice of a creator's face-tracking patch menu, the
// lookup of an outfit's removal inventory, and the release of a line's
// Unity progress entry when its recorded Unity step ends.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/poisonable_mutex.hpp"
#include "orchestrator/records/unity_progress.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"

namespace kiv::orchestrator {

// All eight members equal: texts byte for byte, the mode, both flags.
bool outfit_selections_equal(const OutfitSelection& a, const OutfitSelection& b);

// The first menu, in list order, whose `id` is `menu_id` and whose
// `script_path` is among the "assetPaths" of a prepared source with the
// menu's `source_id` (exact texts; any of several sources with that id may
// hold it). None when no menu qualifies. `Menu` is any record with those
// three text members (the avatar facts' patch menus).
template <class Menu>
const Menu* choose_face_tracking_menu(const std::vector<Menu>& menus, std::string_view menu_id,
                                      const std::vector<PreparedSource>& sources) {
  for (const Menu& menu : menus) {
    if (menu.id != menu_id) continue;
    const bool held = std::any_of(sources.begin(), sources.end(), [&](const PreparedSource& source) {
      return source.source_id == menu.source_id &&
             std::find(source.asset_paths.begin(), source.asset_paths.end(), menu.script_path) !=
                 source.asset_paths.end();
    });
    if (held) return &menu;
  }
  return nullptr;
}

// The first inventory, in list order, of the outfit source `source_id`.
const OutfitRemoval* find_outfit_removal(const std::vector<OutfitRemoval>& inventories, std::string_view source_id);

// The latest Unity progress of each line's running step, by run id.
class ProductionProgressTable {
 public:
  // Removes the entry of its run id when destroyed (the step ended, failed
  // or was abandoned). With the table's lock poisoned it leaves the entry
  // and does nothing: the release never fails.
  class Release {
   public:
    Release(ProductionProgressTable& table, std::string run_id) : table_(&table), run_id_(std::move(run_id)) {}
    ~Release();
    Release(Release&& other) noexcept : table_(other.table_), run_id_(std::move(other.run_id_)) {
      other.table_ = nullptr;
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    Release& operator=(Release&&) = delete;

   private:
    ProductionProgressTable* table_;
    std::string run_id_;
  };

  ProductionProgressTable() = default;
  ProductionProgressTable(const ProductionProgressTable&) = delete;
  ProductionProgressTable& operator=(const ProductionProgressTable&) = delete;

  // A poisoned lock is fatal for these two.
  void report(const std::string& run_id, UnityProgress progress);
  std::optional<UnityProgress> read(std::string_view run_id);

  // Runs `change` on the entries under the lock; if it throws, the lock is
  // poisoned and the exception goes on.
  template <class Change>
  void modify(Change&& change) {
    common::PoisonableMutex::Guard guard(mutex_);
    check_not_poisoned(guard);
    change(entries_);
  }

 private:
  static void check_not_poisoned(const common::PoisonableMutex::Guard& guard);

  common::PoisonableMutex mutex_;
  std::map<std::string, UnityProgress, std::less<>> entries_;
};

}  // namespace kiv::orchestrator
