// Project inspection: one folder's findings and diagnostics in their order,
// the real VPM manifest shape, and the snapshot over both managers.
#include "project-manager/projects/project_inspection.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "project_fixture.hpp"
#include "support/build_paths.hpp"

namespace kiv::project_manager {
namespace project_inspection_test {

using namespace testing;
using orchestrator::UnityVersionClassification;

// Flattens each diagnostic to one text, so a single comparison covers code, detail and order, and
// a failure prints readable lines.
std::vector<std::string> codes_and_details(const std::vector<ManagerDiagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) out.push_back(d.code + " | " + d.detail);
  return out;
}

TEST(ProjectInspection, RealManifestObjectsAreRead) {
  TempDir dir;
  const fs::path project = dir / "Avatar";
  write_file(project / "Packages" / "vpm-manifest.json",
             read_file(KIV_SHARED_DIR + "/fixtures/real/vpm/project-vpm-manifest.json"));
  write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");

  const auto record = inspect_project_folder(project.string(), {ProjectAssociation::VccRegistered});
  // The [0] is evaluated only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(record.diagnostics.empty()) << codes_and_details(record.diagnostics)[0];
  EXPECT_TRUE(record.manifest_schema_ok);
  EXPECT_EQ(record.name, "Avatar");
  // Written with "/" and a trailing separator, as settings files of the
  // project managers hold it ("X:/Projects/Avatar/" on Windows).
  for (const char* suffix : {"/", "//"}) {
    // With a trailing separator the last path component is empty, so the name has to come from the
    // last component that is not: "Avatar//" still gives "Avatar".
    EXPECT_EQ(inspect_project_folder(common::generic_path_to_utf8(project) + suffix, {}).name, "Avatar") << suffix;
  }
  ASSERT_EQ(record.dependencies.size(), 9u);
  EXPECT_EQ(record.dependencies.front(), (ManifestPackage{"com.anatawa12.avatar-optimizer", "1.8.14"}));
  // The order by package id is part of the result, so readers of the record need not sort the
  // locked packages again.
  EXPECT_TRUE(std::is_sorted(record.locked.begin(), record.locked.end(),
                             [](const auto& a, const auto& b) { return a.package_id < b.package_id; }));
  EXPECT_NE(std::find(record.locked.begin(), record.locked.end(), ManifestPackage{"nadena.dev.ndmf", "1.9.4"}),
            record.locked.end());
  // The middle field tells which manifest section the version was taken from. Here it is "locked";
  // the next test has an unusable locked section and gets "dependencies".
  EXPECT_EQ(record.vrchat_sdks,
            (std::vector<VrchatSdkFinding>{{"com.vrchat.avatars", "locked", "3.7.6"},
                                           {"com.vrchat.base", "locked", "3.7.6"},
                                           {"com.vrchat.core.vpm-resolver", "locked", "0.1.29"}}));
}

TEST(ProjectInspection, DiagnosticsInTheirOrder) {
  TempDir dir;
  const fs::path project = dir / "Broken";
  // The first m_EditorVersion line decides. It is incomplete, and the complete version on the
  // second line must not be used in its place, so unity_version stays empty.
  write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3\nm_EditorVersion: 2022.3.22f1\n");
  // Two dependencies have no usable version: b.pkg is a number and a.pkg an object. They share one
  // diagnostic that lists them sorted, although b.pkg comes first in the text. The locked field is
  // an array where an object is expected.
  write_file(project / "Packages" / "vpm-manifest.json",
             R"({"dependencies":{"z.pkg":"1.0.0","b.pkg":5,"a.pkg":{"dependencies":{}},"com.vrchat.base":"3.0.0"},
                 "locked":["com.vrchat.avatars"]})");
  const std::string manifest = (project / "Packages" / "vpm-manifest.json").string();

