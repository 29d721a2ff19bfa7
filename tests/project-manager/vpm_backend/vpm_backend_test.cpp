/*
 * Covers the backend's set-up, its repository catalog and its error records. Set-up takes the
 * environment and the HTTP client factory as injected functions, so the home folder rules and the
 * client's timeouts can be checked without a real system. The catalog tests write settings and
 * cache files and compare the resulting list. The error tests pin the fixed fields of each record,
 * and then how those codes are translated for the package routes and commands, so a changed code
 * shows up on both sides.
 */
#include "project-manager/vpm_backend/vpm_backend.hpp"

#include <gtest/gtest.h>

#include <map>

#include "project-manager/vpm_backend/backend_fixture.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"
#include "support/json_path.hpp"

namespace kiv::project_manager {
namespace vpm_backend_test {

using testing_support::BackendTest;
using testing_support::reason_of;
using test_support::json_path;
using test_support::write_text;

TEST(VpmBackendSetUp, DefaultHomeFolderFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* home;
  };
  // LOCALAPPDATA is used as it is, then USERPROFILE and then HOME with AppData\Local appended. A
  // value that is not valid UTF-8 is passed over like an unset one, so the \xff case falls through
  // to USERPROFILE. With nothing set only the bare folder name is left. The results are text with
  // backslashes on every platform.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "C:\\Users\\B\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\A"}},
       "C:\\Users\\B\\AppData\\Local\\VRChatCreatorCompanion"},
      {{{"USERPROFILE", "C:\\Users\\A"}, {"HOME", "/home/a"}}, "C:\\Users\\A\\AppData\\Local\\VRChatCreatorCompanion"},
      {{{"HOME", "C:\\Users\\H"}}, "C:\\Users\\H\\AppData\\Local\\VRChatCreatorCompanion"},
      {{{"LOCALAPPDATA", "C:\\Bad\xff"}, {"USERPROFILE", "C:\\Users\\A"}},
       "C:\\Users\\A\\AppData\\Local\\VRChatCreatorCompanion"},
      {{}, "VRChatCreatorCompanion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    // An unset variable must give nullopt rather than an empty string, so that the lookup can move
    // on to the next one.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(default_vpm_home_text(env), c.home);
  }
}

TEST(VpmBackendSetUp, OpenThenRepositoryClient) {
  // Records the options of each client the factory is asked for, so the tests can count the
  // clients and compare their timeouts.
  std::vector<platform::HttpClientOptions> built;
  bool fail_next = false;
  VpmBackendServices services{
      [&](const platform::HttpClientOptions& o) -> Result<std::shared_ptr<platform::HttpClient>, std::string> {
        // Recorded before the failure switch is tested, so failed attempts are counted as well.
        built.push_back(o);
        if (fail_next) return Err(std::string("no TLS"));
        return std::shared_ptr<platform::HttpClient>(std::make_shared<test_support::FakeHttpClient>());
      },
      [](const char*) -> std::optional<std::string> { return std::string("C:\\Users\\A\\AppData\\Local"); }};
  auto opened = open_vpm_backend("/srv/env", true, services);
  ASSERT_TRUE(opened);
  // The home passed in wins over the environment, which would have led to a folder under
  // C:\Users\A.
  EXPECT_EQ(opened->home, "/srv/env");
  EXPECT_TRUE(opened->offline);
  EXPECT_FALSE(opened->isolated);
  ASSERT_EQ(built.size(), 1u);
  // Opening sets no timeouts of its own; the client built for repository work further down does.
  EXPECT_FALSE(built[0].connect_timeout || built[0].total_timeout);
  // opened is moved from below, so its client is copied first. The copy also keeps that client
  // alive, so the new one cannot reuse its address and compare equal by accident.
  auto first_client = opened->client;

  auto isolated = build_vpm_http_client(std::move(opened).value());
  ASSERT_TRUE(isolated);
  EXPECT_TRUE(isolated->isolated);
  EXPECT_NE(isolated->client, first_client);
  ASSERT_EQ(built.size(), 2u);
  // The limits are 20 seconds to connect and 10 minutes for the whole transfer.
  EXPECT_EQ(built[1].connect_timeout, std::chrono::milliseconds(20000));
  EXPECT_EQ(built[1].total_timeout, std::chrono::milliseconds(600000));

  fail_next = true;
  // The same factory failure is reported in two ways: as a failed repository fetch here, and as an
  // unavailable backend when it happens while opening.
  auto failed = build_vpm_http_client(std::move(isolated).value());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.vpm.repo_fetch_failed");
  EXPECT_EQ(failed.error().correlation_id, "corr-vpm-repo-write");
  EXPECT_EQ(reason_of(failed.error()), "no TLS");
  // fail_next is still set, so this call fails in the factory as well.
  auto no_client = open_vpm_backend("/srv/env", false, services);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().code, "kiv.vpm.backend_unavailable");
  EXPECT_EQ(no_client.error().correlation_id, "corr-vpm-lib-init");
}

