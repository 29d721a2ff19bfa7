#include "project-manager/vpm/pending_changes.hpp"

namespace kiv::project_manager::vpm {

const char* remove_reason_name(RemoveReason reason) {
  switch (reason) {
    case RemoveReason::Requested: return "Requested";
    case RemoveReason::Legacy: return "Legacy";
    case RemoveReason::Unused: return "Unused";
  }
  return "Requested";
}

}  // namespace kiv::project_manager::vpm
