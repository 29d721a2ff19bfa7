// The package backend over a temporary VPM home folder and Unity project:
// repository cache files shaped like real listings, a project with both
// manifests, and package zips served from a loopback server.
#include "project-manager/vpm_backend/vpm_packages_backend.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "project-manager/vpm/settings.hpp"
#include "project-manager/vpm_backend/backend_fixture.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"
#include "support/fake_http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/start_line.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "support/file_system_traits.hpp"
#include "project-manager/projects/project_identity.hpp"

namespace kiv::project_manager {
namespace vpm_packages_backend_test {
namespace vpm_packages_backend_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_support::FakeHttpClient;
using test_support::http_response;
using test_support::LoopbackServer;
using test_support::make_zip;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing_support::param_of;

// The cached listing and the matching settings entry both carry this address, and the repository
// tests expect it back unchanged. It is only data here: zips that are really downloaded get an
// address on the loopback server instead.
constexpr const char* kExampleUrl = "https://vpm.example.com/index.json";

// One version entry of a listing, as repositories publish them.
ordered_json version(const std::string& id, const std::string& v, ordered_json extra = ordered_json::object()) {
  // These are defaults that `extra` may replace. The update below works on whole top-level
  // members, so an `extra` holding "url" swaps the address, and one holding "author" would replace
  // that object rather than merge into it.
  ordered_json out = {{"name", id},
                      {"displayName", id + " " + v},
                      {"version", v},
                      {"description", "The " + id + " package"},
                      {"author", {{"name", "Example"}}},
                      {"url", "https://vpm.example.com/" + id + "-" + v + ".zip"}};
  out.update(extra);
  return out;
}

// Groups the flat version list into the nested shape of a listing: packages, then package id, then
// "versions", then version number. Two entries with the same id and number collapse into one, and
// the later one wins.
ordered_json listing(const std::string& id, const std::string& name, const std::string& url,
                     const std::vector<ordered_json>& versions) {
  ordered_json packages = ordered_json::object();
  for (const auto& v : versions) {
    // `v` is const here, so "name" and "version" must already exist in each entry; indexing a
    // missing key of a const JSON object is undefined. Entries made by version() always have both.
    packages[v["name"].get<std::string>()]["versions"][v["version"].get<std::string>()] = v;
  }
  return {{"name", name}, {"id", id}, {"url", url}, {"author", "Example"}, {"packages", packages}};
}

// What the example repository offers: a library with a yanked version and a
// pre-release, a tool that needs it, and a shader whose versions ask for
// different editors.
ordered_json example_listing() {
  // Several tests count on this exact set. The library has four versions, of which 1.1.0 is the
  // newest that is neither yanked nor a pre-release; the tool has two and the shader three. Adding
  // or dropping one changes the expected latest versions, version counts and version lists further
  // down.
  return listing("com.example.repo", "Example", kExampleUrl,
                 {version("com.example.lib", "1.0.0"), version("com.example.lib", "1.1.0"),
                  version("com.example.lib", "1.2.0", {{"vrc-get", {{"yanked", "broken build"}}}}),
                  version("com.example.lib", "2.0.0-beta.1"),
                  version("com.example.tool", "2.0.0", {{"vpmDependencies", {{"com.example.lib", "^1.0.0"}}}}),
                  version("com.example.tool", "2.1.0", {{"vpmDependencies", {{"com.example.lib", "^1.0.0"}}}}),
                  version("com.example.shader", "1.0.0", {{"unity", "2019.4"}}),
                  version("com.example.shader", "2.0.0", {{"unity", "2023.1"}}),
                  version("com.example.shader", "2.1.0")});
}

ordered_json official_listing() {
  // Avatars pins the base package to exactly 3.7.6, so both have to stay at matching numbers. The
  // catalog test expects this repository in first place with two packages.
  return listing("com.vrchat.repos.official", "Official", "https://packages.vrchat.com/official?download",
                 {version("com.vrchat.base", "3.7.6"),
                  version("com.vrchat.avatars", "3.7.6", {{"vpmDependencies", {{"com.vrchat.base", "3.7.6"}}}})});
}

// Makes a real libcurl client that may also talk plain HTTP to the loopback server. The time
// limits end a request that gets no answer after at most 20 seconds, so a broken test fails rather
// than hangs.
std::shared_ptr<platform::HttpClient> loopback_client() {
  platform::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(20);
  options.allow_loopback_http_for_tests = true;
  auto client = platform::make_curl_http_client(options);
  if (!client) fatal("cannot make the test HTTP client");
  return *client;
}

template <class T>
std::string code_of(const BackendResult<T>& result) {
  // Folds success into the text "ok", so that a table of cases can hold one expected string for
  // both good and bad outcomes. The value of a successful result is dropped, so a test that needs
  // it must keep the result itself.
  return result ? "ok" : result.error().code;
}

// Gives each test its own temporary tree with a project and a folder for local packages. The home
// folder is deliberately left out: some tests check that the backend does not create it, and the
// others fill it through write_example_home() or through backend calls.
class VpmPackagesBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The editor version decides which shader versions count as compatible. With 2022.3, a minimum
    // of 2019.4 passes and 2023.1 does not. No vpm-manifest.json is written here, so the project
    // starts without VPM packages.
    write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(project / "Packages" / "manifest.json", R"({"dependencies":{"com.unity.timeline":"1.7.6"}})");
    fs::create_directories(local);
  }

  // A backend on the home folder; HTTP goes to `client` (the loopback-capable
  // libcurl client when none). Folders may be named inside `local` unless
  // `folders` is false.
  std::shared_ptr<PackagesBackend> build(std::shared_ptr<platform::HttpClient> client = nullptr, bool folders = true) {
    // Tests that never reach the network can leave the client out. Those that must count or script
    // requests pass a FakeHttpClient and keep their own pointer to it.
    if (!client) client = loopback_client();
    VpmPackagesBackendOptions options;
    // With no allowed roots the backend reports registering, adding local repositories and
    // creating projects as unavailable, which is how the first test gets its closed backend.
    if (folders) options.input_policy.allowed_roots = {local};
    // The factory ignores the options it is handed and returns the captured client every time. The
    // test and the backend therefore share one object, and answers can still be scripted on a fake
    // client after the backend is built.
    options.services.make_http_client = [client](const platform::HttpClientOptions&)
        -> Result<std::shared_ptr<platform::HttpClient>, std::string> { return client; };
    // Answers every lookup with nothing, so that variables set on the machine running the tests
    // cannot reach the backend through this service.
    options.services.get_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto built = build_vpm_packages_backend(home, std::move(options));
    // GoogleTest's ASSERT macros only work in functions returning void, so a helper that returns a
    // pointer has to stop in another way.
    if (!built) fatal("cannot build the package backend");
    return *built;
  }

