// Every refusal a user can meet on the package routes, and on the path slots
// of the licence check and the imports, names its true cause: a project that
// is gone is not found, one whose VPM manifest does not parse is unreadable,
// a refused repository URL or an unreachable host says so, a path says what
// is wrong with it. None of them blames the package backend, which works.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "e2e/provider_without_rights.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace package_refusal_causes_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// Each test here passes this to GTEST_SKIP before it builds its machine, so under Wine no folder
// is made and no provider is started.
constexpr const char* kWhyNotUnderWine = "the fixture names Unix paths in the managers' settings";

// A machine whose Creator Companion lists a good project (also under two
// spellings with "." and ".."), a project whose folder is gone, one whose
// VPM manifest does not parse, one that holds a package change cut short
// whose journal does not parse, one whose "Packages" folder the test can
// seal (take its search permission away) and one with a file in the place
// of "Packages"; one local package; and a library for the import routes.
struct RefusalMachine {
  // The only local package of the machine, at version 1.0.0. A request with version null finds it,
  // while one for 9.9.9 must fail, so changing the version written in the constructor can change
  // what the rows about unknown versions show.
  static constexpr const char* kPackage = "com.example.a";
  static constexpr const char* kRepo = "com.example.unreachable";
  // Loopback port 1 normally has no listener, so the connection fails on the machine itself and
  // needs no outside network. The scheme is https so that the refusal comes from the host and not
  // from the rule against plain http.
  static constexpr const char* kRepoUrl = "https://127.0.0.1:1/unreachable.json";

  // Members are initialised in the order they are declared, and nearly every path below is built
  // from an earlier one: dir, then home, then projects, then the single projects. Moving a member
  // above the one it reads would use an object that does not exist yet.
  ts::TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path data_root = dir.path() / "data";
  fs::path home = dir.path() / "home";
  fs::path projects = home / "Projects";
  fs::path good = projects / "Avatar";
  // The settings list this path but the constructor never creates it, which is what makes it a
  // registered project whose folder is gone.
  fs::path gone = projects / "Gone";
  fs::path broken = projects / "Broken";
  fs::path stuck = projects / "Stuck";
  // The constructor leaves this an ordinary readable project. Only the test about an unreadable
  // "Packages" folder takes its permission away, so for the other tests it is one more good entry
  // in the settings.
  fs::path sealed = projects / "Sealed";
  fs::path flat = projects / "Flat";
  fs::path staging = stuck / "Packages" / ".kiv-vpm-staging";
  // A subscribed repository whose host cannot be reached (its cache is
  // there), and a folder of loose files for the group imports.
  fs::path settings_file = local / "VRChatCreatorCompanion" / "settings.json";
  fs::path repo_cache = local / "VRChatCreatorCompanion" / "Repos" / "unreachable.json";
  fs::path loose = dir.path() / "Loose";
  // Joining paths with "/" does not normalise them, so the text keeps its "/./" and differs from
  // the spelling of `good` although both lead to the same folder. The same holds for the ".."
  // spelling below. Calling lexically_normal here would remove what these two members are for.
  std::string dotted = (projects / "." / "Avatar").string();
  std::string dot_dot = (projects / ".." / "Projects" / "Avatar").string();

