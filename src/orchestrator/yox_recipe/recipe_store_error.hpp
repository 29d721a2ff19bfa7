// The failure of the stored-Recipe document store: a save that lost a
// revision race (with the revision now stored), a Recipe id that cannot name
// a document, any other failure with its own message, or a production error
// of the Recipe store itself (a missing or invalid saved Recipe) that its
// callers pass on unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

struct RecipeStoreError {
  struct RevisionConflict {
    std::uint64_t stored_revision = 0;
    bool operator==(const RevisionConflict&) const = default;
  };
  struct InvalidRecipeId {
    bool operator==(const InvalidRecipeId&) const = default;
  };
  struct Other {
    std::string message;
    bool operator==(const Other&) const = default;
  };

  struct Refused {
    AppErrorV1 error;
    bool operator==(const Refused&) const = default;
  };

  std::variant<RevisionConflict, InvalidRecipeId, Other, Refused> kind;

  bool operator==(const RecipeStoreError&) const = default;
};

}  // namespace kiv::orchestrator
