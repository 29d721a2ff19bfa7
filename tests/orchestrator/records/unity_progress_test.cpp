// The progress record's written form: the counts appear only when present.
#include "orchestrator/records/unity_progress.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace unity_progress_test {

using namespace kiv::orchestrator;

TEST(UnityProgressText, CountsOnlyWhenPresent) {
  UnityProgress p{UnityStage::Finishing, std::nullopt, std::nullopt, "2026-01-02T03:04:05.678Z"};
  EXPECT_EQ(kiv::json::to_compact(p), R"({"stage":"finishing","lastActivityAt":"2026-01-02T03:04:05.678Z"})");
  p = {UnityStage::Importing, 3, 40, "2026-01-02T03:04:05.678Z"};
  EXPECT_EQ(kiv::json::to_compact(p),
            R"({"stage":"importing","current":3,"total":40,"lastActivityAt":"2026-01-02T03:04:05.678Z"})");
  p = {UnityStage::Importing, 3, std::nullopt, "t"};
  EXPECT_EQ(kiv::json::to_compact(p), R"({"stage":"importing","current":3,"lastActivityAt":"t"})");
}

}  // namespace unity_progress_test