  // Builds every project as a good one first and then spoils some of them, so each bad project
  // differs from a good one in a single respect and its refusal can have only that cause. The
  // files must all be there before a provider is started on environment().
  RefusalMachine() {
    // `gone` is left out on purpose: writing a file below it would create the folder.
    for (const fs::path& project : {good, broken, stuck, sealed, flat}) {
      ts::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
      ts::write_text(project / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    }
    // Replaces the good manifest of the loop above with JSON that breaks off after a colon, so the
    // file exists and can be read but does not parse.
    ts::write_text(broken / "Packages" / "vpm-manifest.json", R"({"dependencies":{"com.x":)");
    // The loop made "Packages" a folder holding a manifest. It has to go before a plain file can
    // take the same name.
    fs::remove_all(flat / "Packages");
    ts::write_text(flat / "Packages", "not a folder");
    // A journal that breaks off in the middle. The VPM manifest of this project stays good, so a
    // refusal can only come from the journal.
    ts::write_text(staging / "commit.json", R"({"installs":)");
    const fs::path package = home / "Packages" / kPackage;
    ts::write_text(package / "package.json", std::string(R"({"name":")") + kPackage + R"(","version":"1.0.0"})");
    // The cached copy of the repository parses and holds no packages, so it adds nothing that a
    // preview could find. Its id and URL are the same as in the "userRepos" entry below.
    ts::write_text(repo_cache, Value{{"repo", {{"id", kRepo}, {"name", "Unreachable"}, {"url", kRepoUrl},
                                              {"packages", Value::object()}}}}.dump());
    // Both odd spellings of the good project are registered as separate entries, just as they are
    // written. A test that sends one of them therefore sends a text that the settings hold letter
    // for letter.
    const Value settings{
        {"userProjects",
         {good.string(), dotted, dot_dot, gone.string(), broken.string(), stuck.string(), sealed.string(),
          flat.string()}},
        {"userRepos",
         {{{"localPath", repo_cache.string()}, {"url", kRepoUrl}, {"name", "Unreachable"}, {"id", kRepo}}}},
        {"userPackageFolders", {package.string()}}};
    // Written to the place that LOCALAPPDATA in environment() leads to. A test may replace this
    // file later to show what a broken settings file does.
    ts::write_text(settings_file, settings.dump());
    ts::write_text(loose / "a.txt", "x");
    // A folder with a file inside the data root, for the import that must be refused because its
    // source lies there. Without it the refusal could be that the folder does not exist.
    ts::write_text(data_root / "Inside" / "a.txt", "x");
    fs::create_directories(data_root);
    // The import routes get a real library database, in the folder that KIV_DATA_ROOT names, so
    // that their refusals concern the request and not a missing library.
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                                kiv::zov_store::library_db_fixture::Flavour::Typed);
  }
  // Points the home, the settings and the data root of the provider into the temporary folder. The
  // values must agree with the members above: `local` holds the settings file and `data_root` the
  // library database.
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + home.string(), "LOCALAPPDATA=" + local.string(), "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string(), "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors"};
  }
};

// Gives a piece of JSON without the outer braces, so that callers can append further members after
// a comma. The path goes through Value::dump, which adds the quotes and escapes what JSON needs
// escaped.
std::string project(const std::string& path) { return R"("projectPath":)" + Value(path).dump(); }
// Version null leaves the choice of version open; the package itself exists, so for a bad project
// the refusal must come from the project.
std::string install(const std::string& path) {
  return project(path) + R"(,"packages":[{"packageId":")" + RefusalMachine::kPackage + R"(","version":null}])";
}
// No readable manifest of this machine holds "com.x". With a bad project that must not matter: the
// expected refusals are about loading the project, not about the package.
std::string remove(const std::string& path) { return project(path) + R"(,"packageIds":["com.x"])"; }
std::string catalog(const std::string& path) { return project(path) + R"(,"packageId":"com.example.a")"; }

// The reason an answer or a task record gives, or "" without one.
std::string reason_of(const Value& error) {
  // Both levels are checked first because reading a missing key of a const JSON value is not
  // allowed. An answer without a reason gives "", in which no expected text is found, so the test
  // reports a failure with the whole answer.
  if (!error.contains("params") || !error["params"].contains("reason")) return "";
  return error["params"]["reason"].get<std::string>();
}

