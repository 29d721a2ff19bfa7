// Material intake plans: the written form, the reader's rules and messages,
// the mode and risk-decision readers, and the written form of the task
// result.
#include "orchestrator/records/intake_plan.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "reader_cases.hpp"

namespace intake_plan_test {

using kiv::orchestrator::MaterialEntryMode;
using kiv::orchestrator::MaterialIntakePlanV01;
using kiv::orchestrator::MaterialIntakeStepKind;
using kiv::orchestrator::MaterialTaskResult;
using kiv::orchestrator::RiskDecisionChoice;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::set;
using reader_cases::Value;

// Compact and in the writer's own key order, because the round trip compares the written text with
// this one byte for byte. Reordering keys or adding spaces here would break that test although the
// plan would still be readable.
constexpr std::string_view kPlan =
    R"({"schemaVersion":"0.2","planId":"material-0123456789abcdef","planHash":"sha256:0123456789abcdef",)"
    R"("mode":"direct_unity_package","projectId":"p","projectFingerprint":"v1:fp",)"
    R"("source":{"schemaVersion":"0.1","displayName":"Hair","sourceFingerprint":"s","riskFingerprint":"r",)"
    R"("packages":[],"executableRisks":[],"declaredDependencies":[]},"riskDecisionRequired":false,)"
    R"("steps":[{"kind":"verify_source","mutatesTargetProject":false,"safeBoundaryAfter":true}]})";

// Fixes the record type of the generic text reader, so that it can be handed to the case runner as
// an ordinary function.
kiv::Result<MaterialIntakePlanV01, std::string> read_text(std::string_view text) {
  return kiv::json::from_text<MaterialIntakePlanV01>(text);
}

// A plan can arrive as text or as an already parsed value. Both routes must give equal records and
// name a missing field in the same way.
TEST(MaterialIntakePlanRecord, RoundTripsAndReadsFromValues) {
  auto read = read_text(kPlan);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(kiv::json::to_compact(*read), kPlan);
  auto from_value = kiv::orchestrator::read_material_intake_plan(Value::parse(kPlan));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, *read);
  // The value reader's message is compared whole, as there is no text position to strip from it.
  auto missing = kiv::orchestrator::read_material_intake_plan(erase(Value::parse(kPlan), "/planHash"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `planHash`");
}

// The reader checks shape, not meaning: an unknown key, another schema version, a hash of "x" and
// an empty step list are all accepted. Missing fields, wrong types and unknown names are refused.
TEST(MaterialIntakePlanRecord, ReaderRules) {
  const Value base = Value::parse(kPlan);
  // A row holds a name, the document text, the expected message and sometimes a check of the
  // record that was read; an empty message means the document must be accepted. With both steps
  // and planHash gone, planHash is the one reported, since it comes first in the record. Structs
  // may also be written as arrays in field order, but only at full length: a step needs 3 elements
  // and a plan 9, so ["0.2","id"] is refused with length 2.
  const std::vector<Case<MaterialIntakePlanV01>> cases = {
      {"one key more", set(base, "/extra", Value::parse("[1]")).dump(), ""},
      {"any schema version and hash", set(set(base, "/schemaVersion", "0.1"), "/planHash", "x").dump(), ""},
      {"without planHash and steps", erase(erase(base, "/steps"), "/planHash").dump(),
       "missing field `planHash`"},
      {"steps null", set(base, "/steps", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"steps empty", set(base, "/steps", Value::array()).dump(), "",
       [](const auto& p) { EXPECT_TRUE(p.steps.empty()); }},
      {"positional step", set(base, "/steps/0", Value::parse(R"(["apply_vpm_install",true,true])")).dump(), "",
       [](const auto& p) {
         // The array form has no keys, so this checks that the first element went to the kind and
         // the second to the flag.
         EXPECT_EQ(p.steps.at(0).kind, MaterialIntakeStepKind::ApplyVpmInstall);
         EXPECT_TRUE(p.steps.at(0).mutates_target_project);
       }},
      {"short positional step", set(base, "/steps/0", Value::parse(R"(["apply_vpm_install",true])")).dump(),
       "invalid length 2, expected struct MaterialIntakeStepV01 with 3 elements"},
      {"kind as object", set(base, "/steps/0/kind", Value::parse(R"({"verify_source":null})")).dump(), ""},
      {"kind capitalised", set(base, "/steps/0/kind", "Verify_Source").dump(),
       "unknown variant `Verify_Source`, expected one of `verify_source`, `create_snapshot`, "
       "`provision_project`, `import_unity_packages`, `create_local_vpm_package`, `preview_vpm_install`, "
       "`apply_vpm_install`, `validate_minimum_structure`, `write_build_record`"},
      {"unknown mode", set(base, "/mode", "generated_vpm").dump(),
       "unknown variant `generated_vpm`, expected `direct_unity_package` or `local_reusable_vpm`"},
      {"flag as text", set(base, "/riskDecisionRequired", "true").dump(),
       "invalid type: string \"true\", expected a boolean"},
      {"source without riskFingerprint", erase(base, "/source/riskFingerprint").dump(),
       "missing field `riskFingerprint`"},
      {"short positional plan", Value::parse(R"(["0.2","id"])").dump(),
       "invalid length 2, expected struct MaterialIntakePlanV01 with 9 elements"},
      {"plan as text", Value("x").dump(), "invalid type: string \"x\", expected struct MaterialIntakePlanV01"},
  };
  // The rows are edited copies of one good plan, so a refusal is caused by the edit named in its
  // row.
  reader_cases::run<MaterialIntakePlanV01>(read_text, cases);
}

// Both readers are case sensitive, so a capital first letter is enough for a refusal. The message
// lists the accepted names: two are joined with "or", longer lists start with "one of".
TEST(MaterialIntakePlanRecord, ModeAndRiskDecisionReaders) {
  EXPECT_EQ(kiv::orchestrator::read_material_entry_mode_text("local_reusable_vpm").value(),
            MaterialEntryMode::LocalReusableVpm);
  EXPECT_EQ(kiv::orchestrator::read_material_entry_mode_text("Direct_unity_package").error(),
            "unknown variant `Direct_unity_package`, expected `direct_unity_package` or `local_reusable_vpm`");
  EXPECT_EQ(kiv::json::from_value<RiskDecisionChoice>(Value("cancel")).value(), RiskDecisionChoice::Cancel);
  EXPECT_EQ(kiv::json::from_value<RiskDecisionChoice>(Value("Cancel")).error().message,
            "unknown variant `Cancel`, expected one of `snapshot_and_continue`, `continue`, `cancel`, "
            "`not_required`");
}

// The two results differ in the build record id and the replayed flag. The keys are the same in
// both texts, so a reader tells a missing id by its null and not by a missing key.
TEST(MaterialTaskResultRecord, AbsentValuesAreWrittenAsNull) {
  EXPECT_EQ(kiv::json::to_compact(MaterialTaskResult{"material-1", "succeeded", std::nullopt, "not_needed",
                                                     std::nullopt, false}),
            R"({"planId":"material-1","status":"succeeded","errorCode":null,"rollback":"not_needed",)"
            R"("buildRecordId":null,"replayed":false})");
  EXPECT_EQ(kiv::json::to_compact(MaterialTaskResult{"material-1", "succeeded", std::nullopt, "not_needed",
                                                     std::string("rec-1"), true}),
            R"({"planId":"material-1","status":"succeeded","errorCode":null,"rollback":"not_needed",)"
            R"("buildRecordId":"rec-1","replayed":true})");
}

}  // namespace intake_plan_test
