// The osc-gimmick warning of a line's facts and the strict check of the
// optimizer members of a bridge result.
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/steps/step_progress.hpp"

namespace optimizer_warnings_test {

using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::OptimizerState;
using kiv::orchestrator::ProductionRun;

// Reads the error's "detail" parameter as text. The error must carry parameters with that key:
// at() throws when the key is absent, and std::get throws when the value holds another type, so an
// error of the wrong shape ends the test with an exception and not with an empty string.
std::string detail_of(const AppErrorV1& error) { return std::get<std::string>(error.params->at("detail")); }

// A complete metrics object that report() uses for both "before" and "after". Cases that need
// broken metrics start from it and take something away.
Value metrics() {
  return Value::parse(R"({"platform": "pc", "overall": "Good", "stats": [], "triangles": 1, "materialSlots": 1,
      "meshes": 1, "skinnedMeshes": 1, "textureBytes": 1, "meshBytes": 1, "physBones": 0,
      "textureComplete": true, "meshComplete": true, "physBonesKnown": true})");
}

// A full report in which only the state varies. With "measured" it passes the strict check
// unchanged, which the 64-byte measuredAt case relies on, so a case that spoils one member is
// refused for that member alone.
Value report(const std::string& state) {
  return Value{{"localMeasurementOnly", true}, {"enabled", true}, {"measuredAt", "2026-01-01T00:00:00.000Z"},
               {"detail", ""},          {"state", state},  {"before", metrics()},
               {"after", metrics()}};
}

// An empty optional leaves line.optimizer unset, which the tests treat differently from an
// optimizer that is present but switched off.
ProductionRun line_with(const Value& facts, std::optional<bool> optimizer) {
  ProductionRun line;
  line.result = Value{{"facts", facts}};
  if (optimizer) line.optimizer = OptimizerState{*optimizer, std::nullopt, std::nullopt};
  return line;
}

// Looks only for the key, so an empty optimizerWarnings array would count as warned too.
bool warned(const ProductionRun& line) { return line.result["facts"].contains("optimizerWarnings"); }