// Sends every row of one table to a single provider and compares the code and the reason. A query
// is refused in its answer. A command is first accepted with a task id, and its refusal stands in
// the record of the ended task. After the table come a read of the project with the broken journal
// and reads through the two odd spellings.
TEST(PackageRefusalCauses, EveryRefusalNamesItsTrueCause) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  RefusalMachine machine;
  EnvironmentProvider provider(machine.dir.path() / "tasks.db", machine.environment());
  const std::string gone = machine.gone.string();
  const std::string broken = machine.broken.string();
  const std::string manifest = (machine.broken / "Packages" / "vpm-manifest.json").string();
  const std::string folder = machine.good.string();

  // Says where the refusal is looked for, in the answer or in the task record. It does not settle
  // how the request is sent: see `command` in the loop.
  enum class Kind { Query, Command };
  struct Case {
    std::string label;
    Kind kind;
    std::string method;
    std::string params;
    std::string code;    // the answer's code; of a command, its record's
    std::string reason;  // what the reason holds
  };
  const std::string not_found = "kiv.project.project_not_found";
  // The whole text, since nothing in it depends on a parser or on the system.
  const std::string missing = "loading project: project folder " + gone + " does not exist";
  // Only the beginning of the reason. It ends with ": " because what follows is the detail of the
  // parse error, which the test leaves open.
  const std::string unreadable = "loading project: reading " + manifest + ": ";
  // The same bad project goes through several routes, and the expected code changes with the route
  // while the reason stays. For a missing project the four queries give the "not found" code, but
  // the apply gives "execution_failed", both with the same text.
  const std::vector<Case> cases = {
      // a registered project whose folder is gone
      {"listed, gone", Kind::Query, "packages.listInstalled", project(gone), not_found, missing},
      {"catalog, gone", Kind::Query, "packages.packageCatalog", catalog(gone), not_found, missing},
      {"install preview, gone", Kind::Query, "packages.previewInstall", install(gone), not_found, missing},
      {"removal preview, gone", Kind::Query, "packages.previewRemove", remove(gone), not_found, missing},
      {"apply, gone", Kind::Command, "packages.applyInstall", install(gone) + R"(,"confirmedDigest":"0")",
       "kiv.packages.execution_failed", missing},
      // a registered project whose VPM manifest does not parse
      {"listed, unreadable", Kind::Query, "packages.listInstalled", project(broken), "kiv.vpm.preview_failed",
       unreadable},
      {"catalog, unreadable", Kind::Query, "packages.packageCatalog", catalog(broken), "kiv.vpm.preview_failed",
       unreadable},
      {"install preview, unreadable", Kind::Query, "packages.previewInstall", install(broken),
       "kiv.packages.preview_failed", unreadable},
      {"removal preview, unreadable", Kind::Query, "packages.previewRemove", remove(broken),
       "kiv.vpm.preview_failed", unreadable},
      {"apply, unreadable", Kind::Command, "packages.applyInstall", install(broken) + R"(,"confirmedDigest":"0")",
       "kiv.packages.execution_failed", unreadable},
      // a change cut short whose journal does not parse: nothing will complete
      // it, and the change is refused already at its preview
      {"journal unreadable", Kind::Command, "packages.applyInstall",
       install(machine.stuck.string()) + R"(,"confirmedDigest":"0")", "kiv.packages.execution_failed",
       "whose journal cannot be read, so it cannot be completed (reading " + (machine.staging / "commit.json").string() +
           ": "},
      // repositories
      {"plain http", Kind::Command, "packages.addRemoteRepo", R"("url":"http://example.org/index.json","name":"R")",
       "kiv.packages.execution_failed", "the URL http://example.org/index.json does not use https"},
      {"not a URL", Kind::Command, "packages.addRemoteRepo", R"("url":"example dot org","name":"R")",
       "kiv.packages.execution_failed", "the URL example dot org is refused: "},
      {"unreachable host", Kind::Command, "packages.addRemoteRepo", R"("url":"https://127.0.0.1:1/index.json","name":"R")",
       "kiv.packages.execution_failed", "fetching the remote repository manifest: "},
      // the remaining path slots
      {"licence check, relative editor", Kind::Query, "environment.checkUnityLicense",
       R"("schemaVersion":"0.1","editorPath":"Editor/Unity")", "kiv.unity_license.invalid_params",
       "\"editorPath\" is not an absolute path"},
      {"licence check, empty editor", Kind::Query, "environment.checkUnityLicense",
       R"("schemaVersion":"0.1","editorPath":"")", "kiv.unity_license.invalid_params", "\"editorPath\" is empty"},
      {"import, empty member", Kind::Query, "library.importFolders",
       R"("schemaVersion":"0.1","sourceFolders":[)" + Value(folder).dump() + R"(,""])", "kiv.warehouse.invalid_params",
       "\"sourceFolders[1]\" is empty"},
      {"import, relative member", Kind::Query, "library.importFolders",
       R"("schemaVersion":"0.1","sourceFolders":["Avatars"])", "kiv.warehouse.invalid_params",
       "\"sourceFolders[0]\" is not an absolute path"},
      {"import, empty list", Kind::Query, "library.importFolders", R"("schemaVersion":"0.1","sourceFolders":[])",
       "kiv.warehouse.invalid_params", "\"sourceFolders\" is empty"},
      {"group import, relative root", Kind::Query, "library.importGroups",
       R"("schemaVersion":"0.1","groups":[{"name":"A","root":"Avatars","files":[{"path":"a.txt","bytes":1,"modifiedMs":1}]}])",
       "kiv.migration.invalidParams", "\"groups[0].root\" is not an absolute path"},
      {"group import, empty list", Kind::Query, "library.importGroups", R"("schemaVersion":"0.1","groups":[])",
       "kiv.migration.invalidParams", "\"groups\" is empty"},
  };
  // Numbers the requests c0, c1, c2 and so on, so that no two rows share a request id.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = "c" + std::to_string(n++);
    // A request counts as a command on the wire if its row says so or if its method is not a
    // "packages." one. "library.importFolders" is a Query row, for instance: it is sent with
    // "kind":"command", yet its refusal is expected in the answer itself and not in a task.
    const bool command = c.kind == Kind::Command || c.method.rfind("packages.", 0) != 0;
    std::string params = c.params;
    if (c.method == "packages.applyInstall" && params.find("confirmedDigest") == std::string::npos) {
      // A change the preview allows: the apply itself refuses it.
      const Value preview = provider.call(id + "p", "packages.previewInstall", ",\"params\":{" + params + "}");
      ASSERT_EQ(preview["ok"], true) << preview.dump();
      params += R"(,"confirmedDigest":)" + preview["value"]["result"]["digest"].dump();
    }
    // Builds the rest of the request. For the fifth row, an apply with the id c4, this gives
    // ,"kind":"command","commandId":"c4","params":{...}; for the first row only ,"params":{...}.
    const std::string extra = std::string(command ? R"(,"kind":"command","commandId":")" + id + "\"" : "") +
                              ",\"params\":{" + params + "}";
    const Value answer = provider.call(id, c.method, extra);
    std::string code, reason, whole;
    if (c.kind == Kind::Command) {
      // Here "ok" means no more than that the command was accepted and has a task. Whether it
      // succeeded is known only once the task has ended.
      ASSERT_EQ(answer["ok"], true) << answer.dump();
      const Value ended = provider.ended_task(answer["value"]["taskId"].get<std::string>());
      // The record lies three levels down in the answer about the task. It is a copy, so it does
      // not depend on `ended`, which goes out of scope with this block.
      const Value record = ended["value"]["result"]["result"];
      EXPECT_EQ(record["kind"], "rejected") << record.dump();
      code = record.value("code", std::string());
      reason = record.value("reason", std::string());
      whole = record.dump();
    } else {
      ASSERT_EQ(answer["ok"], false) << answer.dump();
      code = answer["error"]["code"].get<std::string>();
      reason = reason_of(answer["error"]);
      whole = answer.dump();
      // A refusal caused by what the user asked for or has on disk must not be put into the
      // category of a service that is not there.
      EXPECT_NE(answer["error"]["category"], "unavailable") << whole;
    }
    EXPECT_EQ(code, c.code) << whole;
    // A search and not a comparison, because several rows give only the fixed part of a reason.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << whole;
    // The whole answer is searched and not only the reason, so that the wrong blame cannot hide in
    // the code or in another parameter.
    EXPECT_EQ(whole.find("backend_unavailable"), std::string::npos) << whole;
    // None of these refusals may promise that reading the project again will help. For the
    // unreadable journal that promise would be false.
    EXPECT_EQ(whole.find("next read"), std::string::npos) << whole;
  }

  // Reads never complete a journal they cannot read: they say why the
  // project's packages cannot be listed, and the staging folder stays for
  // the user to look at.
  const Value held =
      provider.call("r1", "packages.listInstalled", ",\"params\":{" + project(machine.stuck.string()) + "}");
  // The apply in the table has already been refused for this project. The read must be refused
  // too, with the code that a listing uses.
  EXPECT_EQ(held["error"]["code"], "kiv.vpm.preview_failed") << held.dump();
  EXPECT_NE(reason_of(held["error"]).find("whose journal cannot be read"), std::string::npos) << held.dump();
  // Neither the refused apply nor the refused read may have removed the journal.
  EXPECT_TRUE(fs::exists(machine.staging / "commit.json"));

  // A registered spelling with "." or ".." is read as given, as the project
  // routes read it.
  for (const std::string& spelling : {machine.dotted, machine.dot_dot}) {
    SCOPED_TRACE(spelling);
    const Value listed = provider.call("l", "packages.listInstalled", ",\"params\":{" + project(spelling) + "}");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    const Value previewed = provider.call("p", "packages.previewInstall", ",\"params\":{" + install(spelling) + "}");
    ASSERT_EQ(previewed["ok"], true) << previewed.dump();
    // The package was requested with version null and is the only one asked for, so it must be the
    // first item of the preview.
    EXPECT_EQ(previewed["value"]["result"]["items"][0]["packageId"], RefusalMachine::kPackage) << previewed.dump();
    const Value inspected = provider.call("i", "project.inspectProject", ",\"params\":{" + project(spelling) + "}");
    EXPECT_EQ(inspected["ok"], true) << inspected.dump();
  }
  provider.finish();
}

