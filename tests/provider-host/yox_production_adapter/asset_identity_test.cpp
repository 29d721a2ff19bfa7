#include "provider-host/yox_production_adapter/asset_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "project-manager/known_packages/known_packages.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace asset_identity_test {

using kiv::provider_host::AssetGuidMap;
using kiv::provider_host::ImportPlan;
using kiv::provider_host::ShaderReferences;
namespace fs = std::filesystem;

constexpr const char* kGuid = "0123456789abcdef0123456789ABCDEF";

std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  return std::get<std::string>(error.params->at("detail"));
}

// One extracted asset folder as Unity writes it: CRLF metadata, optional content.
fs::path make_asset(const fs::path& root, const std::string& guid, const std::string& meta,
                    const std::string* content) {
  fs::path folder = root / guid;
  kiv::test_support::write_text(folder / "asset.meta", meta);
  if (content) kiv::test_support::write_text(folder / "asset", *content);
  return folder;
}

std::string meta_for(const std::string& guid) { return "fileFormatVersion: 2\r\nguid: " + guid + "\r\nfolderAsset: no\r\n"; }

struct Planner {
  ImportPlan plan;
  AssetGuidMap guids;
  ShaderReferences shaders;
  std::vector<std::string> listed;
  kiv::Result<void, kiv::orchestrator::AppErrorV1> run(const fs::path& folder, const std::string& path) {
    return kiv::provider_host::plan_package_asset_import(folder, path, plan, guids, shaders, listed);
  }
};

TEST(AssetPathRule, AcceptsAndRefuses) {
  struct Case {
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"Assets/a b/c.d", true},  {"Assets/x.mat", true},     {"Assets/", false},      {"Assets", false},
      {"Assets/a:b.mat", false}, {"Assets/x/../y", false},   {"Assets/dir./f", false}, {"Assets/f ", false},
      {"Assets//f", false},      {"Assets/f/", false},       {"Assets/./f", false},   {"Packages/x", false},
      {"Assets/a\\b", false},    {"Assets/a\x01" "b", false}, {"Assets/a\xc2\x85" "b", false},
      {"Assets/CON", false},     {"Assets/nul.txt", false},  {"Assets/x/Com1 .mat", false},
      {"Assets/lpt9", false},    {"Assets/COM0", false},      {"Assets/CONSOLE.mat", true},
      {"Assets/LPT10", true},    {"Assets/LPT\u00B2.txt", false}, {"Assets/x/COM\u00B9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::provider_host::is_supported_package_asset_path(c.path), c.accepted) << c.path;
  }
}

TEST(AssetIdentity, IdentityChecksTable) {
  struct Case {
    const char* name;
    std::string folder;
    std::string meta;
    const char* code;  // nullptr: accepted
    const char* detail;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const Case cases[] = {
      {"upper folder, lower meta", upper, meta_for("0123456789abcdef0123456789abcdef"), nullptr, ""},
      {"not a guid", "0123", meta_for("0123"), "kiv.yox_production.source_invalid", "Invalid Unity asset GUID."},
      {"empty guid value", upper, "guid: \r\n", "kiv.yox_production.asset_conflict",
       "Unity metadata identity differs from its package GUID: Assets/a.png"},
      {"indented guid line", upper, " guid: " + upper + "\n", "kiv.yox_production.asset_conflict",
       "Unity metadata identity differs from its package GUID: Assets/a.png"},
      {"second guid line", upper, meta_for(upper) + "guid: " + upper + "\n", "kiv.yox_production.asset_conflict",
       "Unity metadata identity differs from its package GUID: Assets/a.png"},
      {"other guid", upper, meta_for("ffffffffffffffffffffffffffffffff"), "kiv.yox_production.asset_conflict",
       "Unity metadata identity differs from its package GUID: Assets/a.png"},
  };
  for (const Case& c : cases) {
    kiv::test_support::TempDir dir;
    std::string content = "png";
    fs::path folder = make_asset(dir.path(), c.folder, c.meta, &content);
    Planner p;
    auto r = p.run(folder, "Assets/a.png");
    if (!c.code) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(p.guids.begin()->first, c.folder) << c.name;
      EXPECT_EQ(p.plan.size(), 2u) << c.name;
      EXPECT_EQ(p.listed, std::vector<std::string>{"Assets/a.png"}) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().code, c.code) << c.name;
      EXPECT_EQ(detail_of(r.error()), c.detail) << c.name;
    }
  }
}

