// The warehouse's VPM package generation through the built binary, with the
// fake Unity Editor as the production Editor: "warehouse.generateVpm" on an
// imported Unity package, the generated archive registered and previewed in
// a VPM project, the originals deleted, a second generation refused, and an
// import with "autoGenerate"; without a production Editor both answer
// "unavailable". The staging projects lie in the test's temporary folder
// (TMPDIR), whose scenario the fake Editor finds from each of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/zip/zip_reader.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace vpm_generation_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// The disk layout that both tests share. `dir` has to stay the first member, since the other paths
// are initialised from it in declaration order. Each test declares its machine before its
// provider, so the provider is destroyed first, while the folders it works in still belong to a
// live `TempDir`.
struct GenerationMachine {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path tmp = dir.path() / "tmp";
  fs::path home = dir.path() / "home";
  fs::path project = dir.path() / "Projects" / "Avatar";
  fs::path sources = dir.path() / "sources";

  GenerationMachine() {
    fs::create_directories(data_root);
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                               kiv::zov_store::library_db_fixture::Flavour::Typed);
    // Written before any provider starts, and not rewritten between runs, so the explicit
    // generation and the one after the second import meet the same single step.
    ts::write_text(tmp / ".fake-unity" / "scenario.json", R"({"steps":[{"staging":true}]})");
    fs::create_directories(home);
    // No dependencies and nothing locked, so a preview in this project has only the requested
    // package to report.
    ts::write_text(project / "Packages" / "manifest.json", R"({"dependencies":{}})");
    ts::write_text(project / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    ts::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    // Must lie below the folder that `environment` passes as LOCALAPPDATA.
    ts::write_text(dir.path() / "local" / "VRChatCreatorCompanion" / "settings.json",
                   R"({"userProjects":[")" + project.string() + R"("],"userRepos":[]})");
    // One package per source folder: an import of one folder then yields one report, and the first
    // test still has an item that was never generated for its second import.
    for (const char* name : {"Mofu", "Kuma"}) {
      fs::create_directories(sources / name);
      kiv::test::write_unity_package(
          sources / name / (std::string(name) + ".unitypackage"),
          kiv::test::asset_entries("0123456789abcdef0123456789abcdef", std::string("Assets/") + name + "/a.txt"));
    }
  }