// A listed project whose "Packages" cannot be looked into, because it may
// not be searched or is a file, holds no change seen to be cut short: every
// package read and change is refused with that cause and its path, and none
// sends the user to a staging folder that is not there.
TEST(PackageRefusalCauses, APackagesFolderThatCannotBeReadSaysSo) {
  // Sends five package routes to each project whose "Packages" cannot be looked into. The project
  // with a file in that place is tested on every run that gets past the Wine check; the sealed one
  // only if the provider can run without the rights of root.
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  RefusalMachine machine;
  // Root passes permission bits: the provider then runs without its rights.
  std::optional<kiv::test::ProviderCommand> command;
  // Stays empty for an ordinary user, who needs no special start, and also when root cannot start
  // a provider without its rights.
  if (::geteuid() == 0) command = kiv::test::provider_without_rights(machine.dir.path() / "tasks.db");
  // True for an ordinary user, and for root only if the command above was found. Otherwise the
  // provider would run as root, pass the permission bits and read the sealed folder without
  // trouble.
  const bool sealable = ::geteuid() != 0 || command.has_value();
  EnvironmentProvider provider = command ? EnvironmentProvider(std::move(*command), machine.environment())
                                         : EnvironmentProvider(machine.dir.path() / "tasks.db", machine.environment());
  // Sets exactly read and write for the owner. Without the execute bit a folder cannot be
  // searched, so looking up any name below it fails with "Permission denied", although the folder
  // itself can still be seen from its parent.
  fs::permissions(machine.sealed / "Packages", fs::perms::owner_read | fs::perms::owner_write);
  // A project with the system's own wording of the error that looking into its "Packages" gives.
  struct Project {
    fs::path root;
    std::string cause;
  };
  // Looking up a name below a plain file gives "Not a directory". No permission is involved, so
  // this case holds for root as well.
  std::vector<Project> projects = {{machine.flat, "Not a directory"}};
  if (sealable) projects.push_back({machine.sealed, "Permission denied"});
  int n = 0;
  for (const Project& p : projects) {
    const std::string path = p.root.string();
    // The expected text names the folder and the system error together, for example
    // ".../Flat/Packages cannot be read: Not a directory".
    const std::string cause = (p.root / "Packages").string() + " cannot be read: " + p.cause;
    // Four queries and one apply. The apply carries the digest "0" and no preview before it, as
    // the preview is itself refused; the expected reason is the unreadable folder and not a digest
    // that does not match.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"packages.listInstalled", project(path)},
        {"packages.packageCatalog", catalog(path)},
        {"packages.previewInstall", install(path)},
        {"packages.previewRemove", remove(path)},
        {"packages.applyInstall", install(path) + R"(,"confirmedDigest":"0")"},
    };
    for (const auto& [method, params] : calls) {
      SCOPED_TRACE(path + " " + method);
      const std::string id = "s" + std::to_string(n++);
      std::string reason;
      std::string whole;
      // The only command among the five: it is accepted first, and its refusal is read from the
      // record of the ended task. The four queries are refused at once.
      if (method == "packages.applyInstall") {
        const Value answer = provider.call(id, method, R"(,"kind":"command","commandId":")" + id + R"(","params":{)" +
                                                           params + "}");
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const Value record =
            provider.ended_task(answer["value"]["taskId"].get<std::string>())["value"]["result"]["result"];
        EXPECT_EQ(record["kind"], "rejected") << record.dump();
        reason = record.value("reason", std::string());
        whole = record.dump();
      } else {
        const Value answer = provider.call(id, method, ",\"params\":{" + params + "}");
        ASSERT_EQ(answer["ok"], false) << answer.dump();
        reason = reason_of(answer["error"]);
        whole = answer.dump();
      }
      EXPECT_NE(reason.find(cause), std::string::npos) << whole;
      // The provider could not see whether a change was cut short, so it must not say that one
      // was. The next check forbids naming the staging folder for the same reason.
      EXPECT_EQ(whole.find("cut short"), std::string::npos) << whole;
      EXPECT_EQ(whole.find(".kiv-vpm-staging"), std::string::npos) << whole;
    }
  }
  // Gives the owner all bits back, since what a folder holds cannot be deleted without the right
  // to search it. The option `add` leaves the other bits as they are. This has to run before the
  // skip below, which leaves the test.
  fs::permissions(machine.sealed / "Packages", fs::perms::owner_all, fs::perm_options::add);
  provider.finish();
  // The skip comes last so that the checks on the flat project have already run and can fail. The
  // result is then shown as skipped, not as passed, because half of the test did not take place.
  if (!sealable) GTEST_SKIP() << "the flat case passed; a folder without search permission cannot be shown: root "
                                 "passes permission bits and setpriv cannot drop its rights here";
}

