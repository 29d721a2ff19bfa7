// The licence snapshot: its state and next action, and the stored last
// check it trusts.
#include "provider-host/unity_license/license_snapshot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "common/codec_io.hpp"
#include "provider-host/unity_license/license_check.hpp"
#include "provider-host/unity_license/license_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace license_snapshot_test {

using namespace kiv::provider_host;
using kiv::test::LicenseTempDir;
using kiv::test::write_bytes;
namespace fs = std::filesystem;

using State = UnityLicenseState;
using Action = UnityLicenseNextAction;
using Checked = CheckedLicenseState;

// A file dated kEarly is older than the check, so the check still covers it; one dated kLate has
// changed since, which makes the check outdated.
constexpr const char* kEarly = "2024-01-01T00:00:00.000Z";
constexpr const char* kCheckTime = "2024-02-01T00:00:00.000Z";
constexpr const char* kLate = "2024-03-01T00:00:00.000Z";

// Every fact determined: the three files absent, Hub and client not running.
UnityLicenseObservation settled() {
  // The neutral starting point: tests change one or two facts from here, so a different result can
  // be traced to that change. The order of the files gives the indexes that with_file() uses.
  UnityLicenseObservation o;
  o.files = {{LicenseFileKind::ClassicEntitlement, false, std::nullopt},
             {LicenseFileKind::MsixEntitlement, false, std::nullopt},
             {LicenseFileKind::LegacyUlf, false, std::nullopt}};
  o.hub_running = false;
  o.licensing_client_running = false;
  o.hub_cli_present = false;
  return o;
}

// Takes and returns the observation by value, so calls can be nested to add several files. The
// index is 0 for classic, 1 for packaged and 2 for legacy.
UnityLicenseObservation with_file(UnityLicenseObservation o, std::size_t index, bool non_empty,
                                  const char* modified_at = kEarly) {
  o.files[index].present = true;
  o.files[index].modified_at = modified_at;
  // Content is recorded in a separate flag for each kind. With non_empty false the file is still
  // present, which is how the cases describe an empty licence file.
  if (index == 0) o.classic_entitlement_non_empty = non_empty;
  if (index == 1) o.msix_entitlement_non_empty = non_empty;
  if (index == 2) o.legacy_ulf_non_empty = non_empty;
  return o;
}

// The version and time are ones that a usable record may have, so cases differ just in the checked
// state.
CheckedLicense check(Checked state) { return {state, "2022.3.22f1", kCheckTime}; }

TEST(UnityLicenseSnapshot, StateAndNextAction) {
  struct Case {
    const char* name;
    UnityLicenseObservation observation;
    std::optional<CheckedLicense> last_check;
    State state;
    Action action;
  };
  // One file that could not be inspected is enough for Unknown, even beside a good classic file
  // and a fresh active check.
  auto undetermined_file = settled();
  undetermined_file.files[2].present = std::nullopt;
  auto incomplete = with_file(settled(), 0, true);
  incomplete.evidence_complete = false;
  auto hub_unknown = with_file(settled(), 0, true);
  hub_unknown.hub_running = std::nullopt;
  auto cli_unknown = with_file(settled(), 0, true);
  cli_unknown.hub_cli_present = std::nullopt;
  // The packaged file is the one kind here that depends on a running licensing client, so it is
  // tested with the client up and down.
  auto msix_with_client = with_file(settled(), 1, true);
  msix_with_client.licensing_client_running = true;

  // Undetermined facts come first and give Unknown. Then no file gives NotFound, and an empty file
  // alone gives Unknown. A filled classic or legacy file gives LikelyActive, while a packaged one
  // also needs the client. The last check changes the action but not the state: "not activated"
  // leaves LikelyActive and asks for sign-in. A file changed on 2024-03-01 outdates the check of
  // 2024-02-01 and leads to RunCheck, even if that file is empty.
  const Case cases[] = {
      {"undetermined file beside a good one", with_file(undetermined_file, 0, true), check(Checked::Active),
       State::Unknown, Action::RunCheck},
      {"incomplete evidence", incomplete, std::nullopt, State::Unknown, Action::RunCheck},
      {"Hub undetermined", hub_unknown, std::nullopt, State::Unknown, Action::RunCheck},
      {"command-line tool undetermined", cli_unknown, std::nullopt, State::Unknown, Action::RunCheck},
      {"no licence file", settled(), check(Checked::Active), State::NotFound, Action::SignInAndActivate},
      {"empty classic file only", with_file(settled(), 0, false), std::nullopt, State::Unknown, Action::RunCheck},
      {"classic file, no last check", with_file(settled(), 0, true), std::nullopt, State::LikelyActive,
       Action::RunCheck},
      {"legacy file, fresh active check", with_file(settled(), 2, true), check(Checked::Active),
       State::LikelyActive, Action::None},
      {"classic file, fresh not activated", with_file(settled(), 0, true), check(Checked::NotActivated),
       State::LikelyActive, Action::SignInAndActivate},
      {"classic file, fresh needs client", with_file(settled(), 0, true), check(Checked::NeedsHubClient),
       State::LikelyActive, Action::RunCheck},
      {"classic file, fresh unknown", with_file(settled(), 0, true), check(Checked::Unknown), State::LikelyActive,
       Action::RunCheck},
      {"classic file changed after the check", with_file(settled(), 0, true, kLate), check(Checked::Active),
       State::LikelyActive, Action::RunCheck},
      {"empty file changed after the check", with_file(with_file(settled(), 0, true), 1, false, kLate),
       check(Checked::Active), State::LikelyActive, Action::RunCheck},
      {"packaged file, client down", with_file(settled(), 1, true), check(Checked::Active), State::NeedsHubClient,
       Action::StartHub},
      {"packaged file, client up", msix_with_client, check(Checked::Active), State::LikelyActive, Action::None},
  };
  for (const auto& c : cases) {
    const auto snapshot = derive_unity_license_snapshot(c.observation, c.last_check);
    EXPECT_EQ(snapshot.state, c.state) << c.name;
    EXPECT_EQ(snapshot.next_action, c.action) << c.name;
    // The last check is passed through unchanged even when it is outdated, so a caller can still
    // show it; being outdated shows only in the next action.
    EXPECT_EQ(snapshot.last_check, c.last_check) << c.name;
    EXPECT_EQ(snapshot.files, c.observation.files) << c.name;
  }
}

