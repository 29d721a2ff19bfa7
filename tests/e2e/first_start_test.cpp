// What a new user meets first, through the built binary and the run script:
// the script's streams and its skipped set-up on a second start, the one
// start-up line about families left off, one spelling of the data root,
// relative paths refused alike by the import families, and names Windows
// refuses refused wherever a name becomes a file or folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace first_start_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;
using kiv::test::Subprocess;

// One frame without its line end; the senders add the newline, since the provider reads one frame
// per line.
const std::string kHandshake = R"({"frameVersion":"0.1","frameId":"h1","kind":"handshake","payload":null})";
const std::string kReadyLine = "kiv: provider ready: reading frames on standard input";

// The temporary stream is closed at the end of its statement, so the text is complete before the
// mode is set and the file can be run. The mode is replaced, not extended: the owner gets read,
// write and execute, others nothing.
void write_executable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// A copy of the checkout's run script with what it reads, whose build folder
// holds the built provider. `cmake` and `dpkg-query` are stand-ins that log
// their calls: the real ones would install packages and configure and build
// a whole preset, which is not this test's to do; every package reads as
// installed.
struct RunScriptCheckout {
  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order of declaration. It is also destroyed last.
  kiv::test_support::TempDir dir;
  fs::path root = dir.path() / "checkout";
  fs::path stubs = dir.path() / "stubs";
  fs::path log = dir.path() / "calls.log";

  RunScriptCheckout() {
    const fs::path source = KIV_SOURCE_DIR;
    // The folders come first because neither `copy_file` nor `create_symlink` makes missing
    // parents.
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "src" / "zov-store");
    fs::create_directories(root / "build" / "dev");
    fs::create_directories(stubs);
    fs::create_directories(root / "cmake");
    for (const char* file : {"scripts/run.sh", "scripts/setup-deps.sh", "CMakePresets.json", "CMakeLists.txt",
                             "src/zov-store/library_schema.sql"}) {
      fs::copy_file(source / file, root / file);
    }
    // A link, not a copy: a run through this checkout starts the provider that was really built,
    // while the build folder around it belongs to the test.
    fs::create_symlink(KIV_PROVIDER_BINARY, root / "build" / "dev" / "kiv-orchestrator-provider");
    // The configure step writes the build file the script looks for; the
    // build prints on standard output as ninja does.
    write_executable(stubs / "cmake", "#!/bin/sh\necho \"cmake $*\" >> \"$KIV_STUB_LOG\"\n"
                                      "if [ \"$1\" = --preset ]; then : > build/dev/build.ninja; fi\n"
                                      "echo '[1/1] Linking CXX executable kiv-orchestrator-provider'\n");
    // Logs its bare name, without arguments, so tests can tell that packages were checked but not
    // which ones.
    write_executable(stubs / "dpkg-query", "#!/bin/sh\necho dpkg-query >> \"$KIV_STUB_LOG\"\n"
                                           "echo 'install ok installed'\n");
  }

  struct Run {
    std::vector<std::string> stdout_lines;
    std::string stderr_text;
    std::vector<std::string> calls;
    // Stays empty when the script has not ended in time; an empty optional differs from 0, so such
    // a run fails the comparison with an exit code.
    std::optional<int> exit_code;
  };

  // Runs the script, sends the handshake and closes the input. `changes`
  // replace variables of the script's environment (NAME=value) or, without
  // "=", remove them.
  Run run(const std::vector<std::string>& changes = {}) {
    // Makes `calls` cover this run alone. Everything else in the checkout and the data folders is
    // kept, because a second start has to find what the first one left.
    fs::remove(log);
    const std::string home = dir.path().string();
    std::map<std::string, std::string> variables = {
        {"HOME", home + "/home"},         {"LOCALAPPDATA", home + "/local"},
        {"APPDATA", home + "/roaming"},   {"KIV_DATA_DIR", home + "/kiv"},
        {"KIV_STUB_LOG", log.string()},   {"PATH", stubs.string() + ":/usr/bin:/bin"}};
    for (const std::string& change : changes) {
      // Splits at the first "=", so a value may contain more of them: "A=b=c" sets A to "b=c".
      // "A=" sets an empty value, which is not the same as "A", which removes the variable.
      const std::size_t equals = change.find('=');
      if (equals == std::string::npos) {
        variables.erase(change);
      } else {
        variables[change.substr(0, equals)] = change.substr(equals + 1);
      }
    }
    Subprocess::Options options;
    options.environment.emplace();
    for (const auto& [name, value] : variables) options.environment->push_back(name + "=" + value);
    Subprocess script("/bin/bash", {(root / "scripts" / "run.sh").string()}, options);
    Run out;
    // A script that stopped at once has closed its input already.
    (void)script.write(kHandshake + "\n");
    // The first line gets the longer wait because the set-up and the build run before the provider
    // can answer. The input is closed only after that wait; then the loop takes whatever else
    // reaches standard output, so that a stray line shows up in the count.
    if (auto line = script.read_line(60s)) out.stdout_lines.push_back(*line);
    script.close_stdin();
    while (auto line = script.read_line(30s)) out.stdout_lines.push_back(*line);
    if (auto status = script.wait(30s)) out.exit_code = status->exit_code;
    out.stderr_text = script.stderr_text();
    std::istringstream calls(kiv::test_support::read_text(log));
    for (std::string call; std::getline(calls, call);) out.calls.push_back(call);
    return out;
  }
};

