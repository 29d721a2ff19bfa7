// The Unity work lane: capacity changes, the exclusive methods, one line's
// tasks never together, the admission set and the lane status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orchestrator/yox_production/lines/line_capacity.hpp"
#include "routes_fixture.hpp"

namespace unity_work_lane_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;

// A file that cannot be opened gives an empty string and no error here, so a missing file shows up
// only when the caller parses the text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UnityWorkLane, CapacityIsStoredAndSurvivesARestart) {
  RoutesFixture fixture;
  EXPECT_EQ(fixture.lanes().unity_lane_status().capacity, 1u);
  const Value answer = fixture.call("setCapacity", "command", Value::parse(R"({"schemaVersion":"0.1","capacity":2})"));
  EXPECT_EQ(answer["value"], Value::parse(R"({"schemaVersion":"0.1","capacity":2})"));
  // The file is read directly, so the stored value is checked apart from the one the running
  // service reports on the next line.
  EXPECT_EQ(Value::parse(read_text(fixture.service().data_folder() / "settings.json"))["capacity"], 2);
  EXPECT_EQ(fixture.lanes().unity_lane_status().capacity, 2u);

  // After reopening, the 2 can come only from what was stored, since a fresh fixture starts at 1.
  // The lane status and the list answer must agree on it.
  fixture.reopen();
  EXPECT_EQ(fixture.lanes().unity_lane_status().capacity, 2u);
  const Value listed = fixture.query("list", Value::object());
  EXPECT_EQ(listed["value"]["capacity"], 2);
}

TEST(UnityWorkLane, CapacityParameterAcceptsOnlyTheIntegersOneToThree) {
  RoutesFixture fixture;
  // Each spelling is spliced into the JSON text unquoted. So 2.0 and 1e0 arrive as floating-point
  // numbers and are refused although they equal 2 and 1, and "\"2\"" arrives as a string.
  for (const char* value : {"0", "4", "-1", "2.0", "2.5", "\"2\"", "true", "null", "1e0"}) {
    SCOPED_TRACE(value);
    const Value answer = fixture.call(
        "setCapacity", "command", Value::parse(std::string(R"({"schemaVersion":"0.1","capacity":)") + value + "}"));
    EXPECT_EQ(envelope_detail(answer), "Capacity must be 1, 2 or 3.");
  }
  EXPECT_FALSE(std::filesystem::exists(fixture.service().data_folder() / "settings.json"));
}

TEST(UnityWorkLane, CapacityIsRefusedWhileWorkRunsOrWaits) {
  RoutesFixture fixture;
  Gate gate;
  fixture.submit(gate, "r1", "yox.production.open");
  // The first count is running work, the second waiting work. Waiting for (1, 0) makes sure the
  // lane is occupied before the capacity calls below.
  ASSERT_TRUE(fixture.lane_reaches(1, 0));
  // 3 is a valid capacity, so this refusal can come only from the occupied lane.
  const Value busy = fixture.call("setCapacity", "command", Value::parse(R"({"schemaVersion":"0.1","capacity":3})"));
  EXPECT_EQ(busy["error"]["code"], "kiv.yox_production.busy");
  EXPECT_EQ(envelope_detail(busy), "Change capacity when no Unity work runs or waits.");
  // The arm's own value check comes before the lane is looked at...
  const Value seven = fixture.call("setCapacity", "command", Value::parse(R"({"schemaVersion":"0.1","capacity":7})"));
  EXPECT_EQ(envelope_detail(seven), "Capacity must be 1, 2 or 3.");
  // ... while the lane operation itself tests idleness first.
  auto direct = fixture.lanes().set_unity_work_capacity(7);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code, "kiv.yox_production.busy");
  EXPECT_FALSE(std::filesystem::exists(fixture.service().data_folder() / "settings.json"));
  gate.open();
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
  // The same lane operation accepts a valid value as soon as the lane has drained.
  EXPECT_TRUE(fixture.lanes().set_unity_work_capacity(3));
}