  // TMPDIR has to be the folder that holds the scenario, and the one `staging_folder_left` looks
  // through.
  std::vector<std::string> environment(bool with_editor) const {
    std::vector<std::string> env{"HOME=" + home.string(), "LOCALAPPDATA=" + (dir.path() / "local").string(),
                                 "APPDATA=" + (dir.path() / "roaming").string(), "PATH=/usr/bin:/bin",
                                 "TMPDIR=" + tmp.string(), "KIV_DATA_ROOT=" + data_root.string()};
    // Without an editor the variable is left out altogether rather than set to an empty value.
    if (with_editor) env.push_back(std::string("KIV_PRODUCTION_EDITOR=") + KIV_FAKE_UNITY);
    return env;
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

// Builds the tail of a request, starting with a comma because it follows fields already written.
// For the id "cmd-i1" it gives `,"kind":"command","commandId":"cmd-i1","params":{...}`. The id is
// inserted unescaped, so keep it to plain characters.
std::string command(const Value& params, const std::string& command_id) {
  return R"(,"kind":"command","commandId":")" + command_id + R"(","params":)" + kiv::json::write_compact(params);
}

// The same kind of tail without "kind" and "commandId"; the tests use it both for reads and for
// calls that start a task.
std::string params(const Value& p) { return R"(,"params":)" + kiv::json::write_compact(p); }

// The "task.completed" event of `task_id`.
Value completion(EnvironmentProvider& provider, const std::string& task_id) {
  // The returned events can include others than the one waited for, so kind and task are both
  // checked again here.
  for (const Value& event : provider.events_until("task.completed", task_id, std::chrono::seconds(60))) {
    if (event["kind"] == "task.completed" && event["taskId"] == task_id) return event;
  }
  // Null stands for a completion that was not among the returned events.
  return Value();
}

// Imports `folder` and answers the new item's report.
Value import_folder(EnvironmentProvider& provider, const fs::path& folder, const std::string& id, bool generate) {
  // The inner braces around the single string make a one-element JSON array.
  Value p{{"schemaVersion", "0.1"}, {"sourceFolders", {folder.string()}}};
  if (generate) p["autoGenerate"] = true;
  // `id` does double duty: it names the call, and with "cmd-" in front it is the command id. The
  // correlation id follows it too, "corr-i2" for "i2", which the first test relies on when it
  // looks for the generation task.
  const Value accepted = provider.call(id, "library.importFolders", command(p, "cmd-" + id));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  const Value done = completion(provider, accepted["value"]["taskId"].get<std::string>());
  EXPECT_EQ(done["state"], "succeeded") << done.dump();
  return done["payload"]["reports"][0];
}

// Runs "warehouse.generateVpm" on `item` and answers its completion event.
Value generate(EnvironmentProvider& provider, const std::string& item, const std::string& id) {
  const Value accepted = provider.call(id, "warehouse.generateVpm", params({{"warehouseItemId", item}}));
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  // The end state is left to the caller, since one generation in the first test is meant to fail.
  return completion(provider, accepted["value"]["taskId"].get<std::string>());
}

// Writes every member of the zip archive under `into`.
void unpack(const fs::path& archive, const fs::path& into) {
  // A failed ASSERT in here leaves only this function; the calling test carries on and would next
  // fail at the registration.
  auto reader = kiv::common::zip::ZipReader::open(archive);
  ASSERT_TRUE(reader);
  for (std::uint64_t i = 0; i < reader->member_count(); ++i) {
    auto member = reader->member(i);
    ASSERT_TRUE(member);
    // Folders need no entry of their own, as `write_text` creates the parents of each file.
    if (member->is_directory) continue;
    std::string bytes;
    ASSERT_TRUE(reader->copy_member(i, 1u << 20, [&](std::string_view chunk) {
      // Appended, since a member may arrive in more than one chunk.
      bytes.append(chunk);
      return true;
    }));
    ts::write_text(into / member->name, bytes);
  }
}

// Looks at the direct children of `tmp` only. The scenario's folder stays there throughout and
// does not match the prefix.
bool staging_folder_left(const fs::path& tmp) {
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("kiv-genpub-")) return true;
  }
  return false;
}