  // A cache file wraps the listing in a "repo" member. What a server sends, or what
  // add_local_repo() reads from disk, is the bare listing, so those tests write listing() directly
  // and do not go through this helper.
  void write_cache(const fs::path& file, const ordered_json& repo) {
    write_text(file, ordered_json{{"repo", repo}}.dump(2));
  }

  // The official cache, the example repository (cached) and another one
  // (never fetched, disabled).
  void write_example_home() {
    // The official cache has no entry in the settings below. It therefore appears in the catalog,
    // which then has three repositories, but not in the repository list, which has two.
    write_cache(home / "Repos" / "vrc-official.json", official_listing());
    write_cache(home / "Repos" / "example.json", example_listing());
    // The second entry points to other.json, which is never written, so that repository is known
    // but not cached. Its host has capital letters so that the list test can see the address being
    // normalised.
    ordered_json settings = {
        {"userRepos",
         {{{"localPath", (home / "Repos" / "example.json").string()}, {"url", kExampleUrl}, {"name", "Example"},
           {"id", "com.example.repo"}, {"headers", ordered_json::object()}},
          {{"localPath", (home / "Repos" / "other.json").string()}, {"url", "https://Other.Example.org/vpm.json"},
           {"name", "Other"}, {"id", "org.other.repo"}, {"headers", ordered_json::object()}}}},
        {"vccVersion", "2.3.0"}};
    write_text(home / "settings.json", settings.dump(2));
    // Whether a repository is disabled is kept in this separate state file, by repository id, and
    // not in settings.json. The id has to match the one in the settings entry above.
    write_text(home / ".kiv" / "vpm-repo-state.json", R"({"schemaVersion":1,"disabledRepoIds":["org.other.repo"]})");
  }

  // Replaces the whole manifest, so a test passes the complete text with both "dependencies" and
  // "locked".
  void write_manifest(const std::string& text) { write_text(project / "Packages" / "vpm-manifest.json", text); }

  PackageProject target() const { return PackageProject::from_text(project.string()); }

  // Must stay the first of these members. Members are initialised in the order they are declared,
  // and the three paths below are built from dir.path().
  TempDir dir;
  fs::path home = dir.path() / "vpm";
  fs::path project = dir.path() / "Projects" / "Avatar";
  fs::path local = dir.path() / "Local";
};

TEST_F(VpmPackagesBackendTest, BuildingTouchesNothingAndProbesSayWhatIsOffered) {
  // The home folder has to be an absolute path: a relative one and an empty one are both turned
  // down when the backend is built, before any call is made on it.
  EXPECT_FALSE(build_vpm_packages_backend("relative/vpm"));
  EXPECT_FALSE(build_vpm_packages_backend(""));

  auto backend = build();
  // Building alone must not create the home folder. The same check is repeated after the listing
  // calls, because reading an absent home has to count as empty and not as a reason to make one.
  EXPECT_FALSE(fs::exists(home));
  const auto project_caps = backend->project_capabilities();
  EXPECT_TRUE(project_caps.install && project_caps.remove && project_caps.list_installed);
  EXPECT_TRUE(project_caps.create_project);
  EXPECT_FALSE(backend->supports_templates());
  EXPECT_TRUE(backend->supports_queries() && backend->supports_repo_catalog() && backend->supports_register());
  EXPECT_TRUE(backend->repository_set_capabilities().add_local);
  EXPECT_TRUE(backend->supports_repo_listing_v2() && backend->supports_catalog_v2() &&
              backend->supports_installed_v2());
  auto templates = backend->list_templates();
  // The error may only be read when the call failed, hence ASSERT and not EXPECT; the same pattern
  // is used wherever a test looks into error().
  ASSERT_FALSE(templates);
  EXPECT_EQ(templates.error().code, "kiv.vpm.capability_missing");

  // A fresh home folder lists nothing and is still not made.
  auto repos = backend->list_repos_v2();
  ASSERT_TRUE(repos);
  EXPECT_TRUE(repos->empty());
  auto catalog = backend->repo_catalog(std::nullopt, {});
  ASSERT_TRUE(catalog);
  EXPECT_TRUE(catalog->repos.empty());
  EXPECT_FALSE(fs::exists(home));

  // Without folders the front end may name, nothing local is offered.
  auto closed = build(nullptr, false);
  // The capability probes and the calls have to agree: what is reported as unavailable here is
  // also refused when called anyway, as the last line shows for a folder that does exist.
  EXPECT_FALSE(closed->supports_register());
  EXPECT_FALSE(closed->repository_set_capabilities().add_local);
  EXPECT_FALSE(closed->project_capabilities().create_project);
  EXPECT_EQ(code_of(closed->register_local_package(local)), "kiv.packages.input_refused");
}

