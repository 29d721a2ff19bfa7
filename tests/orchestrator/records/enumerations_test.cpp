/*
 * Checks how enumerations are read from JSON and written back as text. Refusals go through one
 * helper that turns a reading result into its message, so the exact wording is part of what is
 * tested, while accepted values are compared directly.
 */
#include "orchestrator/records/enumerations.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace enumerations_test {

using namespace kiv::orchestrator;
using kiv::json::from_value;
using kiv::json::Value;

// Success becomes "<ok>", so a text that is accepted by mistake fails the comparison with a
// readable value.
template <class E>
std::string err(const char* text) {
  auto r = from_value<E>(Value::parse(text));
  return r ? "<ok>" : r.error().message;
}

// Names match exactly, with no trimming or case folding. A variant may also be an object with that
// name as its single key, and then the value must be null.
TEST(Enumerations, ReadingRules) {
  EXPECT_EQ(*from_value<SourceRole>(Value("auto")), SourceRole::Auto);
  for (const char* t : {R"("Auto")", R"(" auto")", R"("auto ")"}) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(err<SourceRole>(t).rfind("unknown variant", 0), 0u) << t;
  }
  EXPECT_EQ(*from_value<ScenarioConnection>(Value::parse(R"({"usb":null})")), ScenarioConnection::Usb);
  EXPECT_EQ(err<ScenarioConnection>(R"({"usb":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(err<ScenarioConnection>(R"({"usb":{}})"), "invalid type: map, expected unit");
  EXPECT_EQ(err<ScenarioConnection>(R"({"usb":null,"wifi":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(err<ScenarioConnection>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(*from_value<DownloadEventKind>(Value("download.failed")), DownloadEventKind::DownloadFailed);
  EXPECT_EQ(*from_value<TextureRank>(Value("very_poor")), TextureRank::VeryPoor);
  EXPECT_EQ(err<PicoRegion>(R"("auto")"), "unknown variant `auto`, expected `china_mainland` or `other`");
  EXPECT_EQ(*from_value<RegionPreference>(Value("auto")), RegionPreference::Auto);
  EXPECT_EQ(err<LibraryType>("0"), "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(to_string(FilePhase::Unconfirmed), "unconfirmed");
  EXPECT_EQ(kiv::json::to_value(MaterialIntakeStepKind::WriteBuildRecord), Value("write_build_record"));
}

}  // namespace
