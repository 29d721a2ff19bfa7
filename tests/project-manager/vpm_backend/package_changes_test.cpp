// Preview and apply of package changes on temporary projects. The apply
// downloads real zips from a loopback server through the libcurl client
// (one made for tests, the only kind that fetches plain http from 127.0.0.1).
#include "project-manager/vpm_backend/package_changes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "common/hash.hpp"
#include "common/codec_io.hpp"
#include "common/json.hpp"
#include "project-manager/vpm_backend/backend_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace kiv::project_manager {
namespace package_changes_test {

namespace fs = std::filesystem;
using test_support::http_response;
using test_support::LoopbackServer;
using test_support::make_zip;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using test_support::ZipMember;
using testing_support::param_of;
using testing_support::reason_of;

// The digest of a change set with no items, conflicts or legacy paths; a preview that returns it
// would change nothing.
constexpr const char* kEmptyDigest = "975bc3a9961dfc1e";

// A version entry of a listing.
nlohmann::ordered_json version(const std::string& id, const std::string& v, nlohmann::ordered_json extra = {}) {
  // The default for `extra` is a JSON null, and update throws on anything but an object, hence the
  // check. Keys in `extra` replace the ones set here.
  nlohmann::ordered_json out = {{"name", id}, {"version", v}, {"displayName", id}};
  if (extra.is_object()) out.update(extra);
  return out;
}

// A home folder with one user repository whose cache holds `versions`, and
// a Unity project whose vpm-manifest.json is `manifest` (none when empty).
class PackageChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.path() / "vpm-environment";
    project = dir.path() / "Project";
    // Gives the temporary folder the editor version file of a Unity project, here for 2022.3.22f1.
    write_text(project / "ProjectSettings" / "ProjectVersion.txt",
               "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
    fs::create_directories(project / "Packages");
    backend.home = home;
    // Keeps the tests on the cached listing; with the flag cleared the collection would be fetched
    // from the repository URL, as the fallback test does on purpose.
    backend.isolated = true;
    platform::HttpClientOptions options;
    // The limits keep a stalled loopback transfer from hanging the test run.
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(20);
    options.allow_loopback_http_for_tests = true;
    auto client = platform::make_curl_http_client(options);
    ASSERT_TRUE(client);
    backend.client = *client;
  }

  void write_repository(const std::vector<nlohmann::ordered_json>& versions) {
    nlohmann::ordered_json packages = nlohmann::ordered_json::object();
    // Groups the entries by package and then by version, so several versions of "a" share one
    // package object. Two entries with the same name and version would leave only the later one.
    for (const auto& v : versions) packages[v["name"].get<std::string>()]["versions"][v["version"].get<std::string>()] = v;
    nlohmann::ordered_json listing = {{"name", "Test"}, {"id", "com.example.repo"},
                                      {"url", "https://vpm.example.com/vpm.json"}, {"packages", packages}};
    const fs::path cache = home / "Repos" / "example.json";
    write_text(cache, nlohmann::ordered_json({{"repo", listing}}).dump(2));
    // Registers the repository with its cache path, which is how the backend finds the listing.
    // The doubled braces make userRepos an array holding one object.
    nlohmann::ordered_json settings = {
        {"userRepos", {{{"localPath", cache.string()}, {"url", "https://vpm.example.com/vpm.json"},
                        {"name", "Test"}, {"id", "com.example.repo"}, {"headers", nlohmann::ordered_json::object()}}}}};
    write_text(home / "settings.json", settings.dump(2));
  }

  void write_manifest(const std::string& text) { write_text(project / "Packages" / "vpm-manifest.json", text); }

  Result<ChangePreviewV1, AppErrorV1> preview(const std::vector<PackageRequestV1>& requests) {
    return preview_vpm_changes(backend, project, requests);
  }

  TempDir dir;
  fs::path home;
  fs::path project;
  VpmBackend backend;
};