TEST_F(VpmPackagesBackendTest, RepositoriesAndWhatTheyOffer) {
  write_example_home();
  auto backend = build();

  auto repos = backend->list_repos_v2();
  ASSERT_TRUE(repos) << repos.error().code;
  ASSERT_EQ(repos->size(), 2u);
  // The order follows userRepos in the settings file. This entry has its cache file and is not in
  // the disabled list, so both flags at the end are true.
  EXPECT_EQ((*repos)[0], (RepoInfoV02{"com.example.repo", "Example", kExampleUrl,
                                      (home / "Repos" / "example.json").string(), true, true}));
  // The host comes back in lower case, Other.Example.org as other.example.org, while the path is
  // kept. Both flags are false, since the cache file is missing and the id is in the disabled
  // list.
  EXPECT_EQ((*repos)[1], (RepoInfoV02{"org.other.repo", "Other", "https://other.example.org/vpm.json",
                                      (home / "Repos" / "other.json").string(), false, false}));
  // The older call has to describe the same repositories in the same order as the newer one, so
  // callers of either see the same state.
  auto older = backend->list_repos();
  ASSERT_TRUE(older);
  ASSERT_EQ(older->size(), 2u);
  EXPECT_EQ((*older)[1].repo_id, "org.other.repo");
  EXPECT_FALSE((*older)[1].cached);

  auto catalog = backend->repo_catalog(std::nullopt, {});
  ASSERT_TRUE(catalog) << catalog.error().code;
  EXPECT_TRUE(catalog->cache_sourced);
  // Three and not two: the official repository comes first although the settings do not name it,
  // followed by the two user repositories in their order.
  ASSERT_EQ(catalog->repos.size(), 3u);
  EXPECT_EQ(catalog->repos[0].repo_id, "com.vrchat.repos.official");
  EXPECT_EQ(catalog->repos[0].packages.size(), 2u);
  const RepoCatalogRepoV01& example = catalog->repos[1];
  EXPECT_EQ(example.name, "Example");
  ASSERT_EQ(example.packages.size(), 3u);
  // The newest stable version that is not yanked; every version counts.
  EXPECT_EQ(example.packages[0], (RepoCatalogPackageV01{"com.example.lib", "com.example.lib 1.1.0",
                                                        "The com.example.lib package", "1.1.0", 4}));
  // A repository that is disabled and has no cache still gets a row, with no packages, so that its
  // absence is not mistaken for an unknown repository.
  EXPECT_EQ(catalog->repos[2], (RepoCatalogRepoV01{"org.other.repo", "Other", false, {}}));

  // The two filters treat unknown names differently. A package id that the repository lacks is
  // left out without an error, while an unknown repository id fails the whole call.
  auto filtered = backend->repo_catalog("com.example.repo", {"com.example.tool", "com.example.absent"});
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->repos.size(), 1u);
  ASSERT_EQ(filtered->repos[0].packages.size(), 1u);
  EXPECT_EQ(filtered->repos[0].packages[0].latest_version, "2.1.0");
  EXPECT_EQ(code_of(backend->repo_catalog("com.absent.repo", {})), "kiv.vpm.repo_not_found");
}

TEST_F(VpmPackagesBackendTest, InstalledPackagesAndOnePackageSeenFromTheProject) {
  write_example_home();
  // No package folders are written for these entries, so the installed list has to come from the
  // "locked" section alone. The library entry has no "dependencies" member, which must read the
  // same as an empty one.
  write_manifest(R"({
  "dependencies": {"com.example.tool": {"version": "2.0.0"}},
  "locked": {
    "com.example.tool": {"version": "2.0.0", "dependencies": {"com.example.lib": "^1.0.0"}},
    "com.example.lib": {"version": "1.1.0"},
    "com.gone.pkg": {"version": "0.1.0", "dependencies": {}}
  }
})");
  auto backend = build();

  auto installed = backend->list_installed(target());
  ASSERT_TRUE(installed) << installed.error().code;
  // The result is sorted by id, so the library comes first although the manifest names the tool
  // first. Dependencies keep only their ids: the range ^1.0.0 is dropped.
  EXPECT_EQ(*installed, (std::vector<InstalledPackageV1>{{"com.example.lib", "1.1.0", {}},
                                                         {"com.example.tool", "2.0.0", {"com.example.lib"}},
                                                         {"com.gone.pkg", "0.1.0", {}}}));
  auto listing = backend->list_installed_v2(target());
  ASSERT_TRUE(listing) << listing.error().code;
  EXPECT_TRUE(listing->cache_sourced);
  ASSERT_EQ(listing->packages.size(), 3u);
  // Newest offered 1.1.0 (1.2.0 is yanked, 2.0.0-beta.1 a pre-release).
  EXPECT_EQ(listing->packages[0].latest_version, "1.1.0");
  // False and empty mean different things here. False says a newest version was found and is not
  // newer, as with 1.1.0 against 1.1.0; an empty value, as for the third package, says there was
  // nothing to compare with.
  EXPECT_EQ(listing->packages[0].update_available, false);
  EXPECT_EQ(listing->packages[1].latest_version, "2.1.0");
  EXPECT_EQ(listing->packages[1].update_available, true);
  EXPECT_EQ(listing->packages[2].latest_version, std::nullopt);  // offered by no repository
  EXPECT_EQ(listing->packages[2].update_available, std::nullopt);

  auto lib = backend->package_catalog_v2(target(), "com.example.lib");
  ASSERT_TRUE(lib) << lib.error().code;
  EXPECT_EQ(lib->project_path, project.string());
  // version() puts the number into each display name, so this text also shows which entry it was
  // taken from: 1.1.0, not the yanked 1.2.0 or the 2.0.0 pre-release that sort above it.
  EXPECT_EQ(lib->display_name, "com.example.lib 1.1.0");
  EXPECT_EQ(lib->source, CatalogSource::Repo);
  EXPECT_TRUE(lib->installed);
  EXPECT_EQ(lib->update_available, false);
  EXPECT_TRUE(lib->cache_sourced);
  // Unlike the latest version, the list hides nothing: yanked and pre-release entries stay in,
  // newest first. The first flag marks a yanked version and the second one that the project's
  // editor can use.
  EXPECT_EQ(lib->versions, (std::vector<CatalogVersionV01>{{"2.0.0-beta.1", false, true},
                                                           {"1.2.0", true, true},
                                                           {"1.1.0", false, true},
                                                           {"1.0.0", false, true}}));
  // The project's 2022.3 editor against each version's minimum.
  auto shader = backend->package_catalog(target(), "com.example.shader");
  ASSERT_TRUE(shader);
  EXPECT_FALSE(shader->installed);
  EXPECT_EQ(shader->update_available, std::nullopt);
  // Version 2.1.0 names no minimum editor and counts as compatible. Version 2.0.0 asks for 2023.1,
  // which is above the project's 2022.3, so only its second flag is false. Version 1.0.0 asks for
  // 2019.4 and passes.
  EXPECT_EQ(shader->versions, (std::vector<CatalogVersionV01>{{"2.1.0", false, true},
                                                              {"2.0.0", false, false},
                                                              {"1.0.0", false, true}}));
  // Being installed is enough for an answer even when no repository offers the package; the
  // version list and the name are then empty. A package that is neither installed nor offered is
  // an error, as the shader shows once its repository is disabled.
  auto gone = backend->package_catalog_v2(target(), "com.gone.pkg");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->installed);
  EXPECT_TRUE(gone->versions.empty());
  EXPECT_EQ(gone->display_name, std::nullopt);

  // A project registered through a link is served as the project routes
  // serve it: the link to the project folder is followed.
  if (kiv::test_support::make_symlink(project, dir.path() / "Linked")) {
    const auto linked = PackageProject::from_text((dir.path() / "Linked").string());
    auto through_link = backend->list_installed_v2(linked);
    ASSERT_TRUE(through_link) << through_link.error().code;
    EXPECT_EQ(through_link->packages.size(), 3u);
    EXPECT_EQ(code_of(backend->preview_install(linked, {{"com.example.lib", {}}})), "ok");
  }

  // A disabled repository offers nothing.
  ASSERT_TRUE(backend->disable_repo("com.example.repo"));
  EXPECT_EQ(code_of(backend->package_catalog_v2(target(), "com.example.shader")), "kiv.vpm.no_matching_package");
  // Disabling also takes away the comparison for installed packages: the tool had 2.1.0 as its
  // latest version above and now has none, but it is still listed.
  auto unoffered = backend->list_installed_v2(target());
  ASSERT_TRUE(unoffered);
  EXPECT_EQ(unoffered->packages[1].latest_version, std::nullopt);

  // Project paths that cannot be used, and one spelt with "..", which is
  // read as given.
  struct Case {
    std::string path;
    const char* code;
  };
  // The example repository is still disabled while these run. The library nevertheless gives "ok"
  // for the good path, because it is installed and so needs no repository to be answered.
  const Case cases[] = {
      {"Projects/Avatar", "kiv.packages.input_refused"},
      {project.string() + "/../Avatar", "ok"},
      {std::string(project.string()).append(1, '\0'), "kiv.packages.input_refused"},
      {(dir.path() / "Missing").string(), "kiv.project.project_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto bad = PackageProject::from_text(c.path);
    EXPECT_EQ(code_of(backend->list_installed_v2(bad)), c.code);
    EXPECT_EQ(code_of(backend->package_catalog_v2(bad, "com.example.lib")), c.code);
  }
  EXPECT_EQ(code_of(backend->preview_install(PackageProject::from_text("Projects/Avatar"), {{"com.example.lib", {}}})),
            "kiv.packages.input_refused");
}

