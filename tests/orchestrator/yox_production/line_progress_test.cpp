// Progress of a running step and the usual step durations: medians, the
// lines and steps that count, and the cache keyed by the folder signature.
#include "orchestrator/yox_production/lines/line_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "production_service_fixture.hpp"

namespace line_progress_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::ServiceFixture;
namespace fs = std::filesystem;

std::string at_ms(std::int64_t ms) {
  return format_rfc3339_millis(SystemTime(std::chrono::milliseconds(1'700'000'000'000 + ms)));
}

ProductionStep step(std::string key, std::string state, std::optional<std::int64_t> start,
                    std::optional<std::int64_t> end) {
  ProductionStep s;
  s.key = std::move(key);
  s.name = "Step";
  s.state = std::move(state);
  if (start) s.started_at = at_ms(*start);
  if (end) s.ended_at = at_ms(*end);
  return s;
}

void save(ServiceFixture& f, const std::string& id, std::vector<ProductionStep> steps) {
  ProductionRun line = f.line(id);
  line.steps = std::move(steps);
  ASSERT_TRUE(save_production_run(*f.service, line));
}

TEST(UsualDurations, MediansAndTheStepsThatCount) {
  ServiceFixture f;
  EXPECT_TRUE(compute_usual_step_durations(*f.service).empty());  // no "runs" folder
  save(f, "n3-1", {step("materials", "succeeded", 0, 1000), step("inspect", "succeeded", 0, 1000),
                   step("assembly", "succeeded", 0, 1499),
                   // none of these count
                   step("assembly", "failed", 0, 90000), step("assembly", "stopped", 0, 90000),
                   step("assembly", "succeeded", 0, std::nullopt), step("assembly", "succeeded", 5000, 1000),
                   step("lighting", "running", 0, 1000)});
  save(f, "n3-2", {step("materials", "succeeded", 0, 3000), step("inspect", "succeeded", 0, 2000)});
  save(f, "n3-3", {step("materials", "succeeded", 0, 10000)});
  const UsualStepDurations expected = {{"assembly", 1}, {"inspect", 2}, {"materials", 3}};
  EXPECT_EQ(compute_usual_step_durations(*f.service), expected);
}

TEST(UsualDurations, OnlyTheNewestThirtyLines) {
  ServiceFixture f;
  // Lines n3-10 .. n3-44; the five oldest have long steps that must not count.
  for (int i = 10; i < 45; ++i) {
    save(f, "n3-" + std::to_string(i), {step("inspect", "succeeded", 0, i < 15 ? 60000 : 2000)});
  }
  EXPECT_EQ(compute_usual_step_durations(*f.service), (UsualStepDurations{{"inspect", 2}}));

  // An unreadable document among the newest 30 reduces the count; the 31st
  // does not step in.
  save(f, "n3-44", {step("inspect", "succeeded", 0, 2000)});
  kiv::test_support::write_text(f.run_file("n3-44"), "broken");
  for (int i = 15; i < 44; ++i) {
    save(f, "n3-" + std::to_string(i), {step("inspect", "succeeded", 0, i < 30 ? 1000 : 5000)});
  }
  // Counted: n3-15..n3-43 (29 lines; 15 of 1 s, 14 of 5 s): median 1 s. With
  // n3-14 (60 s) it would be 15 of each and a median of 3 s.
  EXPECT_EQ(compute_usual_step_durations(*f.service), (UsualStepDurations{{"inspect", 1}}));
}

void set_modified(const fs::path& file, std::int64_t modified_ns) {
  auto opened = kiv::common::File::open(file, {.access = kiv::common::FileAccess::Write});
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->set_modified(modified_ns));
}

TEST(UsualDurations, CachedWhileTheFolderSignatureHolds) {
  ServiceFixture f;
  save(f, "n3-1", {step("inspect", "succeeded", 0, 2000)});
  EXPECT_EQ(compute_usual_step_durations(*f.service), (UsualStepDurations{{"inspect", 2}}));

  // Same name, size and time, other content: the cache answers.
  ProductionRun other = f.line("n3-1");
  other.steps = {step("inspect", "succeeded", 0, 4000)};
  // The time is put back through the file layer, which keeps it to the
  // file system's own precision (the Windows build's std::filesystem sets
  // whole seconds).
  const fs::path file = f.run_file("n3-1");
  const auto stamp = kiv::common::file_info(file);
  ASSERT_TRUE(stamp);
  const std::string text = encode_run_document(other);
  ASSERT_EQ(text.size(), fs::file_size(file));
  kiv::test_support::write_text(file, text);
  set_modified(file, stamp->modified_ns);
  EXPECT_EQ(compute_usual_step_durations(*f.service), (UsualStepDurations{{"inspect", 2}}));

  // Touched: recomputed.
  set_modified(file, stamp->modified_ns + 3'000'000'000);
  EXPECT_EQ(compute_usual_step_durations(*f.service), (UsualStepDurations{{"inspect", 4}}));

  // A new json file changes the signature too.
  kiv::test_support::write_text(f.run_file("n3-2"), encode_run_document(f.line("n3-2")));
  kiv::test_support::write_text(f.run_file("n3-3"), encode_run_document([&] {
    ProductionRun line = f.line("n3-3");
    line.steps = {step("inspect", "succeeded", 0, 10000)};
    return line;
  }()));
  EXPECT_EQ(compute_usual_step_durations(*f.service), (UsualStepDurations{{"inspect", 7}}));
}

TEST(LineProgress, RunningStepsOnly) {
  ServiceFixture f;  // the clock shows 2023-11-14T22:13:20.123Z
  save(f, "n3-1", {step("inspect", "succeeded", 0, 2000)});

  ProductionRun line = f.line("n3-2");
  EXPECT_FALSE(read_production_progress(*f.service, line));  // no steps
  line.steps = {step("inspect", "succeeded", 0, 1000)};
  EXPECT_FALSE(read_production_progress(*f.service, line));
  line.steps = {step("inspect", "running", std::nullopt, std::nullopt)};
  EXPECT_FALSE(read_production_progress(*f.service, line));
  line.steps.back().started_at = "yesterday";
  EXPECT_FALSE(read_production_progress(*f.service, line));

  line.steps = {step("inspect", "running", 0, std::nullopt)};  // started 123 ms before "now"... plus 0 s
  f.clock->advance(std::chrono::milliseconds(41877));           // now = start + 42 s
  auto progress = read_production_progress(*f.service, line);
  ASSERT_TRUE(progress);
  EXPECT_EQ(kiv::json::write_compact(*progress),
            R"({"step":"inspect","name":"Step","startedAt":")" + at_ms(0) +
                R"(","elapsedSeconds":42,"usualSeconds":2})");

  UnityProgress unity;
  unity.stage = UnityStage::Importing;
  unity.current = 3;
  unity.total = 9;
  unity.last_activity_at = at_ms(40000);
  f.service->progress().report("n3-2", unity);
  line.steps = {step("materials", "running", 100000, std::nullopt)};  // in the future
  progress = read_production_progress(*f.service, line);
  ASSERT_TRUE(progress);
  EXPECT_EQ((*progress)["elapsedSeconds"], 0);
  EXPECT_TRUE((*progress)["usualSeconds"].is_null());
  EXPECT_EQ((*progress)["unity"], kiv::json::to_value(unity));
}

}  // namespace line_progress_test
