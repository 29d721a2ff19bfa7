// Material source inspection: the walk, the pathname records, executable
// risk classification, declared dependencies, fingerprints and the error
// records of every refusal.
#include "unity-bridge/material_intake/source_inspection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "support/file_system_traits.hpp"
#include "unity-bridge/material_intake/executable_risk.hpp"

namespace source_inspection_test {

namespace fs = std::filesystem;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::ExecutableRiskEvidence;
using kiv::orchestrator::ExecutableRiskKind;
using kiv::test::asset_entries;
using kiv::test::PackageEntry;
using kiv::test::write_unity_package;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;
namespace ub = kiv::unity_bridge;
using K = ExecutableRiskKind;

// Runs source inspection from its parts up to whole folders: classifying single asset paths,
// ordering the risks, reading the dependency file and turning I/O failures into error records,
// then inspecting real packages written to a temporary folder. An inspection walks the folder,
// reads the pathname records of each package, normalises and vets them, classifies them, and
// digests the result into fingerprints. A refusal comes back as an error record whose code names
// the stage that failed. The helper below joins entry lists so that one package can hold several
// assets.
std::vector<PackageEntry> join(std::initializer_list<std::vector<PackageEntry>> parts) {
  std::vector<PackageEntry> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The classifier appends to the list it is given. Each entry repeats both paths exactly as passed
// in, even where the match ignored case.
std::vector<K> kinds_of(const std::string& asset) {
  std::vector<ExecutableRiskEvidence> out;
  ub::classify_asset_path("p.unitypackage", asset, out);
  std::vector<K> kinds;
  for (const auto& r : out) {
    EXPECT_EQ(r.asset_path, asset);
    EXPECT_EQ(r.package_path, "p.unitypackage");
    kinds.push_back(r.kind);
  }
  return kinds;
}

TEST(ExecutableRiskClassification, KindsPerAssetPath) {
  struct Case {
    const char* asset;
    std::vector<K> kinds;
  };
  // Extensions and the Editor folder match in any case, and a file may earn several kinds. Editor
  // must be a whole path component, so EditorTools does not count, and a repeated one adds its
  // kind once. Build names matter only for C# sources: Builds/Setup.cs is an entry point,
  // Build/readme.txt is nothing. Only the last extension counts, and a file named just ".cs" has
  // none.
  const Case cases[] = {
      {"Assets/Plugins/Native.DLL", {K::ManagedAssembly, K::NativePlugin}},
      {"Assets/Editor/Tool.cs", {K::CSharpSource, K::EditorContent}},
      {"Assets/EditorTools/Tool.cs", {K::CSharpSource}},
      {"Assets/Scripts/BuildHelper.cs", {K::CSharpSource, K::BuildEntryPoint}},
      {"Assets/Builds/Setup.cs", {K::CSharpSource, K::BuildEntryPoint}},
      {"Assets/Build/readme.txt", {}},
      {"Assets/Editor/PostprocessTextures.cs", {K::CSharpSource, K::EditorContent, K::BuildEntryPoint}},
      {"Assets/Tool/EDITOR/PreProcess.CS", {K::CSharpSource, K::EditorContent, K::BuildEntryPoint}},
      {"Assets/libfoo.so", {K::NativePlugin}},
      {"Assets/libfoo.dylib", {K::NativePlugin}},
      {"Assets/Foo.bundle", {K::NativePlugin}},
      {"Assets/Foo.cs.txt", {}},
      {"Assets/.cs", {}},
      {"Assets/Editor/Editor/a.cs", {K::CSharpSource, K::EditorContent}},
      {"Assets/Editor", {K::EditorContent}},
      {"Assets/Editor/icon.png", {K::EditorContent}},
  };
  // Vectors compare in order, so the sequence in which kinds are reported is checked too.
  for (const auto& c : cases) EXPECT_EQ(kinds_of(c.asset), c.kinds) << c.asset;
}

TEST(ExecutableRiskClassification, OrderingSortsAndDropsRepeats) {
  std::vector<ExecutableRiskEvidence> risks{
      {"b", "Assets/a.cs", K::CSharpSource},  {"a", "Assets/b", K::EditorContent},
      {"a", "Assets/a", K::NativePlugin},     {"a", "Assets/a", K::ManagedAssembly},
      {"b", "Assets/a.cs", K::CSharpSource},  {"a", "Assets/ab", K::CSharpSource},
  };
  // The order is package, then asset path, then kind. The repeated entry stands first and fifth in
  // the input, so comparing neighbours finds it only after sorting; six entries become five.
  ub::order_executable_risks(risks);
  const std::vector<ExecutableRiskEvidence> expected{
      {"a", "Assets/a", K::ManagedAssembly}, {"a", "Assets/a", K::NativePlugin},
      {"a", "Assets/ab", K::CSharpSource},   {"a", "Assets/b", K::EditorContent},
      {"b", "Assets/a.cs", K::CSharpSource},
  };
  EXPECT_EQ(risks, expected);
}

TEST(DeclaredDependencies, ReadsSortsAndRefuses) {
  TempDir dir;
  // Having no dependency file is fine and means no dependencies.
  EXPECT_TRUE(ub::read_declared_dependencies(dir.path()).value().empty());

  write_text(dir.path() / "kiv-dependencies.json", R"({"b": " 1.x ", " a": ">=2"})");
  // Spaces around ids and ranges are kept. The leading space also puts " a" ahead of "b", although
  // the file lists "b" first.
  const std::vector<kiv::orchestrator::DeclaredDependencyV01> expected{{" a", ">=2"}, {"b", " 1.x "}};
  EXPECT_EQ(ub::read_declared_dependencies(dir.path()).value(), expected);

  write_text(dir.path() / "kiv-dependencies.json", "{}");
  EXPECT_TRUE(ub::read_declared_dependencies(dir.path()).value().empty());

  // Text made only of spaces counts as empty, for ids and ranges alike. The null message marks the
  // case whose ending comes from the JSON parser, so only its prefix is compared.
  const std::pair<const char*, const char*> refused[] = {
      {R"(["a"])", "expected a JSON object of id → range"},
      {R"({"a": 1})", "dependency 'a' must map to a version-range string"},
      {R"({" ": "1"})", "dependency id and range must be non-empty"},
      {R"({"a": "  "})", "dependency id and range must be non-empty"},
      {"{", nullptr},
  };
  for (const auto& [text, message] : refused) {
    write_text(dir.path() / "kiv-dependencies.json", text);
    auto r = ub::read_declared_dependencies(dir.path());
    ASSERT_FALSE(r) << text;
    // Malformed JSON and well-formed JSON of the wrong shape share one error kind, so only the
    // message tells them apart.
    EXPECT_EQ(r.error().kind, kiv::project_manager::IoErrorKind::InvalidData);
    if (message) EXPECT_EQ(r.error().to_string(), message);
    else EXPECT_TRUE(r.error().to_string().starts_with("not valid JSON: ")) << r.error().to_string();
  }
}

TEST(MaterialIoError, ReasonNamesTheKindOnly) {
  namespace pm = kiv::project_manager;
  // The reason depends on the kind alone: the text "symlink in source folder" is dropped and
  // "invalid input parameter" appears in its place. EIO has no kind of its own and reads
  // "uncategorized error", which differs from the explicit Other kind.
  const std::pair<pm::IoError, const char*> cases[] = {
      {pm::os_io_error(ENOENT), "entity not found"},
      {pm::os_io_error(EACCES), "permission denied"},
      {pm::os_io_error(ELOOP), "filesystem loop or indirection limit (e.g. symlink loop)"},
      {pm::os_io_error(ENOSPC), "no storage space"},
      {pm::os_io_error(EIO), "uncategorized error"},
      {pm::io_error(pm::IoErrorKind::InvalidInput, "symlink in source folder"), "invalid input parameter"},
      {pm::io_error(pm::IoErrorKind::InvalidData, "x"), "invalid data"},
      {pm::io_error(pm::IoErrorKind::Other, "x"), "other error"},
  };
  for (const auto& [failure, reason] : cases) {
    const AppErrorV1 e = ub::new_material_io_error("kiv.material.source_unreadable", "corr-1", failure);
    EXPECT_EQ(kiv::orchestrator::write_app_error_json(e),
              std::string(R"({"schemaVersion":1,"code":"kiv.material.source_unreadable","category":"validation",)") +
                  R"("messageKey":"errors.material.sourceUnreadable","params":{"reason":")" + reason +
                  R"("},"recoverable":false,"retryable":false,"correlationId":"corr-1"})");
  }
}