// Real-shaped package zips: package.json at the root, folders, .meta files.
std::string package_zip(const std::string& id, const std::string& v) {
  // The script file carries the package id as its text, so a test can tell after an install that
  // the right zip ended up in the right folder. Name and version in package.json have to match the
  // listing entry that points to the zip.
  return make_zip({{"package.json", R"({"name":")" + id + R"(","version":")" + v + R"("})"},
                   {"package.json.meta", "fileFormatVersion: 2\nguid: 0123456789abcdef0123456789abcdef\n"},
                   {"Runtime/", "", test_support::ZipMember::Type::Directory},
                   {"Runtime/Thing.cs", "// " + id + "\n"}});
}

TEST_F(VpmPackagesBackendTest, InstallPreviewThenApplyBehindTheDigest) {
  const std::string lib = package_zip("com.example.lib", "1.1.0");
  const std::string tool = package_zip("com.example.tool", "2.1.0");
  // Holds exactly two replies, one for each zip. The test ends by checking that two requests were
  // made, so neither refused apply may have fetched anything.
  LoopbackServer server({http_response("200 OK", lib), http_response("200 OK", tool)});
  // Turns a zip into a listing entry that can really be downloaded: the address points to the
  // loopback server and the hash is that of the very bytes served. `extra` is taken by value
  // because both members are added to it before version() merges it over the defaults.
  auto served = [&](const std::string& id, const std::string& v, const std::string& zip, ordered_json extra) {
    extra["url"] = server.url("/" + id + "-" + v + ".zip");
    extra["zipSHA256"] = common::sha256_hex(zip);
    return version(id, v, extra);
  };
  std::vector<ordered_json> versions = {
      served("com.example.lib", "1.1.0", lib, ordered_json::object()),
      served("com.example.tool", "2.1.0", tool, {{"vpmDependencies", {{"com.example.lib", "^1.0.0"}}}})};
  // Order matters: this call writes the standard example.json along with the settings, and the
  // next line replaces that cache with the entries whose zips can be served.
  write_example_home();
  write_cache(home / "Repos" / "example.json", listing("com.example.repo", "Example", kExampleUrl, versions));
  auto backend = build();

  // No version is given, so the newest usable one is chosen, 2.1.0. Its range ^1.0.0 then brings
  // in the library at 1.1.0, which is why the preview has two items for one requested package.
  const std::vector<PackageRequestV1> request = {{"com.example.tool", std::nullopt}};
  auto preview = backend->preview_install(target(), request);
  ASSERT_TRUE(preview) << preview.error().code << " " << param_of(preview.error(), "reason");
  EXPECT_EQ(preview->items, (std::vector<ChangeItemV1>{{ChangeKind::Install, "com.example.lib", "1.1.0", std::nullopt},
                                                       {ChangeKind::Install, "com.example.tool", "2.1.0", std::nullopt}}));
  EXPECT_FALSE(preview->destructive);

  // A digest the change set never had is drift, and nothing is fetched.
  EXPECT_EQ(code_of(backend->apply_install(target(), request, "0000000000000000")), "kiv.vpm.preview_drift");
  EXPECT_TRUE(server.requests().empty());

  // Apply takes the same request together with the preview's digest. The items it reports must
  // equal the previewed ones; they are compared as compact JSON because the result is JSON and the
  // preview is typed.
  auto applied = backend->apply_install(target(), request, preview->digest);
  ASSERT_TRUE(applied) << applied.error().code << " " << param_of(applied.error(), "reason");
  EXPECT_EQ(json::write_compact((*applied)["applied"]), json::write_compact(change_items_to_json_array(preview->items)));
  EXPECT_EQ(read_text(project / "Packages" / "com.example.tool" / "Runtime" / "Thing.cs"), "// com.example.tool\n");
  auto installed = backend->list_installed(target());
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->size(), 2u);
  // The library was installed only as a dependency, so the list has two packages, and the tool is
  // second because of the order by id.
  EXPECT_EQ((*installed)[1], (InstalledPackageV1{"com.example.tool", "2.1.0", {"com.example.lib"}}));
  // Unity's own manifest is not the package manager's business.
  EXPECT_EQ(read_text(project / "Packages" / "manifest.json"), R"({"dependencies":{"com.unity.timeline":"1.7.6"}})");

  // A preview whose repository moved on before the apply: drift, project untouched.
  auto extra = backend->preview_install(target(), {{"com.example.lib", std::nullopt}});
  ASSERT_TRUE(extra);
  versions.push_back(version("com.example.lib", "1.3.0"));
  write_cache(home / "Repos" / "example.json", listing("com.example.repo", "Example", kExampleUrl, versions));
  const std::string manifest_before = read_text(project / "Packages" / "vpm-manifest.json");
  auto drifted = backend->apply_install(target(), {{"com.example.lib", std::nullopt}}, extra->digest);
  ASSERT_FALSE(drifted);
  EXPECT_EQ(drifted.error().code, "kiv.vpm.preview_drift");
  EXPECT_EQ(read_text(project / "Packages" / "vpm-manifest.json"), manifest_before);
  // Still the two downloads of the first apply. The refused one stopped before any request for
  // 1.3.0.
  EXPECT_EQ(server.requests().size(), 2u);
}

