// Snapshot manifests and fingerprint caches: the writers' forms read back,
// and the readers' presence, range and kind rules.
#include "orchestrator/records/snapshot_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "reader_cases.hpp"

namespace snapshot_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

constexpr std::string_view kManifest = R"({
  "schemaVersion": 2,
  "snapshotId": "snap-1",
  "projectIdentity": "identity",
  "scopes": [
    "Assets",
    "Packages/manifest.json"
  ],
  "entries": [
    {
      "path": "Assets/a.prefab",
      "size": 18446744073709551615
    },
    {
      "path": "Packages/manifest.json",
      "size": 0
    }
  ],
  "verified": true
})";

constexpr std::string_view kCache = R"({
  "version": 2,
  "files": {
    "Assets/a.prefab": {
      "size": 12,
      "modifiedSecs": 1700000000,
      "modifiedNanos": 4294967295,
      "sha256": "ab"
    },
    "Assets/B.cs": {
      "size": 0,
      "modifiedSecs": 0,
      "modifiedNanos": 0,
      "sha256": ""
    }
  }
})";

Value raw_at(Value value, const char* pointer) {
  return set(std::move(value), pointer, std::string(reader_cases::kRawMarker));
}

TEST(SnapshotManifest, WrittenFormReadsAndRoundTrips) {
  for (const std::string& text : {std::string(kManifest), std::string(kManifest) + "\n"}) {
    auto m = parse_snapshot_manifest(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->schema_version, 2);
    EXPECT_EQ(m->entries.at(0).size, 18446744073709551615ull);
    EXPECT_EQ(kiv::json::to_pretty(*m), kManifest);
    auto compact = parse_snapshot_manifest(kiv::json::to_compact(*m));
    ASSERT_TRUE(compact) << compact.error();
    EXPECT_EQ(*compact, *m);
  }
}

TEST(SnapshotManifest, ReaderRules) {
  const Value base = Value::parse(kManifest);
  Value reversed = Value::object();
  for (auto it = base.rbegin(); it != base.rend(); ++it) reversed[it.key()] = it.value();
  const auto version_raw = [&](std::string_view raw) { return with_raw(raw_at(base, "/schemaVersion"), raw); };
  const auto size_raw = [&](std::string_view raw) { return with_raw(raw_at(base, "/entries/0/size"), raw); };

  const std::vector<Case<SnapshotManifestV1>> cases = {
      {"members in another order", reversed.dump(), "",
       [](const auto& m) { EXPECT_EQ(kiv::json::to_pretty(m), kManifest); }},
      {"version 3 kept", version_raw("3"), "", [](const auto& m) { EXPECT_EQ(m.schema_version, 3); }},
      {"version 255", version_raw("255"), ""},
      {"version 256", version_raw("256"), "invalid value: integer `256`, expected u8"},
      {"version -1", version_raw("-1"), "invalid value: integer `-1`, expected u8"},
      {"version 2.5", version_raw("2.5"), "invalid type: floating point `2.5`, expected u8"},
      {"version 2.0", version_raw("2.0"), "invalid type: floating point `2.0`, expected u8"},
      {"version 2e0", version_raw("2e0"), "invalid type: floating point `2.0`, expected u8"},
      {"version as text", version_raw("\"2\""), "invalid type: string \"2\", expected u8"},
      {"verified false", set(base, "/verified", false).dump(), "", [](const auto& m) { EXPECT_FALSE(m.verified); }},
      {"verified null", set(base, "/verified", nullptr).dump(), "invalid type: null, expected a boolean"},
      {"empty lists", set(set(base, "/scopes", Value::array()), "/entries", Value::array()).dump(), "",
       [](const auto& m) { EXPECT_TRUE(m.scopes.empty()); EXPECT_TRUE(m.entries.empty()); }},
      {"scopes null", set(base, "/scopes", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"entry without size", erase(base, "/entries/1/size").dump(), "missing field `size`"},
      {"entry with an extra member", set(base, "/entries/0/mode", "0644").dump(), "",
       [](const auto& m) { EXPECT_EQ(kiv::json::to_pretty(m), kManifest); }},
      {"largest size", size_raw("18446744073709551615"), ""},
      {"size beyond u64", size_raw("18446744073709551616"), "*"},
      {"without snapshotId and verified", erase(erase(base, "/verified"), "/snapshotId").dump(),
       "missing field `snapshotId`"},
      {"schemaVersion twice, equal", repeat_in(base, "", R"("schemaVersion":2)"),
       "duplicate field `schemaVersion`"},
      {"entry path twice", repeat_in(base, "/entries/0", R"("path":"x")"), "duplicate field `path`"},
      {"top value an array too short", R"([2,"s"])", "invalid length 2, expected struct SnapshotManifestV1 with 6 elements"},
      {"top value a number", "2", "invalid type: integer `2`, expected struct SnapshotManifestV1"},
      {"trailing characters", base.dump() + "\n}", "trailing characters"},
      {"empty input", "", "EOF while parsing a value"},
  };
  reader_cases::run<SnapshotManifestV1>(parse_snapshot_manifest, cases);
}

TEST(FingerprintCache, WrittenFormReadsAndRoundTrips) {
  auto c = parse_fingerprint_cache(kCache);
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->files.size(), 2u);
  EXPECT_EQ(c->files.at("Assets/a.prefab").modified_nanos, 4294967295u);
  // The map is written in the byte order of its keys ("B" before "a").
  const std::string pretty = kiv::json::to_pretty(*c);
  EXPECT_LT(pretty.find("Assets/B.cs"), pretty.find("Assets/a.prefab"));
  auto again = parse_fingerprint_cache(pretty);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *c);
  EXPECT_EQ(kiv::json::to_pretty(*again), pretty);
  auto compact = parse_fingerprint_cache(kiv::json::to_compact(*c));
  ASSERT_TRUE(compact) << compact.error();
  EXPECT_EQ(*compact, *c);
}