class MaterialInspection : public ::testing::Test {
 protected:
  fs::path source(const std::string& name = "Source") {
    const fs::path p = dir.path() / name;
    fs::create_directories(p);
    return p;
  }
  void package(const fs::path& file, const std::vector<PackageEntry>& entries) {
    // Packages may sit in subfolders that do not exist yet, such as Sub in the first test.
    fs::create_directories(file.parent_path());
    write_unity_package(file, entries);
  }
  // The code and "reason" of a failed inspection.
  std::pair<std::string, std::string> failure(const fs::path& path) {
    auto r = ub::inspect_material_source(path.string(), "corr");
    // Success is returned as a code too, so a table can hold accepted and refused sources side by
    // side.
    if (r) return {"ok", ""};
    EXPECT_EQ(r.error().correlation_id, "corr");
    std::string reason;
    // Not every refusal carries parameters; without a reason the text stays empty, and tests
    // compare against that.
    if (r.error().params && r.error().params->count("reason")) {
      reason = std::get<std::string>(r.error().params->at("reason"));
    }
    return {r.error().code, reason};
  }
  TempDir dir;
};

TEST_F(MaterialInspection, RecordsPackagesAssetsRisksAndFingerprints) {
  const fs::path src = source();
  package(src / "Sub" / "Outfit.UnityPackage",
          join({asset_entries("g1", "Assets\\Hair\\Hair.prefab\r\n"), asset_entries("g2", "Assets/Hair/Hair.prefab"),
           asset_entries("g3", "Assets/Editor/Tool.cs\n00"),
           {PackageEntry{"g4/Pathname", "Assets/Plugins/x.so"}}}));
  package(src / "A.unitypackage", asset_entries("g", "Assets/a.mat"));
  // The extension must come last, so the ".bak" file is passed over, while "Outfit.UnityPackage"
  // is found despite its capitals.
  write_text(src / "Outfit.unitypackage.bak", "ignored");
  write_text(src / "notes.zip", "ignored");
  write_text(src / "kiv-dependencies.json", R"({"com.vrchat.avatars": ">=3.5.0"})");

  auto r = ub::inspect_material_source(src.string(), "corr");
  ASSERT_TRUE(r) << kiv::orchestrator::write_app_error_json(r.error());
  EXPECT_EQ(r->schema_version, "0.1");
  EXPECT_EQ(r->display_name, "Source");
  ASSERT_EQ(r->packages.size(), 2u);
  // The package in Sub was written first, so this order comes from sorting and not from creation.
  EXPECT_EQ(r->packages[0].relative_path, "A.unitypackage");
  EXPECT_EQ(r->packages[1].relative_path, "Sub/Outfit.UnityPackage");
  EXPECT_EQ(r->packages[1].size_bytes, fs::file_size(src / "Sub/Outfit.UnityPackage"));
  // The digest covers the package file as stored, not its unpacked content.
  EXPECT_EQ(r->packages[1].sha256, kiv::common::sha256_digest_text(
                                       kiv::test_support::read_text(src / "Sub/Outfit.UnityPackage")));
  // Four records give three paths. Backslashes become slashes and the line ending is cut, which
  // makes the first two records equal, so one is dropped. Only the first line of the third record
  // counts, leaving out its "00". The fourth is read although its entry is spelled "Pathname". The
  // result is sorted.
  EXPECT_EQ(r->packages[1].asset_paths,
            (std::vector<std::string>{"Assets/Editor/Tool.cs", "Assets/Hair/Hair.prefab", "Assets/Plugins/x.so"}));
  const std::string pkg = "Sub/Outfit.UnityPackage";
  // The prefab yields nothing, while the script in an Editor folder yields two entries for the
  // same path.
  EXPECT_EQ(r->executable_risks, (std::vector<ExecutableRiskEvidence>{
                                     {pkg, "Assets/Editor/Tool.cs", K::CSharpSource},
                                     {pkg, "Assets/Editor/Tool.cs", K::EditorContent},
                                     {pkg, "Assets/Plugins/x.so", K::NativePlugin},
                                 }));
  ASSERT_EQ(r->declared_dependencies.size(), 1u);

  std::string packages_text = "[";
  for (const auto& p : r->packages) {
    // A length above 1 means an entry already follows the bracket, so a comma is due.
    packages_text += (packages_text.size() > 1 ? "," : "") + kiv::json::to_compact(p);
  }
  packages_text += "]";
  // The digest is taken over this exact text, so changing a member name, the order or the spacing
  // in the encoder would change every source fingerprint.
  EXPECT_EQ(r->source_fingerprint,
            kiv::common::sha256_digest_text(
                R"({"packages":)" + packages_text +
                R"(,"declared_dependencies":[{"packageId":"com.vrchat.avatars","versionRange":">=3.5.0"}]})"));

  // Another folder name: another displayName, the same fingerprints.
  fs::rename(src, dir.path() / "Renamed");
  // The folder name is not part of the digested text, so a source may be moved or renamed without
  // losing its identity.
  auto renamed = ub::inspect_material_source((dir.path() / "Renamed").string(), "corr");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->display_name, "Renamed");
  EXPECT_EQ(renamed->source_fingerprint, r->source_fingerprint);
  EXPECT_EQ(renamed->risk_fingerprint, r->risk_fingerprint);
}