TEST(VpmGeneration, GenerateRegisterPreviewAndDeleteOriginalsThroughTheBinary) {
  GenerationMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment(true));
  const Value report = import_folder(provider, machine.sources / "Mofu", "i1", false);
  const std::string item = report["entry"]["warehouseItemId"].get<std::string>();
  // The reported folder name is relative to the data root.
  const fs::path item_folder = machine.data_root / report["entry"]["folderName"].get<std::string>();
  const Value mode = provider.call("m", "warehouse.setArtifactMode",
                                   params({{"warehouseItemId", item}, {"mode", "generate_vpm"}}));
  ASSERT_EQ(mode["ok"], true) << mode.dump();

  const Value generated = generate(provider, item, "g1");
  ASSERT_EQ(generated["state"], "succeeded") << generated.dump();
  const Value& result = generated["payload"];
  const std::string package_id = result["packageId"].get<std::string>();
  // The request names no version, so 0.1.0 is the generator's own choice; the preview below
  // expects the same number.
  const std::string archive_name = package_id + "-0.1.0.zip";
  EXPECT_EQ(result["archiveRelativePath"], "vpm/" + archive_name);
  const fs::path archive = item_folder / "vpm" / archive_name;
  // Hashes the file as it lies on disk, so the reported digest must describe the finished archive.
  EXPECT_EQ(result["archiveSha256"], kiv::common::sha256_digest_text(ts::read_text(archive)));
  EXPECT_FALSE(staging_folder_left(machine.tmp));

  const Value detail = provider.call("d", "warehouse.entryDetail", params({{"warehouseItemId", item}}));
  ASSERT_EQ(detail["ok"], true) << detail.dump();
  std::vector<std::string> roles;
  for (const Value& artifact : detail["value"]["result"]["entry"]["artifacts"]) {
    roles.push_back(artifact["role"].get<std::string>());
  }
  // Compares order as well as content: the original first, then the generated copy.
  EXPECT_EQ(roles, (std::vector<std::string>{"original", "generated_vpm"})) << detail.dump();

  // The unpacked archive is a package the VPM backend registers and installs.
  const fs::path unpacked = machine.home / "unpacked" / package_id;
  unpack(archive, unpacked);
  const Value registered =
      provider.call("r", "packages.registerLocalPackage", params({{"packageRoot", unpacked.string()}}));
  ASSERT_EQ(registered["ok"], true) << registered.dump();
  // Registration is a task of its own and must have ended before the preview can count on finding
  // the package.
  const Value registration = completion(provider, registered["value"]["taskId"].get<std::string>());
  ASSERT_EQ(registration["state"], "succeeded") << registration.dump();
  const Value preview = provider.call(
      "p", "packages.previewInstall",
      params({{"projectPath", machine.project.string()}, {"packages", {{{"packageId", package_id}, {"version", nullptr}}}}}));
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  const Value& items = preview["value"]["result"]["items"];
  ASSERT_EQ(items.size(), 1u) << preview.dump();
  EXPECT_EQ(items[0]["kind"], "install");
  EXPECT_EQ(items[0]["packageId"], package_id);
  EXPECT_EQ(items[0]["version"], "0.1.0");

  // The repeat is still accepted as a task; the refusal arrives in its completion event, not in
  // the call's answer.
  const Value again = generate(provider, item, "g2");
  EXPECT_EQ(again["state"], "failed");
  EXPECT_NE(again.dump().find("kiv.warehouse.already_generated"), std::string::npos) << again.dump();

  const Value deleted_accepted =
      provider.call("x", "warehouse.deleteOriginals", params({{"warehouseItemId", item}}));
  ASSERT_EQ(deleted_accepted["ok"], true) << deleted_accepted.dump();
  const Value deleted = completion(provider, deleted_accepted["value"]["taskId"].get<std::string>());
  ASSERT_EQ(deleted["state"], "succeeded") << deleted.dump();
  // One, because the item was imported from a single Unity package, the sole "original" role
  // listed above.
  EXPECT_EQ(deleted["payload"]["deletedCount"], 1);

  // An import that generates: with "generate_vpm" as the global default,
  // the new item gets its generated copy from a task of its own.
  const Value global = provider.call("s", "warehouse.setGlobalDefaultMode", params({{"mode", "generate_vpm"}}));
  ASSERT_EQ(global["ok"], true) << global.dump();
  const Value second = import_folder(provider, machine.sources / "Kuma", "i2", true);
  const std::string second_item = second["entry"]["warehouseItemId"].get<std::string>();
  std::string generation_task;
  // The generation runs under its own task id, so it is picked out by correlation id: the
  // import's, then "-auto-", then the new item's id.
  for (const Value& event : provider.take_events()) {
    if (event["kind"] == "task.accepted" && event["correlationId"] == "corr-i2-auto-" + second_item) {
      generation_task = event["taskId"].get<std::string>();
    }
  }
  ASSERT_FALSE(generation_task.empty());
  const Value auto_generated = completion(provider, generation_task);
  ASSERT_EQ(auto_generated["state"], "succeeded") << auto_generated.dump();
  // The payload leads back to the import that caused the generation.
  EXPECT_EQ(auto_generated["payload"]["importCorrelationId"], "corr-i2");
  EXPECT_FALSE(staging_folder_left(machine.tmp));
  provider.finish();
}

// Only generation depends on the editor: the plain import still succeeds, while both ways of
// asking for a generated copy are refused in the call's own answer, with no task to wait for.
TEST(VpmGeneration, WithoutAProductionEditorGenerationIsUnavailable) {
  GenerationMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment(false));
  const Value report = import_folder(provider, machine.sources / "Mofu", "i1", false);
  const std::string item = report["entry"]["warehouseItemId"].get<std::string>();
  const Value generated = provider.call("g", "warehouse.generateVpm", params({{"warehouseItemId", item}}));
  EXPECT_EQ(generated["error"]["code"], "kiv.warehouse.unavailable") << generated.dump();
  // Calls the provider directly, because `import_folder` expects acceptance and reads a task id.
  const Value imported = provider.call(
      "i2", "library.importFolders",
      command({{"schemaVersion", "0.1"}, {"sourceFolders", {(machine.sources / "Kuma").string()}}, {"autoGenerate", true}},
              "cmd-i2"));
  EXPECT_EQ(imported["error"]["code"], "kiv.warehouse.unavailable") << imported.dump();
  provider.finish();
}

}  // namespace vpm_generation_e2e_test