TEST(UnityLicenseSnapshot, UsableLastCheck) {
  struct Case {
    const char* version;
    const char* checked_at;
    bool usable;
  };
  // The time must end in "Z". Its fraction may be left out, but a dot without digits or with ten
  // digits is refused. The version must match exactly, so a trailing space fails.
  const Case cases[] = {
      {"2022.3.22f1", "2024-02-01T00:00:00.000Z", true},
      {"2022.3.22f1c1", "2024-02-01T00:00:00Z", true},
      {"2022.3.22f2", "2024-02-01T00:00:00.000Z", false},
      {"2022.3.22f1 ", "2024-02-01T00:00:00.000Z", false},
      {"2022.3.22f1", "2024-02-01T00:00:00.000", false},
      {"2022.3.22f1", "2024-02-01T00:00:00.Z", false},
      {"2022.3.22f1", "2024-02-01T00:00:00.0123456789Z", false},
  };
  for (const auto& c : cases) {
    // The state is Unknown throughout, so an inconclusive check is still a usable record.
    EXPECT_EQ(is_usable_last_check({Checked::Unknown, c.version, c.checked_at}), c.usable)
        << c.version << " " << c.checked_at;
  }
}

// The observation never changes, so differences between snapshots come from the stored file alone.
// The other two methods just refuse, as a snapshot has no need for them.
class FixedEnvironment final : public UnityLicenseEnvironment {
 public:
  explicit FixedEnvironment(UnityLicenseObservation o) : observation_(std::move(o)) {}
  UnityLicenseObservation observe() const override { return observation_; }
  kiv::Result<ResolvedEditor, kiv::orchestrator::AppErrorV1> resolve_editor(std::string_view) const override {
    return kiv::Err(unity_license_error(kUnityLicenseEditorUnavailable));
  }
  bool ensure_licensing_client(const ShouldStop&) const override { return false; }

 private:
  UnityLicenseObservation observation_;
};

