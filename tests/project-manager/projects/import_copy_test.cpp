// Import by copy: the plan and its refusals, the digest, the execution with
// its exclusions, product name, identity and source link, and drift.
#include "project-manager/projects/import_copy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager {
namespace import_copy_test {

using namespace testing;

// 2^50 bytes is far more than the small fixture project plus the headroom needs, so a test that
// leaves free_bytes alone cannot run into the disk space guard.
constexpr std::uint64_t kPlenty = std::uint64_t{1} << 50;

// Builds a small source project that mixes entries the copy carries with entries it must leave
// out, and registers it in a VCC settings file. Members are initialised in declaration order, so
// dir has to stay first: source and parent are paths below it. A test may change the files or the
// public members before it calls request().
struct ImportFixture {
  TempDir dir;
  fs::path source = dir / "Projects" / "Avatar";
  fs::path parent = dir / "Imports";
  std::uint64_t free_bytes = kPlenty;

  ImportFixture() {
    write_file(source / "Packages" / "vpm-manifest.json", R"({"dependencies":{"com.vrchat.avatars":{"version":"3.7.6"}},"locked":{}})");
    write_file(source / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    // The CRLF line ends and the unquoted product name matter: the execution test compares the
    // rewritten file byte for byte and expects LF ends and a quoted new name.
    write_file(source / "ProjectSettings" / "ProjectSettings.asset",
               "%YAML 1.1\r\nPlayerSettings:\r\n  companyName: Ana\r\n  productName: Old Avatar\r\n");
    write_file(source / "Assets" / "Avatar.prefab", "prefab-bytes");
    // Exclusion works on whole names at any depth. Temp below Assets is left out, while Temp2,
    // which only starts with the same letters, is kept.
    write_file(source / "Assets" / "Temp" / "scratch.bin", "excluded at depth");
    write_file(source / "Assets" / "Temp2" / "kept.txt", "kept");
    // The match is case-sensitive, so library is copied while Library is not. The two folders stay
    // apart only on a file system that tells case apart.
    write_file(source / "library" / "lower.txt", "lower case is copied");
    write_file(source / "Library" / "cache.bin", "excluded");
    write_file(source / "Logs" / "x.log", "excluded");
    write_file(source / ".kiv" / "project.json", "excluded");
    fs::create_directories(parent);
    // Only the VCC file is written here. The ALCOM candidate in request() names a file that does
    // not exist until a test writes it, so the plain fixture also covers a missing settings file.
    write_file(dir / "vcc" / "settings.json", R"({"userProjects":[)" + json_path(source) + "]}");
  }

  // Reads the fixture as it is at the time of the call. Changes to parent or source must therefore
  // come before it, as the arrange steps of the refusal cases do.
  ImportCopyRequest request(const std::string& name = "Copy") const {
    ImportCopyRequest r;
    r.source_path = source;
    r.target_parent_directory = parent;
    r.target_project_name = name;
    r.vcc_settings_candidates = {dir / "vcc" / "settings.json"};
    r.alcom_settings_candidates = {dir / "alcom" / "settings.json"};
    // The callback keeps a pointer to free_bytes, not its value, so it reports the amount at the
    // moment it is asked. The fixture must outlive every request or service that holds the
    // callback.
    const std::uint64_t* free_bytes_ptr = &free_bytes;
    r.free_space = [free_bytes_ptr](const fs::path&) -> Result<std::uint64_t, IoError> { return *free_bytes_ptr; };
    return r;
  }
};

std::uint64_t size_of(const fs::path& path) { return fs::file_size(path); }

// Pins the exact text that is hashed. Key order, escaping and the order of the exclusion list all
// feed the digest, so changing any of them changes the digest of an otherwise equal plan.
TEST(ImportCopyPlan, DigestTextAndHash) {
  // The arguments hold single backslashes. The expected raw string holds two for each, because the
  // paths are escaped as JSON strings before hashing.
  EXPECT_EQ(import_plan_digest_text("C:\\Projects\\Avatar", "D:\\Work\\Copy", "Copy", 1234),
            R"({"sourcePath":"C:\\Projects\\Avatar","targetPath":"D:\\Work\\Copy","targetProjectName":"Copy",)"
            R"("estimatedBytes":1234,"excludedEntries":["Library","Temp","Logs","obj","Builds",".kiv"]})");
  const std::string digest = compute_import_plan_digest("C:\\Projects\\Avatar", "D:\\Work\\Copy", "Copy", 1234);
  // The digest is sixteen lower-case hexadecimal digits; the job test relies on that shape for its
  // mismatching digest.
  EXPECT_EQ(digest.size(), 16u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // One byte of difference in the estimate, 1234 against 1235, is enough to give another digest.
  EXPECT_NE(digest, compute_import_plan_digest("C:\\Projects\\Avatar", "D:\\Work\\Copy", "Copy", 1235));
  // Sorting is by byte value: the dot comes before capitals and capitals before small letters, so
  // .kiv is first and obj last. The digest text keeps its own order, which starts with Library.
  EXPECT_EQ(sorted_excluded_entries(), (std::vector<std::string>{".kiv", "Builds", "Library", "Logs", "Temp", "obj"}));
}

TEST(ImportCopyPlan, PlanMeasuresWhatTheCopyCarries) {
  ImportFixture f;
  // A link to a file inside the source is allowed and is measured as the file it points to, which
  // is why the prefab counts twice in the expected sum.
  if (!kiv::test_support::make_symlink(f.source / "Assets" / "Avatar.prefab", f.source / "Assets" / "link.prefab")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  const auto plan = plan_import_copy(f.request());
  ASSERT_TRUE(plan) << plan.error().detail;
  // The final 4 and 20 are the lengths of "kept" and "lower case is copied". The prefab has 12
  // bytes, so with its link it adds 24. The files below Assets/Temp, Library, Logs and .kiv add
  // nothing.
  const std::uint64_t expected = size_of(f.source / "Packages" / "vpm-manifest.json") +
                                 size_of(f.source / "ProjectSettings" / "ProjectVersion.txt") +
                                 size_of(f.source / "ProjectSettings" / "ProjectSettings.asset") +
                                 2 * size_of(f.source / "Assets" / "Avatar.prefab") + 4 + 20;
  EXPECT_EQ(plan->estimated_bytes, expected);
  // The top levels come in byte order, so the lower-case library follows ProjectSettings. The
  // excluded Library, Logs and .kiv are missing from the list.
  EXPECT_EQ(plan->source_top_levels,
            (std::vector<std::string>{"Assets", "Packages", "ProjectSettings", "library"}));
  EXPECT_EQ(plan->target_path, (f.parent / "Copy").string());
  // The digest can be recomputed from the source path, the target path, the name and the byte
  // estimate, so the plan needs no hidden input.
  EXPECT_EQ(plan->plan_digest, compute_import_plan_digest(f.source.string(), (f.parent / "Copy").string(), "Copy",
                                                          expected));
  const json::Value value = json::to_value(*plan);
  // The JSON value keeps insertion order, and the kind that tells a plan from a receipt or a
  // refusal has to be its first key.
  EXPECT_EQ(value.begin().key(), "kind");
  EXPECT_EQ(value["kind"], "plan");
  // The plan reports the exclusions in sorted order, unlike the digest text, which lists them in
  // its own order.
  EXPECT_EQ(value["excludedEntries"], json::Value::array({".kiv", "Builds", "Library", "Logs", "Temp", "obj"}));

  // Unchanged source: same digest; a file under Library does not count.
  write_file(f.source / "Library" / "cache.bin", "changed and much longer than before");
  EXPECT_EQ(plan_import_copy(f.request())->plan_digest, plan->plan_digest);
  // The digest sees this edit through the byte estimate, so the new text needs another length. It
  // grows from 12 to 18 bytes, and the link doubles that, which raises the estimate by 12.
  write_file(f.source / "Assets" / "Avatar.prefab", "prefab-bytes grown");
  EXPECT_NE(plan_import_copy(f.request())->plan_digest, plan->plan_digest);
}

// Each row breaks one precondition of an otherwise valid import and names the guard that must
// answer. The code after the loop covers the accepted side of the disk space limit and a failing
// space query.
TEST(ImportCopyPlan, Refusals) {
  // arrange changes a fresh fixture before the request is built from it. An empty detail function
  // leaves the message unchecked and compares only guard and code.
  struct Case {
    const char* name;
    std::function<void(ImportFixture&)> arrange;
    std::string project_name;
    ImportGuard guard;
    std::function<std::string(const ImportFixture&)> detail;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {"unlisted source", [](ImportFixture& f) { write_file(f.dir / "vcc" / "settings.json", R"({"userProjects":[]})"); },
       "Copy", ImportGuard::SourceNotRegistered,
       [](const ImportFixture& f) {
         return f.source.string() + ": no manager registers this project \u2014 imports start from what the "
                                    "detection face sees";
       }},
      {"not a vpm project", [](ImportFixture& f) { fs::remove(f.source / "Packages" / "vpm-manifest.json"); }, "Copy",
       ImportGuard::SourceInvalid,
       [](const ImportFixture&) {
         return std::string("source is missing vpm-manifest.json or ProjectVersion.txt \u2014 not a VPM project");
       }},
      {"target exists", [](ImportFixture& f) { fs::create_directories(f.parent / "Copy"); }, "Copy",
       ImportGuard::TargetExists,
       [](const ImportFixture& f) { return (f.parent / "Copy").string() + ": target already exists"; }},
      {"target inside source", [](ImportFixture& f) { f.parent = f.source / "Assets"; }, "Nested",
       ImportGuard::TargetInsideSource,
       [](const ImportFixture& f) {
         return (f.source / "Assets" / "Nested").string() + ": target is inside the source project " + f.source.string();
       }},
      {"folder link", [](ImportFixture& f) {
         // A link to a folder is refused even though its target lies inside the source, whereas a
         // link to a file inside the source is accepted by the plan.
         if (!kiv::test_support::make_symlink(f.source / "Assets", f.source / "Alias")) {
           GTEST_SKIP() << kiv::test_support::kNoSymlinks;
         }
       }, "Copy", ImportGuard::SourceInvalid, nullptr},
      {"link out of the source", [](ImportFixture& f) {
         // The linked file sits beside the source project, not in it. Following the link would
         // carry foreign content into the copy, so the whole source is refused.
         write_file(f.dir / "secret.txt", "outside");
         if (!kiv::test_support::make_symlink(f.dir / "secret.txt", f.source / "Assets" / "secret.txt")) {
           GTEST_SKIP() << kiv::test_support::kNoSymlinks;
         }
       }, "Copy", ImportGuard::SourceInvalid, nullptr},
      {"one byte short", [](ImportFixture& f) {
         std::vector<std::string> names;
         // The copy needs the measured bytes plus the headroom. One byte less is refused here, and
         // the exact sum is accepted after the loop, so the two checks together fix the limit.
         f.free_bytes = *measure_copy_scope(f.source, names) + kImportDiskHeadroom - 1;
       }, "Copy", ImportGuard::InsufficientDiskSpace, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps the damage done by one arrange step away from the next.
    ImportFixture f;
    c.arrange(f);
    // GTEST_SKIP inside an arrange function returns only from that function, so the loop has to
    // look at the skipped state itself before it plans.
    if (IsSkipped()) continue;  // a link case where no link can be made
    const auto plan = plan_import_copy(f.request(c.project_name));
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().guard, c.guard);
    // The public code is always the guard's text behind a fixed prefix, so a renamed guard also
    // changes the code callers see.
    EXPECT_EQ(plan.error().code, "kiv.project." + std::string(to_string(c.guard)));
    if (c.detail) {
      EXPECT_EQ(plan.error().detail, c.detail(f));
    }
  }

  // Free space equal to the need is enough: the limit is inclusive.
  ImportFixture exact;
  std::vector<std::string> names;
  exact.free_bytes = *measure_copy_scope(exact.source, names) + kImportDiskHeadroom;
  EXPECT_TRUE(plan_import_copy(exact.request()));

  ImportFixture failing;
  auto request = failing.request();
  // Replaces only the space query. Its failure is reported with the target's parent folder and a
  // fixed sentence, without the system's own error text.
  request.free_space = [](const fs::path&) -> Result<std::uint64_t, IoError> { return Err(os_io_error(ENOENT)); };
  EXPECT_EQ(plan_import_copy(request).error().detail, failing.parent.string() + ": querying free disk space failed");
}

TEST(ImportCopyPlan, TargetNames) {
  // These names are accepted: inner spaces, letters outside ASCII, CON, a final dot and a tab
  // between other characters all pass this rule.
  for (const char* name : {"My Avatar", "アバター", "CON", "trailing.", "tab\tinside"}) {
    EXPECT_EQ(validate_target_project_name(name), std::nullopt) << name;
  }
  // Refused are the empty name, white space at either end, the two dot names, a leading dash and
  // the characters that separate or reserve parts of a path. U+3000 is the ideographic space, so
  // trimming covers Unicode white space and not just ASCII.
  for (const char* name : {"", " ", " lead", "trail ", ".", "..", "-x", "a:b", "a/b", "a|b", "a\"b", "a*b", "a?b",
                           "a<b", "a>b", "a\\b", "x\u3000"}) {
    // The validator returns the refusal itself, and an empty optional means that the name is
    // accepted. The refused name is appended unchanged to the message.
    const auto refused = validate_target_project_name(name);
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ(refused->guard, ImportGuard::SourceInvalid);
    EXPECT_EQ(refused->detail, "target project name is not a valid project name: " + std::string(name));
  }
}

// A source counts as registered if either manager lists it directly or lists a folder that
// contains it. Paths are compared after resolving dots, trailing separators and links, so
// different spellings of one folder match.
TEST(ImportCopyPlan, RegistrationsThroughFoldersAndBothManagers) {
  ImportFixture f;
  // VCC names only the parent folder here, while ALCOM names the project itself with a trailing
  // slash. The lookup adds a "." component of its own.
  write_file(f.dir / "vcc" / "settings.json", R"({"localProjectFolders":[)" + json_path(f.dir / "Projects") + "]}");
  write_file(f.dir / "alcom" / "settings.json", R"({"userProjects":[)" + json_path(f.source.string() + "/") + "]}");
  const auto found = find_source_registrations(f.source.parent_path() / "." / "Avatar", {f.dir / "vcc" / "settings.json"},
                                               {f.dir / "alcom" / "settings.json"});
  ASSERT_TRUE(found);
  // The VCC association comes before the ALCOM one, and the source link in the receipt repeats
  // this order.
  EXPECT_EQ(*found, (std::vector<ProjectAssociation>{ProjectAssociation::VccRegistered,
                                                     ProjectAssociation::AlcomRegistered}));
  // Reached through a link, the source is the same folder.
  if (!kiv::test_support::make_symlink(f.dir / "Projects", f.dir / "Linked")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_TRUE(find_source_registrations(f.dir / "Linked" / "Avatar", {}, {f.dir / "alcom" / "settings.json"}));
  // Resolving a path does not fold case: "avatar" is not "Avatar". Finding no registration is an
  // error and not an empty list.
  EXPECT_FALSE(find_source_registrations(f.dir / "Projects" / "avatar", {}, {f.dir / "alcom" / "settings.json"}));
  // A path that does not exist yet is compared through its existing parent,
  // a trailing separator included.
  write_file(f.dir / "alcom" / "settings.json",
             R"({"userProjects":[)" + json_path(f.dir / "Projects" / "Gone") + "]}");
  // Gone exists nowhere, so only its parent can be resolved. Linked leads to Projects, and the
  // missing last name is then added back, which gives the registered path.
  EXPECT_TRUE(find_source_registrations(fs::path((f.dir / "Linked" / "Gone").string() + "/"), {},
                                        {f.dir / "alcom" / "settings.json"}));
}

// Follows one import from plan to finished project: the receipt is compared with the plan, then
// the files on disk, then the identity, source link and lock left below .kiv.
TEST(ImportCopyExecute, CopiesLinksAndMarksTheNewProject) {
  ImportFixture f;
  if (!kiv::test_support::make_symlink(f.source / "Assets" / "Avatar.prefab", f.source / "Assets" / "link.prefab")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // Adds a second registration, so that the source link has two associations to record.
  write_file(f.dir / "alcom" / "settings.json", R"({"userProjects":[)" + json_path(f.source) + "]}");
  const auto plan = plan_import_copy(f.request("New Avatar"));
  ASSERT_TRUE(plan) << plan.error().detail;
  orchestrator::FakeClock clock;
  // Execution gets the same request again with the digest of the confirmed plan, and it goes ahead
  // only if a new measurement of the source gives that digest.
  const auto receipt = execute_import_copy(f.request("New Avatar"), plan->plan_digest, "corr-import", clock);
  ASSERT_TRUE(receipt) << receipt.error().detail;
  const fs::path target = f.parent / "New Avatar";

  // The count is of source bytes. The rewritten settings file ends up 2 bytes shorter, with four
  // carriage returns gone and two quotes added, and the figure does not follow that change.
  EXPECT_EQ(receipt->bytes_copied, plan->estimated_bytes);
  // Compared as sets because the order of the copied top levels is not part of the contract.
  EXPECT_EQ(std::set<std::string>(receipt->copied_top_levels.begin(), receipt->copied_top_levels.end()),
            std::set<std::string>(plan->source_top_levels.begin(), plan->source_top_levels.end()));
  EXPECT_EQ(receipt->re_inspection,
            (CopiedProjectInspection{"2022.3.22f1", orchestrator::UnityVersionClassification::ProductionTarget, true, true}));
  EXPECT_EQ(receipt->source_link.source_associations,
            (std::vector<ProjectAssociation>{ProjectAssociation::VccRegistered, ProjectAssociation::AlcomRegistered}));
  EXPECT_EQ(receipt->source_link.task_correlation, "corr-import");

  auto picture = tree_picture(target, ".kiv");
  EXPECT_EQ(picture.count("Assets/Temp"), 0u);
  EXPECT_EQ(picture.count("Library"), 0u);
  EXPECT_EQ(picture.count("Logs"), 0u);
  EXPECT_EQ(picture["Assets/Temp2/kept.txt"], "kept");
  EXPECT_EQ(picture["library/lower.txt"], "lower case is copied");
  // The link arrives as an ordinary file with the target's bytes, so the copy does not depend on
  // the source folder.
  EXPECT_FALSE(fs::is_symlink(target / "Assets" / "link.prefab"));
  EXPECT_EQ(picture["Assets/link.prefab"], "prefab-bytes");
  // Only the product name line gets a new value, and it is now quoted. The line ends change from
  // CRLF to LF in the whole file.
  EXPECT_EQ(picture["ProjectSettings/ProjectSettings.asset"],
            "%YAML 1.1\nPlayerSettings:\n  companyName: Ana\n  productName: \"New Avatar\"\n");

  const IdentityFileState identity = read_project_identity_file(target);
  ASSERT_EQ(identity.status, IdentityFileStatus::Present);
  EXPECT_EQ(identity.document->note, std::nullopt);
  // The time comes from the clock passed in, and a default FakeClock stands at the epoch.
  EXPECT_EQ(identity.document->marked_at, "1970-01-01T00:00:00.000Z");
  const std::string link_text = read_file(target / ".kiv" / "source.json");
  // The stored link must equal the one in the receipt, so either can be used to trace the copy
  // back to its source.
  EXPECT_EQ(json::parse(link_text).value()["sourceLink"], json::to_value(receipt->source_link));
  EXPECT_EQ(std::count(link_text.begin(), link_text.end(), '\n'), 10);  // eleven lines: two associations
  EXPECT_NE(link_text.back(), '\n');
  // The lock file stays in the new project after the import, but it is empty once the lock is
  // given back.
  EXPECT_EQ(read_file(target / ".kiv" / "project.lock"), "");
  EXPECT_TRUE(fs::is_directory(target / ".kiv" / "bridge"));
  EXPECT_TRUE(fs::is_directory(target / ".kiv" / "snapshots"));

  // The same import again finds the target taken.
  EXPECT_EQ(plan_import_copy(f.request("New Avatar")).error().guard, ImportGuard::TargetExists);
}

// Checks what execution must verify again after planning: that the source still matches the
// digest, and that the target is still free. It ends with a failure to set up the target.
TEST(ImportCopyExecute, DriftAndAppearingTargetAreRefused) {
  ImportFixture f;
  orchestrator::FakeClock clock;
  const auto plan = plan_import_copy(f.request());
  ASSERT_TRUE(plan);

  write_file(f.source / "Library" / "cache.bin", "Library changes do not count");
  // This edit alone causes the drift, since the Library change before it lies outside the measured
  // scope.
  write_file(f.source / "Assets" / "Avatar.prefab", "prefab-bytes and more");
  auto drifted = execute_import_copy(f.request(), plan->plan_digest, "corr-1", clock);
  ASSERT_FALSE(drifted);
  // Compares the whole JSON refusal, so its keys and its wording are fixed as well as its guard.
  EXPECT_EQ(json::to_value(drifted.error()),
            json::parse(R"({"kind":"rejected","guard":"plan_drift","code":"kiv.project.plan_drift",)"
                        R"("detail":"the source changed after the plan was confirmed \u2014 review and re-plan )"
                        R"(instead of executing a stale confirmation"})")
                .value());
  // Drift is found before the target is created, so a refused import leaves nothing to tidy up.
  EXPECT_FALSE(fs::exists(f.parent / "Copy"));

  // A new plan makes the digest valid again. The next refusal can then come only from the folder
  // that appears after planning.
  const auto replanned = plan_import_copy(f.request());
  ASSERT_TRUE(replanned);
  fs::create_directories(f.parent / "Copy");
  write_file(f.parent / "Copy" / "mine.txt", "the user's own file");
  auto appeared = execute_import_copy(f.request(), replanned->plan_digest, "corr-2", clock);
  ASSERT_FALSE(appeared);
  EXPECT_EQ(appeared.error().guard, ImportGuard::TargetExists);
  // A refused import must not touch a folder it did not create, so the file in it is still there
  // and nothing was added.
  EXPECT_EQ(tree_picture(f.parent / "Copy"), (std::map<std::string, std::string>{{"mine.txt", "the user's own file"}}));

  // A target folder that cannot be created fails where the lock is taken,
  // with the lock's own wording.
  ImportFixture blocked;
  // Puts a file where the parent folder was. Planning still succeeds, because it does not need the
  // parent to be a folder, and the problem surfaces only at execution.
  fs::remove_all(blocked.parent);
  write_file(blocked.parent, "a file where the parent folder should be");
  const auto blocked_plan = plan_import_copy(blocked.request());
  ASSERT_TRUE(blocked_plan) << blocked_plan.error().detail;
  auto refused = execute_import_copy(blocked.request(), blocked_plan->plan_digest, "corr-3", clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().guard, ImportGuard::ExecutionFailed);
  // Only the start of the message is compared, since the rest is the system's error text.
  EXPECT_TRUE(refused.error().detail.starts_with(
      "acquiring the new project mutation lock failed: project lock io error: "))
      << refused.error().detail;
}

// Runs the same import through the job layer, where plans, refusals and receipts all come back as
// JSON under "result" and are told apart by their fields.
TEST(ImportCopyJob, TaskResultsOfBothPhases) {
  ImportFixture f;
  auto service = std::make_shared<ProjectService>();
  service->vcc_settings_candidates = {f.dir / "vcc" / "settings.json"};
  // The borrowed callback points into f. This works because f is declared before the service and
  // so is destroyed after it.
  service->free_space = f.request().free_space;
  service->clock = std::make_shared<orchestrator::FakeClock>();
  // The last field is apply. While it is false the job only plans, and no confirmed digest is
  // needed.
  ImportCopyJob job{f.source.string(), f.parent.string(), "Copy", "corr-9", std::nullopt, service, false};
  const json::Value planned = run_import_copy_job(job);
  EXPECT_EQ(planned["schemaVersion"], "0.2");
  EXPECT_EQ(planned["operation"], "project.import-copy");
  ASSERT_EQ(planned["result"]["kind"], "plan");

  job.apply = true;
  // Any digest other than the planned one is answered with plan_drift. Nothing may be copied by
  // this attempt, or the confirmed run below would find its target taken.
  job.confirmed_plan_digest = "0000000000000000";
  EXPECT_EQ(run_import_copy_job(job)["result"]["guard"], "plan_drift");
  job.confirmed_plan_digest = planned["result"]["planDigest"].get<std::string>();
  const json::Value applied = run_import_copy_job(job);
  ASSERT_EQ(applied["result"]["kind"], "receipt") << applied.dump();
  EXPECT_EQ(applied["result"]["sourceLink"]["taskCorrelation"], "corr-9");
}

// Marking and noting edit the same identity file, and each has to preserve what the other wrote:
// the note survives a second marking, and the mark time survives a new note.
TEST(ProjectIdentityNote, MarkKeepsTheNoteAndNotesNeedAnIdentity) {
  TempDir dir;
  const fs::path project = dir / "P";
  fs::create_directories(project);
  // A note is refused while no identity exists; setting one does not create the file.
  EXPECT_EQ(set_project_identity_note(project, "n").error().kind, IdentityNoteError::Kind::Absent);
  ASSERT_TRUE(mark_project_identity(project, "2024-01-01T00:00:00.000Z"));
  auto noted = set_project_identity_note(project, "hello");
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->marked_at, "2024-01-01T00:00:00.000Z");
  auto remarked = mark_project_identity(project, "2024-02-02T00:00:00.000Z");
  ASSERT_TRUE(remarked);
  EXPECT_EQ(remarked->note, "hello");
  // An empty object is valid JSON but no identity document. It is reported as Unreadable and not
  // as Absent, even when the call would only clear the note.
  write_file(identity_file_path(project), "{}");
  EXPECT_EQ(set_project_identity_note(project, std::nullopt).error().kind, IdentityNoteError::Kind::Unreadable);
}

}  // namespace
}  // namespace kiv::project_manager
