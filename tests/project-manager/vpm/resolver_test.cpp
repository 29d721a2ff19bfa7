// Resolving the addition of packages: versions kept, chosen and upgraded,
// conflicts, legacy and unused removals, legacy paths and the failure text.
#include "project-manager/vpm/resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "project-manager/vpm/package_collection.hpp"
#include "project-manager/vpm/repository.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager::vpm {
namespace resolver_test {

// Fills only the three fields the resolver cases vary; the rest keep their defaults, so a package
// made here names no legacy packages or paths unless a test adds them.
PackageManifest pkg(std::string id, std::string version, std::map<std::string, std::string> deps = {}) {
  PackageManifest m;
  m.name = std::move(id);
  m.version = std::move(version);
  m.vpm_dependencies = std::move(deps);
  return m;
}

// The two maps are independent, as in a real project: dependencies holds what the project lists
// itself, locked holds the chosen version of a package with its own ranges. A locked id with no
// dependency entry stands for a package that was only pulled in.
VpmProjectManifest manifest(std::map<std::string, std::string> dependencies,
                            std::map<std::string, VpmLockedDependency> locked) {
  VpmProjectManifest out;
  for (auto& [id, v] : dependencies) out.dependencies[id] = VpmDependency{v};
  out.locked = std::move(locked);
  return out;
}

// One line per change, in id order: "install a 1.0.0 [dep 1.0.0]",
// "install a (locked) [dep 1.0.0]", "remove a Unused", then "conflict a <- b,c".
std::vector<std::string> describe(const PendingChanges& changes) {
  // An ordered map makes the result independent of the order in which the resolver's changes are
  // iterated, so the tests can compare whole vectors with ==.
  std::map<std::string, std::string> lines;
  for (const auto& [id, change] : changes.changes) {
    std::string line;
    if (const auto* install = std::get_if<InstallChange>(&change)) {
      // An install without a package means the locked version stays and only the project's
      // dependency list changes, so there is no version to print.
      line = "install " + id + (install->package ? " " + install->package->version : " (locked)");
      // Set when the package also gets an entry in the project's own list. A pulled-in package has
      // none: adding app 1.0.0 prints "[dep 1.0.0]" for app but not for lib.
      if (install->to_dependencies) line += " [dep " + *install->to_dependencies + "]";
    } else {
      // std::get throws if the variant holds anything else, so a new kind of change would fail
      // here instead of being printed as a removal.
      line = "remove " + id + " " + remove_reason_name(std::get<RemoveChange>(change).reason);
    }
    lines[id] = line;
  }
  std::vector<std::string> out;
  for (auto& [id, line] : lines) out.push_back(line);
  // Copied into an ordered map to sort by id; the ids inside each conflict keep the resolver's
  // order, so a test with several of them depends on that order.
  std::map<std::string, std::vector<std::string>> conflicts(changes.conflicts.begin(), changes.conflicts.end());
  for (const auto& [id, by] : conflicts) {
    std::string line = "conflict " + id + " <-";
    for (std::size_t i = 0; i < by.size(); ++i) line += (i ? "," : " ") + by[i];
    out.push_back(line);
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so packages that one test adds to the collection
// never reach another.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two app versions differ in what they ask of lib: a locked lib 1.0.0 satisfies 1.0.0's
    // range but lies below the 1.1.0 that app 2.0.0 needs.
    collection.add(pkg("app", "1.0.0", {{"lib", "^1.0.0"}}), {});
    collection.add(pkg("app", "2.0.0", {{"lib", ">=1.1.0 <2.0.0"}}), {});
    collection.add(pkg("lib", "0.9.0"), {});
    collection.add(pkg("lib", "1.0.0"), {});
    collection.add(pkg("lib", "1.1.0"), {});
    // Newer than 1.1.0 and below 2.0.0, so a resolver that let pulled-in dependencies be
    // pre-releases would pick it and change the expected "install lib 1.1.0".
    collection.add(pkg("lib", "1.2.0-beta.1"), {});
    collection.add(pkg("lib", "2.0.0"), {});
    collection.add(pkg("outfit", "1.0.0", {{"toon", "^3.1.x"}}), {});
    collection.add(pkg("toon", "3.1.0-beta.1"), {});
    collection.add(pkg("toon", "3.1.0"), {});
    collection.add(pkg("toon", "3.2.0"), {});
    project.root = dir.path();
  }

  // With no version the selector stays empty and the newest stable package is found, which is
  // 2.0.0 for app. The check is EXPECT because GoogleTest's ASSERT macros need a function
  // returning void.
  const PackageManifest* find(const std::string& id, std::optional<std::string> version = std::nullopt) {
    VersionSelector selector;
    if (version) selector.exact = parse_version(*version);
    const PackageManifest* found = find_package(collection, id, selector);
    EXPECT_NE(found, nullptr) << id;
    return found;
  }

  test_support::TempDir dir;
  PackageCollection collection;
  UnityProject project;
};

TEST_F(ResolverTest, ResolutionCases) {
  // A request without a version asks for the newest stable one. An empty expected list means the
  // call succeeds and plans nothing.
  struct Case {
    const char* name;
    VpmProjectManifest manifest;
    std::vector<std::pair<std::string, std::optional<std::string>>> requests;
    std::vector<std::string> expected;
  };
  // In the conflict case, tool's "1.0.x" admits versions below 1.1.0 while app 2.0.0 needs at
  // least 1.1.0; lib 1.1.0 is still planned and the clash is reported beside it, not as an error.
  // In the unused case, app's "^1.0.0" accepts lib 1.1.0, so app gets no line, while nothing leads
  // to stray.
  const std::vector<Case> cases = {
      {"fresh add takes the newest stable dependency in range",
       {},
       {{"app", "1.0.0"}},
       {"install app 1.0.0 [dep 1.0.0]", "install lib 1.1.0"}},
      {"a locked dependency that satisfies its range is kept",
       manifest({}, {{"lib", {"1.0.0", {}}}}),
       {{"app", "1.0.0"}},
       {"install app 1.0.0 [dep 1.0.0]"}},
      {"a locked dependency outside the range is upgraded",
       manifest({{"app", "1.0.0"}}, {{"app", {"1.0.0", {{"lib", "^1.0.0"}}}}, {"lib", {"1.0.0", {}}}}),
       {{"app", std::nullopt}},
       {"install app 2.0.0 [dep 2.0.0]", "install lib 1.1.0"}},
      {"an upgrade that breaks a locked package's range is a conflict",
       manifest({{"tool", "1.0.0"}}, {{"tool", {"1.0.0", {{"lib", "1.0.x"}}}}, {"lib", {"1.0.0", {}}}}),
       {{"app", "2.0.0"}},
       {"install app 2.0.0 [dep 2.0.0]", "install lib 1.1.0", "conflict lib <- tool"}},
      {"asking for the locked version only adds the dependency",
       manifest({}, {{"lib", {"1.0.0", {}}}}),
       {{"lib", "1.0.0"}},
       {"install lib (locked) [dep 1.0.0]"}},
      {"asking again for a listed locked version changes nothing",
       manifest({{"lib", "1.0.0"}}, {{"lib", {"1.0.0", {}}}}),
       {{"lib", "1.0.0"}},
       {}},
      {"packages no longer reachable are unused",
       manifest({{"app", "1.0.0"}, {"lib", "1.0.0"}},
                {{"app", {"1.0.0", {{"lib", "^1.0.0"}}}}, {"lib", {"1.0.0", {}}}, {"stray", {"1.0.0", {}}}}),
       {{"lib", "1.1.0"}},
       {"install lib 1.1.0 [dep 1.1.0]", "remove stray Unused"}},
      // "^3.1.x" starts at 3.1.0-0 once pre-releases count: a locked
      // pre-release in it stays, and installing one breaks no locked range.
      {"a locked pre-release inside a partial caret range is kept",
       manifest({}, {{"toon", {"3.1.0-beta.1", {}}}}),
       {{"outfit", "1.0.0"}},
       {"install outfit 1.0.0 [dep 1.0.0]"}},
      {"installing a pre-release inside a locked partial caret range is no conflict",
       manifest({{"outfit", "1.0.0"}}, {{"outfit", {"1.0.0", {{"toon", "^3.1.x"}}}}, {"toon", {"3.1.0", {}}}}),
       {{"toon", "3.1.0-beta.1"}},
       {"install toon 3.1.0-beta.1 [dep 3.1.0-beta.1]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole manifest, so no case sees the locks of the one before it.
    project.manifest = c.manifest;
    std::vector<const PackageManifest*> requested;
    for (const auto& [id, version] : c.requests) requested.push_back(find(id, version));
    auto changes = resolve_add_packages(project, collection, requested);
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(describe(*changes), c.expected);
  }
}

// Three effects of one request: old.tool goes because the new package names it, old.helper goes
// because only old.tool led to it, and never.installed gives no line because the project has not
// locked it. Neither old package is in the collection, so the removals rest on the project
// manifest alone.
TEST_F(ResolverTest, LegacyPackagesAreRemovedAndTheirDependenciesBecomeUnused) {
  PackageManifest modern = pkg("new.tool", "1.0.0");
  modern.legacy_packages = {"old.tool", "never.installed"};
  collection.add(modern, {});
  project.manifest = manifest({{"old.tool", "1.0.0"}},
                              {{"old.tool", {"1.0.0", {{"old.helper", "^1.0.0"}}}}, {"old.helper", {"1.0.0", {}}}});
  auto changes = resolve_add_packages(project, collection, {find("new.tool")});
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_EQ(describe(*changes), (std::vector<std::string>{"install new.tool 1.0.0 [dep 1.0.0]",
                                                           "remove old.helper Unused", "remove old.tool Legacy"}));
}

// A single missing dependency fails the whole resolution. The range on app can be met by 1.0.0, so
// app must not appear in the text; the missing ones are listed in id order, not in the order
// written here.
TEST_F(ResolverTest, MissingDependenciesFailWithTheFixedText) {
  collection.add(pkg("needy", "1.0.0", {{"lib", ">1.1.0 <2.0.0"}, {"absent.pkg", "^1.0.0"}, {"app", "^1.0.0"}}), {});
  auto changes = resolve_add_packages(project, collection, {find("needy")});
  ASSERT_FALSE(changes);
  // Only 1.2.0-beta.1 lies in lib's range, and pulled-in dependencies take no pre-release.
  EXPECT_EQ(changes.error(), "Following dependencies are not found: absent.pkg@^1.0.0, lib@>1.1.0 <2.0.0");
}

TEST_F(ResolverTest, ExistingLegacyPathsAreListedAndUnsafeOnesNever) {
  PackageManifest shader = pkg("shader", "1.0.0");
  // One folder for each outcome: present but written with a backslash, absent from disk, climbing
  // out of the project, and a link that leads out of it.
  shader.legacy_folders.entries = {{"Assets\\OldShader", "0123"}, {"Assets/NotThere", std::nullopt},
                                   {"../outside", std::nullopt}, {"Assets/Link", std::nullopt}};
  shader.legacy_files.entries = {{"Assets/old.cs", std::nullopt}, {"/etc/passwd", std::nullopt},
                                 {"C:\\Windows\\x", std::nullopt}, {"\\\\server\\share\\x", std::nullopt},
                                 {"Assets/Link/inner.cs", std::nullopt}};
  collection.add(shader, {});
  std::filesystem::create_directories(dir.path() / "Assets" / "OldShader");
  test_support::write_text(dir.path() / "Assets" / "old.cs", "x");
  test_support::TempDir elsewhere;
  // This file makes Assets/Link/inner.cs exist when the link is followed, so its absence from the
  // result shows that links are examined and not just existence.
  test_support::write_text(elsewhere.path() / "inner.cs", "x");
  // Without the link its two entries would merely be missing files and prove nothing, so the test
  // is skipped where links can't be made.
  if (!kiv::test_support::make_symlink(elsewhere.path(), dir.path() / "Assets" / "Link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }

  auto changes = resolve_add_packages(project, collection, {find("shader")});
  ASSERT_TRUE(changes) << changes.error();
  // Results are relative to the project root and use forward slashes, whatever separator the
  // package wrote.
  EXPECT_EQ(changes->remove_legacy_folders, (std::vector<std::filesystem::path>{"Assets/OldShader"}));
  EXPECT_EQ(changes->remove_legacy_files, (std::vector<std::filesystem::path>{"Assets/old.cs"}));
}

TEST(SafeLegacyPath, RefusesPathsThatLeaveTheProject) {
  EXPECT_EQ(safe_legacy_relative_path("Assets\\lilToon\\"), "Assets/lilToon");
  EXPECT_EQ(safe_legacy_relative_path("./Assets//a.cs"), "Assets/a.cs");
  // Any ".." part is refused, even in "a/../b", which would stay inside. The empty text and "."
  // would name the project root itself, and "c:rel" is relative to a Windows drive, not to the
  // project.
  for (const char* bad : {"", "/abs", "\\abs", "C:\\x", "c:rel", "\\\\srv\\share", "//srv/share", "Assets/../..",
                          "..", "a/../b", "."}) {
    EXPECT_EQ(safe_legacy_relative_path(bad), std::nullopt) << bad;
  }
}

// The real listing and project manifest: the avatar optimizer moves from
// its locked 1.8.14 to the newest stable release, whose dependencies the
// locked versions already satisfy.
TEST_F(ResolverTest, RealListingUpgradesOnlyTheRequestedPackage) {
  auto listing = common::read_file_bounded(std::filesystem::path(KIV_SHARED_DIR) / "fixtures/real/vpm/listing-anatawa12.json",
                                           64ull << 20);
  ASSERT_TRUE(listing);
  auto repo = parse_repository_document(*listing);
  ASSERT_TRUE(repo) << repo.error();
  // A separate collection, so the fixture's invented packages take no part.
  PackageCollection real;
  for (const auto& [id, versions] : repo->packages) {
    for (const auto& m : versions) real.add(m, {});
  }
  auto manifest_text = common::read_file_bounded(
      std::filesystem::path(KIV_SHARED_DIR) / "fixtures/real/vpm/project-vpm-manifest.json", 1 << 20);
  ASSERT_TRUE(manifest_text);
  auto parsed = parse_vpm_project_manifest(*manifest_text);
  ASSERT_TRUE(parsed) << parsed.error();
  project.manifest = *parsed;

  const PackageManifest* aao = find_package(real, "com.anatawa12.avatar-optimizer", {});
  ASSERT_NE(aao, nullptr);
  // Tied to the stored listing: if that file is replaced, this version and the expected line below
  // change with it.
  EXPECT_EQ(aao->version, "1.9.16");
  auto changes = resolve_add_packages(project, real, {aao});
  ASSERT_TRUE(changes) << changes.error();
  // A single line also proves that there is no other install, no removal and no conflict.
  EXPECT_EQ(describe(*changes), (std::vector<std::string>{"install com.anatawa12.avatar-optimizer 1.9.16 [dep 1.9.16]"}));
}

}  // namespace
}  // namespace kiv::project_manager::vpm