TEST(UnityLicenseSnapshot, StoredLastCheckThatCounts) {
  LicenseTempDir tmp;
  // The classic file is dated before the check time, so a record that counts leads to None and one
  // that does not leads to RunCheck. The three null members show that a snapshot needs nothing
  // beyond the folder and the environment.
  UnityLicenseService service{tmp / "unity-license", std::make_shared<FixedEnvironment>(with_file(settled(), 0, true)),
                              nullptr, nullptr, nullptr};
  const fs::path file = service.state_folder / "last-check.json";
  const std::string good = R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2024-02-01T00:00:00.000Z"})";

  // The state folder does not exist yet, and that must read as "no last check" and not as a
  // failure.
  auto snapshot = observe_unity_license_snapshot(service);
  EXPECT_EQ(snapshot.last_check, std::nullopt);
  EXPECT_EQ(snapshot.next_action, Action::RunCheck);

  struct Case {
    const char* name;
    std::string content;
    bool counts;
  };
  // The padding is JSON whitespace, so the two size cases differ only in length: 4096 bytes is the
  // largest record that counts. The keys must be exactly the three expected ones. In the last case
  // the bad byte follows a complete object, so the whole content has to be valid and not just the
  // part that is parsed. It stands in a separate literal because a raw string would not turn \xff
  // into a byte.
  const Case cases[] = {
      {"stored record", good, true},
      {"exactly 4096 bytes", good + std::string(4096 - good.size(), ' '), true},
      {"4097 bytes", good + std::string(4097 - good.size(), ' '), false},
      {"extra key", R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2024-02-01T00:00:00.000Z","x":1})", false},
      {"missing key", R"({"state":"active","editorVersion":"2022.3.22f1"})", false},
      {"state in other case", R"({"state":"Active","editorVersion":"2022.3.22f1","checkedAt":"2024-02-01T00:00:00.000Z"})", false},
      {"trailing comma", R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2024-02-01T00:00:00.000Z",})", false},
      {"other editor version", R"({"state":"active","editorVersion":"2022.3.6f1","checkedAt":"2024-02-01T00:00:00.000Z"})", false},
      {"invalid UTF-8", R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2024-02-01T00:00:00.000Z"} )" "\xff", false},
  };
  for (const auto& c : cases) {
    // Writing truncates the file, so nothing of the previous case is left behind it.
    write_bytes(file, c.content);
    snapshot = observe_unity_license_snapshot(service);
    EXPECT_EQ(snapshot.last_check.has_value(), c.counts) << c.name;
    EXPECT_EQ(snapshot.next_action, c.counts ? Action::None : Action::RunCheck) << c.name;
  }

  // The path must be free before the link can be made there. The link leads to a good record, so a
  // missing last check is due to the link.
  fs::remove(file);
  write_bytes(tmp / "elsewhere.json", good);
  if (kiv::test_support::make_symlink(tmp / "elsewhere.json", file)) {
    EXPECT_EQ(observe_unity_license_snapshot(service).last_check, std::nullopt);
    // Removes the link and not its target, which frees the path for the folder below.
    fs::remove(file);
  }
  fs::create_directory(file);
  EXPECT_EQ(observe_unity_license_snapshot(service).last_check, std::nullopt);
}

// Sets the last-write time to a whole second given as "YYYY-MM-DDTHH:MM:SS" (UTC).
void set_mtime(const fs::path& path, const char* utc) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(std::sscanf(utc, "%d-%u-%uT%u:%u:%u", &year, &month, &day, &hour, &minute, &second), 6) << utc;
  // Counts whole days since 1970-01-01 in UTC, so the machine's time zone has no effect.
  const std::chrono::sys_days date{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  // For "2024-02-01T00:00:01" the date gives 19754 days, or 1706745600 seconds, and the time of
  // day adds 1.
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count() +
                               hour * 3600 + minute * 60 + second;
  ASSERT_TRUE(kiv::test_support::set_file_times(path, seconds)) << path;
}

TEST(UnityLicenseSnapshot, TouchingALicenceFileAfterTheCheckAsksForANewOne) {
  LicenseTempDir tmp;
  // Built directly instead of from the environment, so the folders, the Hub lookup and the process
  // list are the ones set here.
  auto roots = std::make_shared<UnityLicenseRoots>();
  roots->local_app_data = tmp / "Local";
  roots->program_data = tmp / "ProgramData";
  roots->hub_locator = [] { return kiv::orchestrator::EnvironmentCheckItemV1{}; };
  roots->process_list = [] { return std::vector<std::string>{"Unity.Licensing.Client.exe"}; };
  const fs::path licence = *roots->license_file_path(LicenseFileKind::ClassicEntitlement);
  write_bytes(licence, "<licence/>");
  write_bytes(*roots->hub_cli_path(), "cli");
  // A file just written carries the current time, which is later than the check of 2024-02-01.
  // Without this step the first snapshot would already ask for a new check.
  set_mtime(licence, "2024-01-15T00:00:00");

  UnityLicenseService service{tmp / "unity-license", roots, nullptr, nullptr, nullptr};
  // The record goes through the real file, so this also shows that what is stored here is accepted
  // when the snapshot reads it back.
  ASSERT_TRUE(store_last_check(service.state_folder, check(Checked::Active)));
  auto snapshot = observe_unity_license_snapshot(service);
  EXPECT_EQ(snapshot.state, State::LikelyActive);
  EXPECT_EQ(snapshot.hub_type, UnityHubType::None);
  EXPECT_EQ(snapshot.next_action, Action::None);
  // Compares text, so the key names, their order and the milliseconds in the time are all fixed by
  // this line.
  EXPECT_EQ(kiv::json::write_compact(kiv::json::to_value(snapshot)["lastCheck"]),
            R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2024-02-01T00:00:00.000Z"})");

  // One second after the check is enough to outdate it. The file is still there and filled, so the
  // state stays LikelyActive and only the next action changes.
  set_mtime(licence, "2024-02-01T00:00:01");
  snapshot = observe_unity_license_snapshot(service);
  EXPECT_EQ(snapshot.state, State::LikelyActive);
  EXPECT_EQ(snapshot.next_action, Action::RunCheck);
}

}  // namespace