TEST(UnityWorkLane, ALicenceCheckWaitingOnTheLaneMakesItBusy) {
  RoutesFixture fixture;
  Gate holder;
  fixture.submit(holder, "r1", "yox.production.sdkFix");
  ASSERT_TRUE(fixture.lane_reaches(1, 0));
  Gate check;
  auto accepted = fixture.lanes().accept_unity_lane_task(kp::UnityLaneSubmission{"corr-l", check.body()},
                                                         "environment.checkUnityLicense", "key-1", "fp-1");
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(fixture.lane_reaches(1, 1));
  // The check has no lane entry: the status leaves it out.
  const kp::UnityLaneStatus status = fixture.lanes().unity_lane_status();
  // The lane counted one waiting task just above, yet this list is empty. An empty queued list is
  // therefore no proof that nothing waits.
  EXPECT_EQ(status.queued.size(), 0u);
  holder.open();
  ASSERT_TRUE(fixture.lane_reaches(1, 0));  // the check runs now, alone
  // The licence check is now the only work left, so it alone must cause the refusal, although it
  // has no lane entry.
  auto refused = fixture.lanes().set_unity_work_capacity(2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(routes_fixture::detail_of(refused.error()), "Change capacity when no Unity work runs or waits.");
  check.open();
  // The gates are declared after the fixture and are destroyed before it, so the tasks whose
  // bodies came from them should have left the lane by the end of the test.
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
}

TEST(UnityWorkLane, ExclusiveMethodsRunAloneAndOneLineNeverTwice) {
  RoutesFixture fixture;
  // With three slots and two running tasks one slot stays free, so a wait below comes from the
  // line rule or the exclusive rule and not from a full lane.
  ASSERT_TRUE(fixture.lanes().set_unity_work_capacity(3));
  Gate a, b, same, open;
  const std::string task_a = fixture.submit(a, "r1", "yox.production.sdkFix");
  const std::string task_b = fixture.submit(b, "r2", "yox.production.reinspect");
  ASSERT_TRUE(fixture.lane_reaches(2, 0));
  // A second task of line r1 waits even with a free slot, and holds back
  // everything behind it.
  const std::string task_same = fixture.submit(same, "r1", "yox.production.applyLighting");
  const std::string task_open = fixture.submit(open, "r3", "yox.production.open");
  ASSERT_TRUE(fixture.lane_reaches(2, 2));

  kp::UnityLaneStatus status = fixture.lanes().unity_lane_status();
  ASSERT_EQ(status.running.size(), 2u);
  // Running entries are compared by position, in the order the tasks were submitted.
  EXPECT_EQ(status.running[0], (ko::LaneEntry{task_a, "r1", "yox.production.sdkFix"}));
  EXPECT_EQ(status.running[1], (ko::LaneEntry{task_b, "r2", "yox.production.reinspect"}));
  ASSERT_EQ(status.queued.size(), 2u);
  EXPECT_EQ(status.queued[0], (ko::LaneEntry{task_same, "r1", "yox.production.applyLighting"}));
  EXPECT_EQ(status.queued[1].operation, "yox.production.open");
  EXPECT_EQ(status.capacity, 3u);

  // Ending r1's first task frees its line, so the second one starts. Two tasks run again, and
  // "open" still waits beside a free slot because it may not share the lane.
  a.open();
  ASSERT_TRUE(fixture.lane_reaches(2, 1));  // r1's second task starts beside r2
  // "open" waits until nothing runs, then runs alone.
  b.open();
  same.open();
  ASSERT_TRUE(fixture.lane_reaches(1, 0));
  status = fixture.lanes().unity_lane_status();
  ASSERT_EQ(status.running.size(), 1u);
  EXPECT_EQ(status.running[0].task_id, task_open);
  Gate after;
  // r4 is an unused line and two slots are free, yet this task waits: an exclusive task also keeps
  // later work from starting beside it.
  fixture.submit(after, "r4", "yox.production.reinspect");
  ASSERT_TRUE(fixture.lane_reaches(1, 1));
  open.open();
  after.open();
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
}

TEST(UnityWorkLane, BusyLinesAndAdmissions) {
  RoutesFixture fixture;
  EXPECT_FALSE(fixture.lanes().is_run_in_admission_set("n3-new"));
  {
    kp::UnityWorkAdmission admission = fixture.lanes().admit_unity_work_run("n3-new");
    EXPECT_TRUE(fixture.lanes().is_run_in_admission_set("n3-new"));
    // The move hands the admission over, so the moved-from object must not release the id. Both
    // objects end with this block, and only then does the id leave the set.
    kp::UnityWorkAdmission moved = std::move(admission);
    EXPECT_TRUE(fixture.lanes().is_run_in_admission_set("n3-new"));
  }
  EXPECT_FALSE(fixture.lanes().is_run_in_admission_set("n3-new"));

  Gate gate;
  fixture.submit(gate, "r1", "yox.production.sdkFix");
  // A submitted task puts its line in the same set without a separate admission, and the line
  // leaves once the task is done.
  EXPECT_TRUE(fixture.lanes().is_run_in_admission_set("r1"));
  EXPECT_FALSE(fixture.lanes().is_run_in_admission_set("r2"));
  gate.open();
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
  EXPECT_FALSE(fixture.lanes().is_run_in_admission_set("r1"));
}

TEST(UnityWorkLane, ARefusedSubmissionRecordsNoEntry) {
  RoutesFixture fixture;
  Gate gate;
  ko::TaskCommand command;
  command.task_id = "fixed-1";
  command.body = gate.body();
  ASSERT_TRUE(fixture.lanes().submit_unity_lane_command(std::move(command), "r1", "yox.production.sdkFix"));
  ko::TaskCommand again;
  again.task_id = "fixed-1";
  again.body = gate.body();
  // The repeated task id comes with another line, r2, so the set can show whether the refused call
  // left an entry behind. With r1 the accepted task would hide it.
  auto refused = fixture.lanes().submit_unity_lane_command(std::move(again), "r2", "yox.production.sdkFix");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.task.id_collision");
  EXPECT_FALSE(fixture.lanes().is_run_in_admission_set("r2"));
  gate.open();
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
}

}  // namespace unity_work_lane_test
