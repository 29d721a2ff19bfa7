#include "acquisition/removal/removal_records.hpp"

#include <set>

#include "common/codec_impl.hpp"

namespace kiv::acquisition::removal {

using json::field;
using json::Unknown;

namespace detail_removal_records {

constexpr auto kTarget = json::record<Target>(
    "Target", Unknown::Refuse,
    field("kind", &Target::kind),
    field("id", &Target::id));

constexpr auto kPreviewRequest = json::record<PreviewRequest>(
    "PreviewRequest", Unknown::Refuse,
    field("schemaVersion", &PreviewRequest::schema_version),
    field("target", &PreviewRequest::target),
    field("copyIds", &PreviewRequest::copy_ids));

constexpr auto kRemoveRequest = json::record<RemoveRequest>(
    "RemoveRequest", Unknown::Refuse,
    field("schemaVersion", &RemoveRequest::schema_version),
    field("removalId", &RemoveRequest::removal_id),
    field("target", &RemoveRequest::target),
    field("copyIds", &RemoveRequest::copy_ids),
    field("previewHash", &RemoveRequest::preview_hash));

constexpr auto kPending = json::record<Pending>(
    "Pending", Unknown::Refuse,
    field("schemaVersion", &Pending::schema_version),
    field("target", &Pending::target));

constexpr auto kStatus = json::record<Status>(
    "Status", Unknown::Refuse,
    field("schemaVersion", &Status::schema_version),
    field("removalId", &Status::removal_id));

constexpr auto kResolve = json::record<Resolve>(
    "Resolve", Unknown::Refuse,
    field("schemaVersion", &Resolve::schema_version),
    field("removalId", &Resolve::removal_id),
    field("observedRevision", &Resolve::observed_revision));

constexpr std::string_view kRemovalIdPrefix = "library-removal-";
constexpr std::string_view kProductPrefix = "booth:";

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

bool is_id_text(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

Result<void, std::string> refuse() { return Err(std::string("invalid_params")); }

}  // namespace detail_removal_records

KIV_JSON_RECORD(Target, detail_removal_records::kTarget)
KIV_JSON_RECORD(PreviewRequest, detail_removal_records::kPreviewRequest)
KIV_JSON_RECORD(RemoveRequest, detail_removal_records::kRemoveRequest)
KIV_JSON_RECORD(Pending, detail_removal_records::kPending)
KIV_JSON_RECORD(Status, detail_removal_records::kStatus)
KIV_JSON_RECORD(Resolve, detail_removal_records::kResolve)

bool is_valid_removal_id(std::string_view id) {
  using namespace detail_removal_records;
  if (!id.starts_with(kRemovalIdPrefix)) return false;
  return is_id_text(id.substr(kRemovalIdPrefix.size()), 100);
}

bool is_valid_removal_target(const Target& target) {
  using namespace detail_removal_records;
  if (target.kind == "product") {
    std::string_view id = target.id;
    if (!id.starts_with(kProductPrefix)) return false;
    const std::string_view digits = id.substr(kProductPrefix.size());
    if (digits.empty()) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  if (target.kind == "entry") return is_id_text(target.id, 128);
  return false;
}

bool are_valid_copy_ids(const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > kMaxCopyIds) return false;
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!detail_removal_records::is_id_text(id, 128)) return false;
    if (!seen.insert(id).second) return false;
  }
  return true;
}

bool is_valid_observed_revision(std::uint64_t revision) {
  return revision >= 1 && revision <= kMaxObservedRevision;
}

Result<void, std::string> validate_preview_request(const PreviewRequest& request) {
  if (request.schema_version != kRemovalSchemaVersion) return detail_removal_records::refuse();
  return ok;
}

Result<void, std::string> validate_remove_request(const RemoveRequest& request) {
  if (request.schema_version != kRemovalSchemaVersion || !is_valid_removal_id(request.removal_id) ||
      !is_valid_removal_target(request.target) || !are_valid_copy_ids(request.copy_ids)) {
    return detail_removal_records::refuse();
  }
  return ok;
}

Result<void, std::string> validate_pending_request(const Pending& request) {
  if (request.schema_version != kRemovalSchemaVersion || !is_valid_removal_target(request.target)) {
    return detail_removal_records::refuse();
  }
  return ok;
}

Result<void, std::string> validate_status_request(const Status& request) {
  if (request.schema_version != kRemovalSchemaVersion || !is_valid_removal_id(request.removal_id)) {
    return detail_removal_records::refuse();
  }
  return ok;
}

Result<void, std::string> validate_resolve_request(const Resolve& request) {
  if (request.schema_version != kRemovalSchemaVersion || !is_valid_removal_id(request.removal_id) ||
      !is_valid_observed_revision(request.observed_revision)) {
    return detail_removal_records::refuse();
  }
  return ok;
}

bool preview_params_have_null_copy_ids(const json::Value& params) {
  if (!params.is_object()) return false;
  auto it = params.find("copyIds");
  return it != params.end() && it->is_null();
}

}  // namespace kiv::acquisition::removal