// Starts from a project where two directly wanted packages share one library that is present only
// in "locked". No repository cache is written, so removal has to work from the project alone.
class VpmPackageRemoval : public VpmPackagesBackendTest {
 protected:
  void SetUp() override {
    // This override hides the base version, which has to be called first: it sets up the project
    // that the manifest and the package folders are added to.
    VpmPackagesBackendTest::SetUp();
    write_manifest(R"({
  "dependencies": {"com.example.tool": {"version": "2.1.0"}, "com.example.other": {"version": "1.0.0"}},
  "locked": {
    "com.example.tool": {"version": "2.1.0", "dependencies": {"com.example.lib": "^1.0.0"}},
    "com.example.other": {"version": "1.0.0", "dependencies": {"com.example.lib": "^1.0.0"}},
    "com.example.lib": {"version": "1.0.0", "dependencies": {}}
  }
})");
    // The folders are needed for the apply test, which checks that they disappear; an entry in the
    // manifest alone would make that check pass without any removal.
    for (const char* id : {"com.example.tool", "com.example.other", "com.example.lib"}) {
      write_text(project / "Packages" / id / "package.json",
                 std::string(R"({"name":")") + id + R"(","version":"1.0.0"})");
    }
  }
};

TEST_F(VpmPackageRemoval, PreviewsNameWhatGoesAndWhatBreaks) {
  auto backend = build();
  using Items = std::vector<ChangeItemV1>;
  // A removal item has no version, only the reason it is there: "Requested" for a package the
  // caller named and "Unused" for one that goes because nothing needs it any more.
  const auto removed = [](const char* id, const char* reason) {
    return ChangeItemV1{ChangeKind::Remove, id, std::nullopt, reason};
  };
  // The expected items are in order of id, not of the request. In the second case the library,
  // which nobody asked for, comes first.
  struct Case {
    std::vector<std::string> ids;
    Items items;
    std::vector<std::string> conflicts;
  };
  const Case cases[] = {
      // The library stays: the other package still needs it.
      {{"com.example.tool"}, {removed("com.example.tool", "Requested")}, {}},
      // Nothing needs the library any more.
      {{"com.example.tool", "com.example.other"},
       {removed("com.example.lib", "Unused"), removed("com.example.other", "Requested"),
        removed("com.example.tool", "Requested")},
       {}},
      // Two packages that stay need it: a conflict, and the preview says so.
      {{"com.example.lib"}, {removed("com.example.lib", "Requested")}, {"com.example.lib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.front());
    auto preview = backend->preview_remove(target(), c.ids);
    ASSERT_TRUE(preview) << preview.error().code;
    EXPECT_EQ(preview->items, c.items);
    EXPECT_EQ(preview->conflicts, c.conflicts);
    // A removal counts as destructive exactly when it leaves a conflict. Taking out several
    // packages together is not destructive as long as nothing that stays still needs them.
    EXPECT_EQ(preview->destructive, !c.conflicts.empty());
    EXPECT_EQ(preview->digest.size(), 16u);
  }
  // One id that is not installed fails the whole request, even next to a valid one. The timeline
  // package is in Unity's manifest.json but not in the VPM manifest, so it counts as not
  // installed, and the error names it.
  auto absent = backend->preview_remove(target(), {"com.example.tool", "com.unity.timeline"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "kiv.vpm.package_not_installed");
  EXPECT_EQ(param_of(absent.error(), "package"), "com.unity.timeline");
}

TEST_F(VpmPackageRemoval, ApplyRemovesFoldersAndRewritesTheManifest) {
  auto backend = build();
  const std::vector<std::string> ids = {"com.example.tool", "com.example.other"};
  auto preview = backend->preview_remove(target(), ids);
  ASSERT_TRUE(preview);
  // A wrong digest has to be noticed before any folder is deleted, which the next line checks.
  EXPECT_EQ(code_of(backend->apply_remove(target(), ids, "ffffffffffffffff")), "kiv.vpm.preview_drift");
  EXPECT_TRUE(fs::exists(project / "Packages" / "com.example.tool"));

  auto applied = backend->apply_remove(target(), ids, preview->digest);
  ASSERT_TRUE(applied) << applied.error().code;
  EXPECT_EQ(json::write_compact((*applied)["removed"]), json::write_compact(change_items_to_json_array(preview->items)));
  // The library is checked too although `ids` does not name it: its folder goes because both
  // packages that needed it are gone.
  for (const char* id : {"com.example.tool", "com.example.other", "com.example.lib"}) {
    EXPECT_FALSE(fs::exists(project / "Packages" / id)) << id;
  }
  auto manifest = nlohmann::json::parse(read_text(project / "Packages" / "vpm-manifest.json"));
  EXPECT_TRUE(manifest["dependencies"].empty());
  EXPECT_TRUE(manifest["locked"].empty());
  EXPECT_TRUE(fs::exists(project / "Packages" / "manifest.json"));
  // Applied once; the same removal again names a package that is gone.
  EXPECT_EQ(code_of(backend->apply_remove(target(), ids, preview->digest)), "kiv.vpm.package_not_installed");
}

TEST_F(VpmPackagesBackendTest, RepositoryLifecycleAndSubscription) {
  write_example_home();
  // The test keeps this pointer so that it can count requests and script an answer while the
  // backend uses the same object.
  auto http = std::make_shared<FakeHttpClient>();
  auto backend = build(http);

  for (const char* op : {"enable", "disable", "refresh", "remove"}) {
    SCOPED_TRACE(op);
    const std::string id = "com.absent.repo";
    // `op` is a C string, so each comparison wraps one side in std::string; comparing two const
    // char* values would compare addresses, not text.
    const std::string code = op == std::string("enable")    ? code_of(backend->enable_repo(id))
                             : op == std::string("disable") ? code_of(backend->disable_repo(id))
                             : op == std::string("refresh") ? code_of(backend->refresh_repo(id))
                                                            : code_of(backend->remove_repo(id));
    EXPECT_EQ(code, "kiv.vpm.repo_not_found");
  }

  // Disabled repositories stay listed but offer nothing to a preview.
  ASSERT_TRUE(backend->disable_repo("com.example.repo"));
  // Disabling twice is not an error: the second call succeeds and the repository simply stays
  // disabled.
  ASSERT_TRUE(backend->disable_repo("com.example.repo"));
  EXPECT_FALSE((*backend->list_repos_v2())[0].enabled);
  EXPECT_EQ(code_of(backend->preview_install(target(), {{"com.example.lib", std::nullopt}})),
            "kiv.vpm.no_matching_package");
  // Enabling brings the packages back without a fetch, since the cache file stayed in place; the
  // request count further down is still zero.
  ASSERT_TRUE(backend->enable_repo("com.example.repo"));
  EXPECT_TRUE((*backend->list_repos_v2())[0].enabled);
  EXPECT_TRUE(backend->preview_install(target(), {{"com.example.lib", std::nullopt}}));

  // Front-end texts are checked before anything is fetched.
  EXPECT_EQ(code_of(backend->add_remote_repo("http://vpm.example.net/index.json", "Net")), "kiv.packages.input_refused");
  EXPECT_EQ(code_of(backend->add_remote_repo("https://vpm.example.net/index.json", "Net\nwork")),
            "kiv.packages.input_refused");
  EXPECT_EQ(http->request_count(), 0u);

  // Subscribed and fetched at once.
  const std::string net = "https://vpm.example.net/index.json";
  // Must be scripted before the next call, because subscribing fetches the listing straight away.
  // The body is the bare listing, without the "repo" wrapper of a cache file.
  http->on(net, FakeHttpClient::ok(listing("net.example.repo", "Net", net, {version("net.example.pkg", "0.3.0")}).dump(),
                                   "\"v1\""));
  ASSERT_TRUE(backend->add_remote_repo(net, "Net"));
  auto repos = backend->list_repos_v2();
  ASSERT_TRUE(repos);
  ASSERT_EQ(repos->size(), 3u);
  // The cache file name is the hex FNV-1a hash of the repository's address plus ".json", so it can
  // be worked out from the address alone. The hash takes the same text that was subscribed.
  const fs::path net_cache = home / "Repos" / (format_fnv1a64_hex(net) + ".json");
  EXPECT_EQ((*repos)[2], (RepoInfoV02{"net.example.repo", "Net", net, net_cache.string(), true, true}));
  // The address identifies a subscription: a second one to the same address is refused even under
  // another name.
  EXPECT_EQ(code_of(backend->add_remote_repo(net, "Again")), "kiv.vpm.repo_invalid");
  auto offered = backend->repo_catalog("net.example.repo", {});
  ASSERT_TRUE(offered);
  ASSERT_EQ(offered->repos[0].packages.size(), 1u);
  auto refreshed = backend->refresh_repo("net.example.repo");
  ASSERT_TRUE(refreshed) << refreshed.error().code;

  // Removal drops the entry and the cache this program keeps for it, and
  // keeps the settings members other programs wrote.
  ASSERT_TRUE(backend->remove_repo("net.example.repo"));
  ASSERT_TRUE(backend->remove_repo("com.example.repo"));
  EXPECT_FALSE(fs::exists(net_cache));
  EXPECT_FALSE(fs::exists(home / "Repos" / "example.json"));
  EXPECT_TRUE(fs::exists(home / "Repos" / "vrc-official.json"));
  auto left = backend->list_repos();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].repo_id, "org.other.repo");
  EXPECT_EQ(nlohmann::json::parse(read_text(home / "settings.json"))["vccVersion"], "2.3.0");
}

TEST_F(VpmPackagesBackendTest, LocalPackagesAndRepositoriesInsideTheAllowedFolders) {
  auto backend = build();
  // A valid package, placed beside the allowed folder and not in it, so that only its location can
  // be the reason for the refusal. The broken one below is the reverse: the right place, but "one"
  // is not a version number.
  write_text(dir.path() / "Elsewhere" / "package.json", R"({"name":"com.me.pkg","version":"1.0.0"})");
  write_text(local / "Broken" / "package.json", R"({"name":"com.me.pkg","version":"one"})");
  write_text(local / "Mine" / "package.json", R"({"name":"com.me.pkg","displayName":"Mine","version":"1.0.0"})");
  struct Case {
    fs::path root;
    const char* code;
  };
  // The order counts, since all cases run against one backend and the last repeats the one before
  // it. The settings are read back afterwards and must hold that folder once.
  const Case cases[] = {
      {dir.path() / "Elsewhere", "kiv.packages.input_refused"},
      {local / "Missing", "kiv.vpm.repo_invalid"},
      {local / "Broken", "kiv.vpm.repo_invalid"},
      {local / "Mine", "ok"},
      {local / "Mine", "ok"},  // a second registration changes nothing
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(backend->register_local_package(c.root)), c.code) << c.root;
  auto settings = vpm::load_vpm_settings(home);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->user_package_folders, std::vector<std::string>{(local / "Mine").string()});
  // No repository exists in this test, so the answer can only come from the registered folder, and
  // the source says so.
  auto mine = backend->package_catalog_v2(target(), "com.me.pkg");
  ASSERT_TRUE(mine) << mine.error().code;
  EXPECT_EQ(mine->source, CatalogSource::Local);
  EXPECT_EQ(mine->display_name, "Mine");

  // A listing on disk becomes a repository without URL, kept as a copy.
  const fs::path file = local / "listing.json";
  write_text(file, listing("me.local.repo", "Local", "https://me.example/vpm.json",
                           {version("me.local.pkg", "0.1.0")}).dump(2));
  // This file is readable JSON in an allowed folder, but it describes a package and not a listing,
  // so it fails for its content. The call after it fails for its location.
  EXPECT_EQ(code_of(backend->add_local_repo((local / "Mine" / "package.json").string(), "Not a listing")),
            "kiv.vpm.repo_invalid");
  EXPECT_EQ(code_of(backend->add_local_repo((dir.path() / "Elsewhere").string(), "Out")), "kiv.packages.input_refused");
  ASSERT_TRUE(backend->add_local_repo(file.string(), "Local"));
  // Unlike registering a package folder, adding the same listing a second time is an error and not
  // a repeat without effect.
  EXPECT_EQ(code_of(backend->add_local_repo(file.string(), "Again")), "kiv.vpm.repo_invalid");
  auto repos = backend->list_repos_v2();
  ASSERT_TRUE(repos);
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ((*repos)[0].repo_id, "me.local.repo");
  // The listing names an address of its own, but a repository added from disk is shown without
  // one.
  EXPECT_EQ((*repos)[0].url, std::nullopt);
  EXPECT_TRUE((*repos)[0].cached);
  // Spoiling the source file shows that the backend reads its own copy: the package can still be
  // resolved afterwards.
  write_text(file, "not json any more");
  EXPECT_TRUE(backend->preview_install(target(), {{"me.local.pkg", std::nullopt}}));
  ASSERT_TRUE(backend->remove_repo("me.local.repo"));
  EXPECT_TRUE(backend->list_repos()->empty());
}

