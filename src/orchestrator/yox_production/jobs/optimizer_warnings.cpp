/*
 * Keeps the optimizer warning in a line's facts up to date and checks the optimizer data a result
 * brings in. The update looks for signs of outside control in the face tracking facts and combines
 * them with the optimizer's on or off state, rewriting or removing the warning each time. The
 * check works through the facts in order, stops at the first violation and edits the same JSON
 * value it reads. Pointers into the facts are therefore fetched again after a removal, or not used
 * any more.
 */
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"

#include <set>
#include <string>
#include <string_view>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/steps/receipt_checks.hpp"

namespace kiv::orchestrator {

namespace detail_optimizer_warnings {

// Components whose names begin with this text do not count as a sign of outside control.
inline constexpr std::string_view kModularAvatarPrefix = "osmire.dev.modular_avatar.";
inline constexpr std::size_t kWarningBound = 8;
// The time limit counts bytes, while the detail limit counts code points.
inline constexpr std::size_t kMeasuredAtBytes = 64;
inline constexpr std::size_t kDetailCodePoints = 600;

Result<void, AppErrorV1> optimizer_receipt_invalid(std::string_view detail) {
  return Err(new_yox_production_error("receipt_invalid", std::string(detail)));
}

// A member that is present but null still yields a pointer, so callers have to test the type or
// value as well.
const json::Value* optimizer_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One sign is enough, and members of an unexpected type are passed over without an error, so
// incomplete facts simply yield fewer signs.
bool shows_outside_control(const json::Value& facts) {
  const json::Value* tracking = optimizer_member(facts, "faceTracking");
  if (tracking == nullptr || !tracking->is_object()) return false;
  // Only the JSON boolean true matches; the text "true" or the number 1 does not.
  if (const json::Value* manual = optimizer_member(*tracking, "manualReplayRequired"); manual && *manual == true) {
    return true;
  }
  if (const json::Value* state = optimizer_member(*tracking, "state");
      state && state->is_string() && state->get_ref<const std::string&>() == "parameters_found") {
    return true;
  }
  if (const json::Value* parameters = optimizer_member(*tracking, "parameters");
      parameters && parameters->is_array() && !parameters->empty()) {
    return true;
  }
  if (const json::Value* components = optimizer_member(*tracking, "components"); components && components->is_array()) {
    // A list holding nothing but prefixed names gives no sign, while one other non-empty name
    // beside them does. Entries that are not text are ignored.
    for (const json::Value& name : *components) {
      if (!name.is_string()) continue;
      const std::string& text = name.get_ref<const std::string&>();
      if (!text.empty() && !text.starts_with(kModularAvatarPrefix)) return true;
    }
  }
  return false;
}

bool holds_warning(const json::Value& facts) {
  const json::Value* warnings = optimizer_member(facts, "optimizerWarnings");
  if (warnings == nullptr || !warnings->is_array()) return false;
  for (const json::Value& code : *warnings) {
    if (code.is_string() && code.get_ref<const std::string&>() == kOscGimmickWarning) return true;
  }
  return false;
}

// A NUL character is refused whatever the length. For three-byte characters the byte limit of 64
// admits 21 of them (63 bytes), while the limit of 600 code points admits 600 (1800 bytes).
bool text_within(const std::string& text, std::size_t limit, bool count_code_points) {
  if (text.find('\0') != std::string::npos) return false;
  return (count_code_points ? common::code_point_count(text) : text.size()) <= limit;
}

// A missing member is passed on as a null pointer, leaving the verdict to the parser. A failure in
// "before" is returned without looking at "after".
Result<void, AppErrorV1> check_report_metrics(const json::Value& report, bool measured) {
  if (auto before = parse_optimizer_report(optimizer_member(report, "before"), measured); !before) return before;
  return parse_optimizer_report(optimizer_member(report, "after"), measured);
}

}  // namespace detail_optimizer_warnings

void update_osc_gimmick_optimizer_warning(ProductionRun& line) {
  using namespace detail_optimizer_warnings;
  if (!line.result.is_object()) return;
  auto facts_it = line.result.find("facts");
  if (facts_it == line.result.end() || !facts_it->is_object()) return;
  json::Value& facts = *facts_it;
  // Read before the facts are changed, because it stands in for the missing flag on a line without
  // an optimizer state.
  const bool already_warned = holds_warning(facts);
  const bool optimizer_on = line.optimizer ? line.optimizer->enabled : already_warned;
  if (optimizer_on && shows_outside_control(facts)) {
    // Replaces the whole member, so repeated calls leave one entry and do not pile up duplicates.
    facts["optimizerWarnings"] = json::Value::array({std::string(kOscGimmickWarning)});
  } else {
    // Also reached when the optimizer has been switched off, which clears a warning left from the
    // time it was on.
    json::swap_remove(facts, "optimizerWarnings");
  }
}

Result<void, AppErrorV1> parse_optimizer_warnings(json::Value& facts, bool report_required) {
  using namespace detail_optimizer_warnings;
  if (!facts.is_object()) {
    if (report_required) return optimizer_receipt_invalid("yox_optimizer receipt is missing optimizerReport.");
    return {};
  }
  if (const json::Value* warnings = optimizer_member(facts, "optimizerWarnings")) {
    if (!warnings->is_array()) return optimizer_receipt_invalid("optimizerWarnings must be an array.");
    if (warnings->size() > kWarningBound) return optimizer_receipt_invalid("optimizerWarnings exceeds its bound.");
    std::set<std::string> seen;
    for (const json::Value& code : *warnings) {
      if (!code.is_string()) return optimizer_receipt_invalid("optimizerWarnings entries must be strings.");
      const std::string& text = code.get_ref<const std::string&>();
      // Only one code is known and repeats are refused, so an accepted array has at most one
      // entry. For two equal codes the first insert succeeds and the second fails the check.
      if (text != kOscGimmickWarning || !seen.insert(text).second) {
        return optimizer_receipt_invalid("Unsupported or duplicate optimizer warning code.");
      }
    }
    // Has to wait until the loop is done, since the removal ends the use of the warnings pointer.
    // The report is looked up only afterwards for the same reason.
    if (warnings->empty()) json::swap_remove(facts, "optimizerWarnings");
  }

  const json::Value* report = optimizer_member(facts, "optimizerReport");
  if (report == nullptr) {
    if (report_required) return optimizer_receipt_invalid("yox_optimizer receipt is missing optimizerReport.");
    return {};
  }
  if (!report->is_object()) return optimizer_receipt_invalid("optimizerReport must be an object.");
  const json::Value* local_only = optimizer_member(*report, "localMeasurementOnly");
  // A missing member, false and a value that is not a boolean are refused alike.
  if (local_only == nullptr || !(*local_only == true)) {
    return optimizer_receipt_invalid("optimizerReport must declare localMeasurementOnly: true.");
  }
  const json::Value* enabled = optimizer_member(*report, "enabled");
  if (enabled == nullptr || !enabled->is_boolean()) return optimizer_receipt_invalid("optimizerReport.enabled must be a boolean.");
  const json::Value* measured_at = optimizer_member(*report, "measuredAt");
  if (measured_at == nullptr || !measured_at->is_string()) {
    return optimizer_receipt_invalid("optimizerReport.measuredAt must be a string.");
  }
  const json::Value* detail = optimizer_member(*report, "detail");
  if (detail == nullptr || !detail->is_string()) return optimizer_receipt_invalid("optimizerReport.detail must be a string.");
  if (!text_within(measured_at->get_ref<const std::string&>(), kMeasuredAtBytes, false) ||
      !text_within(detail->get_ref<const std::string&>(), kDetailCodePoints, true)) {
    return optimizer_receipt_invalid("optimizerReport text fields exceed bounds.");
  }
  const json::Value* state = optimizer_member(*report, "state");
  if (state == nullptr || !state->is_string()) return optimizer_receipt_invalid("optimizerReport.state must be a string.");
  const std::string& state_text = state->get_ref<const std::string&>();
  // Only this state needs a time that is not empty; the others may leave it blank, though it must
  // still be text.
  if (state_text == "measured") {
    if (measured_at->get_ref<const std::string&>().empty()) {
      return optimizer_receipt_invalid("Measured optimizerReport requires measuredAt.");
    }
    return check_report_metrics(*report, true);
  }
  if (state_text == "failed") return check_report_metrics(*report, false);
  if (state_text == "not_run") {
    if (report_required) return optimizer_receipt_invalid("yox_optimizer must report measured or failed.");
    // The metrics are checked even though the report is about to be dropped, so a malformed one is
    // refused. The removal comes last because the report pointer refers to the removed member.
    if (auto checked = check_report_metrics(*report, false); !checked) return checked;
    json::swap_remove(facts, "optimizerReport");
    return {};
  }
  return optimizer_receipt_invalid("Unsupported optimizerReport.state.");
}

}  // namespace kiv::orchestrator
