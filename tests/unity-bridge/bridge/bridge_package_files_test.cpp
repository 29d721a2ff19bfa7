// The editor bridge package as embedded in the back end: the table holds the
// repository's files byte for byte, in table order, with their fixed GUIDs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "unity-bridge/editor_package/bridge_package_files.hpp"
#include "support/build_paths.hpp"

namespace bridge_package_files_test {

using kiv::test_support::read_text;
using kiv::unity_bridge::BridgePackageFile;

// The tests read the package folder from the source tree at run time, so they need the checkout in
// place as well as the built binary.
const std::string kPackageDir = std::string(KIV_SOURCE_DIR) + "/src/unity-bridge/editor_package";

// Rebuilds the text of a .meta file from its GUID and importer kind, so that the expected table
// needs just those two values per asset. The result is compared byte for byte, so spacing counts,
// including the absence of a space after "userData:". Kind "none" stops after the GUID line, and
// "MonoImporter" returns early because its block has extra fields.
std::string meta_text(const std::string& guid, const std::string& kind) {
  std::string text = "fileFormatVersion: 2\nguid: " + guid + "\n";
  if (kind == "none") return text;
  if (kind == "folder") text += "folderAsset: yes\n";
  if (kind == "MonoImporter") {
    return text +
           "MonoImporter:\n  externalObjects: {}\n  serializedVersion: 2\n  defaultReferences: []\n"
           "  executionOrder: 0\n  icon: {instanceID: 0}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n";
  }
  // "folder" is the one kind that is not itself an importer name: it adds the folderAsset line
  // above and then uses DefaultImporter. Another kind, such as "PackageManifestImporter", is
  // written out as the block's name.
  const std::string importer = kind == "folder" ? "DefaultImporter" : kind;
  return text + importer + ":\n  externalObjects: {}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n";
}

// Pins the core table's order, paths and .meta contents. Order matters beyond this test, since
// ManifestAndAssemblyDefinition reads the table by fixed index. Adding a non-folder asset takes a
// row at its place in the list and raises both expected sizes by two.
TEST(BridgePackageFiles, TableOrderAndMetaFiles) {
  struct Row {
    const char* path;
    const char* guid;
    const char* kind;
  };
  // The GUIDs are literals on purpose: a changed GUID in an embedded .meta file fails here even
  // when the repository file was changed along with it.
  const std::vector<Row> rows = {
      {"package.json", "d8d963abd4713f24e8939b212531a428", "PackageManifestImporter"},
      {"Editor", "0f734ea75ec74af7846443aeb45912b3", "folder"},
      {"Editor/AssemblyInfo.cs", "4e6fba73671a42a798b07facba8bce62", "none"},
      {"Editor/Kiv.Editor.asmdef", "d136669ea83a4d588c5db7277b1c5fd2", "AssemblyDefinitionImporter"},
      {"Editor/Bridge", "77cd21f1d3c84eac8be992148956b6f1", "folder"},
      {"Editor/Bridge/BridgeCommandProcessor.cs", "6421fa2b60214deca7b1e0ab8e0592c7", "MonoImporter"},
      {"Editor/Bridge/BridgeEntryPoint.cs", "b9b9b8f55acd40efb5065f45fa8092f9", "MonoImporter"},
      {"Editor/Bridge/BridgeCommand.cs", "5cd839de7b894edea77d3ef50ec358da", "MonoImporter"},
      {"Editor/Bridge/BridgePayload.cs", "1681ea74ae2b42b68053eca88434a7e2", "MonoImporter"},
      {"Editor/Bridge/BridgePackageDependency.cs", "bdb64a4488af46eaaae17bad773bda4d", "MonoImporter"},
      {"Editor/Bridge/BridgeDiagnostic.cs", "317cf02371df40199d8e2de8da46f7fc", "MonoImporter"},
      {"Editor/Bridge/BridgeResolvedSource.cs", "5667ddb966f14f3bae75872e0c047dfa", "MonoImporter"},
      {"Editor/Bridge/BridgeStep.cs", "2e8a6158cc974587a5d32274d932e319", "MonoImporter"},
      {"Editor/Bridge/BridgeData.cs", "f1188ea3565a4227a43560b70bd05be6", "MonoImporter"},
      {"Editor/Bridge/BridgeResult.cs", "dc6ac48fa40a47a598e170a69b74d5cc", "MonoImporter"},
      {"Editor/Bridge/BridgePlanDocument.cs", "5739d67099614ff992a4648f1675fbe7", "MonoImporter"},
      {"Editor/Bridge/BridgePlanTarget.cs", "f88108b451a34b9885464f6caf13ad69", "MonoImporter"},
      {"Editor/Bridge/BridgePlanJob.cs", "bc29a88df50c449cb02594a7da7a3087", "MonoImporter"},
      {"Editor/Bridge/BridgeLocalTransform.cs", "29d9cbd338b547c5985b0daa793ad060", "MonoImporter"},
      {"Editor/Bridge/BridgeObjectSelector.cs", "892773348e4841eca72337fa839bf4f4", "MonoImporter"},
      {"Editor/Bridge/BridgePreviewBake.cs", "c291ecda2c6e915766490f1d7a4d8231", "MonoImporter"},
      {"Editor/Bridge/PreviewView.cs", "0cb5d0971ef34228a764a81a22d7dcf2", "MonoImporter"},
      {"Editor/Bridge/PreviewManifest.cs", "1be3164934594696857911d7eed0b16f", "MonoImporter"},
      {"Editor/Bridge/BridgeResultJson.cs", "9c1c45fdc41e4b5482ba25956d510792", "none"},
      {"Editor/Bridge/JsonWriter.cs", "ba0287a391354b26b42a3bbdc9a3580d", "MonoImporter"},
      {"Editor/Bridge/AtomicFile.cs", "1c133b06e31c45cd8d5cebc1278e6b11", "MonoImporter"},
      {"Editor/Bridge/ProjectFingerprint.cs", "a189ddd61a944dde80d35e41754a184e", "MonoImporter"},
      {"Editor/Bridge/FolderTree.cs", "932fbc3216be475c83a1fc7252fdd01e", "MonoImporter"},
  };
  std::vector<std::pair<std::string, std::string>> expected;  // path, .meta text or "" for the asset itself
  for (const Row& row : rows) {
    // A folder has no content to embed, so it yields its .meta entry alone. The first rows thus
    // expand to package.json, package.json.meta, Editor.meta, Editor/AssemblyInfo.cs and so on.
    if (std::string(row.kind) != "folder") expected.emplace_back(row.path, "");
    expected.emplace_back(std::string(row.path) + ".meta", meta_text(row.guid, row.kind));
  }
  const auto table = kiv::unity_bridge::core_bridge_package_files();
  ASSERT_EQ(table.size(), 54u);
  // The 28 rows include 2 folders, which gives 26 * 2 + 2 = 54 entries. Both sizes are asserted
  // before the loop because it indexes the two lists with the same i.
  ASSERT_EQ(expected.size(), 54u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(table[i].path, expected[i].first);
    // An empty expected text marks an asset itself: its path is checked here, and its content is
    // compared with the repository file in the next test.
    if (!expected[i].second.empty()) {
      EXPECT_EQ(table[i].content, expected[i].second);
    }
  }
}

// Compares the three tables with the files on disk, so editing a package file without updating its
// embedded copy fails here. A file missing from the tables goes unnoticed by this test; the folder
// walk in the next one catches that.
TEST(BridgePackageFiles, TableMatchesTheRepositoryFilesWithLineFeeds) {
  for (const auto& files : {kiv::unity_bridge::core_bridge_package_files(),
                            kiv::unity_bridge::production_bridge_package_files(),
                            kiv::unity_bridge::modular_avatar_stub_files()}) {
    for (const BridgePackageFile& file : files) {
      SCOPED_TRACE(std::string(file.path));
      // The stub table is recognised by its data pointer, which relies on repeated calls returning
      // a view of the same storage. The path could not decide it, as "package.json" occurs in both
      // the core and the stub table.
      const bool stub = files.data() == kiv::unity_bridge::modular_avatar_stub_files().data();
      EXPECT_EQ(read_text(kPackageDir + (stub ? "/modular-avatar-stub/" : "/") + std::string(file.path)), file.content);
      EXPECT_EQ(file.content.find('\r'), std::string_view::npos);
      // These bytes are the UTF-8 byte order mark; the search covers the whole content, not just
      // its start.
      EXPECT_EQ(file.content.find("\xEF\xBB\xBF"), std::string_view::npos);
      // Every file ends with one line feed, except the stub's two one-line
      // JSON files.
      if (stub && file.path != "StubComponents.cs") continue;
      // Stops the test before size() - 2 below could wrap around on a content shorter than two
      // bytes.
      ASSERT_GE(file.content.size(), 2u);
      EXPECT_EQ(file.content.back(), '\n');
      EXPECT_NE(file.content[file.content.size() - 2], '\n');
    }
  }
}

// Every file of the package folder is in a table, so none is left out of
// what projects receive; a retired path is neither in a table nor a file.
TEST(BridgePackageFiles, TablesHoldEveryPackageFileAndNoRetiredOne) {
  namespace fs = std::filesystem;
  std::set<std::string> tabled;
  for (const auto& files : {kiv::unity_bridge::core_bridge_package_files(),
                            kiv::unity_bridge::production_bridge_package_files()}) {
    // The insert result is checked because the core and production tables share one path space: a
    // path listed twice, within a table or across both, fails here.
    for (const BridgePackageFile& file : files) EXPECT_TRUE(tabled.insert(std::string(file.path)).second) << file.path;
  }
  for (const BridgePackageFile& file : kiv::unity_bridge::modular_avatar_stub_files()) {
    // The prefix matches where the stub lies on disk and keeps its package.json apart from the
    // core one in the set.
    tabled.insert("modular-avatar-stub/" + std::string(file.path));
  }
  std::set<std::string> present;
  for (const auto& entry : fs::recursive_directory_iterator(kPackageDir)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives forward slashes on all platforms, which is how the tables spell their
    // paths.
    const std::string relative = fs::relative(entry.path(), kPackageDir).generic_string();
    // The header that declares the tables lies in the same folder but is not part of the package,
    // so it is the one file left out of the comparison.
    if (relative != "bridge_package_files.hpp") present.insert(relative);
  }
  // Set equality works both ways: it catches a file on disk that no table holds and a table entry
  // with no file behind it.
  EXPECT_EQ(present, tabled);
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(kiv::unity_bridge::retired_bridge_package_paths().empty());
  for (const std::string_view retired : kiv::unity_bridge::retired_bridge_package_paths()) {
    EXPECT_FALSE(tabled.contains(std::string(retired))) << retired;
    EXPECT_TRUE(retired.starts_with("Editor/") && (retired.ends_with(".cs") || retired.ends_with(".cs.meta"))) << retired;
  }
}

// Every script declares one top-level type, named for its file, and no
// partial one (AssemblyInfo.cs holds only an assembly attribute).
TEST(BridgePackageFiles, OneTypePerScriptNamedForIt) {
  // Matches four spaces, optional attributes on the same line, modifiers, then the type keyword
  // and name. The name is the sole capturing group, so "    internal static class JsonWriter"
  // yields "JsonWriter" as match[1]. For a delegate, the return type is skipped as one word
  // without spaces.
  const std::regex declaration(
      R"(^    (?:\[[^\]]*\]\s*)*(?:(?:public|internal|private|protected|static|sealed|abstract|partial)\s+)*)"
      R"((?:class|struct|enum|interface|delegate\s+\S+)\s+(\w+))");
  for (const auto& files : {kiv::unity_bridge::core_bridge_package_files(),
                            kiv::unity_bridge::production_bridge_package_files()}) {
    for (const BridgePackageFile& file : files) {
      if (!file.path.ends_with(".cs")) continue;
      SCOPED_TRACE(std::string(file.path));
      std::vector<std::string> types;
      std::istringstream lines{std::string(file.content)};
      for (std::string line; std::getline(lines, line);) {
        // Top-level declarations sit four spaces in, inside the namespace.
        if (!line.starts_with("    ") || line.starts_with("     ")) continue;
        std::smatch match;
        if (std::regex_search(line, match, declaration)) {
          types.push_back(match[1]);
          // A partial type would still satisfy the name check below, so the modifier is tested
          // separately.
          EXPECT_EQ(line.find(" partial "), std::string::npos) << line;
        }
      }
      const std::string_view name = file.path.substr(file.path.rfind('/') + 1);
      if (name == "AssemblyInfo.cs") {
        EXPECT_TRUE(types.empty());
      } else {
        // Dropping the three characters of ".cs" gives the expected name. Comparing whole vectors
        // also fails a script with no matched type or with more than one.
        EXPECT_EQ(types, std::vector<std::string>{std::string(name.substr(0, name.size() - 3))});
      }
    }
  }
}

// The production part: the folder's .meta, then every script of the folder
// followed by its .meta; no GUID is shared with another file of the package.
TEST(BridgePackageFiles, ProductionTableUnderEditorYox) {
  const auto table = kiv::unity_bridge::production_bridge_package_files();
  // One folder .meta plus 38 pairs of script and .meta makes 1 + 38 * 2 = 77. The odd size also
  // keeps table[i + 1] in range in the loop, whose last i is 75.
  ASSERT_EQ(table.size(), 77u);
  EXPECT_EQ(table[0].path, "Editor/Yox.meta");
  EXPECT_NE(table[0].content.find("folderAsset: yes\n"), std::string_view::npos);
  std::set<std::string> scripts;
  for (std::size_t i = 1; i < table.size(); i += 2) {
    SCOPED_TRACE(std::string(table[i].path));
    EXPECT_TRUE(table[i].path.starts_with("Editor/Yox/") && table[i].path.ends_with(".cs"));
    EXPECT_EQ(table[i + 1].path, std::string(table[i].path) + ".meta");
    EXPECT_NE(table[i + 1].content.find("MonoImporter:\n"), std::string_view::npos);
    scripts.insert(std::string(table[i].path));
  }
  // Scripts are collected in a set, so a path listed twice would leave fewer than 38.
  EXPECT_EQ(scripts.size(), 38u);
  EXPECT_TRUE(scripts.contains("Editor/Yox/YoxProductionEntryPoint.cs"));
  // Index 1 is the first script after the folder's .meta, so this also fixes the entry point's
  // place at the head of the scripts.
  EXPECT_NE(table[1].content.find("static class YoxProductionEntryPoint"), std::string_view::npos);
  EXPECT_NE(table[1].content.find("public static void Run()"), std::string_view::npos);

  std::set<std::string> guids;
  std::size_t metas = 0;
  for (const auto& files : {kiv::unity_bridge::core_bridge_package_files(), table}) {
    for (const BridgePackageFile& file : files) {
      if (!file.path.ends_with(".meta")) continue;
      const auto at = file.content.find("guid: ");
      ASSERT_NE(at, std::string_view::npos) << file.path;
      // The GUID starts 6 characters on, past "guid: ", and is 32 characters long.
      guids.insert(std::string(file.content.substr(at + 6, 32)));
      ++metas;
    }
  }
  // A GUID used twice is stored once in the set, which then ends up smaller than the number of
  // .meta files read.
  EXPECT_EQ(guids.size(), metas);
}

// Pins the package manifest and the assembly definition by value. The ordered JSON type keeps keys
// as they stand in the file, so the key list and the dumped strings check order too, while the
// file's whitespace is ignored.
TEST(BridgePackageFiles, ManifestAndAssemblyDefinition) {
  const auto table = kiv::unity_bridge::core_bridge_package_files();
  const auto manifest = nlohmann::ordered_json::parse(table[0].content);
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "displayName", "version", "license", "unity", "unityRelease",
                                            "description", "author", "vpmDependencies", "hideInEditor"}));
  EXPECT_EQ(manifest["name"], "com.tu-m.kiv");
  EXPECT_EQ(manifest["displayName"], "KIV Unity Bridge");
  EXPECT_EQ(manifest["version"], "0.1.0");
  EXPECT_EQ(manifest["license"], "Apache-2.0");
  EXPECT_EQ(manifest["unity"], "2022.3");
  EXPECT_EQ(manifest["unityRelease"], "22f1");
  EXPECT_EQ(manifest["description"], "KIV Unity middleware for deterministic, reversible YOX production workflows.");
  EXPECT_EQ(manifest["author"]["name"], "Jovmar");
  EXPECT_TRUE(manifest["author"]["url"].get<std::string>().starts_with("https://"));
  EXPECT_EQ(manifest["vpmDependencies"].dump(), R"({"com.vrchat.avatars":"3.10.x","osmire.dev.modular-avatar":">=1.13.0 <2.0.0-a"})");
  EXPECT_EQ(manifest["hideInEditor"], false);

  // Entries 3 and 5 are AssemblyInfo.cs and Kiv.Editor.asmdef: the manifest and its .meta take 0
  // and 1, Editor.meta takes 2, and AssemblyInfo.cs.meta takes 4.
  const auto asmdef = nlohmann::ordered_json::parse(table[5].content);
  EXPECT_EQ(asmdef.dump(), R"({"name":"Kiv.Editor","rootNamespace":"Kiv.Editor","includePlatforms":["Editor"],)"
                           R"("references":["osmire.dev.modular-avatar.core"],"autoReferenced":true,)"
                           R"("overrideReferences":false,"noEngineReferences":false})");
  EXPECT_EQ(table[3].content,
            "using System.Runtime.CompilerServices;\n\n[assembly: InternalsVisibleTo(\"Kiv.Editor.Tests\")]\n");
}