TEST_F(VpmPackagesBackendTest, ConcurrentCallersGetAnswersNotCrashes) {
  write_example_home();
  write_manifest(R"({"dependencies": {"com.example.tool": {"version": "2.1.0"}},
                    "locked": {"com.example.tool": {"version": "2.1.0", "dependencies": {}}}})");
  // The removal at the end deletes this folder, and its absence is what the last checks look for.
  write_text(project / "Packages" / "com.example.tool" / "package.json",
             R"({"name":"com.example.tool","version":"2.1.0"})");
  auto backend = build(std::make_shared<FakeHttpClient>());

  // Every answer is a value or one of the errors the interleaving explains.
  const std::set<std::string> allowed = {"ok", "kiv.vpm.no_matching_package", "kiv.vpm.package_not_installed",
                                         "kiv.vpm.preview_drift", "kiv.vpm.repo_fetch_failed"};
  std::atomic<int> unexpected{0};
  std::atomic<int> removals{0};
  std::mutex seen_mutex;
  std::set<std::string> seen;
  // Called from all threads. `allowed` is only read, the counter is atomic, and the lock guards
  // `seen`, the one container that is written.
  const auto note = [&](const std::string& code) {
    if (allowed.count(code)) return;
    ++unexpected;
    std::lock_guard lock(seen_mutex);
    seen.insert(code);
  };
  const std::vector<std::string> remove = {"com.example.tool"};
  // Taken once, before the threads start, so that all six apply the same digest. None of the calls
  // in the loop changes the project, so the digest still holds when the first removal begins.
  auto preview = backend->preview_remove(target(), remove);
  ASSERT_TRUE(preview);
  std::vector<std::thread> threads;
  // The count has to equal the number of threads started below, because each of them waits here
  // for the others before the removal.
  kiv::test_support::StartLine all_done(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The offset by `t` spreads the calls: in any one step the six threads take six different
        // cases. With i = 4, thread 3 computes 7 % 6 = 1 and reads the catalog, while thread 5
        // computes 9 % 6 = 3 and switches the repository.
        switch ((t + i) % 6) {
          case 0: note(code_of(backend->list_repos_v2())); break;
          case 1: note(code_of(backend->repo_catalog(std::nullopt, {}))); break;
          // Even steps enable the repository and odd steps disable it, so the readers in other
          // threads meet both states.
          case 2: note(code_of(backend->preview_install(target(), {{"com.example.lib", std::nullopt}}))); break;
          case 3: note(code_of(i % 2 ? backend->disable_repo("com.example.repo")
                                     : backend->enable_repo("com.example.repo")));
                  break;
          case 4: note(code_of(backend->list_installed_v2(target()))); break;
          default: note(code_of(backend->refresh_repo("com.example.repo"))); break;
        }
      }
      // Every thread applies the same removal at once; the project lets one through.
      all_done.arrive_and_wait();
      auto applied = backend->apply_remove(target(), remove, preview->digest);
      note(code_of(applied));
      if (applied) ++removals;
    });
  }
  // All threads must have ended before the checks: they use local variables by reference, and
  // `seen` is read below without its lock.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0) << ::testing::PrintToString(seen);
  // Exactly one, not at least one: a second success would mean that the same change was applied
  // twice.
  EXPECT_EQ(removals.load(), 1);
  EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.tool"));
  EXPECT_TRUE(backend->list_repos_v2());
}