  const auto record = inspect_project_folder(project.string(), {});
  // Findings come in a fixed order: the Unity version, then dependencies, then locked.
  EXPECT_EQ(codes_and_details(record.diagnostics),
            (std::vector<std::string>{
                "kiv.env_managers.project_version_unparseable | " + project.string() +
                    ": ProjectVersion.txt does not contain a complete version string: 2022.3",
                "kiv.project_inspection.manifest_schema_unexpected | " + manifest +
                    ": manifest dependencies carries non-string version values; skipped: a.pkg, b.pkg",
                "kiv.project_inspection.manifest_schema_unexpected | " + manifest +
                    ": manifest field locked is present but not an object; reported as empty"}));
  EXPECT_EQ(record.unity_version, std::nullopt);
  // Bad entries inside the manifest are reported but do not clear this flag. It is false when the
  // manifest is missing or is not a JSON object, as the cases of the next test show.
  EXPECT_TRUE(record.manifest_schema_ok);
  EXPECT_EQ(record.dependencies, (std::vector<ManifestPackage>{{"com.vrchat.base", "3.0.0"}, {"z.pkg", "1.0.0"}}));
  // com.vrchat.avatars appears only in the rejected locked array, so it gives no finding, and
  // com.vrchat.base falls back to its dependencies entry.
  EXPECT_EQ(record.vrchat_sdks, (std::vector<VrchatSdkFinding>{{"com.vrchat.base", "dependencies", "3.0.0"}}));
}

TEST(ProjectInspection, ManifestAndPathFailures) {
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: none
    bool schema_ok;
    std::vector<std::string> codes;
  };
  // A missing manifest clears the schema flag without a diagnostic. Bytes that are not UTF-8 count
  // as unreadable, while readable text of the wrong shape counts as unexpected schema. Null
  // sections are treated like absent ones. In the last row, com.vrchatx.base lacks the dot after
  // "vrchat" and COM.VRCHAT.base differs in letter case, so neither is taken for an SDK package.
  const std::vector<Case> cases = {
      {"no manifest", nullptr, false, {}},
      {"not json", "{", false, {"kiv.project_inspection.manifest_schema_unexpected"}},
      {"not an object", "[]", false, {"kiv.project_inspection.manifest_schema_unexpected"}},
      {"not utf8", "{\"a\":\"\xfe\"}", false, {"kiv.project_inspection.manifest_unreadable"}},
      {"null fields", R"({"dependencies":null,"locked":null})", true, {}},
      {"sdk prefixes", R"({"dependencies":{"com.vrchatx.base":"1","COM.VRCHAT.base":"1"}})", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The folder has no ProjectVersion.txt, and the empty code list of the first row shows that
    // this alone gives no diagnostic.
    fs::create_directories(dir / "P" / "ProjectSettings");
    if (c.manifest) write_file(dir / "P" / "Packages" / "vpm-manifest.json", c.manifest);
    const auto record = inspect_project_folder((dir / "P").string(), {});
    EXPECT_TRUE(record.path_present);
    EXPECT_EQ(record.manifest_present, c.manifest != nullptr);
    EXPECT_EQ(record.manifest_schema_ok, c.schema_ok);
    EXPECT_TRUE(record.vrchat_sdks.empty());
    std::vector<std::string> codes;
    for (const auto& d : record.diagnostics) codes.push_back(d.code);
    EXPECT_EQ(codes, c.codes);
  }

  TempDir dir;
  // The association is passed in by the caller, and the folder is never created, so this is a
  // project that is registered but gone.
  const auto missing = inspect_project_folder((dir / "Gone").string(), {ProjectAssociation::AlcomRegistered});
  EXPECT_FALSE(missing.path_present);
  EXPECT_EQ(codes_and_details(missing.diagnostics),
            (std::vector<std::string>{"kiv.env_managers.project_path_missing | " + (dir / "Gone").string() +
                                      ": registered project path does not exist"}));
  const json::Value value = json::to_value(missing);
  // An absent identity is written as its status alone, without markedAt or note keys.
  EXPECT_EQ(value["kivIdentity"], json::parse(R"({"status":"absent"})").value());
  EXPECT_EQ(value["mutationStatus"], "none");
  EXPECT_TRUE(value["unityVersion"].is_null());
  EXPECT_EQ(value["dependencies"], json::Value::array());
  // A project that is gone still has its full set of keys, with null, "none" or an empty array as
  // values. The exact count makes a key that is added or dropped fail here.
  EXPECT_EQ(value.size(), 14u);

  write_file(dir / "file", "x");
  const auto file = inspect_project_folder((dir / "file").string(), {});
  // The path exists but is not a folder, so the finding is about missing project markers and not
  // about a missing path. at(0) throws on an empty list, where [0] would be undefined.
  EXPECT_EQ(file.diagnostics.at(0).code, "kiv.env_managers.project_markers_incomplete");
  // The root has no last component to take a name from, so removing trailing separators must stop
  // before the text becomes empty.
  EXPECT_EQ(inspect_project_folder("/", {}).name, "/");
}

