// Finding the Unity Editor step of a deployment plan with a moving cursor.
#include "orchestrator/records/unity_editor_step.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unity_editor_step_test {

namespace ko = kiv::orchestrator;

std::vector<ko::DeploymentStep> steps(const std::vector<std::string>& components) {
  std::vector<ko::DeploymentStep> out;
  for (const auto& component : components) {
    ko::DeploymentStep step;
    step.component = component;
    out.push_back(step);
  }
  return out;
}

TEST(UnityEditorStep, CursorMovesPastEachMatch) {
  const auto plan = steps({"steam", "unity_editor", "android_modules"});
  ko::DeploymentStepCursor cursor = plan.begin();
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, plan.end()), &plan[1]);
  EXPECT_EQ(cursor, plan.begin() + 2);
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, plan.end()), nullptr);
  EXPECT_EQ(cursor, plan.end());
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, plan.end()), nullptr);

  const auto twice = steps({"unity_editor", "x", "unity_editor"});
  cursor = twice.begin();
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, twice.end()), &twice[0]);
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, twice.end()), &twice[2]);

  const auto near_misses = steps({"Unity_Editor", "unity_editor ", " unity_editor", "unity_edito"});
  cursor = near_misses.begin();
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, near_misses.end()), nullptr);
  EXPECT_EQ(cursor, near_misses.end());

  const std::vector<ko::DeploymentStep> empty;
  cursor = empty.begin();
  EXPECT_EQ(ko::find_next_unity_editor_entry(cursor, empty.end()), nullptr);
}

}  // namespace unity_editor_step_test
