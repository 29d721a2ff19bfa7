// The licence snapshot's wire form and the stored last check.
#include "provider-host/records/unity_license_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace unity_license_records_test {

using namespace kiv::provider_host;

// Covers two JSON forms: the licence snapshot sent out, and the small record of the last licence
// check that is stored as text and read back. The snapshot is compared first with its unknowns as
// nulls, then again after a check result is filled in. The stored record goes through a write and
// read round trip, followed by a table of texts that the strict reader must accept or refuse, with
// part of the expected message.
TEST(UnityLicenseRecords, SnapshotWritesEveryKeyWithNullsForUnknowns) {
  UnityLicenseSnapshot snapshot;
  // Presence has three values: true, false and unset. Unset is written as null, so a reader can
  // tell "not there" from "could not tell"; the modification time follows the same rule.
  snapshot.files = {{LicenseFileKind::ClassicEntitlement, true, "2024-01-02T03:04:05.006Z"},
                    {LicenseFileKind::MsixEntitlement, false, std::nullopt},
                    {LicenseFileKind::LegacyUlf, std::nullopt, std::nullopt}};
  snapshot.hub_type = UnityHubType::None;
  snapshot.hub_cli_present = false;
  snapshot.state = UnityLicenseState::Unknown;
  snapshot.next_action = UnityLicenseNextAction::RunCheck;
  // The running flags of the hub and the licensing client were not assigned above, which is why
  // they appear as null instead of being left out.
  EXPECT_EQ(kiv::json::to_compact(snapshot),
            R"({"schemaVersion":"0.1","files":[)"
            R"({"kind":"classic_entitlement","present":true,"modifiedAt":"2024-01-02T03:04:05.006Z"},)"
            R"({"kind":"msix_entitlement","present":false,"modifiedAt":null},)"
            R"({"kind":"legacy_ulf","present":null,"modifiedAt":null}],)"
            R"("hubType":"none","hubRunning":null,"licensingClientRunning":null,"hubCliPresent":false,)"
            R"("lastCheck":null,"state":"unknown","nextAction":"run_check"})");

  // Reuses the snapshot from above, so the members not reassigned here keep their values.
  snapshot.last_check = CheckedLicense{CheckedLicenseState::NeedsHubClient, "2022.3.22f1", "t"};
  snapshot.hub_type = UnityHubType::Msix;
  snapshot.state = UnityLicenseState::LikelyActive;
  snapshot.next_action = UnityLicenseNextAction::SignInAndActivate;
  // Going through a JSON value lets single keys be compared without repeating the whole document.
  const auto value = kiv::json::to_value(snapshot);
  EXPECT_EQ(kiv::json::write_compact(value["lastCheck"]),
            R"({"state":"needs_hub_client","editorVersion":"2022.3.22f1","checkedAt":"t"})");
  EXPECT_EQ(value["hubType"], "msix");
  EXPECT_EQ(value["state"], "likely_active");
  EXPECT_EQ(value["nextAction"], "sign_in_and_activate");
}

TEST(UnityLicenseRecords, StoredLastCheckIsOneCompactObject) {
  std::string out;
  // The writer fills the string passed in, and the same string is handed to the reader below.
  serialize_checked_license({CheckedLicenseState::NotActivated, "2022.3.22f1c1", "2024-05-06T07:08:09.010Z"},
                            out);
  EXPECT_EQ(out, R"({"state":"not_activated","editorVersion":"2022.3.22f1c1","checkedAt":"2024-05-06T07:08:09.010Z"})");
  auto back = deserialize_checked_license(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->state, CheckedLicenseState::NotActivated);
  EXPECT_EQ(back->editor_version, "2022.3.22f1c1");
}

TEST(UnityLicenseRecords, StoredLastCheckReaderAcceptsOnlyTheThreeMembers) {
  struct Case {
    const char* text;
    bool accepted;
    const char* message_part;
  };
  // Members may come in any order and whitespace around the object is fine. A state may also be an
  // object with the variant as its key and null as its value, so {"active":null} reads but
  // {"active":true} is a type error. Variant names are case sensitive. Missing, repeated and
  // unknown members are refused, as are a trailing comma, text after the closing brace and the
  // positional array form.
  const Case cases[] = {
      {R"({"checkedAt":"c","editorVersion":"v","state":"active"})", true, ""},
      {R"( { "state" : "unknown" , "editorVersion":"v","checkedAt":"c"} )"
       "\n",
       true, ""},
      {R"({"state":{"active":null},"editorVersion":"v","checkedAt":"c"})", true, ""},
      {R"({"state":"Active","editorVersion":"v","checkedAt":"c"})", false, "unknown variant `Active`"},
      {R"({"state":{"active":true},"editorVersion":"v","checkedAt":"c"})", false, "invalid type"},
      {R"({"state":"active","editorVersion":"v"})", false, "missing field `checkedAt`"},
      {R"({"state":"active","editorVersion":"v","checkedAt":"c","extra":1})", false, "unknown field `extra`"},
      {R"({"state":"active","state":"active","editorVersion":"v","checkedAt":"c"})", false,
       "duplicate field `state`"},
      {R"({"state":"active","editorVersion":"v","checkedAt":"c",})", false, ""},
      {R"({"state":"active","editorVersion":"v","checkedAt":"c"}x)", false, ""},
      {R"({"state":"active","editorVersion":1,"checkedAt":"c"})", false, "invalid type"},
      {R"(["active","v","c"])", false, "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_checked_license(c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << c.text;
    if (!read) {
      // An empty message part is found at position 0 of any string, so the cases for malformed
      // JSON require a refusal without tying the test to the parser's wording.
      EXPECT_NE(read.error().find(c.message_part), std::string::npos) << read.error();
    }
  }
}

}  // namespace
