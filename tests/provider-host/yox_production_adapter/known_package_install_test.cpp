// The adapter's package environment: installing a known package from an
// offline environment with seeded repository caches and a loopback zip
// server, and the Avatar Optimizer switch with its version table.
#include "provider-host/yox_production_adapter/known_package_install.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "platform/http_client.hpp"
#include "project-manager/known_packages/known_packages.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"
#include "support/loopback_server.hpp"
#include "support/zip_builder.hpp"
#include "work_project_fixture.hpp"

namespace known_package_install_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::provider_host::KnownPackageInstallKind;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using work_project_fixture::detail_of;
using work_project_fixture::RecordingStep;
using work_project_fixture::WorkProjectFixture;

constexpr const char* kOptimizer = "com.belvor9.avatar-optimizer";

// Looks a package up by id, so the tests don't depend on the order of the table. An unknown id
// gives rows.size(), one past the last valid row, so callers must pass an id the table has.
std::size_t row_of(std::string_view id) {
  const auto rows = kiv::project_manager::known_package_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].package_id == id) return i;
  }
  return rows.size();
}

std::size_t optimizer_row() { return row_of(kOptimizer); }

// Replaces the factory for HTTP clients by one that copies the caller's options and changes just
// the loopback setting. The zips are served over plain HTTP from this machine, and the other
// options stay as the installer asked for them.
void loopback_clients(kiv::provider_host::ProductionAdapterServices& s) {
  s.vpm_services.make_http_client = [](const kiv::platform::HttpClientOptions& options) {
    kiv::platform::HttpClientOptions loopback = options;
    loopback.allow_loopback_http_for_tests = true;
    return kiv::platform::make_curl_http_client(loopback);
  };
}

// Subscribes the known package's repository in the adapter's environment
// with a cached listing of `versions` (version text to its zip URL and digest).
void seed_repository(const fs::path& data, std::string_view package_id,
                     const std::map<std::string, std::pair<std::string, std::string>>& versions) {
  const auto& row = kiv::project_manager::known_package_at(row_of(package_id));
  const fs::path home = data / "vpm-environment";
  // The same normalised URL goes into the listing, the cache path and the settings. The three have
  // to agree, or the cached listing would not belong to the subscribed repository.
  const std::string url = kiv::project_manager::vpm::normalised_url_text(row.repository_url);
  Value listed = Value::object();
  for (const auto& [version, zip] : versions) {
    listed[version] = {{"name", package_id}, {"version", version}, {"displayName", row.display_name},
                       {"url", zip.first}, {"zipSHA256", zip.second}};
  }
  // A listing nests package id, then "versions", then version text, each with its zip URL and
  // digest. The cache file wraps the whole listing in "repo".
  Value listing = {{"name", "Repository"}, {"id", "repo." + std::string(package_id)}, {"url", url},
                   {"packages", {{std::string(package_id), {{"versions", listed}}}}}};
  const fs::path cache = kiv::project_manager::repo_cache_path(home, url);
  write_text(cache, Value{{"repo", listing}}.dump(2));
  // The settings name this one repository only, so a second call for the same data folder replaces
  // the first subscription instead of adding to it.
  Value settings = {{"userRepos", Value::array({Value{{"localPath", cache.string()}, {"url", url}, {"name", "Repository"},
                                                       {"id", "repo." + std::string(package_id)},
                                                       {"headers", Value::object()}}})}};
  write_text(home / "settings.json", settings.dump(2));
}

// Writes a manifest whose "locked" part has the given versions, each without dependencies, while
// the project's direct dependencies stay empty. An empty map still gives a "locked" object, which
// is not the same as the manifest without one that is refused as a missing lock.
void write_lock(const fs::path& project, const std::map<std::string, std::string>& locked) {
  Value entries = Value::object();
  for (const auto& [id, version] : locked) entries[id] = {{"version", version}, {"dependencies", Value::object()}};
  write_text(project / "Packages/vpm-manifest.json", Value{{"dependencies", Value::object()}, {"locked", entries}}.dump());
}