TEST(AssetIdentity, MissingMetaNamesThePath) {
  kiv::test_support::TempDir dir;
  fs::create_directories(dir.path() / kGuid);
  Planner p;
  auto r = p.run(dir.path() / kGuid, "Assets/m.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.yox_production.source_invalid");
  EXPECT_TRUE(detail_of(r.error()).starts_with("Read metadata for Assets/m.png: ")) << detail_of(r.error());
}

TEST(AssetIdentity, FolderAssetPlansOnlyItsMeta) {
  kiv::test_support::TempDir dir;
  fs::path folder = make_asset(dir.path(), kGuid, meta_for(kGuid), nullptr);
  Planner p;
  ASSERT_TRUE(p.run(folder, "Assets/Folder"));
  ASSERT_EQ(p.plan.size(), 1u);
  EXPECT_EQ(p.plan.begin()->first, "Assets/Folder.meta");
  EXPECT_TRUE(p.listed.empty());
}

TEST(AssetIdentity, LinkedAssetIsNotPlanned) {
  kiv::test_support::TempDir dir;
  std::string content = "outside";
  kiv::test_support::write_text(dir.path() / "outside.png", content);
  fs::path folder = make_asset(dir.path() / "pkg", kGuid, meta_for(kGuid), nullptr);
  if (!kiv::test_support::make_symlink(dir.path() / "outside.png", folder / "asset")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  Planner p;
  ASSERT_TRUE(p.run(folder, "Assets/a.png"));
  EXPECT_EQ(p.plan.count("Assets/a.png"), 0u);
  EXPECT_TRUE(p.listed.empty());
}

TEST(AssetIdentity, TwoPackagesSameAssetAndConflicts) {
  kiv::test_support::TempDir dir;
  std::string same = "same bytes";
  std::string other = "other bytes";
  fs::path first = make_asset(dir.path() / "p1", kGuid, meta_for(kGuid), &same);
  fs::path second = make_asset(dir.path() / "p2", kGuid, meta_for(kGuid), &same);
  Planner p;
  ASSERT_TRUE(p.run(first, "Assets/a.png"));
  std::vector<std::string> first_listed = std::move(p.listed);
  p.listed.clear();
  ASSERT_TRUE(p.run(second, "Assets/a.png"));
  EXPECT_EQ(first_listed, std::vector<std::string>{"Assets/a.png"});
  EXPECT_EQ(p.listed, std::vector<std::string>{"Assets/a.png"});
  EXPECT_EQ(p.plan.size(), 2u);
  EXPECT_EQ(p.plan.at("Assets/a.png"), first / "asset");

  // The same GUID under another path.
  auto moved = p.run(second, "Assets/b.png");
  ASSERT_FALSE(moved);
  EXPECT_EQ(detail_of(moved.error()),
            std::string("GUID ") + kGuid + " maps to both Assets/a.png and Assets/b.png.");

  // The same path with other content.
  const std::string guid2 = "11111111111111111111111111111111";
  fs::path third = make_asset(dir.path() / "p3", guid2, meta_for(guid2), &other);
  fs::path fourth = make_asset(dir.path() / "p4", "22222222222222222222222222222222",
                               meta_for("22222222222222222222222222222222"), &same);
  ASSERT_TRUE(p.run(fourth, "Assets/c.png"));
  auto clash = p.run(third, "Assets/c.png");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code, "kiv.yox_production.asset_conflict");
  EXPECT_EQ(detail_of(clash.error()),
            "Selected packages contain different files at Assets/c.png. Choose compatible package versions.");
}

TEST(AssetIdentity, UpperCaseMaterialIsInspectedForItsShader) {
  kiv::test_support::TempDir dir;
  std::string material = "%YAML 1.1\r\nMaterial:\r\n  m_Name: Body\r\n  _lilToonVersion: 43\r\n";
  fs::path folder = make_asset(dir.path(), kGuid, meta_for(kGuid), &material);
  Planner p;
  ASSERT_TRUE(p.run(folder, "Assets/Body.MAT"));
  ASSERT_EQ(p.shaders.size(), 1u);
  EXPECT_EQ(kiv::project_manager::known_package_at(p.shaders.begin()->first).package_id, "jp.kerupa.liltoon");
  EXPECT_TRUE(p.shaders.begin()->second.empty());
}

}  // namespace asset_identity_test