TEST_F(PackageChangesTest, PreviewFailuresNameTheFirstBadRequest) {
  // The data covers one special case per entry: 1.2.0 is marked as yanked by a text instead of a
  // boolean, 2.0.0 carries build metadata, pre.only has no stable release, and needy depends on a
  // package that no repository has.
  write_repository({version("a", "1.0.0"), version("a", "1.1.0"),
                    version("a", "1.2.0", {{"vrc-get", {{"yanked", "broken"}}}}), version("a", "2.0.0+build.7"),
                    version("pre.only", "1.0.0-beta.1"),
                    version("needy", "1.0.0", {{"vpmDependencies", {{"ghost", "^1.0.0"}, {"a", "^1.0.0"}}}})});
  struct Case {
    const char* name;
    std::vector<PackageRequestV1> requests;
    const char* key;    // expected message key, "" for success
    const char* param;  // "version", "package" or "reason"
    const char* value;
  };
  // In the first case "absent" comes first but the error names "1.2", so all version texts are
  // parsed before any package is looked up. For needy the reason lists only ghost, since ^1.0.0 of
  // "a" is met by 1.1.0.
  const Case cases[] = {
      {"versions are parsed before any lookup", {{"absent", std::nullopt}, {"a", "1.2"}},
       "errors.vpm.versionInvalid", "version", "1.2"},
      {"an empty version text is not a missing one", {{"a", ""}}, "errors.vpm.versionInvalid", "version", ""},
      {"a leading v is not a version", {{"a", "v1.0.0"}}, "errors.vpm.versionInvalid", "version", "v1.0.0"},
      {"the first missing package is named", {{"absent", std::nullopt}, {"gone", std::nullopt}},
       "errors.vpm.noMatchingPackage", "package", "absent"},
      {"ids compare byte for byte", {{"A", std::nullopt}}, "errors.vpm.noMatchingPackage", "package", "A"},
      {"pre-releases are not newest stable", {{"pre.only", std::nullopt}}, "errors.vpm.noMatchingPackage", "package",
       "pre.only"},
      {"missing dependencies", {{"needy", std::nullopt}}, "errors.vpm.previewFailed", "reason",
       "Following dependencies are not found: ghost@^1.0.0"},
      {"an exact pre-release is found", {{"pre.only", "1.0.0-beta.1"}}, "", "", ""},
      {"an exact yanked version is found", {{"a", "1.2.0"}}, "", "", ""},
      {"build metadata takes no part", {{"a", "2.0.0"}}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = preview(c.requests);
    // An empty key marks a request that must succeed; the message key is printed if it does not.
    if (*c.key == '\0') {
      EXPECT_TRUE(result) << result.error().message_key;
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message_key, c.key);
    EXPECT_EQ(result.error().correlation_id, "corr-vpm-preview");
    EXPECT_EQ(param_of(result.error(), c.param), c.value);
  }

  // Without a version the yanked 1.2.0 is skipped for the highest stable release.
  auto newest = preview({{"a", std::nullopt}});
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->items.size(), 1u);
  // The item keeps the build part of the version, although a request for plain 2.0.0 finds the
  // same entry.
  EXPECT_EQ(newest->items[0].version, "2.0.0+build.7");
}