TEST_F(MaterialInspection, RiskFingerprints) {
  const fs::path plain = source("Plain");
  package(plain / "A.unitypackage", asset_entries("g", "Assets/a.mat"));
  // A source without risks still gets a full digest, not an empty text. The fixed value guards the
  // encoding of the empty case.
  EXPECT_EQ(ub::inspect_material_source(plain.string(), "c")->risk_fingerprint,
            "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");

  const fs::path dll = source("Dll");
  package(dll / "A.unitypackage", asset_entries("g", "Assets/x.dll"));
  // Fifteen characters are the seven of "sha256:" and the first eight hex digits.
  EXPECT_EQ(ub::inspect_material_source(dll.string(), "c")->risk_fingerprint.substr(0, 15), "sha256:4d03a017");

  // A package without pathname records: no assets, no risks.
  const fs::path bare = source("Bare");
  package(bare / "A.unitypackage", {PackageEntry{"g/asset", "x"}});
  // Such a package is neither an error nor left out; it is listed with an empty asset list.
  auto r = ub::inspect_material_source(bare.string(), "c");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->packages.at(0).asset_paths.empty());
  EXPECT_TRUE(r->executable_risks.empty());
}

TEST_F(MaterialInspection, PathnameRecordsAreVettedInEveryPackage) {
  struct Case {
    std::string record_name;
    std::string text;
    bool accepted;
  };
  // Parent steps, absolute paths, drive letters, empty components and invalid UTF-8 are refused,
  // but a "." component passes. "Packages/" is refused only in that exact case, as the accepted
  // "packages/" shows. The spellings "PATHNAME" and "pathname." are vetted like the plain name, or
  // a refused path could slip by under them. For length, 7 characters of "Assets/" plus 65529 make
  // 65536, which passes, while 65537 does not.
  const Case cases[] = {
      {"pathname", "Assets/a/../b.cs", false},
      {"pathname", "/Assets/a.cs", false},
      {"pathname", "C:/Assets/a.cs", false},
      {"pathname", "Assets//a.cs", false},
      {"pathname", "Assets/a/", false},
      {"pathname", "", false},
      {"pathname", "Packages/com.example/Runtime/a.cs", false},
      {"PATHNAME", "Packages/com.example/Runtime/a.cs", false},
      {"pathname.", "Packages/com.example/Runtime/a.cs", false},
      {"pathname", std::string(65537, 'a'), false},
      {"pathname", "Assets/\xff", false},
      {"pathname", "Assets/./a.cs", true},
      {"pathname", "packages/com.example/a.cs", true},
      {"pathname", "ProjectSettings/TagManager.asset", true},
      {"pathname", "Assets/" + std::string(65529, 'a'), true},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder; in a shared one, a refused package would make each later case
    // fail as well.
    const fs::path src = source("S" + std::to_string(i++));
    package(src / "p.unitypackage", {PackageEntry{"g/" + c.record_name, c.text}});
    const auto [code, reason] = failure(src);
    if (c.accepted) {
      // Two of the texts are over 65000 characters long, so the failure output shows only the
      // start.
      EXPECT_EQ(code, "ok") << c.text.substr(0, 60);
    } else {
      EXPECT_EQ(code, "kiv.material.archive_invalid") << c.text.substr(0, 60);
      // One bad record refuses the whole source, and the reason does not say which rule it broke.
      EXPECT_EQ(reason, "invalid data") << c.text.substr(0, 60);
    }
  }
}

