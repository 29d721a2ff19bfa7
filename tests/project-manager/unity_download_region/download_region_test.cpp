/*
 * Exercises the region cache, the parser that reads a region out of a trace answer, and the text
 * forms of editor editions and sources. The cache tests pass a slot, a detector and a fake clock
 * into each lookup, so time moves only when a test advances it. A detector that counts its calls
 * shows whether a lookup ran a detection or was served from the slot.
 */
#include "project-manager/unity_download_region/download_region.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

#include "project-manager/unity_download_region/editor_values.hpp"

namespace kiv::project_manager {
namespace download_region_test {

using namespace std::chrono_literals;

struct CountingDetector {
  std::optional<DownloadRegion> answer;
  int calls = 0;
  // The returned function holds a pointer to this object, so the detector must outlive it. It
  // reads the answer when called, which lets a test change the answer between lookups.
  RegionDetector fn() {
    return [this] {
      ++calls;
      return answer;
    };
  }
};

TEST(DownloadRegionCache, KeepsAnAnswerFor599WholeSeconds) {
  orchestrator::FakeMonotonicClock clock;
  RegionCacheSlot slot;
  CountingDetector detector{DownloadRegion::ChinaMainland};
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::ChinaMainland);
  EXPECT_EQ(detector.calls, 1);
  detector.answer = DownloadRegion::Other;
  // 599.9 s is still 599 whole seconds, so the old answer stands although the detector would now
  // say Other.
  clock.advance(599900ms);
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::ChinaMainland);
  EXPECT_EQ(detector.calls, 1);
  clock.advance(100ms);  // 600 s after the detection
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::Other);
  EXPECT_EQ(detector.calls, 2);
}

TEST(DownloadRegionCache, AFailedDetectionIsCachedAsUnknown) {
  orchestrator::FakeMonotonicClock clock;
  RegionCacheSlot slot;
  CountingDetector detector{std::nullopt};
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::Unknown);
  detector.answer = DownloadRegion::Other;
  // Halfway through the lifetime the failure is still served: Unknown is kept as long as a real
  // answer, with no early retry.
  clock.advance(300s);
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::Unknown);
  EXPECT_EQ(detector.calls, 1);
  clock.advance(300s);
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::Other);
}

TEST(DownloadRegionCache, APoisonedSlotAnswersUnknownAndStaysAsItIs) {
  orchestrator::FakeMonotonicClock clock;
  RegionCacheSlot slot;
  CountingDetector detector{DownloadRegion::Other};
  ASSERT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::Other);
  // Past the 600 s lifetime, so the next lookup has to run the detector and meets the exception.
  clock.advance(700s);
  RegionDetector throwing = []() -> std::optional<DownloadRegion> { throw std::runtime_error("detector broke"); };
  EXPECT_THROW(detect_download_region_cached(slot, throwing, clock), std::runtime_error);
  const auto before = slot.entry;
  EXPECT_EQ(detect_download_region_cached(slot, detector.fn(), clock), DownloadRegion::Unknown);
  // Still the one call from the first lookup: after a throw the slot answers without trying a
  // detector again.
  EXPECT_EQ(detector.calls, 1);
  EXPECT_EQ(slot.entry, before);
}

TEST(DownloadRegionCache, RegionFromTheTraceAnswer) {
  struct Case {
    const char* trace;
    std::optional<DownloadRegion> region;
  };
  // Only a line starting with "loc=" followed by two capital letters gives a region: CN is
  // ChinaMainland, JP and US are Other. A CRLF ending or a missing final newline is accepted.
  // Lower case, a third letter, a digit, an empty value or a leading space gives no region, which
  // is distinct from Other.
  const Case cases[] = {
      {"fl=1\nip=1.2.3.4\nloc=CN\ntls=TLSv1.3\n", DownloadRegion::ChinaMainland},
      {"fl=1\r\nloc=JP\r\n", DownloadRegion::Other},
      {"loc=US", DownloadRegion::Other},
      {"fl=1\nip=1.2.3.4\n", std::nullopt},
      {"loc=cn\n", std::nullopt},
      {"loc=CHN\n", std::nullopt},
      {"loc=C1\n", std::nullopt},
      {"loc=\n", std::nullopt},
      {" loc=CN\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(download_region_from_trace(c.trace), c.region);
  }
}

TEST(EditorValues, EditionAndSourceTexts) {
  EXPECT_EQ(serialize_unity_download_region(editor_edition_for(true)), "china");
  EXPECT_EQ(serialize_unity_download_region(editor_edition_for(false)), "global");
  EXPECT_EQ(serialize_unity_editor_source_kind(EditorSource::Nounitycn), "nounitycn");
  EXPECT_EQ(serialize_unity_editor_source_kind(EditorSource::Official), "official");
  EXPECT_EQ(editor_version_of(EditorEdition::China), "2022.3.22f1c1");
  EXPECT_EQ(editor_version_of(EditorEdition::Global), "2022.3.22f1");
}

}  // namespace
}  // namespace kiv::project_manager
