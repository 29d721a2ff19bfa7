/*
 * Pins the JSON file that lists disabled repository ids, and the functions built on it. Reading
 * turns the file into a set of ids, rendering and writing turn a set back into one fixed layout,
 * enabling an id does both in turn, and loading the enabled settings uses the set to filter user
 * repositories. A missing file means that nothing is disabled, whereas an unreadable file or
 * another schema version is an error, never an empty list. The tests use a temporary home folder,
 * and most of them compare the file's exact text.
 */
#include "project-manager/vpm_backend/repo_state.hpp"

#include <gtest/gtest.h>

#include "project-manager/vpm_backend/backend_fixture.hpp"

namespace kiv::project_manager {
namespace repo_state_test {

using testing_support::reason_of;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(RepoStateFile, ReadsTheDisabledIds) {
  TempDir home;
  const auto path = repo_state_path(home.path());
  EXPECT_EQ(path, home.path() / ".kiv" / "vpm-repo-state.json");
  // A missing file is a success with an empty set, so a home folder without one behaves as if each
  // repository were enabled.
  auto missing = read_repo_state(path);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  struct Case {
    const char* text;
    std::optional<RepoIdSet> ids;  // nullopt: a failure starting with `error`
    const char* error = "";
  };
  // Ids come back as a set, so "b", "a", "b" reads as {a, b}, while case is kept and an unknown
  // member such as note is ignored. The versions 2 and -1 are integers and fail the version check;
  // "1" and 1.0 are not integers and already fail in parsing.
  const Case cases[] = {
      {R"({"schemaVersion": 1, "disabledRepoIds": []})", RepoIdSet{}},
      {R"({"schemaVersion": 1, "disabledRepoIds": ["b", "a", "b"], "note": "x"})", RepoIdSet{"a", "b"}},
      {R"({"disabledRepoIds": ["A"], "schemaVersion": 1})", RepoIdSet{"A"}},
      {R"({"schemaVersion": 2, "disabledRepoIds": []})", std::nullopt,
       "unsupported state schema version 2 (expected 1)"},
      {R"({"schemaVersion": "1", "disabledRepoIds": []})", std::nullopt,
       "parsing the state file failed: invalid type: string \"1\", expected i64"},
      {R"({"schemaVersion": -1, "disabledRepoIds": []})", std::nullopt,
       "unsupported state schema version -1 (expected 1)"},
      {R"({"schemaVersion": 1.0, "disabledRepoIds": []})", std::nullopt, "parsing the state file failed: "},
      {R"({"schemaVersion": 1})", std::nullopt, "parsing the state file failed: missing field `disabledRepoIds`"},
      {R"({"schemaVersion": 1, "schemaVersion": 1, "disabledRepoIds": []})", std::nullopt,
       "parsing the state file failed: duplicate field `schemaVersion`"},
      {R"({"schemaVersion": 1, "disabledRepoIds": [1]})", std::nullopt, "parsing the state file failed: "},
      {"not json", std::nullopt, "parsing the state file failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(path, c.text);
    auto r = read_repo_state(path);
    if (c.ids) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.ids);
    } else {
      ASSERT_FALSE(r);
      // Only the start of the message is compared, so a case may give just the fixed prefix where
      // the parser's own wording is not pinned.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
  }
  std::filesystem::remove(path);
  // A folder at the file's path exists but cannot be read as a file, which separates a read
  // failure from the missing file above.
  std::filesystem::create_directory(path);
  auto unreadable = read_repo_state(path);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("reading the state file failed: ", 0), 0u);
}

TEST(RepoStateFile, WritesItsLayoutAtomically) {
  EXPECT_EQ(render_repo_state({}), "{\n  \"schemaVersion\": 1,\n  \"disabledRepoIds\": []\n}\n");
  // The ids are written in byte order whatever the input order, so the capital in "A.repo" sorts
  // before both lowercase ids.
  EXPECT_EQ(render_repo_state({"b.repo", "A.repo", "a\"q"}),
            "{\n  \"schemaVersion\": 1,\n  \"disabledRepoIds\": [\n    \"A.repo\",\n    \"a\\\"q\",\n"
            "    \"b.repo\"\n  ]\n}\n");
  TempDir home;
  const auto path = repo_state_path(home.path());
  // A leftover temporary file must not block the next write, and it must be gone afterwards.
  write_text(home.path() / ".kiv" / "vpm-repo-state.tmp", "stale leftover");
  ASSERT_TRUE(write_repo_state(path, {"x"}));
  EXPECT_EQ(read_text(path), render_repo_state({"x"}));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".kiv" / "vpm-repo-state.tmp"));
}