// Every path under `root`, relative, sorted (what a refused call must leave).
std::set<std::string> tree_of(const fs::path& root) {
  // Lists folders as well as files, so an empty folder left behind is noticed too. A link to a
  // folder is listed but not entered. Only names are compared, so tests that care about file
  // contents check them separately. The root must exist, or the iterator throws.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.insert(entry.path().lexically_relative(root).string());
  }
  return out;
}

TEST_F(VpmPackagesBackendTest, BlankProjectsAreCreatedInsideTheAllowedFoldersAndNothingIsOverwritten) {
  auto backend = build();
  // Exists on purpose, so that the refusal further down is for being outside the allowed folder
  // and not for being missing.
  fs::create_directories(dir.path() / "Elsewhere");
  // A folder that holds only a file of its own is used.
  write_text(local / "Target" / ".fake-unity" / "scenario.json", "{}");
  // A folder that already holds part of the layout is not.
  write_text(local / "Half" / "Packages" / "manifest.json", R"({"dependencies":{"keep":"1"}})");
  fs::create_directories(local / "Real");
  write_text(local / "Notes.txt", "a file, not a folder");
  // The link is one of the refused cases, so without links the whole test is skipped rather than
  // run with a gap.
  if (!kiv::test_support::make_symlink(local / "Real", local / "Link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // Has to be taken after the last fixture is written; the comparison after the refusals would
  // otherwise report the fixtures as changes.
  const std::set<std::string> before = tree_of(local);

  // Each refusal keeps its own record: the input rule it breaks, a taken
  // folder, or a creation that cannot be made.
  struct Refusal {
    std::string parent;
    std::string name;
    std::optional<std::string> template_id;
    std::string code;
  };
  const std::string input = "kiv.packages.input_refused";
  const std::string taken = "kiv.project.target_exists";
  const std::string failed = "kiv.vpm.template_missing";
  // Names are judged by the rules of all platforms, wherever the test runs: backslash, drive
  // letter, the reserved device name con and a trailing dot are problems on Windows. The name of
  // 256 letters is one over the usual limit of 255. "Link" is taken although the folder it points
  // to is empty.
  const Refusal refusals[] = {
      {local.string(), "../x", std::nullopt, input},
      {local.string(), "..", std::nullopt, input},
      {local.string(), "a\\b", std::nullopt, input},
      {local.string(), "C:", std::nullopt, input},
      {local.string(), "con.txt", std::nullopt, input},
      {local.string(), "Avatar.", std::nullopt, input},
      {local.string(), "Tab\tName", std::nullopt, input},
      {local.string(), "New", std::string("com.vrchat.template.avatar"), failed},
      {(dir.path() / "Elsewhere").string(), "New", std::nullopt, input},
      {"Local", "New", std::nullopt, input},
      {(local / "Missing").string(), "New", std::nullopt, input},
      {(local / "Notes.txt").string(), "New", std::nullopt, input},
      {local.string(), std::string(256, 'n'), std::nullopt, input},
      {local.string(), "Half", std::nullopt, taken},
      {local.string(), "Link", std::nullopt, taken},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.parent + " / " + r.name);
    auto created = backend->create_project(r.parent, r.name, r.template_id);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, r.code);
    EXPECT_NE(param_of(created.error(), "reason"), "<none>");
  }
  EXPECT_EQ(tree_of(local), before);
  EXPECT_FALSE(fs::exists(dir.path() / "Elsewhere" / "New"));
  // This is where "../x" would have ended up, one level above the allowed folder.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));

  // Covers both ways to succeed: "New" does not exist yet, and "Target" exists but holds only a
  // file that is no part of the project layout.
  for (const char* name : {"New", "Target"}) {
    SCOPED_TRACE(name);
    auto created = backend->create_project(local.string(), name, std::nullopt);
    ASSERT_TRUE(created) << created.error().code << " " << param_of(created.error(), "reason");
    const fs::path folder = local / name;
    EXPECT_EQ(created->project_path, folder);
    // The id returned has to be the one computed from the folder itself, so that the project is
    // recognised as the same one when it is looked up later.
    EXPECT_EQ(created->project_id, compute_project_identity(folder).value());
    EXPECT_TRUE(fs::is_directory(folder / "Assets"));
    // The files are compared byte for byte, including the final line break, so a change of
    // formatting shows up here as well.
    EXPECT_EQ(read_text(folder / "Packages" / "manifest.json"), "{\"dependencies\":{}}\n");
    EXPECT_EQ(read_text(folder / "Packages" / "vpm-manifest.json"), "{\"dependencies\":{},\"locked\":{}}\n");
    EXPECT_EQ(read_text(folder / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
    EXPECT_TRUE(backend->verify_provisioned_project(folder)->problems.empty());
    // The VPM layer reads it as a project without packages.
    auto installed = backend->list_installed_v2(PackageProject::from_text(folder.string()));
    ASSERT_TRUE(installed) << installed.error().code;
    EXPECT_TRUE(installed->packages.empty());
    // A second creation finds the layout there and changes nothing.
    EXPECT_EQ(code_of(backend->create_project(local.string(), name, std::nullopt)), "kiv.project.target_exists");
  }
  EXPECT_EQ(read_text(local / "Target" / ".fake-unity" / "scenario.json"), "{}");
  EXPECT_EQ(read_text(local / "Half" / "Packages" / "manifest.json"), R"({"dependencies":{"keep":"1"}})");
  EXPECT_FALSE(fs::exists(home));  // nothing is registered in the home folder

  // A write that fails halfway takes back what the call made, and only that.
  fs::create_directories(local / "Stuck" / "Packages" / "vpm-manifest.json.partial" / "inside");
  auto stuck = backend->create_project(local.string(), "Stuck", std::nullopt);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().code, "kiv.vpm.template_missing");
  // Exactly the three entries that were there before remain. "Packages" stays because the call did
  // not make it, and no "Assets", "ProjectSettings" or manifest.json is left behind.
  EXPECT_EQ(tree_of(local / "Stuck"),
            (std::set<std::string>{"Packages", "Packages/vpm-manifest.json.partial",
                                   "Packages/vpm-manifest.json.partial/inside"}));
}

}  // namespace
}  // namespace vpm_packages_backend_test
}  // namespace kiv::project_manager