TEST_F(PackageChangesTest, PreviewDigestsAndDestructiveFlag) {
  // The legacy folder is declared with a backslash, as a path mapped to a GUID; the preview must
  // report it with a forward slash.
  write_repository({version("pkg.alpha", "1.2.3"),
                    version("shader", "1.0.0", {{"legacyFolders", {{"Assets\\OldShader", "0123abcd"}}}}),
                    version("tool", "2.0.0")});
  // "tool" is both wanted and locked, while "stray" is locked without anything that asks for it.
  write_manifest(R"({"dependencies": {"tool": {"version": "1.0.0"}},
                     "locked": {"tool": {"version": "1.0.0", "dependencies": {}},
                                "stray": {"version": "1.0.0", "dependencies": {}}}})");

  // A lock that nothing needs goes as unused; removals alone are not destructive.
  auto empty = preview({});
  ASSERT_TRUE(empty);
  // Just the stray lock goes: "tool" stays at 1.0.0 although 2.0.0 is listed, so a preview without
  // requests upgrades nothing.
  EXPECT_EQ(empty->items, (std::vector<ChangeItemV1>{{ChangeKind::Remove, "stray", std::nullopt, "Unused"}}));
  EXPECT_NE(empty->digest, kEmptyDigest);
  EXPECT_FALSE(empty->destructive);

  // Without a manifest there are no locks to clean up, so the same empty request now gives the
  // empty change set.
  fs::remove(project / "Packages" / "vpm-manifest.json");
  empty = preview({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->digest, kEmptyDigest);
  EXPECT_FALSE(empty->destructive);

  auto alpha = preview({{"pkg.alpha", std::nullopt}});
  ASSERT_TRUE(alpha);
  // Equals the digest of a single install of pkg.alpha 1.2.3 in the change set tests, so a preview
  // hashes the same text that they spell out.
  EXPECT_EQ(alpha->digest, "9a4485d9eb792593");
  EXPECT_FALSE(alpha->destructive);

  // The folder has no .meta file and its GUID appears nowhere in the project, so it can be found
  // only by its path.
  fs::create_directories(project / "Assets" / "OldShader");
  auto shader = preview({{"shader", "1.0.0"}});
  ASSERT_TRUE(shader);
  EXPECT_EQ(shader->remove_legacy_folders, std::vector<std::string>{"Assets/OldShader"});
  EXPECT_TRUE(shader->destructive);
  // Checks the serialized form too, where the field name is in camel case.
  EXPECT_EQ(nlohmann::json::parse(json::write_compact(json::to_value(*shader)))["removeLegacyFolders"][0],
            "Assets/OldShader");
}

TEST_F(PackageChangesTest, ProjectLoadFailureIsTheBlockingApplysAnswer) {
  write_repository({version("a", "1.0.0")});
  const fs::path missing = dir.path() / "NoSuchProject";
  auto previewed = preview_vpm_changes(backend, missing, {{"a", std::nullopt}});
  ASSERT_FALSE(previewed);
  // A project that is gone is not found; the backend itself works.
  EXPECT_EQ(previewed.error().code, "kiv.project.project_not_found");
  EXPECT_EQ(previewed.error().correlation_id, "corr-vpm-lib");
  EXPECT_EQ(reason_of(previewed.error()).rfind("loading project: ", 0), 0u) << reason_of(previewed.error());
  // The digest given here is not what decides the outcome: loading the project fails first, so the
  // answer is the load error and not a drift error.
  auto applied = apply_vpm_changes_if_preview_unchanged(backend, missing, {{"a", std::nullopt}}, kEmptyDigest);
  ASSERT_FALSE(applied);
  // The whole record must match, including the "corr-vpm-lib" id, which the apply does not replace
  // with its own.
  EXPECT_EQ(applied.error(), previewed.error());
}

// With neither flag set the collection is fetched afresh: a preview falls
// back to the caches when that fails, an apply does not.
TEST_F(PackageChangesTest, WithoutNetworkOnlyThePreviewFallsBackToTheCaches) {
  write_repository({version("pkg.alpha", "1.2.3")});
  // Clears the flag that SetUp sets, so the collection is no longer read straight from the caches.
  backend.isolated = false;
  backend.client = std::make_shared<test_support::FakeHttpClient>();  // every request fails
  auto previewed = preview({{"pkg.alpha", std::nullopt}});
  ASSERT_TRUE(previewed) << reason_of(previewed.error());
  EXPECT_EQ(previewed->digest, "9a4485d9eb792593");
  // The digest is the one just previewed, so a refusal cannot come from drift; it has to come from
  // loading the collection.
  auto applied = apply_package_changes(backend, project, {{"pkg.alpha", std::nullopt}}, previewed->digest);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().code, "kiv.vpm.preview_failed");
  EXPECT_EQ(reason_of(applied.error()).rfind("loading package collection: ", 0), 0u) << reason_of(applied.error());
}

