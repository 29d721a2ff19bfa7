// The closed vocabularies of the task, production and orchestration records,
// read back from stored text: the two accepted forms (a string, a one-entry
// object with null) for every variant, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/build_records.hpp"
#include "orchestrator/records/diagnostic.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/production_evidence.hpp"
#include "orchestrator/records/task_records.hpp"

namespace production_enumerations_test {

using namespace kiv::orchestrator;
using kiv::json::from_text;

// Rebuilds the reader's list of variants for the error text. Two names read "`merge_armature` or
// `attach_to_bone`"; three or more read "one of `a`, `b`, `c`".
std::string listed(const std::vector<std::string_view>& names) {
  std::string out = names.size() == 2 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += names.size() == 2 ? " or " : ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// Every variant in both forms, the writer's text, and what is refused.
template <class E>
void check_enumeration(const std::vector<std::string_view>& names) {
  // The position in the list is used as the enumerator's value, so the names must stand in
  // declaration order and the values must run from 0. A variant inserted in the middle has to be
  // inserted at the same place here.
  for (std::size_t code = 0; code < names.size(); ++code) {
    const std::string name(names[code]);
    SCOPED_TRACE(name);
    const auto expected = static_cast<E>(code);
    // The third form adds spaces, a line break and a tab around the tokens, to show that they do
    // not matter between them.
    for (const std::string& text : {"\"" + name + "\"", "{\"" + name + "\":null}",
                                    " {\n \"" + name + "\" :\tnull } "}) {
      auto r = from_text<E>(text);
      ASSERT_TRUE(r) << text << ": " << r.error();
      EXPECT_EQ(*r, expected);
    }
    // Reading accepts two forms, but writing gives only the plain string. A record stored in the
    // object form therefore changes its text when it is written again.
    EXPECT_EQ(kiv::json::to_compact(expected), "\"" + name + "\"");
  }
  // The refusals are built from the first two names, so a list needs at least two entries.
  const std::string first(names[0]);
  std::string capital = first;
  // Works for names that begin with a lowercase ASCII letter, as those in these lists do: 'r'
  // becomes 'R'.
  capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
  // Near misses of the first name (capital, trailing space, last letter cut), values of other
  // types, and malformed objects: empty, with a value other than null, with two entries, or never
  // closed. A position number such as 0 is refused although it equals an enumerator's value.
  const std::vector<std::string> refused = {
      "\"\"", "\"" + capital + "\"", "\"" + first + " \"", "\"" + first.substr(0, first.size() - 1) + "\"",
      "0", "1", "null", "true", "[]", "[\"" + first + "\"]", "{}",
      "{\"" + first + "\":false}", "{\"" + first + "\":{}}",
      "{\"" + first + "\":null,\"" + std::string(names[1]) + "\":null}",
      "\"" + first + "\" x", "{\"" + first + "\":null"};
  for (const std::string& text : refused) {
    auto r = from_text<E>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
  // The text with its quotes is four characters long, and the error is reported at the closing
  // quote, hence column 4. The message names the known variants, so a name left out of the list at
  // its end would show up here.
  const std::string expected = "unknown variant `zz`, expected " + listed(names) + " at line 1 column 4";
  EXPECT_EQ(from_text<E>("\"zz\"").error(), expected);
  // A search limited to position 0 tests the start of the message, which leaves the column of the
  // object form unchecked.
  EXPECT_EQ(from_text<E>("{\"zz\":null}").error().rfind("unknown variant `zz`, expected " + listed(names), 0), 0u);
}

TEST(ProductionEnumerations, EveryVariantInBothFormsAndTheRefusals) {
  check_enumeration<CancellationOutcome>({"requested", "already_requested", "already_terminal"});
  check_enumeration<TaskState>({"queued", "preparing", "running", "waiting_for_input", "paused", "succeeded",
                                "succeeded_with_warnings", "failed", "cancelled"});
  check_enumeration<ErrorCategory>({"validation", "conflict", "permission", "dependency", "unavailable",
                                    "timeout", "cancelled", "external_failure", "internal"});
  check_enumeration<BuildRecordStatus>({"succeeded", "succeeded_with_warnings", "failed", "cancelled", "recovered"});
  check_enumeration<SourceRole>({"auto", "avatar", "outfit", "dependency"});
  // The one list with two names, and so the only use of the "or" wording in the expected message.
  check_enumeration<BindingMode>({"merge_armature", "attach_to_bone"});
  check_enumeration<ExecutableRiskKind>({"c_sharp_source", "managed_assembly", "native_plugin", "editor_content",
                                         "build_entry_point"});
  check_enumeration<MaterialEntryMode>({"direct_unity_package", "local_reusable_vpm"});
  check_enumeration<RiskDecisionChoice>({"snapshot_and_continue", "continue", "cancel", "not_required"});
  check_enumeration<ProductionEvidenceKind>({"missing_asset", "missing_package", "version_mismatch", "guard_denied"});
  check_enumeration<RecipeMaterialStatus>({"ready", "material_choice_required", "material_not_downloaded",
                                           "material_not_owned", "material_missing"});
  check_enumeration<RecipeDifferenceKind>({"material_file_changed", "prefab_mapped", "prefab_missing",
                                           "fit_objects_missing", "lighting_material_missing"});
  check_enumeration<DiagnosticSeverity>({"info", "warning", "error"});
  check_enumeration<ProductionStepKind>({"materials", "assembly", "rebuild", "sdk_fix", "face_tracking",
                                         "editor_save", "outfit_removal", "lighting", "texture_memory",
                                         "optimizer", "restore"});
}

TEST(ProductionEnumerations, NamesAreWholeTextsAfterEscapes) {
  // An escaped letter decodes to the variant name.
  EXPECT_EQ(*from_text<CancellationOutcome>(R"("\u0072equested")"), CancellationOutcome::Requested);
  EXPECT_EQ(*from_text<BindingMode>(R"({"attach\u005fto_bone":null})"), BindingMode::AttachToBone);
  // A prefix of a longer name, or a longer name's start, is no match.
  EXPECT_FALSE(from_text<ProductionStepKind>(R"("material")"));
  // Shares its beginning with material_not_downloaded, so a match on the first letters alone could
  // pick the wrong variant.
  EXPECT_EQ(*from_text<RecipeMaterialStatus>(R"("material_not_owned")"), RecipeMaterialStatus::MaterialNotOwned);
  EXPECT_EQ(*from_text<RecipeMaterialStatus>(R"("material_missing")"), RecipeMaterialStatus::MaterialMissing);
  // This name is also the beginning of succeeded_with_warnings and must not be taken for it.
  EXPECT_EQ(*from_text<TaskState>(R"("succeeded")"), TaskState::Succeeded);
  EXPECT_EQ(*from_text<ProductionEvidenceKind>(R"("guard_denied")"), ProductionEvidenceKind::GuardDenied);
  // A number fits neither accepted form, so the message is about the type and lists no variants.
  EXPECT_EQ(from_text<BindingMode>("1").error(), "invalid type: integer `1`, expected string or map at line 1 column 1");
}

}  // namespace production_enumerations_test
