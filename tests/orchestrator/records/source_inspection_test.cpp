// Source folder inspections: text and value round trips, and the reader's
// rules for the inspection and its three nested records.
#include "orchestrator/records/source_inspection.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "reader_cases.hpp"

namespace source_inspection_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

constexpr std::string_view kInspection = R"({
  "schemaVersion": "0.1",
  "displayName": "Outfit",
  "sourceFingerprint": "src",
  "riskFingerprint": "risk",
  "packages": [
    {
      "relativePath": "a.unitypackage",
      "sizeBytes": 18446744073709551615,
      "sha256": "ab",
      "assetPaths": [
        "Assets/a.prefab",
        "Assets/b.cs"
      ]
    }
  ],
  "executableRisks": [
    {
      "packagePath": "a.unitypackage",
      "assetPath": "Assets/b.cs",
      "kind": "native_plugin"
    }
  ],
  "declaredDependencies": [
    {
      "packageId": "com.vrchat.avatars",
      "versionRange": ">=3.5.0"
    }
  ]
})";

kiv::Result<SourceFolderInspectionV01, std::string> read_text(std::string_view text) {
  return kiv::json::from_text<SourceFolderInspectionV01>(text);
}

TEST(SourceInspection, RoundTripsInEveryForm) {
  auto read = read_text(kInspection);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->packages.at(0).size_bytes, 18446744073709551615ull);
  EXPECT_EQ(read->executable_risks.at(0).kind, ExecutableRiskKind::NativePlugin);
  EXPECT_EQ(kiv::json::to_pretty(*read), kInspection);

  auto compact = read_text(kiv::json::to_compact(*read));
  ASSERT_TRUE(compact) << compact.error();
  EXPECT_EQ(*compact, *read);

  // The value form, as stored plans carry it.
  auto from_value = read_source_folder_inspection(kiv::json::to_value(*read));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, *read);

  // An inspection of a folder without packages writes its three lists as [].
  SourceFolderInspectionV01 empty{"0.1", "n", "s", "r", {}, {}, {}};
  EXPECT_EQ(kiv::json::to_compact(empty),
            R"({"schemaVersion":"0.1","displayName":"n","sourceFingerprint":"s","riskFingerprint":"r",)"
            R"("packages":[],"executableRisks":[],"declaredDependencies":[]})");
}

TEST(SourceInspection, ReaderRules) {
  const Value base = Value::parse(kInspection);
  const Value empty_lists =
      set(set(set(base, "/packages", Value::array()), "/executableRisks", Value::array()),
          "/declaredDependencies", Value::array());
  Value reversed = Value::object();
  for (auto it = base.rbegin(); it != base.rend(); ++it) reversed[it.key()] = it.value();
  const auto size_raw = [&](std::string_view raw) {
    return with_raw(set(base, "/packages/0/sizeBytes", std::string(reader_cases::kRawMarker)), raw);
  };

  const std::vector<Case<SourceFolderInspectionV01>> cases = {
      {"three empty lists", empty_lists.dump(), "",
       [](const auto& i) {
         EXPECT_TRUE(i.packages.empty());
         EXPECT_TRUE(i.executable_risks.empty());
         EXPECT_TRUE(i.declared_dependencies.empty());
       }},
      {"keys in another order", reversed.dump(), "",
       [](const auto& i) { EXPECT_EQ(kiv::json::to_pretty(i), kInspection); }},
      {"extra keys at every level",
       set(set(set(base, "/note", Value::parse(R"({"a":[1,2]})")), "/packages/0/note", "x"),
           "/executableRisks/0/note", nullptr)
           .dump(),
       "", [](const auto& i) { EXPECT_EQ(kiv::json::to_pretty(i), kInspection); }},
      {"displayName twice, equal", repeat_in(base, "", R"("displayName":"Outfit")"),
       "duplicate field `displayName`"},
      {"without declaredDependencies", erase(base, "/declaredDependencies").dump(),
       "missing field `declaredDependencies`"},
      {"without displayName and packages", erase(erase(base, "/packages"), "/displayName").dump(),
       "missing field `displayName`"},
      {"largest size", size_raw("18446744073709551615"), ""},
      {"negative size", size_raw("-1"), "invalid value: integer `-1`, expected u64"},
      {"fractional size", size_raw("1.0"), "invalid type: floating point `1.0`, expected u64"},
      {"size with exponent", size_raw("1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {"size beyond u64", size_raw("18446744073709551616"), "*"},
      {"size as text", size_raw("\"12\""), "invalid type: string \"12\", expected u64"},
      {"size null", size_raw("null"), "invalid type: null, expected u64"},
      {"kind capitalised", set(base, "/executableRisks/0/kind", "Native_Plugin").dump(),
       "unknown variant `Native_Plugin`, expected one of `c_sharp_source`, `managed_assembly`, "
       "`native_plugin`, `editor_content`, `build_entry_point`"},
      {"packages null", set(base, "/packages", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"assetPaths null", set(base, "/packages/0/assetPaths", nullptr).dump(),
       "invalid type: null, expected a sequence"},
      {"assetPaths empty", set(base, "/packages/0/assetPaths", Value::array()).dump(), "",
       [](const auto& i) { EXPECT_TRUE(i.packages.at(0).asset_paths.empty()); }},
      {"risk naming no package", set(base, "/executableRisks/0/packagePath", "elsewhere").dump(), ""},
      {"any schema version", set(base, "/schemaVersion", "banana").dump(), "",
       [](const auto& i) { EXPECT_EQ(i.schema_version, "banana"); }},
      {"package element null", set(base, "/packages/0", nullptr).dump(),
       "invalid type: null, expected struct SourcePackageEvidenceV01"},
      {"risk element a string", set(base, "/executableRisks/0", "x").dump(),
       "invalid type: string \"x\", expected struct ExecutableRiskEvidence"},
      {"dependency without versionRange", erase(base, "/declaredDependencies/0/versionRange").dump(),
       "missing field `versionRange`"},
      {"dependency positional", set(base, "/declaredDependencies/0", Value::parse(R"(["p","1.x"])")).dump(), "",
       [](const auto& i) { EXPECT_EQ(i.declared_dependencies.at(0).version_range, "1.x"); }},
  };
  reader_cases::run<SourceFolderInspectionV01>(read_text, cases);
}

TEST(SourceInspection, ValueReaderGivesMessagesWithoutPositions) {
  auto r = read_source_folder_inspection(erase(Value::parse(kInspection), "/riskFingerprint"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `riskFingerprint`");
}

}  // namespace