TEST(VpmBackendSetUp, Fnv1a64Hex) {
  EXPECT_EQ(format_fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(format_fnv1a64_hex("abc"), "e71fa2190541574b");
  // The name is 16 hex digits plus the five characters of ".json", 21 in all.
  EXPECT_EQ(repo_cache_path("/h", "https://example.com/").filename().string().size(), 21u);
}

using VpmCatalog = BackendTest;

TEST_F(VpmCatalog, ListsEveryUserRepositoryWithItsCacheState) {
  auto settings = load_vpm_catalog(backend);
  // Before this test writes any settings the catalog is a success with no entries, not an error.
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->empty());

  const auto repos = home() / "Repos";
  struct Cache {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool cached;
  };
  // A cache counts only if the file exists and parses to a JSON object. An empty object is enough,
  // while other JSON values, broken text and a missing file all give false without failing the
  // listing.
  const Cache caches[] = {
      {"object", "{}", true}, {"array", "[]", false}, {"number", "5", false}, {"text", "\"x\"", false},
      {"null", "null", false}, {"broken", "{\"repo\":", false}, {"missing", std::nullopt, false},
  };
  std::string entries;
  for (const Cache& c : caches) {
    if (c.content) write_text(repos / (std::string(c.name) + ".json"), *c.content);
    if (!entries.empty()) entries += ",";
    entries += R"({"localPath":)" + json_path(repos / (std::string(c.name) + ".json")) +
               R"(,"url":"HTTPS://Example.COM/)" + c.name + R"(","name":"N","id":")" + c.name + R"(","headers":{}})";
  }
  // This entry has no id, name or url and an empty path, so it checks that missing members stay
  // unset. Its leading comma relies on the loop having added entries before it.
  entries += R"(,{"localPath":"", "headers":{}})";
  write_text(home() / "settings.json", R"({"userRepos":[)" + entries + "]}");
  // A disabled repository is listed like the others.
  write_text(home() / ".kiv" / "vpm-repo-state.json", R"({"schemaVersion":1,"disabledRepoIds":["object"]})");

  auto listed = load_vpm_catalog(backend);
  ASSERT_TRUE(listed) << reason_of(listed.error());
  ASSERT_EQ(listed->size(), std::size(caches) + 1);
  // The list keeps the order of the settings, so index i in the table matches index i in the
  // result and the bare entry comes last.
  for (std::size_t i = 0; i < std::size(caches); ++i) {
    SCOPED_TRACE(caches[i].name);
    const VpmRepoEntry& e = (*listed)[i];
    EXPECT_EQ(e.id, caches[i].name);
    EXPECT_EQ(e.url, std::string("https://example.com/") + caches[i].name);
    EXPECT_EQ(e.local_path, (repos / (std::string(caches[i].name) + ".json")).string());
    EXPECT_EQ(e.cached, caches[i].cached);
  }
  const VpmRepoEntry& bare = listed->back();
  EXPECT_FALSE(bare.id || bare.name || bare.url || bare.cached);
}

TEST_F(VpmCatalog, UnreadableSettingsMakeTheBackendUnavailable) {
  // Broken settings fail the whole listing, unlike a broken cache file, which only clears the
  // cached flag of its own entry.
  write_text(home() / "settings.json", "{");
  auto listed = load_vpm_catalog(backend);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, "kiv.vpm.backend_unavailable");
  EXPECT_EQ(listed.error().category, ErrorCategory::Unavailable);
  EXPECT_EQ(listed.error().correlation_id, "corr-vpm-catalog");
  EXPECT_EQ(reason_of(listed.error()).rfind("loading VPM settings: ", 0), 0u);
}