TEST(OptimizerWarnings, OscGimmickWarningFollowsSignsAndOptimizer) {
  // The optimizer has three settings: on, off and no state at all. warned_before seeds the facts,
  // because the result without a state depends on what was there.
  struct Case {
    const char* name;
    Value tracking;
    std::optional<bool> optimizer;
    bool warned_before;
    bool warned_after;
  };
  const Value found = {{"state", "parameters_found"}};
  const Value none = {{"state", "none"}};
  // The expected results follow one rule: the line is warned afterwards when the face tracking
  // shows signs and the optimizer is either on, or has no state while a warning was already there.
  // Signs are found parameters, a required manual replay, a listed parameter or a foreign
  // component. With components {"osmire.dev.modular_avatar.Merge", "", 3} nothing counts, as the
  // first has the Modular Avatar prefix, the second is empty and the third is no text; adding
  // "Osc.Thing" is enough to warn.
  const std::vector<Case> cases = {
      {"optimizer on with parameters found", found, true, false, true},
      {"optimizer off removes it", found, false, true, false},
      {"no state keeps an existing warning while signs stay", found, std::nullopt, true, true},
      {"no state never gains one", found, std::nullopt, false, false},
      {"no state loses it without signs", none, std::nullopt, true, false},
      {"manual replay", {{"manualReplayRequired", true}}, true, false, true},
      {"parameters listed", {{"parameters", Value::array({"x"})}}, true, false, true},
      {"modular avatar components only", {{"components", Value::array({"osmire.dev.modular_avatar.Merge", "", 3})}},
       true, false, false},
      {"another component", {{"components", Value::array({"osmire.dev.modular_avatar.Merge", "Osc.Thing"})}}, true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value facts = {{"faceTracking", c.tracking}, {"other", 1}};
    // Without a seeded warning the key is left out entirely, not set to an empty array, so "never
    // gains one" starts from facts that lack the member.
    if (c.warned_before) facts["optimizerWarnings"] = Value::array({"osc_gimmick_possible"});
    ProductionRun line = line_with(facts, c.optimizer);
    kiv::orchestrator::update_osc_gimmick_optimizer_warning(line);
    EXPECT_EQ(warned(line), c.warned_after);
  }

  // The warning keeps its place; a removal moves the last member into it.
  ProductionRun kept = line_with(
      Value{{"optimizerWarnings", Value::array()}, {"faceTracking", found}, {"last", 1}}, true);
  // The facts start with an empty warnings array in first place. The update has to fill that
  // member where it stands; erasing and appending it would put faceTracking first.
  kiv::orchestrator::update_osc_gimmick_optimizer_warning(kept);
  EXPECT_EQ(kept.result["facts"].begin().key(), "optimizerWarnings");
  kept.optimizer->enabled = false;
  kiv::orchestrator::update_osc_gimmick_optimizer_warning(kept);
  // Before the removal the order is optimizerWarnings, faceTracking, last. Moving the final member
  // into the gap gives last, faceTracking, whereas an erase that keeps the order would leave
  // faceTracking in front.
  EXPECT_EQ(kept.result["facts"].begin().key(), "last");

  ProductionRun null_facts;
  null_facts.result = Value{{"facts", nullptr}};
  null_facts.optimizer = OptimizerState{true, std::nullopt, std::nullopt};
  // The optimizer is on here, so only the null facts can stop the update. Indexing a null nlohmann
  // value by key for writing turns it into an object, which is why null has to be recognised
  // before any member is touched.
  kiv::orchestrator::update_osc_gimmick_optimizer_warning(null_facts);
  EXPECT_TRUE(null_facts.result["facts"].is_null());
}

// The error text is the only thing that tells one refusal from another, since the code is the same
// for each, so these cases pin both the wording and the order of the checks.
TEST(OptimizerWarnings, ReceiptChecksInOrder) {
  struct Case {
    const char* name;
    Value facts;
    bool required;
    const char* message;  // empty: passes
  };
  // Nine integers break two rules at once, the bound on the count and the demand for strings. The
  // expected message is the one about the bound, which shows that the size is checked before any
  // entry is looked at.
  Value nine = Value::array();
  for (int i = 0; i < 9; ++i) nine.push_back(i);
  // Builds a fresh measured report on each call and lets the case spoil it, so changes never carry
  // over from one case to another.
  auto with_report = [](const std::function<void(Value&)>& change) {
    Value r = report("measured");
    change(r);
    return Value{{"optimizerReport", r}};
  };
  // The required flag matters in two places: a missing report and the state "not_run" are refused
  // only when a receipt is required. A member that is present with null is refused either way, so
  // null does not count as absent. An empty measuredAt passes the type and bounds checks and fails
  // later, because the state is "measured". The number 1 does not stand in for true in
  // localMeasurementOnly.
  const std::vector<Case> cases = {
      {"nothing, not required", Value::object(), false, ""},
      {"nothing, required", Value::object(), true, "yox_optimizer receipt is missing optimizerReport."},
      {"warnings null", {{"optimizerWarnings", nullptr}}, false, "optimizerWarnings must be an array."},
      {"nine warnings fail on the bound first", {{"optimizerWarnings", nine}}, false,
       "optimizerWarnings exceeds its bound."},
      {"warning not text", {{"optimizerWarnings", Value::array({1})}}, false,
       "optimizerWarnings entries must be strings."},
      {"duplicate warning", {{"optimizerWarnings", Value::array({"osc_gimmick_possible", "osc_gimmick_possible"})}},
       false, "Unsupported or duplicate optimizer warning code."},
      {"unknown warning", {{"optimizerWarnings", Value::array({"other"})}}, false,
       "Unsupported or duplicate optimizer warning code."},
      {"report null, not required", {{"optimizerReport", nullptr}}, false, "optimizerReport must be an object."},
      {"not local", with_report([](Value& r) { r["localMeasurementOnly"] = 1; }), false,
       "optimizerReport must declare localMeasurementOnly: true."},
      {"enabled missing", with_report([](Value& r) { r.erase("enabled"); }), false,
       "optimizerReport.enabled must be a boolean."},
      {"measuredAt number", with_report([](Value& r) { r["measuredAt"] = 1; }), false,
       "optimizerReport.measuredAt must be a string."},
      {"detail missing", with_report([](Value& r) { r.erase("detail"); }), false,
       "optimizerReport.detail must be a string."},
      {"measuredAt 64 bytes", with_report([](Value& r) { r["measuredAt"] = std::string(64, 'x'); }), false, ""},
      {"measuredAt 65 bytes", with_report([](Value& r) { r["measuredAt"] = std::string(65, 'x'); }), false,
       "optimizerReport text fields exceed bounds."},
      {"detail of 600 non-ASCII characters",
       with_report([](Value& r) {
         // Each round appends one character of two UTF-8 bytes, so the text is 600 characters but
         // 1200 bytes long and still has to pass. A byte limit below 1200 would break this case.
         std::string text;
         for (int i = 0; i < 600; ++i) text += "\xc3\xa9";
         r["detail"] = text;
       }),
       false, ""},
      {"detail with NUL", with_report([](Value& r) { r["detail"] = std::string("a\0b", 3); }), false,
       "optimizerReport text fields exceed bounds."},
      {"state missing", with_report([](Value& r) { r.erase("state"); }), false, "optimizerReport.state must be a string."},
      {"measured without measuredAt", with_report([](Value& r) { r["measuredAt"] = ""; }), false,
       "Measured optimizerReport requires measuredAt."},
      {"measured without after", with_report([](Value& r) { r.erase("after"); }), false,
       "optimizerReport metrics must be an object."},
      {"not_run required", {{"optimizerReport", report("not_run")}}, true, "yox_optimizer must report measured or failed."},
      {"unknown state", {{"optimizerReport", report("later")}}, false, "Unsupported optimizerReport.state."},
      {"failed passes with unmeasured metrics", {{"optimizerReport", report("failed")}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check takes the facts by reference and may remove members from them, as the
    // normalisation test shows, so it works on a copy of the constant case.
    Value facts = c.facts;
    auto checked = kiv::orchestrator::parse_optimizer_warnings(facts, c.required);
    // An empty message marks a case that must pass. The streamed detail is evaluated only when the
    // expectation fails, so error() is not read from a successful result.
    if (*c.message == '\0') {
      EXPECT_TRUE(checked) << detail_of(checked.error());
      continue;
    }
    // ASSERT leaves the whole test, so a case that passes by mistake also keeps the later cases
    // from running; going on would read an error that is not there.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "kiv.yox_production.receipt_invalid");
    EXPECT_EQ(detail_of(checked.error()), c.message);
  }
}

TEST(OptimizerWarnings, NormalisationRemovesEmptyWarningsAndUnrequiredNotRun) {
  // Both leading members are due for removal, and each removal moves the last member into the gap.
  // Taking out optimizerWarnings gives b, optimizerReport, a; taking out optimizerReport then
  // gives b, a.
  Value facts = {{"optimizerWarnings", Value::array()}, {"optimizerReport", report("not_run")}, {"a", 1}, {"b", 2}};
  ASSERT_TRUE(kiv::orchestrator::parse_optimizer_warnings(facts, false));
  EXPECT_EQ(facts, (Value{{"b", 2}, {"a", 1}}));
  // Reads the order by iterating, so the check holds whether or not equality of two objects
  // regards the order of their members.
  std::vector<std::string> keys;
  for (auto it = facts.begin(); it != facts.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
}

TEST(OptimizerWarnings, StepProgressPayload) {
  kiv::orchestrator::ProductionStep step{"materials", "Importing", "running", "", "2026-01-01T00:00:00.000Z",
                                         std::nullopt};
  const Value payload = kiv::orchestrator::build_production_step_progress("line-1", step);
  // Comparing the dumped text fixes the order of the members as well as their values. It also
  // shows that the step's "running" state, its empty text and its unset last field are not sent.
  EXPECT_EQ(payload.dump(), R"({"operation":"yox.production","runId":"line-1","step":"materials","name":"Importing","startedAt":"2026-01-01T00:00:00.000Z"})");
  step.started_at.reset();
  // A step without a start time still sends startedAt, as an empty string and not as null or a
  // missing member.
  EXPECT_EQ(kiv::orchestrator::build_production_step_progress("x", step)["startedAt"], "");
}

}  // namespace optimizer_warnings_test