// The stub's assembly definition must carry the name that Kiv.Editor.asmdef lists in its
// references, "osmire.dev.modular-avatar.core". The C# namespace spells it with an underscore,
// since a hyphen is not allowed in an identifier.
TEST(BridgePackageFiles, ModularAvatarStub) {
  const auto stub = kiv::unity_bridge::modular_avatar_stub_files();
  ASSERT_EQ(stub.size(), 3u);
  EXPECT_EQ(stub[0].path, "package.json");
  EXPECT_EQ(stub[0].content, R"({ "name": "osmire.dev.modular-avatar.core", "version": "0.0.0-stub" })");
  // 69 characters is the JSON line alone, with no line feed after it, which is why the line-ending
  // check above skips this file.
  EXPECT_EQ(stub[0].content.size(), 69u);
  EXPECT_EQ(stub[1].path, "osmire.dev.modular-avatar.core.asmdef");
  EXPECT_EQ(stub[1].content, R"({ "name": "osmire.dev.modular-avatar.core", "rootNamespace": "" })");
  EXPECT_EQ(stub[1].content.size(), 65u);
  EXPECT_EQ(stub[2].path, "StubComponents.cs");
  EXPECT_TRUE(stub[2].content.starts_with("using System.Collections.Generic;\nusing UnityEngine;\n"));
  EXPECT_NE(stub[2].content.find("namespace osmire.dev.modular_avatar.core\n{"), std::string_view::npos);
}

}  // namespace bridge_package_files_test