TEST(VpmErrors, RecordsCarryTheirFixedFields) {
  struct Case {
    AppErrorV1 error;
    const char* code;
    ErrorCategory category;
    const char* key;
    const char* correlation;
    const char* param;
    // The only variable part of a record: a single parameter, named by param and holding this
    // text.
    const char* value;
  };
  // Builders that take an action and a detail join them with ": ", as in "loading project: gone".
  // The stage argument selects the correlation id, so Apply gives corr-vpm-apply and Preview gives
  // corr-vpm-preview. The flag of template_missing_error changes only the category: true gives
  // Internal, false ExternalFailure. A version that cannot be used shares its code with a missing
  // package, so the category and message key are what tell them apart.
  const Case cases[] = {
      {repo_invalid_error("bad"), "kiv.vpm.repo_invalid", ErrorCategory::Validation, "errors.vpm.repoInvalid",
       "corr-vpm-repo-write", "reason", "bad"},
      {repo_not_found_error("com.x"), "kiv.vpm.repo_not_found", ErrorCategory::Validation, "errors.vpm.repoNotFound",
       "corr-vpm-repo-write", "repoId", "com.x"},
      {repo_write_failed_json_error("serializing the refreshed cache", "bad value"), "kiv.vpm.repo_write_failed",
       ErrorCategory::ExternalFailure, "errors.vpm.repoWriteFailed", "corr-vpm-repo-write", "reason",
       "serializing the refreshed cache: bad value"},
      {repo_fetch_failed_io_error("disk full"), "kiv.vpm.repo_fetch_failed", ErrorCategory::ExternalFailure,
       "errors.vpm.repoFetchFailed", "corr-vpm-repo-write", "reason", "disk full"},
      {repo_state_unavailable_error("x"), "kiv.vpm.backend_unavailable", ErrorCategory::Unavailable,
       "errors.vpm.backendUnavailable", "corr-vpm-catalog", "reason", "reading the KIV repository state file: x"},
      {backend_init_failed_error("no runtime"), "kiv.vpm.backend_unavailable", ErrorCategory::Unavailable,
       "errors.vpm.backendUnavailable", "corr-vpm-lib-init", "reason", "no runtime"},
      {preview_failed_io_error("loading project", "gone"), "kiv.vpm.preview_failed", ErrorCategory::ExternalFailure,
       "errors.vpm.previewFailed", "corr-vpm-lib", "reason", "loading project: gone"},
      {preview_resolution_failed_error("cycle"), "kiv.vpm.preview_failed", ErrorCategory::ExternalFailure,
       "errors.vpm.previewFailed", "corr-vpm-preview", "reason", "cycle"},
      {no_matching_package_error("pkg", VpmStage::Apply), "kiv.vpm.no_matching_package", ErrorCategory::Dependency,
       "errors.vpm.noMatchingPackage", "corr-vpm-apply", "package", "pkg"},
      {version_invalid_error("1.x", VpmStage::Preview), "kiv.vpm.no_matching_package", ErrorCategory::Validation,
       "errors.vpm.versionInvalid", "corr-vpm-preview", "version", "1.x"},
      {apply_failed_error("zip"), "kiv.vpm.apply_failed", ErrorCategory::ExternalFailure, "errors.vpm.applyFailed",
       "corr-vpm-apply", "reason", "zip"},
      {template_missing_error("name", true), "kiv.vpm.template_missing", ErrorCategory::Internal,
       "errors.vpm.templateCopyFailed", "corr-vpm-create", "reason", "name"},
      {template_missing_error("disk", false), "kiv.vpm.template_missing", ErrorCategory::ExternalFailure,
       "errors.vpm.templateCopyFailed", "corr-vpm-create", "reason", "disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.category, c.category);
    EXPECT_EQ(c.error.message_key, c.key);
    EXPECT_EQ(c.error.correlation_id, c.correlation);
    // Fatal, because the checks below dereference params.
    ASSERT_TRUE(c.error.params);
    EXPECT_EQ(c.error.params->size(), 1u);
    // at() throws when the name is missing and std::get when the value is not a string, so either
    // mismatch fails the test too.
    EXPECT_EQ(std::get<std::string>(c.error.params->at(c.param)), c.value);
    EXPECT_FALSE(c.error.recoverable);
    EXPECT_FALSE(c.error.retryable);
  }
  // Checked apart from the table because it carries no parameters and, unlike the records there,
  // is recoverable.
  const AppErrorV1 drift = preview_drift_error();
  EXPECT_EQ(drift.code, "kiv.vpm.preview_drift");
  EXPECT_EQ(drift.category, ErrorCategory::Conflict);
  EXPECT_TRUE(drift.recoverable);
  EXPECT_FALSE(drift.retryable);
  EXPECT_FALSE(drift.params);
}

TEST(VpmErrors, RoutesAndCommandsTranslateBackendCodes) {
  // This record and the next share one code but differ in category, which shows below that the
  // translation keeps the category of the record it is given.
  const AppErrorV1 no_match = no_matching_package_error("p", VpmStage::Preview);
  const AppErrorV1 bad_version = version_invalid_error("x", VpmStage::Preview);
  const AppErrorV1 failed = preview_resolution_failed_error("r");
  const AppErrorV1 not_installed = orchestrator::new_app_error(kVpmPackageNotInstalled, ErrorCategory::Validation,
                                                               "errors.vpm.packageNotInstalled", "c");
  auto route = [](std::string_view method, const AppErrorV1& e) { return route_error_for_backend_record(method, e); };
  // The method decides the translation: the same missing package becomes a packages code for
  // previewInstall.
  EXPECT_EQ(route("packages.previewInstall", no_match).code, "kiv.packages.package_not_found");
  EXPECT_EQ(route("packages.previewInstall", no_match).message_key, "errors.packages.packageNotFound");
  EXPECT_EQ(route("packages.previewInstall", no_match).category, ErrorCategory::Dependency);
  EXPECT_EQ(route("packages.previewInstall", bad_version).category, ErrorCategory::Validation);
  EXPECT_EQ(route("packages.previewInstall", failed).code, "kiv.packages.preview_failed");
  EXPECT_EQ(route("packages.previewRemove", not_installed).code, "kiv.packages.package_not_found");
  // previewRemove translates only the not-installed code here, so a missing package passes through
  // unchanged.
  EXPECT_EQ(route("packages.previewRemove", no_match).code, "kiv.vpm.no_matching_package");
  // For a route that is not a preview the record keeps its original message key.
  EXPECT_EQ(route("packages.listRepos", failed).message_key, "errors.vpm.previewFailed");

  using K = PackageCommandKind;
  // Drift has its own guard for both apply commands, so callers can tell a stale preview from a
  // failed execution.
  EXPECT_EQ(rejected_operation_codes(kVpmPreviewDrift, K::ApplyRemove).guard, "preview_drift");
  EXPECT_EQ(rejected_operation_codes(kVpmPreviewDrift, K::ApplyInstall).code, "kiv.packages.preview_drift");
  EXPECT_EQ(rejected_operation_codes(kVpmNoMatchingPackage, K::ApplyInstall).guard, "package_not_found");
  EXPECT_EQ(rejected_operation_codes(kVpmPackageNotInstalled, K::ApplyRemove).code, "kiv.packages.package_not_found");
  // A code with no meaning for the command falls back to execution_failed: a missing package is
  // specific to installing, a package that is not installed to removing.
  EXPECT_EQ(rejected_operation_codes(kVpmNoMatchingPackage, K::ApplyRemove).guard, "execution_failed");
  EXPECT_EQ(rejected_operation_codes(kVpmRepoInvalid, K::Other).code, "kiv.packages.execution_failed");
  // Even drift falls back to the general guard when the command is not one of the two apply kinds.
  EXPECT_EQ(rejected_operation_codes(kVpmPreviewDrift, K::Other).guard, "execution_failed");
}

}  // namespace
}  // namespace kiv::project_manager