// The refusals that said no cause before: the repository commands (a
// settings file that does not parse, a host that cannot be reached), the
// previews of a package that is missing (the answer names it), empty names,
// and the group, folder and path imports and the licence check. Each answer
// says its true cause; the same routes answer `{}` as they always did.
TEST(PackageRefusalCauses, RepositoryPackageNameAndImportRefusalsSayWhy) {
  // Runs a table of refusals through one provider, then sends empty parameters to the same
  // methods. The table checks one named parameter of each refusal; the empty requests check that
  // no parameters come back at all.
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  RefusalMachine machine;
  EnvironmentProvider provider(machine.dir.path() / "tasks.db", machine.environment());
  const std::string good = machine.good.string();
  const std::string loose = machine.loose.string();
  // The file's real modification time is needed, so that a group import describes the file as it
  // is on disk and is refused only for the fault its row puts in.
  auto seen = kiv::common::link_info(machine.loose / "a.txt");
  ASSERT_TRUE(seen);
  // Nanoseconds to whole milliseconds; the division drops the rest, so 1500999999 becomes 1500.
  const std::string modified = std::to_string(seen->modified_ns / 1000000);
  // One byte is the true size of a.txt, which holds "x". `bytes` is text that goes into the JSON
  // as it stands, without quotes, so that a row can send -1 as a number.
  const auto file = [&](const std::string& path, const std::string& bytes = "1") {
    return R"({"path":)" + Value(path).dump() + R"(,"bytes":)" + bytes + R"(,"modifiedMs":)" + modified + "}";
  };
  // The name and the root are escaped as JSON strings, while `files` is a ready list of objects
  // joined by commas. An empty text gives "files":[], which is the row about a group without
  // files.
  const auto group = [&](const std::string& name, const std::string& root, const std::string& files) {
    return R"({"name":)" + Value(name).dump() + R"(,"root":)" + Value(root).dump() + R"(,"files":[)" + files + "]}";
  };
  const auto groups = [](const std::string& list) { return R"("schemaVersion":"0.1","groups":[)" + list + "]"; };
  const auto packages = [&](const std::string& list) { return project(good) + R"(,"packages":[)" + list + "]"; };
  // A null pointer becomes the JSON null, which asks for no particular version. Any other text is
  // sent as a JSON string, even one like "one" that is no version.
  const auto request = [](const std::string& id, const char* version) {
    return R"({"packageId":")" + id + R"(","version":)" + (version ? Value(version).dump() : "null") + "}";
  };
  std::string many_folders, many_paths;
  // The condition is <= so that the list has 201 members, from /srv/item0 to /srv/item200, one
  // more than the limit of 200. All of them differ, so the rule against repeated members cannot be
  // what refuses the list. The comma is put before every member but the first.
  for (int i = 0; i <= 200; ++i) {
    const std::string member = Value("/srv/item" + std::to_string(i)).dump();
    many_folders += (i ? "," : "") + member;
  }
  many_paths = many_folders;

  struct Case {
    std::string label;
    std::string method;
    std::string params;
    std::string code;   // the answer's code; of a command, its record's
    // Mostly "reason". The rows about missing packages look at "package" or "version" instead,
    // where the answer names what was not found.
    std::string key;    // the parameter that says why
    std::string value;  // what it holds
    // Left false for a command that is refused in its own answer, before it gets a task, as one
    // with an empty name is.
    bool task = false;  // a command whose task ends with a rejected record
    // Makes the loop spoil the settings file before the call. The file is not mended between rows,
    // so rows with this flag must stay at the end of the table; a row after them would meet the
    // broken file too.
    bool broken_settings = false;
  };
  const std::string failed = "kiv.packages.execution_failed";
  const std::string not_found = "kiv.packages.package_not_found";
  const std::string invalid = "kiv.migration.invalidParams";
  const std::string repo = std::string(R"("repoId":")") + RefusalMachine::kRepo + "\"";
  // Each row has one fault, with the rest of the request kept good as far as the rule under test
  // allows. "Two unknown of three" is the exception: it asks for a known package and two unknown
  // ones, and the answer must name the first unknown one, com.example.x.
  const std::vector<Case> cases = {
      // 1. repository commands keep the backend's reason
      {"refresh, unreachable host", "packages.refreshRepo", repo, failed, "reason",
       "refreshing the repository cache: ", true},
      // 2. the previews name the missing package or version
      {"unknown package", "packages.previewInstall", packages(request("com.example.none", nullptr)), not_found,
       "package", "com.example.none"},
      {"unknown version", "packages.previewInstall", packages(request(RefusalMachine::kPackage, "9.9.9")), not_found,
       "package", RefusalMachine::kPackage},
      {"a version text that is no version", "packages.previewInstall",
       packages(request(RefusalMachine::kPackage, "one")), not_found, "version", "one"},
      {"two unknown of three", "packages.previewInstall",
       packages(request(RefusalMachine::kPackage, nullptr) + "," + request("com.example.x", nullptr) + "," +
                request("com.example.y", nullptr)),
       not_found, "package", "com.example.x"},
      {"removal of a package not installed", "packages.previewRemove",
       project(good) + R"(,"packageIds":["com.example.none"])", not_found, "package", "com.example.none"},
      // 3. empty names and URLs
      {"project, empty name", "packages.createProject",
       R"("parent":)" + Value(machine.projects.string()).dump() + R"(,"name":"","template":null)",
       "kiv.packages.invalid_params", "reason", "the project name is refused: the name is empty"},
      {"import copy, empty name", "project.import-copy",
       R"("phase":"plan","sourcePath":)" + Value(good).dump() + R"(,"targetParentDirectory":)" +
           Value(machine.projects.string()).dump() + R"(,"targetProjectName":"")",
       "kiv.project.invalid_params", "reason", "the project name is refused: the name is empty"},
      {"local repository, empty name", "packages.addLocalRepo",
       R"("path":)" + Value((machine.home / "repo.json").string()).dump() + R"(,"name":"")",
       "kiv.packages.invalid_params", "reason", "\"name\" is empty"},
      {"remote repository, empty name", "packages.addRemoteRepo", R"("url":"https://example.org/index.json","name":"")",
       "kiv.packages.invalid_params", "reason", "\"name\" is empty"},
      {"remote repository, empty URL", "packages.addRemoteRepo", R"("url":"","name":"R")",
       "kiv.packages.invalid_params", "reason", "\"url\" is empty"},
      // 4. group, folder and path imports, the licence check
      {"group root gone", "library.importGroups",
       groups(group("A", (machine.dir.path() / "Moved").string(), file("a.txt"))), "kiv.migration.stale", "reason",
       "\"groups[0].root\" " + (machine.dir.path() / "Moved").string() + " does not exist"},
      {"group root a file", "library.importGroups", groups(group("A", loose + "/a.txt", file("a.txt"))),
       "kiv.migration.stale", "reason", "\"groups[0].root\" " + loose + "/a.txt is not a folder"},
      {"group root inside the data root", "library.importGroups",
       groups(group("A", (machine.data_root / "Inside").string(), file("a.txt"))), invalid, "reason",
       "lies inside the data root " + machine.data_root.string()},
      {"group without files", "library.importGroups", groups(group("A", loose, "")), invalid, "reason",
       "\"groups[0].files\" is empty"},
      {"group file with ..", "library.importGroups", groups(group("A", loose, file("../Loose/a.txt"))), invalid,
       "reason", "\"groups[0].files[0].path\" is not a path below the group's root"},
      {"group file absolute", "library.importGroups", groups(group("A", loose, file(loose + "/a.txt"))), invalid,
       "reason", "\"groups[0].files[0].path\" is not a path below the group's root"},
      {"group file, negative bytes", "library.importGroups", groups(group("A", loose, file("a.txt", "-1"))), invalid,
       "reason", "\"groups[0].files[0].bytes\" is not a whole number of 0 or more"},
      {"two groups of one name", "library.importGroups",
       groups(group("A", loose, file("a.txt")) + "," + group("A", loose, file("a.txt"))), invalid, "reason",
       "\"groups[1].name\" repeats the name of an earlier group"},
      {"group name with a slash", "library.importGroups", groups(group("A/B", loose, file("a.txt"))), invalid,
       "reason", "\"groups[0].name\" cannot name a folder"},
      {"folders, more than 200", "library.importFolders",
       R"("schemaVersion":"0.1","sourceFolders":[)" + many_folders + "]", "kiv.warehouse.invalid_params", "reason",
       "\"sourceFolders\" holds 201 entries, more than 200"},
      {"folders, one twice", "library.importFolders",
       R"("schemaVersion":"0.1","sourceFolders":[)" + Value(loose).dump() + "," + Value(loose).dump() + "]",
       "kiv.warehouse.invalid_params", "reason", "\"sourceFolders[1]\" repeats \"sourceFolders[0]\""},
      {"folders, a member that is no text", "library.importFolders", R"("schemaVersion":"0.1","sourceFolders":[5])",
       "kiv.warehouse.invalid_params", "reason", "\"sourceFolders[0]\" is not text"},
      {"paths, more than 200", "library.importPaths", R"("schemaVersion":"0.2","sourcePaths":[)" + many_paths + "]",
       "kiv.warehouse.invalid_params", "reason", "\"sourcePaths\" holds 201 entries, more than 200"},
      {"paths, one twice", "library.importPaths",
       R"("schemaVersion":"0.2","sourcePaths":[)" + Value(loose).dump() + "," + Value(loose).dump() + "]",
       "kiv.warehouse.invalid_params", "reason", "\"sourcePaths[1]\" repeats \"sourcePaths[0]\""},
      {"paths, a member that is no text", "library.importPaths", R"("schemaVersion":"0.2","sourcePaths":[null])",
       "kiv.warehouse.invalid_params", "reason", "\"sourcePaths[0]\" is not text"},
      {"licence check, a line break in the path", "environment.checkUnityLicense",
       R"("schemaVersion":"0.1","editorPath":"/opt/Unity\nHub/Editor/Unity")", "kiv.unity_license.invalid_params",
       "reason", "\"editorPath\" holds a control character"},
      // 1. with a settings file that does not parse, nothing was written
      {"remove, settings unreadable", "packages.removeRepo", repo, failed, "reason", "loading VPM settings: ", true,
       true},
      {"enable, settings unreadable", "packages.enableRepo", repo, failed, "reason", "loading VPM settings: ", true,
       true},
      {"disable, settings unreadable", "packages.disableRepo", repo, failed, "reason", "loading VPM settings: ", true,
       true},
      {"refresh, settings unreadable", "packages.refreshRepo", repo, failed, "reason",
       "loading isolated VPM settings: ", true, true},
  };
  // The two previews are the only methods in this test sent as queries. All the others carry
  // "kind":"command" and a command id, whether or not they are refused before a task starts.
  const auto is_query = [](const std::string& method) {
    return method == "packages.previewInstall" || method == "packages.previewRemove";
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The provider is already running, so the file is replaced under it, and the expected reason
    // shows that the call reads the settings again.
    if (c.broken_settings) ts::write_text(machine.settings_file, R"({"userProjects":[)");
    const std::string id = "c" + std::to_string(n++);
    const std::string extra = (is_query(c.method) ? std::string() : R"(,"kind":"command","commandId":")" + id + "\"") +
                              ",\"params\":{" + c.params + "}";
    const Value answer = provider.call(id, c.method, extra);
    // Holds whatever carries the explanation: the task record itself, or the "params" object of
    // the error. The checks after the branch then look up the row's key in the same way for both.
    Value said;
    std::string code;
    if (c.task) {
      ASSERT_EQ(answer["ok"], true) << answer.dump();
      const Value ended = provider.ended_task(answer["value"]["taskId"].get<std::string>());
      said = ended["value"]["result"]["result"];
      EXPECT_EQ(said["kind"], "rejected") << said.dump();
      code = said.value("code", std::string());
    } else {
      ASSERT_EQ(answer["ok"], false) << answer.dump();
      // An error without "params" gives an empty object here, so the row fails at the comparison
      // below with the whole answer printed.
      said = answer["error"].value("params", Value::object());
      code = answer["error"]["code"].get<std::string>();
    }
    EXPECT_EQ(code, c.code) << answer.dump();
    // A missing key counts as "". Each row expects some text, so a refusal that gives no
    // explanation cannot pass.
    const std::string value = said.contains(c.key) ? said[c.key].get<std::string>() : std::string();
    EXPECT_NE(value.find(c.value), std::string::npos) << answer.dump() << "\n" << said.dump();
  }

  // The census: `{}` is still refused as before, without a reason to give.
  ts::write_text(machine.settings_file, Value{{"userProjects", {good}}}.dump());
  // These are the methods of the table above, each once. The settings file was made to parse again
  // just before, so the broken one cannot be the cause of a refusal here.
  for (const char* method :
       {"packages.removeRepo", "packages.enableRepo", "packages.disableRepo", "packages.refreshRepo",
        "packages.previewInstall", "packages.previewRemove", "packages.createProject", "packages.addLocalRepo",
        "packages.addRemoteRepo", "project.import-copy", "library.importGroups", "library.importFolders",
        "library.importPaths", "environment.checkUnityLicense"}) {
    SCOPED_TRACE(method);
    const std::string extra = (is_query(method) ? std::string() : R"(,"kind":"command","commandId":"e")") +
                              R"(,"params":{})";
    const Value answer = provider.call("e", method, extra);
    // The refusal comes in the answer itself for every method, including "packages.removeRepo" and
    // the other repository commands that got a task in the table: without their parameters they
    // never reach one.
    ASSERT_EQ(answer["ok"], false) << answer.dump();
    // The whole "params" object must be absent, not merely empty or without a reason.
    EXPECT_FALSE(answer["error"].contains("params")) << answer.dump();
  }
  provider.finish();
}

}  // namespace package_refusal_causes_e2e_test