TEST_F(PackageChangesTest, ADigestThatDiffersInAnyByteIsDrift) {
  // The right digest for this request is 9a4485d9eb792593; the URL in the entry does not take part
  // in it.
  write_repository({version("pkg.alpha", "1.2.3", {{"url", "https://vpm.example.com/a.zip"}})});
  // The texts differ from the right digest in case, by a missing last digit, by an extra digit,
  // and by being empty. An empty confirmation is refused like any other mismatch and does not mean
  // "skip the check".
  for (const char* confirmed : {"9A4485D9EB792593", "9a4485d9eb79259", "9a4485d9eb7925930", ""}) {
    SCOPED_TRACE(confirmed);
    // Both ways to apply must give the same refusal: recoverable, since a new preview yields a
    // current digest, and without parameters.
    for (bool blocking : {true, false}) {
      auto result = blocking ? apply_vpm_changes_if_preview_unchanged(backend, project, {{"pkg.alpha", std::nullopt}}, confirmed)
                             : apply_package_changes(backend, project, {{"pkg.alpha", std::nullopt}}, confirmed);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, "kiv.vpm.preview_drift");
      EXPECT_EQ(result.error().correlation_id, "corr-vpm-apply");
      EXPECT_TRUE(result.error().recoverable);
      EXPECT_FALSE(result.error().params);
    }
  }
  // The comparison comes before any write, so neither the package folder nor the manifest appears.
  EXPECT_FALSE(fs::exists(project / "Packages" / "pkg.alpha"));
  EXPECT_FALSE(fs::exists(project / "Packages" / "vpm-manifest.json"));
}

TEST_F(PackageChangesTest, AnEmptyChangeSetIsAppliedAsSuch) {
  write_repository({});
  auto applied = apply_vpm_changes_if_preview_unchanged(backend, project, {}, kEmptyDigest);
  ASSERT_TRUE(applied) << reason_of(applied.error());
  // With nothing to do the apply still succeeds and answers with an empty list, not with null or
  // an error.
  EXPECT_EQ(json::write_compact(*applied), R"({"applied":[]})");
}

// Real-shaped package zips: package.json at the root, folders, .meta files.
std::string package_zip(const std::string& id, const std::string& v) {
  // The package.json holds only a name and a version, so the dependencies and legacy entries that
  // the tests expect must come from the listing.
  return make_zip({{"package.json", R"({"name":")" + id + R"(","version":")" + v + R"("})"},
                   {"package.json.meta", "fileFormatVersion: 2\nguid: 0123456789abcdef0123456789abcdef\n"},
                   {"Editor/", "", ZipMember::Type::Directory},
                   {"Editor/Tool.cs", "// tool\n"},
                   {"Editor/Tool.cs.meta", "fileFormatVersion: 2\n"}});
}