TEST_F(MaterialInspection, RefusalsGiveTheirErrorRecords) {
  // The package itself is valid; it is refused because a source must be a folder.
  const fs::path file_source = dir.path() / "single.unitypackage";
  write_unity_package(file_source, asset_entries("g", "Assets/a.mat"));
  EXPECT_EQ(ub::inspect_material_source(file_source.string(), "c").error().message_key,
            "errors.material.sourceInvalid");
  EXPECT_EQ(failure(file_source), std::make_pair(std::string("kiv.material.source_invalid"), std::string()));
  // The root path ends in no name, and it is refused with the same code as a plain file.
  EXPECT_EQ(ub::inspect_material_source("/", "c").error().code, "kiv.material.source_invalid");

  const auto missing = ub::inspect_material_source((dir.path() / "gone").string(), "c");
  ASSERT_FALSE(missing);
  // Code and message key do not always go together. A path that does not exist has the code for an
  // invalid source but the key for an unreadable one, plus a reason; the plain file above has the
  // invalid key and no reason.
  EXPECT_EQ(missing.error().message_key, "errors.material.sourceUnreadable");
  EXPECT_EQ(failure(dir.path() / "gone"), std::make_pair(std::string("kiv.material.source_invalid"),
                                                         std::string("entity not found")));

  const fs::path empty = source("Empty");
  write_text(empty / "only.zip", "zip");
  // A readable folder without a single package has a code of its own; the zip file does not count
  // as one.
  EXPECT_EQ(failure(empty).first, "kiv.material.source_empty");

  const fs::path linked = source("Linked");
  package(linked / "a.unitypackage", asset_entries("g", "Assets/a.mat"));
  fs::create_directories(linked / "deep");
  // The link's target is never created and the link sits one level down, so it is refused for
  // being a link, wherever the walk meets it. The valid package beside it does not save the
  // source.
  if (!kiv::test_support::make_symlink(dir.path() / "unrelated", linked / "deep" / "link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_EQ(failure(linked), std::make_pair(std::string("kiv.material.source_unreadable"),
                                            std::string("invalid input parameter")));

  const fs::path not_gzip = source("Zip");
  // The name has the right extension but the content does not start like gzip, so the check rests
  // on the bytes.
  write_text(not_gzip / "renamed.unitypackage", "PK\x03\x04 zip bytes");
  EXPECT_EQ(failure(not_gzip), std::make_pair(std::string("kiv.material.archive_invalid"),
                                              std::string("invalid data")));

  const fs::path deps = source("Deps");
  package(deps / "a.unitypackage", asset_entries("g", "Assets/a.mat"));
  // The package here is valid, so the failure can come only from the dependency file.
  write_text(deps / "kiv-dependencies.json", R"(["a"])");
  EXPECT_EQ(failure(deps), std::make_pair(std::string("kiv.material.deps_invalid"), std::string("invalid data")));
}

TEST_F(MaterialInspection, RelativePathsJoinComponentsWithSlashes) {
  // This folder is never created: the relative text is worked out from the two paths alone.
  const fs::path root = dir.path() / "r";
  EXPECT_EQ(ub::source_relative_path_text(root, root / "Sub" / "x.unitypackage"), "Sub/x.unitypackage");
  // Names that are not UTF-8 exist only where paths are bytes.
  if (!kiv::common::native_paths_are_windows()) {
    // The invalid byte becomes U+FFFD, three bytes in UTF-8. The text is therefore fit for records
    // and display but cannot be turned back into the path.
    EXPECT_EQ(ub::source_relative_path_text(root, root / "\xff.unitypackage"), "\xef\xbf\xbd.unitypackage");
  }
}

}  // namespace source_inspection_test
