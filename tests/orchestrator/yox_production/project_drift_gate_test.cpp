// The project drift gate: an unchanged project refreshes the line's recorded
// fingerprint, a changed one is refused with the line untouched, and the
// comparison's own failure passes through.
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"

namespace project_drift_gate_test {

using namespace kiv::orchestrator;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
using Comparison = kiv::Result<FingerprintComparison, AppErrorV1>;

// Puts each kind of comparison result through check_run_project_unchanged and looks at both its
// answer and the line's fingerprint. The service holds a fake steps object, and replacing its
// fingerprint_check between cases changes the answer without opening a new service. A last part
// uses a service without any steps.
TEST(ProjectDriftGate, Cases) {
  struct Case {
    const char* name;
    Comparison comparison;
    std::string fingerprint_after;
    std::string error;  // code and detail; empty for success
  };
  // The detail is compared along with the code, so the wording shown to the user is fixed too. For
  // project_open the expected detail is longer than the text passed in, with a hint added.
  const std::vector<Case> cases = {
      {"unchanged takes the current form", FingerprintComparison{true, "kiv-project-tree-v2:now"},
       "kiv-project-tree-v2:now", ""},
      {"changed", FingerprintComparison{false, "kiv-project-tree-v2:now"}, "sha256:recorded",
       "kiv.yox_production.project_drift The project changed. Reinspect it before assembly."},
      {"comparison failed", kiv::Err(new_yox_production_error("project_open", "Close Unity.")), "sha256:recorded",
       "kiv.yox_production.project_open Close Unity. You can save and close Unity first."},
  };
  auto steps = std::make_shared<kiv::test::FakeProductionStepRunners>();
  ServiceFixture f(ProductionServiceParts{{}, {}, {}, steps, {}, {}});
  for (const Case& c : cases) {
    // Refers to the current case, which is enough because the gate calls it within the same
    // iteration.
    steps->fingerprint_check = [&](const ProductionRun&) { return c.comparison; };
    ProductionRun line = f.line("n3-1");
    line.project_fingerprint = "sha256:recorded";
    auto checked = check_run_project_unchanged(*f.service, line);
    EXPECT_EQ(checked ? std::string() : checked.error().code + " " + detail_of(checked.error()), c.error) << c.name;
    EXPECT_EQ(line.project_fingerprint, c.fingerprint_after) << c.name;
  }

  // With no steps there is nothing to make the comparison, so the gate must refuse instead of
  // treating the project as unchanged.
  ServiceFixture bare;
  ProductionRun line = bare.line("n3-1");
  auto refused = check_run_project_unchanged(*bare.service, line);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.unavailable");
}

}  // namespace project_drift_gate_test
