// JSON forms of the network probe records and the reading rules of the
// network intent.
#include "project-manager/network/network_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace network_records_test {

using namespace kiv::project_manager;
using kiv::json::from_value;
using kiv::json::to_compact;
using kiv::json::Value;

// The two optional fields are treated differently: an absent HTTP status is written as null, so
// the key is there for readers in either case, while absent regional figures leave the key out
// altogether.
TEST(NetworkRecords, ObservationsWriteNullStatusAndLeaveOutRegional) {
  EXPECT_EQ(to_compact(NetworkObservation{NetworkTarget::PicoConnect, ProbeStatus::Timeout, 8000, std::nullopt}),
            R"({"target":"pico_connect","status":"timeout","elapsedMs":8000,"httpStatus":null})");
  EXPECT_EQ(to_compact(NetworkObservation{NetworkTarget::SteamStore, ProbeStatus::Redirected, 12, 302}),
            R"({"target":"steam_store","status":"redirected","elapsedMs":12,"httpStatus":302})");

  WebsiteObservation plain{"https://a.test/", ProbeStatus::ConnectionFailed, 4, std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(plain),
            R"({"url":"https://a.test/","status":"connection_failed","elapsedMs":4,"httpStatus":null})");
  // The five regional values are given by position as medianMs, p90Ms, samples, connections and
  // viaProxy, so the struct has to keep that order; swapping the first two would still compile and
  // exchange 40 and 55 in the output.
  WebsiteObservation measured{"https://r.test/", ProbeStatus::HttpError, 31, 404,
                              RegionalMeasurement{40, 55, 9, 3, true}};
  EXPECT_EQ(to_compact(measured),
            R"({"url":"https://r.test/","status":"http_error","elapsedMs":31,"httpStatus":404,)"
            R"("regional":{"medianMs":40,"p90Ms":55,"samples":9,"connections":3,"viaProxy":true}})");
}

TEST(NetworkRecords, ReportKeysInOrderWithUnknownRegions) {
  // The schema version and the two regions are not set here, so the test also pins their defaults:
  // "0.1" and unknown for both.
  NetworkReport report;
  report.intent = {NetworkRoute::PicoPcvr, RegionPreference::Auto};
  report.captured_at = "2026-01-02T03:04:05.678Z";
  report.duration_ms = 2009;
  report.results = {{NetworkTarget::SteamStore, ProbeStatus::Reachable, 5, 200},
                    {NetworkTarget::VrchatWeb, ProbeStatus::ProbeError, 0, std::nullopt}};
  // The comparison is on the text, so it pins the key order and the compact spacing as well as the
  // values.
  EXPECT_EQ(to_compact(report),
            R"({"schemaVersion":"0.1","intent":{"route":"pico_pcvr","region":"auto"},)"
            R"("detectedRegion":"unknown","effectiveRegion":"unknown",)"
            R"("capturedAt":"2026-01-02T03:04:05.678Z","durationMs":2009,"results":[)"
            R"({"target":"steam_store","status":"reachable","elapsedMs":5,"httpStatus":200},)"
            R"({"target":"vrchat_web","status":"probe_error","elapsedMs":0,"httpStatus":null}]})");
}

TEST(NetworkIntent, ReadingRules) {
  // Each entry pairs an input with its exact message. Both fields are required, a null does not
  // count as absent, and an unknown key is refused even when the rest is valid. An array has to
  // hold exactly two elements: one is too short, three too long.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"route":"pico_pcvr"})", "missing field `region`"},
      {R"({"region":"auto"})", "missing field `route`"},
      {R"({"route":"pc_avatar","region":"auto"})",
       "unknown variant `pc_avatar`, expected `desktop_play` or `pico_pcvr`"},
      {R"({"route":"desktop_play","region":"cn"})",
       "unknown variant `cn`, expected one of `auto`, `china_mainland`, `other`"},
      {R"({"route":null,"region":"auto"})", "invalid type: null, expected string or map"},
      {R"({"route":"desktop_play","region":null})", "invalid type: null, expected string or map"},
      {R"({"route":"desktop_play","region":"auto","schemaVersion":"0.1"})",
       "unknown field `schemaVersion`, expected `route` or `region`"},
      {R"(["desktop_play"])", "invalid length 1, expected struct NetworkIntent with 2 elements"},
      {R"(["desktop_play","auto",null])", "invalid length 3, expected fewer elements in array"},
      {R"("desktop_play")", "invalid type: string \"desktop_play\", expected struct NetworkIntent"},
  };
  for (const auto& [text, want] : refused) {
    auto r = from_value<NetworkIntent>(Value::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, want) << text;
  }
  // An enum may be written as a string or as an object with the variant as its key and null as its
  // value. Object keys may come in either order, but the array form goes by position, route first
  // and region second.
  const std::pair<const char*, NetworkIntent> accepted[] = {
      {R"({"route":"pico_pcvr","region":{"auto":null}})", {NetworkRoute::PicoPcvr, RegionPreference::Auto}},
      {R"(["desktop_play","other"])", {NetworkRoute::DesktopPlay, RegionPreference::Other}},
      {R"({"region":"china_mainland","route":{"desktop_play":null}})",
       {NetworkRoute::DesktopPlay, RegionPreference::ChinaMainland}},
  };
  for (const auto& [text, want] : accepted) {
    auto r = from_value<NetworkIntent>(Value::parse(text));
    // gtest evaluates the streamed message only when the check fails, so error() is not touched on
    // success.
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, want) << text;
  }
}

}  // namespace