TEST(FingerprintCache, ReaderRules) {
  const Value base = Value::parse(kCache);
  const auto nanos_raw = [&](std::string_view raw) {
    return with_raw(raw_at(base, "/files/Assets~1a.prefab/modifiedNanos"), raw);
  };
  const std::vector<Case<FingerprintCacheDocument>> cases = {
      {"empty files", set(base, "/files", Value::object()).dump(), "",
       [](const auto& c) { EXPECT_TRUE(c.files.empty()); }},
      {"without files", erase(base, "/files").dump(), "missing field `files`"},
      {"files an array", set(base, "/files", Value::array()).dump(), "invalid type: sequence, expected a map"},
      {"files null", set(base, "/files", nullptr).dump(), "invalid type: null, expected a map"},
      {"the same path twice keeps the later entry",
       repeat_in(base, "/files", R"("Assets/a.prefab":{"size":99,"modifiedSecs":1,"modifiedNanos":2,"sha256":"cd"})"),
       "", [](const auto& c) {
         ASSERT_EQ(c.files.size(), 2u);
         EXPECT_EQ(c.files.at("Assets/a.prefab"), (FingerprintCacheEntry{99, 1, 2, "cd"}));
       }},
      {"nanos 4294967296", nanos_raw("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"nanos negative", nanos_raw("-1"), "invalid value: integer `-1`, expected u32"},
      {"digest empty or upper-case kept", set(base, "/files/Assets~1a.prefab/sha256", "ABCDEF").dump(), "",
       [](const auto& c) { EXPECT_EQ(c.files.at("Assets/a.prefab").sha256, "ABCDEF"); }},
      {"extra top-level member", set(base, "/note", Value::parse("[{}]")).dump(), "",
       [](const auto& c) { EXPECT_EQ(c.files.size(), 2u); }},
      {"entry null", set(base, "/files/Assets~1a.prefab", nullptr).dump(),
       "invalid type: null, expected struct FingerprintCacheEntry"},
      {"entry without sha256", erase(base, "/files/Assets~1B.cs/sha256").dump(), "missing field `sha256`"},
      {"entry member twice", repeat_in(base, "/files/Assets~1B.cs", R"("size":0)"), "duplicate field `size`"},
      {"version twice", repeat_in(base, "", R"("version":2)"), "duplicate field `version`"},
      {"version 300", set(base, "/version", 300).dump(), "invalid value: integer `300`, expected u8"},
  };
  reader_cases::run<FingerprintCacheDocument>(parse_fingerprint_cache, cases);
}

}  // namespace