// Compares the beginning of the call, which keeps the two uses of cmake apart: "cmake --preset
// dev" does not match a logged "cmake --build --preset dev ...".
bool called(const std::vector<std::string>& calls, std::string_view prefix) {
  return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); });
}

TEST(FirstStart, RunScriptKeepsFramesOnStdoutEndsStderrWithTheReadyLineAndSkipsWhatIsUnchanged) {
  // One checkout serves all the starts, and they run in order: "unchanged" means something only
  // because "first" has already set up and built.
  RunScriptCheckout checkout;
  struct Start {
    const char* label;
    // Applied just before the script runs; its effect stays in the checkout for the starts that
    // follow.
    std::function<void()> change;
    bool set_up;  // the package check and the configure step
    // Whether the build step is expected; it can run without the set-up, as in "source added".
    bool build;
  };
  const std::vector<Start> starts = {
      {"first", [] {}, true, true},
      {"unchanged", [] {}, false, false},
      // A source newer than the provider: only the build runs.
      {"source added",
       [&] {
         const fs::path added = checkout.root / "src" / "new.cpp";
         kiv::test_support::write_text(added, "\n");
         fs::last_write_time(added, fs::file_time_type::clock::now() + 1h);
       },
       false, true},
      {"package list changed",
       [&] { std::ofstream(checkout.root / "scripts" / "setup-deps.sh", std::ios::app) << "# changed\n"; }, true,
       true},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.label);
    start.change();
    const auto run = checkout.run();
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(run.stdout_lines.size(), 1u) << run.stderr_text;
    auto frame = kiv::json::parse(run.stdout_lines[0]);
    ASSERT_TRUE(frame) << run.stdout_lines[0];
    EXPECT_EQ((*frame)["frameId"], "h1");
    EXPECT_EQ((*frame)["kind"], "response");
    EXPECT_EQ((*frame)["payload"]["contractVersion"], "0.1");
    // The library database the script made is served: no line about it.
    EXPECT_EQ((*frame)["payload"]["downloadIngest"], true);
    // The "\n" in front demands that the ready line is a whole line with some output before it,
    // even on the unchanged start; `ends_with` demands that nothing follows it.
    EXPECT_TRUE(run.stderr_text.ends_with("\n" + kReadyLine + "\n")) << run.stderr_text;
    EXPECT_EQ(called(run.calls, "dpkg-query"), start.set_up);
    EXPECT_EQ(called(run.calls, "cmake --preset dev"), start.set_up);
    // The space at the end of the prefix requires a further argument after the preset's name.
    EXPECT_EQ(called(run.calls, "cmake --build --preset dev "), start.build);
    // What the build prints goes to standard error.
    EXPECT_EQ(run.stderr_text.find("[1/1] Linking") != std::string::npos, start.build) << run.stderr_text;
  }
}

