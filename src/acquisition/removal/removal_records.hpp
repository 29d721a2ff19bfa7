// The request records of the library removal methods and the value rules
// their handler applies after reading. Every record refuses keys outside its
// table; array forms take exactly one element per member.
//
// The stored removal record (`Plan`) pairs the accepted `RemoveRequest` with
// the planned files; the planned-file record belongs to the removal service,
// which names it as the template argument (removal_plan.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::acquisition::removal {

// What a removal is about: "product" with "booth:" and digits, or "entry"
// with an entry id.
struct Target {
  std::string kind;
  std::string id;

  bool operator==(const Target&) const = default;
};
KIV_JSON_CODEC(Target);

// Params of "library.removalPreview"; no copy ids means the whole target.
struct PreviewRequest {
  std::string schema_version;
  Target target;
  std::optional<std::vector<std::string>> copy_ids;

  bool operator==(const PreviewRequest&) const = default;
};
KIV_JSON_CODEC(PreviewRequest);

// Params of "library.removeFiles".
struct RemoveRequest {
  std::string schema_version;
  std::string removal_id;
  Target target;
  std::vector<std::string> copy_ids;
  std::string preview_hash;

  bool operator==(const RemoveRequest&) const = default;
};
KIV_JSON_CODEC(RemoveRequest);

// Params of "library.pendingRemovals".
struct Pending {
  std::string schema_version;
  Target target;

  bool operator==(const Pending&) const = default;
};
KIV_JSON_CODEC(Pending);

// Params of "library.removalStatus".
struct Status {
  std::string schema_version;
  std::string removal_id;

  bool operator==(const Status&) const = default;
};
KIV_JSON_CODEC(Status);

// Params of "library.resolveRemoval".
struct Resolve {
  std::string schema_version;
  std::string removal_id;
  std::uint64_t observed_revision = 0;

  bool operator==(const Resolve&) const = default;
};
KIV_JSON_CODEC(Resolve);

inline constexpr std::string_view kRemovalSchemaVersion = "0.1";
inline constexpr std::size_t kMaxCopyIds = 200;
inline constexpr std::uint64_t kMaxObservedRevision = 9007199254740991;

// "library-removal-" and 1 to 100 of [A-Za-z0-9._:-].
bool is_valid_removal_id(std::string_view id);
// "product" with "booth:" and one or more digits (any number of them,
// leading zeros allowed), or "entry" with 1 to 128 of [A-Za-z0-9._:-];
// kinds compared exactly.
bool is_valid_removal_target(const Target& target);
// 1 to 200 ids, all different, each 1 to 128 of [A-Za-z0-9._:-].
bool are_valid_copy_ids(const std::vector<std::string>& ids);
// 1 to 9007199254740991.
bool is_valid_observed_revision(std::uint64_t revision);

// The checks of each request after reading, in the handler's order (schema
// version, removal id, target, copy ids or observed revision). All refuse
// with "invalid_params". A preview's target and copy ids are left to the
// removal plan, which applies the same rules.
Result<void, std::string> validate_preview_request(const PreviewRequest& request);
Result<void, std::string> validate_remove_request(const RemoveRequest& request);
Result<void, std::string> validate_pending_request(const Pending& request);
Result<void, std::string> validate_status_request(const Status& request);
Result<void, std::string> validate_resolve_request(const Resolve& request);

// A preview request whose params object holds "copyIds": null is refused
// before it is read (leaving the key out previews the whole target).
bool preview_params_have_null_copy_ids(const json::Value& params);

}  // namespace kiv::acquisition::removal
