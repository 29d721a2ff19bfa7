// "recipe.exportProjectDraft" over a temporary Unity project listed in a
// VCC settings file: the unavailable and invalid-params orders, the exact
// path match, and our exporter's document for a project built from the real
// VPM manifest fixture.
#include "provider-host/recipe_routes/project_draft_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/host/host_services.hpp"
#include "support/build_paths.hpp"
#include "support/fake_host_services.hpp"
#include "support/temp_dir.hpp"
#include "support/json_path.hpp"

namespace project_draft_export_test {

namespace fs = std::filesystem;
namespace ph = kiv::provider_host;
namespace pm = kiv::project_manager;
using kiv::json::Value;

// Missing parent folders are made first, because an output stream doesn't create them. Binary mode
// keeps each "\n" as one byte on Windows too. An existing file is replaced, which the manifest
// test relies on when it writes a second manifest.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Takes the whole file as bytes; a file that can't be opened gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in the order declared and destroyed in reverse, so dir has to stay first:
// project is computed from it, and the folder outlives both services.
struct Export {
  kiv::test_support::TempDir dir;
  fs::path project = dir.path() / "Projects" / "Winter Avatar";
  pm::ProjectService projects;
  ph::ProductionRecordsService orchestration;

  // Builds the smallest project the tests need: a manifest, an editor version and a settings file
  // that lists the folder.
  Export() {
    write(project / "Packages" / "vpm-manifest.json",
          read(fs::path(KIV_SHARED_DIR) / "fixtures" / "real" / "vpm" / "project-vpm-manifest.json"));
    write(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    // json_path supplies the quotes and escaping itself, so none are written around it here.
    write(dir.path() / "vcc.json", R"({"userProjects":[)" + kiv::test_support::json_path(project) + "]}");
    // Assigning the list, rather than adding to it, leaves the temporary settings file as the sole
    // candidate.
    projects.vcc_settings_candidates = {dir.path() / "vcc.json"};
    orchestration.project_draft_exporter =
        ph::make_project_folder_draft_exporter(std::make_shared<kiv::orchestrator::FakeClock>());
  }

  // Null params leave the "params" member out altogether, so the "no params" case sends an empty
  // object and not an explicit null. Either service may be null.
  Value call(const Value& params, const ph::ProductionRecordsService* records, const pm::ProjectService* service) {
    Value payload = Value::object();
    if (!params.is_null()) payload["params"] = params;
    return ph::handle_recipe_export_request(records, service, payload, "req-1", "corr-1");
  }
  Value call(const Value& params) { return call(params, &orchestration, &projects); }
};

// An envelope without "ok" counts as a failure, and its error code has to be text.
std::string code(const Value& envelope) {
  return envelope.value("ok", false) ? "ok" : envelope["error"]["code"].get<std::string>();
}

TEST(ProjectDraftExport, RefusalsInOrder) {
  Export e;
  const Value path = Value{{"projectPath", e.project.string()}};
  ph::ProductionRecordsService without;
  // No exporter: unavailable, before the params are looked at.
  EXPECT_EQ(code(e.call(Value::array(), &without, &e.projects)), "kiv.recipe_export.unavailable");
  // A null records service gives the same answer as one without an exporter.
  EXPECT_EQ(code(e.call(path, nullptr, &e.projects)), "kiv.recipe_export.unavailable");
  struct Case {
    const char* name;
    Value params;
    const char* code;
  };
  // Only the last letter changes, "Winter Avatar" to "Winter AvataR". The expected not-found shows
  // that paths are compared letter by letter, even where the file system ignores case.
  std::string other_case = e.project.string();
  other_case.back() = 'R';
  const std::vector<Case> cases = {
      {"no params", Value(), "kiv.recipe_export.invalid_params"},
      {"second member", Value{{"projectPath", e.project.string()}, {"x", 1}}, "kiv.recipe_export.invalid_params"},
      {"empty path", Value{{"projectPath", ""}}, "kiv.recipe_export.invalid_params"},
      {"number", Value{{"projectPath", 3}}, "kiv.recipe_export.invalid_params"},
      {"letter case differs", Value{{"projectPath", other_case}}, "kiv.project.project_not_found"},
      {"trailing slash", Value{{"projectPath", e.project.string() + "/"}}, "kiv.project.project_not_found"},
      {"listed", path, "ok"},
  };
  // The invalid shapes are refused before any project lookup; the two altered paths are well
  // formed and get as far as the lookup.
  for (const auto& c : cases) EXPECT_EQ(code(e.call(c.params)), c.code) << c.name;
  const Value invalid = e.call(Value{{"projectPath", ""}});
  EXPECT_EQ(invalid["error"]["messageKey"], "errors.recipeExport.invalidParams");
  EXPECT_EQ(invalid["error"]["category"], "validation");
  // Without the project service, a valid request is unavailable.
  EXPECT_EQ(code(e.call(path, &e.orchestration, nullptr)), "kiv.recipe_export.unavailable");
  // An exporter that says it is unavailable.
  ph::ProductionRecordsService unavailable;
  // Here an exporter is present but built with false, so its own answer decides, not a null
  // pointer.
  unavailable.project_draft_exporter = std::make_shared<kiv::test::FakeProjectDraftExporter>(false);
  EXPECT_EQ(code(e.call(path, &unavailable, &e.projects)), "kiv.recipe_export.unavailable");
}

TEST(ProjectDraftExport, OurExporterOnARealManifest) {
  Export e;
  const Value answer = e.call(Value{{"projectPath", e.project.string()}});
  ASSERT_EQ(code(answer), "ok") << answer.dump();
  const Value& value = answer["value"];
  EXPECT_EQ(value["schemaVersion"], "0.1");
  EXPECT_EQ(value["operation"], "recipe.exportProjectDraft");
  const Value& document = value["result"];
  // Joining the keys in iteration order pins the member order of the document, not just which
  // members exist.
  std::string keys;
  for (const auto& [key, member] : document.items()) keys += key + " ";
  EXPECT_EQ(keys, "draftId exportedAt origin environment dependencies missing schemaVersion ");
  EXPECT_EQ(document["schemaVersion"], "kiv.recipe-export/v0.1");
  EXPECT_EQ(kiv::json::write_compact(document["origin"]),
            R"({"projectPath":)" + kiv::test_support::json_path(e.project) + R"(,"projectName":"Winter Avatar","kivIdentityStatus":"absent"})");
  EXPECT_EQ(document["environment"]["unityVersionConstraint"], "2022.3.22f1");
  // The count comes from the fixture manifest, so replacing that fixture means updating it.
  ASSERT_EQ(document["dependencies"].size(), 9u);
  for (const auto& dependency : document["dependencies"]) {
    EXPECT_TRUE(dependency.contains("lockedVersion")) << dependency.dump();
  }
  // These parts are listed even for a complete project. The Unity version isn't among them, since
  // ProjectVersion.txt supplied it.
  EXPECT_EQ(kiv::json::write_compact(document["missing"]),
            R"(["assets","instances","relations","wardrobeGroups","targetAvatar","assetRoles","assetLabels",)"
            R"("sourceRefs","titleSemantics"])");

  // No Unity version, an unlocked dependency and an unreadable identity file.
  write(e.project / "Packages" / "vpm-manifest.json",
        R"({"dependencies":{"com.example.tool":{"version":"^1.2.0"}},"locked":{}})");
  // With the version file gone the constraint becomes null, and "environmentUnityVersion" is added
  // at the end of "missing".
  fs::remove(e.project / "ProjectSettings" / "ProjectVersion.txt");
  // A file that exists but doesn't parse gives "unreadable", while the first export, with no file,
  // gave "absent". Neither stops the export.
  write(e.project / ".kiv" / "project.json", "not json");
  const Value bare = e.call(Value{{"projectPath", e.project.string()}});
  ASSERT_EQ(code(bare), "ok") << bare.dump();
  const Value& draft = bare["value"]["result"];
  EXPECT_TRUE(draft["environment"]["unityVersionConstraint"].is_null());
  // The constraint is passed on as written, and an unlocked package has no "lockedVersion" member
  // at all, not a null one.
  EXPECT_EQ(kiv::json::write_compact(draft["dependencies"]),
            R"([{"packageId":"com.example.tool","versionConstraint":"^1.2.0"}])");
  EXPECT_EQ(draft["missing"].back(), "environmentUnityVersion");
  EXPECT_EQ(draft["origin"]["kivIdentityStatus"], "unreadable");
}

}  // namespace project_draft_export_test
