// The release gates: the avatar name rule, the ready line, the editor and
// project checks in their order, and the settling of a release job's step.
#include "orchestrator/yox_production/release/release_gates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "release_fixture.hpp"

namespace release_gates_test {

using namespace release_fixture;
using production_service_fixture::detail_of;

// Repeats a whole UTF-8 sequence, which the count constructor of `std::string` cannot do because
// it repeats a single `char`.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The limit counts characters, not bytes: 64 times U+3042 is 192 bytes of UTF-8 and still passes,
// while 65 ASCII letters fail.
TEST(ReleaseAvatarName, NameTable) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Blanks, including U+00A0 and U+3000, are refused at either end, yet U+00A0 is accepted inside
  // a name. Control characters are refused in any position, also DEL and the range that ends at
  // U+009F. The byte `\xff` cannot occur in valid UTF-8.
  const std::vector<Case> cases = {
      {"one letter", "M", true},
      {"inner blank", "Mika Winter", true},
      {"64 Japanese characters", repeat("\u3042", 64), true},
      {"65 Japanese characters", repeat("\u3042", 65), false},
      {"64 ASCII", std::string(64, 'a'), true},
      {"65 ASCII", std::string(65, 'a'), false},
      {"empty", "", false},
      {"leading blank", " Mika", false},
      {"trailing blank", "Mika ", false},
      {"trailing ideographic space", "Mika\u3000", false},
      {"leading no-break space", "\u00a0Mika", false},
      {"no-break space inside", "Mika\u00a0Winter", true},
      {"line feed inside", "Mi\nka", false},
      {"tab inside", "Mi\tka", false},
      {"DEL", "Mi\x7fka", false},
      {"U+0085", "Mi\u0085ka", false},
      {"U+009F", "Mi\u009fka", false},
      {"U+00A0 alone", "\u00a0", false},
      {"invalid UTF-8", "Mi\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_release_avatar_name(c.text);
    EXPECT_EQ(static_cast<bool>(checked), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().code, "kiv.yox_production.avatar_name_invalid");
      // All refusals share one text, so the caller cannot tell from it which rule was broken.
      EXPECT_EQ(detail_of(checked.error()), "Give the Avatar a name of 1 to 64 characters.");
    }
  }
}

class ReleaseGates : public ReleaseTest {
 protected:
  // Folds the result into one string, empty for a pass and otherwise code, blank and detail. One
  // comparison then shows which of several possible refusals came first.
  std::string first_refusal() {
    auto checked = check_release_editor_and_project(service(), kRunId);
    return checked ? "" : checked.error().code + " " + detail_of(checked.error());
  }
  // Makes each later comparison report a mismatch until the hook is replaced. The tests below rely
  // on this staying in force.
  void project_changed() {
    steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
      return FingerprintComparison{false, "kiv-project-tree-v2:other"};
    };
  }
};