// Prepares the fake Unity to answer its one step with a complete result, so that a test's outcome
// depends on the package checks before it. It has to be called before the setting is applied. The
// report uses the same metrics for before and after, as no test here looks at a gain.
void succeed_in_unity(const fs::path& project) {
  const Value metrics = Value::parse(R"({"platform": "pc", "overall": "Good", "stats": [], "triangles": 1,
      "materialSlots": 1, "meshes": 1, "skinnedMeshes": 1, "textureBytes": 1, "meshBytes": 1, "physBones": 0,
      "textureComplete": true, "meshComplete": true, "physBonesKnown": true})");
  const Value report = {{"localMeasurementOnly", true}, {"enabled", true}, {"measuredAt", "2026-01-01T00:00:00.000Z"},
                        {"detail", ""}, {"state", "measured"}, {"before", metrics}, {"after", metrics}};
  Value data = {{"prefabs", Value::array()}, {"projectFingerprint", "fp-2"}, {"editorVersion", "2022.3.22f1"},
                {"optimizerReport", report}};
  write_text(project / ".fake-unity/scenario.json",
             Value{{"steps", Value::array({Value{{"result", "echo"}, {"data", data}}})}}.dump());
}

// Both versions are the lowest that fit, 3.7.0 and 1.8.0, so tests using them also rely on the
// lower bounds being included.
const std::map<std::string, std::string> kFittingSdk = {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.ndmf", "1.8.0"}};

TEST(KnownPackageInstall, OptimizerVersionTable) {
  struct Case {
    std::optional<std::string> sdk;
    std::optional<std::string> ndmf;
    bool fits;
    const char* observed;  // "(observed SDK x, NDMF y)" part when refused
  };
  // Versions are compared by number, not as text: 3.10.99 lies between 3.7.0 and 3.11.0 although
  // "3.10" sorts before "3.7". The upper bounds are excluded, so 3.11.0 and 2.0.0 fail. A build
  // suffix such as +local does no harm, but the prerelease 3.8.0-beta.1 is refused even though its
  // numbers lie inside the range.
  const std::vector<Case> cases = {
      {"3.7.0", "1.8.0", true, ""},
      {"3.10.99", "1.99.0", true, ""},
      {"3.8.0+local", "1.8.0", true, ""},
      {"3.11.0", "1.8.0", false, "SDK 3.11.0, NDMF 1.8.0"},
      {"3.6.9", "1.8.0", false, "SDK 3.6.9, NDMF 1.8.0"},
      {"3.7.0", "1.7.9", false, "SDK 3.7.0, NDMF 1.7.9"},
      {"3.7.0", "2.0.0", false, "SDK 3.7.0, NDMF 2.0.0"},
      {"3.8.0-beta.1", "1.8.0", false, "SDK 3.8.0-beta.1, NDMF 1.8.0"},
      {"3.7.0", std::nullopt, false, "SDK 3.7.0, NDMF none"},
      {std::nullopt, std::nullopt, false, "SDK none, NDMF none"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> locked;
    // A package without a version is left out of the map altogether, and the message then reports
    // it as "none".
    if (c.sdk) locked["com.vrchat.avatars"] = *c.sdk;
    if (c.ndmf) locked["osmire.dev.ndmf"] = *c.ndmf;
    SCOPED_TRACE(c.observed);
    auto checked = kiv::provider_host::check_optimizer_requirements(locked);
    ASSERT_EQ(checked.has_value(), c.fits);
    if (c.fits) continue;
    EXPECT_EQ(checked.error().code, "kiv.yox_production.optimizer_incompatible");
    EXPECT_EQ(detail_of(checked.error()),
              std::string("Avatar Optimizer 1.9.21 requires com.vrchat.avatars >= 3.7.0 < 3.11.0 and osmire.dev.ndmf "
                          ">= 1.8.0 < 2.0.0 (observed ") + c.observed + ").");
  }
}

TEST(KnownPackageInstall, OptimizerSwitchChecksTheInstalledLock) {
  RecordingStep step;
  {
    WorkProjectFixture f;
    // The manifest exists and parses but has no "locked" part, and that alone counts as a missing
    // lock.
    write_text(f.project / "Packages/vpm-manifest.json", R"({"dependencies":{}})");
    auto missing = f.host->apply_avatar_optimizer_setting(f.line, true, step);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "kiv.yox_production.project_unreadable");
    EXPECT_EQ(detail_of(missing.error()), "Installed VPM lock is missing.");
  }
  {
    WorkProjectFixture f;
    auto locked = kFittingSdk;
    // SDK and NDMF fit here, so the refusal comes from the other optimizer version alone. A
    // version already in the project is not replaced by the pinned one.
    locked[kOptimizer] = "1.9.0";
    write_lock(f.project, locked);
    auto other = f.host->apply_avatar_optimizer_setting(f.line, true, step);
    ASSERT_FALSE(other);
    EXPECT_EQ(detail_of(other.error()),
              "Work project already carries com.belvor9.avatar-optimizer 1.9.0; KIV pins "
              "com.belvor9.avatar-optimizer 1.9.21.");
  }
  // The settings that pass their checks go on to Unity.
  KIV_REQUIRE_EDITOR_STAND_IN();
  {
    // Switching off skips every package check.
    WorkProjectFixture f;
    // With an empty lock, switching on would be refused with "SDK none, NDMF none", so success
    // here shows that the requirements were not checked.
    write_lock(f.project, {});
    succeed_in_unity(f.project);
    auto off = f.host->apply_avatar_optimizer_setting(f.line, false, step);
    ASSERT_TRUE(off) << detail_of(off.error());
  }
  {
    // The pinned release with its package file: nothing to install.
    WorkProjectFixture f;
    auto locked = kFittingSdk;
    locked[kOptimizer] = "1.9.21";
    write_lock(f.project, locked);
    // The lock entry and the package file together count as installed; the content of the file,
    // here an empty object, is not what decides.
    write_text(f.project / "Packages" / kOptimizer / "package.json", "{}");
    succeed_in_unity(f.project);
    auto on = f.host->apply_avatar_optimizer_setting(f.line, true, step);
    ASSERT_TRUE(on) << detail_of(on.error());
    // The environment folder is not even created, which shows that no installation was begun.
    EXPECT_FALSE(fs::exists(f.data / "vpm-environment"));
  }
}

TEST(KnownPackageInstall, InstallsThePinnedOptimizerFromTheSeededEnvironment) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  // The zip is built first because its digest goes into the listing and its bytes into the
  // server's single response.
  const std::string zip = kiv::test_support::make_zip(
      {{"package.json", std::string(R"({"name":")") + kOptimizer + R"(","version":"1.9.21"})"}});
  kiv::test_support::LoopbackServer server({kiv::test_support::http_response("200 OK", zip)});
  WorkProjectFixture f(loopback_clients);
  write_text(f.project / "ProjectSettings/ProjectVersion.txt",
             "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
  // A newer 1.9.30 is on offer as well, so an install that took the newest release instead of the
  // pinned one would show in the version checked at the end.
  seed_repository(f.data, kOptimizer, {{"1.9.21", {server.url("/opt.zip"), kiv::common::sha256_hex(zip)}},
                                     {"1.9.30", {server.url("/newer.zip"), std::string(64, '0')}}});
  auto locked = kFittingSdk;
  // The lock by itself is not enough: with the package file missing, the install has to run and
  // bring the folder back.
  locked[kOptimizer] = "1.9.21";  // locked, but its package folder is gone
  write_lock(f.project, locked);
  succeed_in_unity(f.project);

  RecordingStep step;
  auto on = f.host->apply_avatar_optimizer_setting(f.line, true, step);
  ASSERT_TRUE(on) << on.error().code << " " << (on.error().params ? Value(on.error().params->size()).dump() : "");
  // Both sides are checked, the unpacked file and the lock entry, since the lock already said
  // 1.9.21 before the call and proves little alone.
  EXPECT_TRUE(fs::exists(f.project / "Packages" / kOptimizer / "package.json"));
  const Value manifest = Value::parse(read_text(f.project / "Packages/vpm-manifest.json"));
  EXPECT_EQ(manifest["locked"][kOptimizer]["version"], "1.9.21");
}

TEST(KnownPackageInstall, NewestOfLineNeedsACachedStableRelease) {
  WorkProjectFixture f(loopback_clients);
  // The 2.0 line has just a beta, and 1.9.21 is stable but of another line, so neither may be
  // chosen. No server runs in this test: the refusal is made from the cached listing, before any
  // download.
  seed_repository(f.data, kOptimizer, {{"1.9.21", {"http://127.0.0.1:9/a.zip", std::string(64, '0')}},
                                     {"2.0.0-beta.1", {"http://127.0.0.1:9/b.zip", std::string(64, '0')}}});
  auto none = kiv::provider_host::install_known_package(*f.adapter, f.line, optimizer_row(),
                                                        KnownPackageInstallKind::NewestOfLine, "2.0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "kiv.yox_production.dependencies_unavailable");
  // The feed's name is taken from the table, so a change of the display name does not break the
  // expected message.
  const std::string name(kiv::project_manager::known_package_at(optimizer_row()).display_name);
  EXPECT_EQ(detail_of(none.error()),
            "The " + name + " feed offers no stable 2.0 release of com.belvor9.avatar-optimizer.");
}

TEST(KnownPackageInstall, ImportDropsACarriedCopyAndInstallsThePackage) {
  const std::string zip =
      kiv::test_support::make_zip({{"package.json", R"({"name":"jp.kerupa.liltoon","version":"1.8.0"})"}});
  kiv::test_support::LoopbackServer server({kiv::test_support::http_response("200 OK", zip)});
  WorkProjectFixture f(loopback_clients);
  write_text(f.project / "ProjectSettings/ProjectVersion.txt",
             "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
  seed_repository(f.data, "jp.kerupa.liltoon",
                  {{"1.8.0", {server.url("/liltoon.zip"), kiv::common::sha256_hex(zip)}}});
  std::vector<kiv::test::PackageEntry> entries;
  // The package holds two assets: a shader inside Assets/lilToon, the carried copy, and an outfit
  // material whose text has a _lilToonVersion line. The first has to be dropped and the second
  // kept, which is why they lie in separate folders.
  for (auto part : {kiv::test::asset_entries(work_project_fixture::guid(1), "Assets/lilToon/Shader/lts.shader", "shader"),
                    kiv::test::asset_entries(work_project_fixture::guid(2), "Assets/Outfit/a.mat",
                                             "m_Name: a\n  _lilToonVersion: 42\n")}) {
    entries.insert(entries.end(), part.begin(), part.end());
  }
  f.add_package("s1", entries);
  auto prepared = f.import({"s1"});
  ASSERT_TRUE(prepared) << detail_of(prepared.error());
  // The dropped shader must be missing from the reported paths as well as from the disk, or later
  // steps would be given an asset that is not there.
  EXPECT_EQ((*prepared)[0].asset_paths, (std::vector<std::string>{"Assets/Outfit/a.mat"}));
  EXPECT_FALSE(fs::exists(f.project / "Assets/lilToon"));
  EXPECT_TRUE(fs::exists(f.project / "Assets/Outfit/a.mat"));
  EXPECT_TRUE(fs::exists(f.project / "Packages/jp.kerupa.liltoon/package.json"));
  // One source was imported but two progress entries are expected: the second is the installation
  // of the package, under its display name.
  ASSERT_EQ(f.progress.size(), 2u);
  EXPECT_EQ(f.progress[1]["name"], "lilToon");
}

}  // namespace known_package_install_test