// Runs real applies against a loopback server. The server has to exist before list_packages,
// because the listing needs its URLs, and its replies are given in download order: the lib first,
// then the tool. list_packages also sets up the old package and folder that the tool replaces and
// saves the manifest text, so it must run before expect_failed_untouched.
class PackageApplyTest : public PackageChangesTest {
 protected:
  // Lists "com.example.lib" and "com.example.tool" (which needs the lib and
  // replaces "com.example.old") with zips at the server's URLs.
  void list_packages(const LoopbackServer& server, const std::string& lib_zip, const std::string& tool_zip,
                     std::optional<std::string> tool_sha = std::nullopt) {
    // The checksums are taken from the zips that will be served, so downloads verify unless
    // `tool_sha` puts another text in place of the tool's.
    write_repository(
        {version("com.example.lib", "1.0.0",
                 {{"url", server.url("/lib-1.0.0.zip")}, {"zipSHA256", common::sha256_hex(lib_zip)}}),
         version("com.example.tool", "2.1.0",
                 {{"url", server.url("/tool-2.1.0.zip")},
                  {"zipSHA256", tool_sha.value_or(common::sha256_hex(tool_zip))},
                  {"vpmDependencies", {{"com.example.lib", "^1.0.0"}}},
                  {"legacyPackages", {"com.example.old"}},
                  {"legacyFolders", {{"Assets\\OldTool", "fedcba9876543210fedcba9876543210"}}},
                  {"headers", {{"X-Package-Token", "t0k"}}}})});
    // The old package is a direct dependency as well as locked, so it is not unused; it can go
    // only because the tool names it in legacyPackages.
    write_manifest(R"({
  "dependencies": {"com.example.old": {"version": "1.0.0"}},
  "locked": {"com.example.old": {"version": "1.0.0", "dependencies": {}}}
})");
    write_text(project / "Packages" / "com.example.old" / "package.json", R"({"name":"com.example.old","version":"1.0.0"})");
    write_text(project / "Assets" / "OldTool" / "Old.cs", "// old\n");
    // The GUID is the one the tool's legacyFolders entry gives for this folder, so path and GUID
    // agree.
    write_text(project / "Assets" / "OldTool.meta", "guid: fedcba9876543210fedcba9876543210\n");
    // Taken after the manifest is written, as the text that a failed apply must leave in place
    // byte for byte.
    manifest_before = read_text(project / "Packages" / "vpm-manifest.json");
  }

  // The apply must fail without touching the project.
  void expect_failed_untouched(const Result<json::Value, AppErrorV1>& result, const std::string& reason_part) {
    // A failed assertion here leaves only this helper; the calling test goes on with its own
    // checks.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "kiv.vpm.apply_failed");
    EXPECT_EQ(result.error().correlation_id, "corr-vpm-apply");
    // Looks for a part of the reason, since the full text may hold details such as names or the
    // client's own message.
    EXPECT_NE(reason_of(result.error()).find(reason_part), std::string::npos) << reason_of(result.error());
    EXPECT_EQ(read_text(project / "Packages" / "vpm-manifest.json"), manifest_before);
    EXPECT_TRUE(fs::exists(project / "Packages" / "com.example.old" / "package.json"));
    EXPECT_TRUE(fs::exists(project / "Assets" / "OldTool" / "Old.cs"));
    // The lib must be absent as well, even though its zip arrives whole and correct: one bad
    // package stops the entire change set.
    EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.lib"));
    EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.tool"));
    // The staging folder has to be cleaned up on failure too, not only after a successful apply.
    EXPECT_FALSE(fs::exists(project / "Packages" / ".kiv-vpm-staging"));
  }

  Result<json::Value, AppErrorV1> preview_and_apply() {
    auto previewed = preview({{"com.example.tool", std::nullopt}});
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // Result; the failure is recorded here and passed on by hand in the next line.
    EXPECT_TRUE(previewed);
    if (!previewed) return Err(previewed.error());
    return apply_vpm_changes_if_preview_unchanged(backend, project, {{"com.example.tool", std::nullopt}},
                                                  previewed->digest);
  }

  std::string manifest_before;
};