TEST(ProjectInspection, MarkerAndIdentityStates) {
  TempDir dir;
  const fs::path project = dir / "P";
  fs::create_directories(project);
  LockHolder holder{"provider", "default", 1, "i", "2024-01-01T00:00:00.000Z"};
  // The marker is written and not cleared before the inspection, which is why the status below is
  // Leftover.
  auto marker = write_pending_mutation_marker(project, "material_intake", holder);
  ASSERT_TRUE(marker);
  ASSERT_TRUE(write_project_identity_file(project, {1, "2024-05-01T10:00:00.000Z", std::nullopt}));
  auto record = inspect_project_folder(project.string(), {});
  EXPECT_EQ(record.mutation_status, ProjectMutationStatus::Leftover);
  // The JSON form of a present identity leaves out the version and writes a missing note as null.
  EXPECT_EQ(json::to_value(record.kiv_identity),
            json::parse(R"({"status":"present","markedAt":"2024-05-01T10:00:00.000Z","note":null})").value());

  // This is valid JSON but has neither identityVersion nor markedAt. The record must then show the
  // bare status, with nothing kept from the document that was there before.
  write_file(identity_file_path(project), R"({"id":"proj-1","root":"/x"})");
  record = inspect_project_folder(project.string(), {});
  EXPECT_EQ(json::to_value(record.kiv_identity), json::parse(R"({"status":"unreadable"})").value());
}

TEST(ProjectInspection, SnapshotOverBothManagers) {
  TempDir dir;
  const fs::path a = dir / "A";
  fs::create_directories(a);
  // The paths are joined in without quotes of their own because json_path supplies them. Folder B
  // is registered here but never created.
  write_file(dir / "vcc.json", R"({"userProjects":[)" + json_path(a) + ", " + json_path(dir / "B") + "]}");
  write_file(dir / "alcom.json", R"({"userProjects":[)" + json_path(a) + "]}");
  orchestrator::FakeClock clock;
  const auto snapshot = inspect_unity_project({dir / "vcc.json"}, {dir / "alcom.json"}, clock);
  // Three registrations give two projects: A is listed by both managers and is merged into one
  // record, whose associations name VCC before ALCOM.
  ASSERT_EQ(snapshot.projects.size(), 2u);
  EXPECT_EQ(snapshot.projects[0].associations, (std::vector<ProjectAssociation>{ProjectAssociation::VccRegistered,
                                                                                ProjectAssociation::AlcomRegistered}));
  EXPECT_FALSE(snapshot.projects[1].path_present);
  // B's missing folder does not show up at this level; findings about one project stay in that
  // project's own record.
  EXPECT_TRUE(snapshot.diagnostics.empty());
  EXPECT_EQ(json::to_value(snapshot)["schemaVersion"], "kiv.project-inspection/v0.2");

  // A settings file that does not exist and an empty list of settings files both mean no projects,
  // and neither is reported as a problem.
  const auto empty = inspect_unity_project({dir / "none.json"}, {}, clock);
  EXPECT_TRUE(empty.projects.empty());
  EXPECT_TRUE(empty.diagnostics.empty());
}

}  // namespace
}  // namespace kiv::project_manager
