// The stored removal record: {"request": RemoveRequest, "files": [...]},
// read back from its JSON text. The element record of "files" is the
// removal service's planned file, given as `PlannedFile` (any record with a
// codec); one failing element fails the whole list. Both keys are required
// and others refused. Include this only where a plan is converted (it pulls
// in the codec machinery).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "acquisition/removal/removal_records.hpp"
#include "common/codec_impl.hpp"

namespace kiv::acquisition::removal {

template <class PlannedFile>
struct Plan {
  RemoveRequest request;
  std::vector<PlannedFile> files;

  bool operator==(const Plan&) const = default;
};

template <class PlannedFile>
constexpr auto describe_plan() {
  return json::record<Plan<PlannedFile>>(
      "Plan", json::Unknown::Refuse,
      json::field("request", &Plan<PlannedFile>::request),
      json::field("files", &Plan<PlannedFile>::files));
}

template <class PlannedFile>
json::Value to_json_value(const Plan<PlannedFile>& plan) {
  static constexpr auto desc = describe_plan<PlannedFile>();
  return json::detail::write_record(plan, desc);
}

template <class PlannedFile>
Result<Plan<PlannedFile>, json::ReadError> from_json_value(json::tag<Plan<PlannedFile>>,
                                                           const json::Value& value,
                                                           const json::ReadCtx& ctx) {
  static constexpr auto desc = describe_plan<PlannedFile>();
  return json::detail::read_record(value, ctx, desc);
}

// The stored text of a plan back to the record; the message ends with
// " at line L column C".
template <class PlannedFile>
Result<Plan<PlannedFile>, std::string> read_removal_plan_text(std::string_view text) {
  return json::from_text<Plan<PlannedFile>>(text);
}

}  // namespace kiv::acquisition::removal