TEST_F(PackageApplyTest, InstallsRemovesAndRewritesTheManifest) {
  const std::string lib = package_zip("com.example.lib", "1.0.0");
  const std::string tool = package_zip("com.example.tool", "2.1.0");
  // The replies are tied to the order of the requests, not to their paths, so swapping them would
  // serve each package the other's zip and fail the checksums.
  LoopbackServer server({http_response("200 OK", lib), http_response("200 OK", tool)});
  list_packages(server, lib, tool);

  auto previewed = preview({{"com.example.tool", std::nullopt}});
  ASSERT_TRUE(previewed);
  EXPECT_TRUE(previewed->destructive);  // a legacy folder goes
  auto applied = apply_vpm_changes_if_preview_unchanged(backend, project, {{"com.example.tool", std::nullopt}},
                                                        previewed->digest);
  ASSERT_TRUE(applied) << reason_of(applied.error());
  // Only the tool was requested: the lib comes in as its dependency and the old package goes as
  // its legacy package. The entries are sorted by id, so the removal stands between the two
  // installs.
  EXPECT_EQ(json::write_compact(*applied),
            R"({"applied":[)"
            R"({"kind":"install","packageId":"com.example.lib","version":"1.0.0","reason":null},)"
            R"({"kind":"remove","packageId":"com.example.old","version":null,"reason":"Legacy"},)"
            R"({"kind":"install","packageId":"com.example.tool","version":"2.1.0","reason":null}]})");

  EXPECT_EQ(read_text(project / "Packages" / "com.example.tool" / "Editor" / "Tool.cs"), "// tool\n");
  EXPECT_TRUE(fs::exists(project / "Packages" / "com.example.lib" / "package.json.meta"));
  EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.old"));
  EXPECT_FALSE(fs::exists(project / "Assets" / "OldTool"));
  // The .meta file lies beside the folder, not in it, so it needs a removal of its own.
  EXPECT_FALSE(fs::exists(project / "Assets" / "OldTool.meta"));
  EXPECT_FALSE(fs::exists(project / "Packages" / ".kiv-vpm-staging"));

  auto manifest = nlohmann::json::parse(read_text(project / "Packages" / "vpm-manifest.json"));
  // Just the requested package becomes a dependency; the lib appears only under "locked", and the
  // old package is gone from both.
  EXPECT_EQ(manifest["dependencies"], nlohmann::json::parse(R"({"com.example.tool":{"version":"2.1.0"}})"));
  EXPECT_EQ(manifest["locked"], nlohmann::json::parse(R"({
    "com.example.lib": {"version": "1.0.0", "dependencies": {}},
    "com.example.tool": {"version": "2.1.0", "dependencies": {"com.example.lib": "^1.0.0"}}})"));

  // The package's own headers went with its download.
  const auto requests = server.requests();
  // One request per package; a removal needs no download.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("GET /lib-1.0.0.zip"), std::string::npos);
  EXPECT_NE(requests[1].find("X-Package-Token: t0k"), std::string::npos);

  // Everything is installed now: the same request changes nothing more.
  auto again = preview({{"com.example.tool", std::nullopt}});
  ASSERT_TRUE(again);
  // The preview reads the rewritten project back, so the new manifest and package folders must
  // agree well enough that no install or cleanup is left.
  EXPECT_EQ(again->digest, kEmptyDigest);
}

TEST_F(PackageApplyTest, ADigestMismatchRefusesThePackage) {
  const std::string lib = package_zip("com.example.lib", "1.0.0");
  const std::string tool = package_zip("com.example.tool", "2.1.0");
  LoopbackServer server({http_response("200 OK", lib), http_response("200 OK", tool)});
  // Sixty-four hex digits are the length of a real SHA-256, so the text is well formed and the
  // refusal comes from the comparison.
  list_packages(server, lib, tool, std::string(64, 'a'));
  expect_failed_untouched(preview_and_apply(), "does not match its zipSHA256");
}

TEST_F(PackageApplyTest, APathTraversalMemberRefusesThePackage) {
  const std::string lib = package_zip("com.example.lib", "1.0.0");
  // The listing's checksum is computed from this very zip, so it matches and the member's name is
  // the only ground for refusal.
  const std::string tool = make_zip({{"package.json", "{}"}, {"../../escaped.txt", "gotcha"}});
  LoopbackServer server({http_response("200 OK", lib), http_response("200 OK", tool)});
  list_packages(server, lib, tool);
  expect_failed_untouched(preview_and_apply(), "refusing the zip member \"../../escaped.txt\"");
  // Two levels up from a folder directly in Packages is the project, and from a folder one level
  // deeper it is Packages, so both places are checked.
  EXPECT_FALSE(fs::exists(project / "escaped.txt"));
  EXPECT_FALSE(fs::exists(project / "Packages" / "escaped.txt"));
}

TEST_F(PackageApplyTest, AnInterruptedDownloadLeavesTheProjectAsItWas) {
  const std::string lib = package_zip("com.example.lib", "1.0.0");
  const std::string tool = package_zip("com.example.tool", "2.1.0");
  // The second zip announces its full length and stops after a few bytes.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(tool.size()) +
                          "\r\nConnection: close\r\n\r\n" + tool.substr(0, 16);
  // The second reply is raw text and not built by http_response, because its length header must
  // promise more than the 16 bytes that follow.
  LoopbackServer server({http_response("200 OK", lib), cut});
  list_packages(server, lib, tool);
  // The reason names the package and its version and blames the download, so the short body is
  // noticed before its checksum would be compared.
  expect_failed_untouched(preview_and_apply(), "downloading com.example.tool 2.1.0: ");
}

}  // namespace
}  // namespace kiv::project_manager