TEST(RepoStateFile, EnablingRewritesOnlyWhenTheIdWasDisabled) {
  TempDir home;
  const auto path = repo_state_path(home.path());
  // No file: nothing to do, and no file or folder appears.
  ASSERT_TRUE(enable_vpm_repository(home.path(), "com.a"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".kiv"));

  // Unsorted, compact and with an extra member, this text differs from what a rewrite produces, so
  // any rewrite would be visible.
  const std::string original = R"({"schemaVersion":1,"disabledRepoIds":["com.c","com.a","com.b"],"note":1})";
  write_text(path, original);
  ASSERT_TRUE(enable_vpm_repository(home.path(), "COM.A"));  // case-sensitive: not listed
  EXPECT_EQ(read_text(path), original);
  ASSERT_TRUE(enable_vpm_repository(home.path(), "com.a"));
  // The rewrite sorts the remaining ids and drops the note member, because only the id set
  // survives reading.
  EXPECT_EQ(read_text(path), render_repo_state({"com.b", "com.c"}));

  write_text(path, R"({"schemaVersion":2,"disabledRepoIds":["com.b"]})");
  // The id is listed, but the version is refused first. The failed read is still reported under
  // the write code, since it stops the update.
  auto unreadable = enable_vpm_repository(home.path(), "com.b");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "kiv.vpm.repo_write_failed");
  EXPECT_EQ(reason_of(unreadable.error()),
            "reading the KIV repository state file: unsupported state schema version 2 (expected 1)");

  // The temporary name is taken by a folder, so the rewrite fails and the file stays.
  write_text(path, R"({"schemaVersion":1,"disabledRepoIds":["com.b"]})");
  // The inner folder makes the blocking folder non-empty, so a plain remove cannot clear it out of
  // the way.
  std::filesystem::create_directories(home.path() / ".kiv" / "vpm-repo-state.tmp" / "x");
  auto unwritable = enable_vpm_repository(home.path(), "com.b");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(reason_of(unwritable.error()).rfind("writing the KIV repository state file: ", 0), 0u);
  EXPECT_EQ(read_text(path), R"({"schemaVersion":1,"disabledRepoIds":["com.b"]})");
}

TEST(RepoStateFile, EnabledSettingsLeaveOutDisabledRepositories) {
  TempDir home;
  vpm::VpmSettings settings;
  settings.ignore_curated_repository = true;
  // The empty string stands for a repository without an id: the loop leaves its id unset, and the
  // helper below shows it as "-".
  for (const char* id : {"com.a", "com.b", "", "COM.C", "com.d"}) {
    vpm::UserRepo repo;
    repo.local_path = std::string("/r/") + id;
    if (*id) repo.id = id;
    settings.user_repos.push_back(repo);
  }
  auto ids = [](const vpm::VpmSettings& s) {
    std::vector<std::string> out;
    for (const auto& r : s.user_repos) out.push_back(r.id.value_or("-"));
    return out;
  };
  auto all = load_enabled_vpm_settings(home.path(), settings);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"com.a", "com.b", "-", "COM.C", "com.d"}));

  write_text(repo_state_path(home.path()),
             R"({"schemaVersion":1,"disabledRepoIds":["com.b","com.c","com.d","com.unknown"]})");
  auto enabled = load_enabled_vpm_settings(home.path(), settings);
  ASSERT_TRUE(enabled);
  // The listed com.c does not match COM.C because case counts, com.unknown matches nothing, and
  // the entry without an id cannot be disabled.
  EXPECT_EQ(ids(*enabled), (std::vector<std::string>{"com.a", "-", "COM.C"}));
  EXPECT_TRUE(enabled->ignore_curated_repository);
  // The filter works on a copy, so the caller's settings still hold all five repositories.
  EXPECT_EQ(settings.user_repos.size(), 5u);

  write_text(repo_state_path(home.path()), R"({"schemaVersion":2,"disabledRepoIds":[]})");
  auto failed = load_enabled_vpm_settings(home.path(), settings);
  ASSERT_FALSE(failed);
  // The loader returns bare text; this builder adds the "reading the KIV repository state file"
  // prefix, the code and the correlation id.
  const AppErrorV1 record = repo_state_unavailable_error(failed.error());
  EXPECT_EQ(record.code, "kiv.vpm.backend_unavailable");
  EXPECT_EQ(record.correlation_id, "corr-vpm-catalog");
  EXPECT_EQ(reason_of(record),
            "reading the KIV repository state file: unsupported state schema version 2 (expected 1)");
}

}  // namespace
}  // namespace kiv::project_manager