// Both conditions must hold: the phase is `succeeded` and the facts name the avatar with a string
// that is not empty. A line that has an identity but failed is reported as not ready, not as
// invalid.
TEST_F(ReleaseGates, ReadyLineNeedsSucceededPhaseAndAvatarIdentity) {
  struct Case {
    const char* name;
    std::string phase;
    const char* facts;  // JSON of the result's facts; null: no facts
    std::string refusal;
  };
  const std::string not_ready = "kiv.yox_production.result_not_ready Assemble the Avatar before releasing it.";
  const std::string invalid =
      "kiv.yox_production.result_invalid The result has no Avatar identity. Check it again.";
  const std::vector<Case> cases = {
      {"ready", "succeeded", R"({"avatarGlobalObjectId":"g1"})", ""},
      {"failed with identity", "failed", R"({"avatarGlobalObjectId":"g1"})", not_ready},
      {"empty identity", "succeeded", R"({"avatarGlobalObjectId":""})", invalid},
      {"number identity", "succeeded", R"({"avatarGlobalObjectId":7})", invalid},
      {"no identity key", "succeeded", R"({})", invalid},
      {"facts not an object", "succeeded", R"([])", invalid},
      {"no facts", "succeeded", nullptr, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = ready_line(f.line(kRunId));
    line.phase = c.phase;
    // Throws away the result that `ready_line` filled in; otherwise its valid identity would still
    // be there in the case without facts.
    line.result = kiv::json::Value::object();
    if (c.facts != nullptr) line.result["facts"] = kiv::json::Value::parse(c.facts);
    store(line);
    auto ready = read_release_ready_run(service(), kRunId);
    EXPECT_EQ(ready ? "" : ready.error().code + " " + detail_of(ready.error()), c.refusal);
  }
  // An unknown line keeps the store's own error and is not reported as a line that is not ready.
  auto unknown = read_release_ready_run(service(), "line-9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "kiv.yox_production.run_not_found");
}

// One scenario whose steps build on each other: the project stays changed from the first
// `project_changed` on, and each later step shows which check answers before the fingerprint does.
// Reordering the steps changes what they prove.
TEST_F(ReleaseGates, ChecksComeInOrderAndAnOpenProjectSkipsTheFingerprint) {
  store_ready_line();
  EXPECT_EQ(first_refusal(), "");

  // Unity holding the project: a changed project passes, not even compared.
  project_changed();
  host->held_projects.insert(f.line(kRunId).project_root);
  EXPECT_EQ(first_refusal(), "");
  const std::vector<std::string> calls = steps->calls();
  // The one comparison stems from the first, passing check. The second check added none, because
  // the project was held.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "compare_work_project_fingerprint"), 1);

  // With the project free again, the change that went unnoticed a moment ago is now found.
  host->held_projects.clear();
  EXPECT_EQ(first_refusal(),
            "kiv.yox_production.project_drift The work project changed since its last check. Check it again "
            "before building with the SDK.");

  // A changed editor is reported before the changed project.
  host->verified_editor.push(ProductionEditor{"C:\\Unity\\2022.3.22f1\\Editor\\Unity.exe", "2022.3.22f1c1"});
  EXPECT_EQ(first_refusal(), "kiv.yox_production.editor_drift The selected Editor identity changed.");
  // The adapter's own refusal of the editor passes through.
  host->verified_editor.push_error(kiv::test::FakeWorkProjectHost::error("editor_unavailable", "Gone."));
  EXPECT_EQ(first_refusal(), "kiv.yox_production.editor_unavailable Gone.");

  // The request check: a bad name is reported without looking at the line.
  auto named = check_release_request_preconditions(service(), kRunId, " Mika");
  // The project is still changed here, so getting the name error shows that the name is checked
  // first.
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code, "kiv.yox_production.avatar_name_invalid");
  // With a valid name the same request gets as far as the project check. The editor answers queued
  // above are used up by then, so the editor passes again.
  auto drifted = check_release_request_preconditions(service(), kRunId, "Mika");
  ASSERT_FALSE(drifted);
  EXPECT_EQ(drifted.error().code, "kiv.yox_production.project_drift");
}

// Covers the three situations a caller can meet: no steps at all, a last step that has already
// ended, and a running one. The first two must be left as they are, so the call does no harm after
// a step was settled elsewhere.
TEST(ReleaseStep, SettlesOnlyARunningLastStep) {
  using Steps = std::vector<ProductionStep>;
  Steps empty;
  settle_running_last_step(empty, "failed", "x");
  EXPECT_TRUE(empty.empty());

  Steps done = {{"upload", "Upload", "succeeded", "", "t1", "t2"}};
  settle_running_last_step(done, "failed", "x");
  EXPECT_EQ(done.back().state, "succeeded");
  EXPECT_EQ(done.back().detail, "");

  // Two running steps show that only the last one is touched; the earlier one stays `running`.
  Steps running = {{"snapshot", "Snapshot", "running", "", "t0", std::nullopt},
                   {"upload", "Upload", "running", "", "t1", std::nullopt}};
  settle_running_last_step(running, "failed", "code \u2014 detail");
  EXPECT_EQ(running.back().state, "failed");
  EXPECT_EQ(running.back().detail, "code \u2014 detail");
  // Settling writes state and detail but no end time, so a caller that needs one must set it
  // separately.
  EXPECT_FALSE(running.back().ended_at);
  EXPECT_EQ(running.front().state, "running");
}

}  // namespace release_gates_test