// The XDG base directory rules call a relative XDG_DATA_HOME invalid: it is
// ignored. A relative KIV_DATA_DIR would name a folder inside the checkout,
// where the provider then refuses its relative database path: it is refused
// before the script checks packages or builds.
TEST(FirstStart, RunScriptIgnoresARelativeXdgDataHomeAndRefusesARelativeDataFolder) {
  RunScriptCheckout checkout;
  const fs::path home = checkout.dir.path() / "home";
  {
    SCOPED_TRACE("relative XDG_DATA_HOME");
    // "KIV_DATA_DIR" without "=" removes the default set by `run`; otherwise that folder would be
    // used and XDG_DATA_HOME would decide nothing.
    const auto run = checkout.run({"KIV_DATA_DIR", "XDG_DATA_HOME=rel"});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(run.stdout_lines.size(), 1u) << run.stderr_text;
    // With the relative value ignored, the folder falls back to .local/share below HOME. The
    // library database lies in its `data` folder, the task database directly in it.
    EXPECT_TRUE(fs::is_regular_file(home / ".local" / "share" / "kiv" / "data" / "library.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(home / ".local" / "share" / "kiv" / "tasks.sqlite3"));
  }
  {
    SCOPED_TRACE("absolute XDG_DATA_HOME");
    const fs::path xdg = checkout.dir.path() / "xdg";
    const auto run = checkout.run({"KIV_DATA_DIR", "XDG_DATA_HOME=" + xdg.string()});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(fs::is_regular_file(xdg / "kiv" / "tasks.sqlite3"));
  }
  // The values go through the environment, where no shell expands them, so "~/kiv" arrives with a
  // literal tilde and is relative like the others.
  for (const char* relative : {"rel", "./kiv", "~/kiv"}) {
    SCOPED_TRACE(relative);
    const auto run = checkout.run({std::string("KIV_DATA_DIR=") + relative});
    EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
    EXPECT_TRUE(run.stdout_lines.empty());
    // Compares the whole text: the refusal is the only output, and it repeats the value as it was
    // given.
    EXPECT_EQ(run.stderr_text, "kiv: KIV_DATA_DIR must be an absolute path, not \"" + std::string(relative) + "\"\n");
    EXPECT_TRUE(run.calls.empty()) << "nothing was checked or built";
  }
  // The folders these values would name if they were taken relative to the checkout: "rel" from
  // either variable, "kiv" from "./kiv", and one literally called "~".
  for (const char* made : {"rel", "kiv", "~"}) EXPECT_FALSE(fs::exists(checkout.root / made)) << made;
}

TEST(FirstStart, ANamedButMissingLibraryDatabaseIsSaidInOneLine) {
  LibraryMachine machine(false);
  // The folder "elsewhere" is not created either, so the whole path is missing, not just the file.
  const fs::path missing = machine.dir.path() / "elsewhere" / "library.sqlite3";
  std::vector<std::string> environment = machine.environment();
  environment.push_back("KIV_LIBRARY_DB=" + missing.string());
  Subprocess::Options options;
  options.environment = environment;
  Subprocess provider(kiv::test::kProvider, {"--database", machine.tasks().string()}, options);
  ASSERT_TRUE(provider.write(kHandshake + "\n"));
  ASSERT_TRUE(provider.read_line(10s)) << "the provider still starts";
  ASSERT_TRUE(provider.write(kiv::test::request("w", "warehouse.listEntries", R"(,"params":{})") + "\n"));
  // A timeout becomes an empty text, which does not parse, so the assertion below reports it
  // instead of an empty optional being read.
  auto answer = kiv::json::parse(provider.read_line(10s).value_or(""));
  ASSERT_TRUE(answer);
  // A family that is off still answers its methods, with its own "unavailable" code.
  EXPECT_EQ((*answer)["payload"]["error"]["code"], "kiv.warehouse.unavailable");
  provider.close_stdin();
  ASSERT_TRUE(provider.wait(10s));
  // Read after the provider has ended, so the text is complete. The full comparison allows this
  // one line and nothing else; the ready line is not among the output of a provider started
  // directly like this.
  EXPECT_EQ(provider.stderr_text(),
            "KIV provider: the catalog, download, downloads, library, recipeDraft, terms, warehouse and "
            "yox.production families are off: the library database \"" +
                missing.string() + "\" does not exist\n");
}

// Like the other request tails it starts with a comma. `params` is JSON text and is inserted as it
// stands.
std::string draft_params(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

TEST(FirstStart, TheDataRootWithAndWithoutATrailingSeparatorListsTheSameDrafts) {
  LibraryMachine machine;
  // Sets KIV_DATA_ROOT to the exact spelling under test, on top of the machine's environment made
  // without it.
  const auto environment_with_root = [&](const std::string& spelling) {
    std::vector<std::string> environment = machine.environment(false);
    environment.push_back("KIV_DATA_ROOT=" + spelling);
    return environment;
  };
  const std::string root = machine.data_root.string();
  {
    // Drafts are kept outside the data root, in the folder that holds it. With plain path
    // arithmetic the parent of "/m/root/" is "/m/root", and that of "/m/root/./" is "/m/root/.",
    // so a root used without normalising would put the drafts inside itself. The two file checks
    // after this block tell the places apart.
    EnvironmentProvider provider(machine.tasks(), environment_with_root(root + "/./"));
    const Value saved = provider.call(
        "s", "recipeDraft.save",
        draft_params("command", R"({"schemaVersion":"0.1","draftId":"recipe-draft-one","title":"One",)"
                                R"("baseRevision":0,"selections":[]})"));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    // Ends this provider before the next ones open the same task database.
    provider.finish();
  }
  EXPECT_TRUE(fs::is_regular_file(machine.dir.path() / "recipe-selection-drafts" / "recipe-draft-one.json"));
  EXPECT_FALSE(fs::exists(machine.data_root / "recipe-selection-drafts"));
  // Neither spelling is the one the draft was saved under; each must still list exactly that
  // draft.
  for (const std::string& spelling : {root, root + "/"}) {
    EnvironmentProvider provider(machine.tasks(), environment_with_root(spelling));
    const Value listed = provider.call("l", "recipeDraft.list", draft_params("query", R"({"schemaVersion":"0.1"})"));
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    ASSERT_EQ(listed["value"]["entries"].size(), 1u) << spelling;
    EXPECT_EQ(listed["value"]["entries"][0]["draftId"], "recipe-draft-one");
    provider.finish();
  }
}

// Every file and folder below `folder`, as paths relative to it.
std::set<std::string> tree_of(const fs::path& folder) {
  // A sorted set makes two snapshots comparable whatever order the folder is read in. Only names
  // are recorded, so a changed file content goes unnoticed. A missing folder gives an empty set,
  // because the error code ends the loop at once.
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(it->path().lexically_relative(folder).string());
  }
  return out;
}

TEST(FirstStart, TheImportFamiliesRefuseARelativePathAlikeBeforeAnyTask) {
  LibraryMachine machine;
  fs::create_directories(machine.dir.path() / "Imports");
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string parent = (machine.dir.path() / "Imports").string();
  // Inserts the paths unescaped, which suits paths without quotes or backslashes. In the cases
  // below one path is relative and the other absolute, so each of the two is tested by itself.
  const auto import_copy = [&](const std::string& source, const std::string& target_parent) {
    return R"(,"params":{"phase":"plan","sourcePath":")" + source + R"(","targetParentDirectory":")" +
           target_parent + R"(","targetProjectName":"Copy"})";
  };
  struct Case {
    const char* method;
    std::string extra;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"library.importFolders", R"(,"kind":"command","commandId":"c1","params":{"schemaVersion":"0.1",)"
                                R"("sourceFolders":["Avatars"]})",
       "kiv.warehouse.invalid_params"},
      {"library.importPaths", R"(,"kind":"command","commandId":"c2","params":{"schemaVersion":"0.2",)"
                              R"("sourcePaths":["./x.unitypackage"]})",
       "kiv.warehouse.invalid_params"},
      {"warehouse.import", R"(,"params":{"sourceFolders":["Avatars"]})", "kiv.warehouse.invalid_params"},
      {"project.import-copy", import_copy("Projects/Avatar", parent), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(parent, "Imports"), "kiv.project.invalid_params"},
  };
  // Start-up is over once a first request is answered.
  const Value first = provider.call("q1", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(first["ok"], true) << first.dump();
  // Taken after the first answer, so files the provider makes while starting count as already
  // there.
  const auto before = tree_of(machine.dir.path());
  int n = 0;
  for (const Case& c : cases) {
    const Value answer = provider.call("r" + std::to_string(++n), c.method, c.extra);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method << " " << answer.dump();
    EXPECT_EQ(answer["error"]["category"], "validation");
  }
  // An accepted command would have announced its task by now.
  const Value last = provider.call("q2", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(last["ok"], true) << last.dump();
  EXPECT_TRUE(provider.take_events().empty());
  // With no event seen and no new name in the tree, the refusals left neither a task nor a file or
  // folder behind.
  EXPECT_EQ(tree_of(machine.dir.path()), before);
  provider.finish();
}

TEST(FirstStart, NamesWindowsRefusesAreRefusedWhereTheyWouldBecomeFilesAndNothingIsCreated) {
  LibraryMachine machine;
  const fs::path imports = machine.dir.path() / "Imports";
  const fs::path source = machine.dir.path() / "Projects" / "Avatar";
  // Has to exist beforehand: it is the target folder of the copies, and `is_empty` below throws on
  // a missing path.
  fs::create_directories(imports);
  fs::create_directories(source);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // This folder and the next are where accepted ids would become files. The test does not create
  // them, so their absence later shows that nothing was written.
  const fs::path recipes = machine.data_root / "production-records" / "recipe-documents";
  const fs::path share_images = machine.dir.path() / "yox-production" / "share-images";

  struct Case {
    const char* method;
    std::string extra;
    const char* code;  // "(ok)" when the name is accepted
  };
  const auto import_copy = [&](const std::string& name_json) {
    return R"(,"params":{"phase":"apply","confirmedPlanDigest":"0123456789abcdef","sourcePath":")" +
           source.string() + R"(","targetParentDirectory":")" + imports.string() +
           R"(","targetProjectName":)" + name_json + "}";
  };
  const auto recipe = [](const std::string& id) {
    return R"(,"params":{"recipeDocument":{"recipeId":")" + id + R"("},"baseRevision":0})";
  };
  const auto share = [](const std::string& run_id) {
    return R"(,"kind":"command","params":{"schemaVersion":"0.1","runId":")" + run_id +
           R"(","format":"png","index":0,"code":null})";
  };
  const std::vector<Case> refused = {
      {"project.import-copy", import_copy(R"("x\u0000y")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("tab\there")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("CON")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("lpt1.txt")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("Avatar.")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("Avatar ")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("a:b")"), "kiv.project.invalid_params"},
      // Device names in every folder, with the superscript digits too.
      {"project.import-copy", import_copy(R"("COM\u00b9")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("LPT\u00b2.txt")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("conout$")"), "kiv.project.invalid_params"},
      {"project.import-copy", import_copy(R"("..")"), "kiv.project.invalid_params"},
      {"warehouse.import", R"(,"params":{"sourceFolders":[")" + source.string() + R"(\u0000x"]})",
       "kiv.warehouse.invalid_params"},
      // The recipe store refuses an id outside its rule as a store failure.
      {"recipe.save", recipe("CON"), "kiv.recipe.store_failed"},
      {"recipe.save", recipe("nul"), "kiv.recipe.store_failed"},
      {"recipe.save", recipe("COM\u00b9"), "kiv.recipe.store_failed"},
      {"recipe.save", recipe("LPT\u00b2.txt"), "kiv.recipe.store_failed"},
      {"recipe.save", recipe("COM0"), "kiv.recipe.store_failed"},
      {"yox.production.exportShareImage", share("COM1"), "kiv.yox_production.run_invalid"},
      {"yox.production.exportShareImage", share("aux"), "kiv.yox_production.run_invalid"},
      {"yox.production.exportShareImage", share("COM\u00b9"), "kiv.yox_production.run_invalid"},
      {"yox.production.exportShareImage", share("LPT\u00b2.txt"), "kiv.yox_production.run_invalid"},
  };
  // Counts on through both loops, so request numbers do not repeat.
  int n = 0;
  for (const Case& c : refused) {
    const Value answer = provider.call("r" + std::to_string(++n), c.method, c.extra);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method << " " << c.extra << " " << answer.dump();
  }
  // These checks must stay between the two loops: the accepted names below do create files and may
  // start tasks.
  EXPECT_TRUE(provider.take_events().empty()) << "no task was started";
  EXPECT_TRUE(fs::is_empty(imports));
  EXPECT_FALSE(fs::exists(recipes));
  EXPECT_FALSE(fs::exists(share_images));

  // Names that only look alike pass the check and go on to the method's own work.
  const std::vector<Case> accepted = {
      {"project.import-copy", import_copy(R"("CONSOLE")"), "(ok)"},
      {"project.import-copy", import_copy(R"("My Avatar.v2")"), "(ok)"},
      {"warehouse.import", R"(,"params":{"sourceFolders":[")" + source.string() + R"("]})", "(ok)"},
      {"recipe.save", recipe("CON-look"), "(ok)"},
      {"yox.production.exportShareImage", share("COM10"), "kiv.yox_production.run_not_found"},
  };
  // An "(ok)" speaks only for the answer to the request; what a copy then leaves in Imports is not
  // examined. "COM10" is no device name, as those have a single digit, so it passes the name check
  // and fails later, when the run is looked up: `run_not_found` and not `run_invalid`.
  for (const Case& c : accepted) {
    const Value answer = provider.call("a" + std::to_string(++n), c.method, c.extra);
    // Folds success into the same kind of value as an error code, so one comparison serves every
    // row.
    const Value code = answer["ok"] == true ? Value("(ok)") : answer["error"]["code"];
    EXPECT_EQ(code, c.code) << c.method << " " << c.extra << " " << answer.dump();
  }
  // The same folder that had to be missing after the refusals now holds the accepted id as a file
  // name.
  EXPECT_TRUE(fs::is_regular_file(recipes / "CON-look.json"));
  provider.finish();
}

}  // namespace first_start_test
