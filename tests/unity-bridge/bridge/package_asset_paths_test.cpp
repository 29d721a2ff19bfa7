// Asset paths of a package folder.
#include "unity-bridge/bridge/package_asset_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace package_asset_paths_test {

namespace fs = std::filesystem;
using namespace kiv::unity_bridge;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

TEST(PackageAssetPaths, FilesBelowTheFolderWithoutMetaFiles) {
  TempDir dir;
  write_text(dir.path() / "a.prefab", "x");
  write_text(dir.path() / "a.prefab.meta", "x");
  // The suffix rule looks at files, not folders: b.asset is listed although its folder ends in
  // ".meta", while b.asset.meta is left out.
  write_text(dir.path() / "Sub.meta/b.asset", "x");
  write_text(dir.path() / "Sub.meta/b.asset.meta", "x");
  write_text(dir.path() / "meta", "x");
  // The match is on ".meta" exactly. A file named "meta" has no such suffix and ".META" differs in
  // case, so both are listed.
  write_text(dir.path() / "Deep/er/c.META", "x");
  fs::create_directories(dir.path() / "Empty");
  // The call appends to the list and must leave what is already there.
  std::vector<std::string> out{"kept"};
  ASSERT_TRUE(list_package_asset_paths(dir.path(), std::nullopt, "sample-package", out));
  // The order of the listing is not promised, so the new part is sorted while "kept" has to stay
  // at the front.
  std::sort(out.begin() + 1, out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "Packages/sample-package/Deep/er/c.META",
                                           "Packages/sample-package/Sub.meta/b.asset",
                                           "Packages/sample-package/a.prefab", "Packages/sample-package/meta"}));

  out.clear();
  // An empty folder is a success with no paths, unlike a missing one, which is an error.
  ASSERT_TRUE(list_package_asset_paths(dir.path() / "Empty", std::nullopt, "p", out));
  EXPECT_TRUE(out.empty());
  // The optional subfolder goes between the package name and the file: b.asset in the listed
  // folder becomes "Packages/p/Runtime/b.asset". The listed folder's own name does not appear.
  ASSERT_TRUE(list_package_asset_paths(dir.path() / "Sub.meta", std::string("Runtime"), "p", out));
  EXPECT_EQ(out, std::vector<std::string>{"Packages/p/Runtime/b.asset"});
}

TEST(PackageAssetPaths, AFolderThatCannotBeListedFails) {
  TempDir dir;
  std::vector<std::string> out;
  auto r = list_package_asset_paths(dir.path() / "missing", std::nullopt, "p", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, kiv::project_manager::IoErrorKind::NotFound);
}

}  // namespace package_asset_paths_test
