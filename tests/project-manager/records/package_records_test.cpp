/*
 * Checks the compact JSON text of the package records, from change previews and requests to
 * repository listings and version catalogues. Each check builds a record in place, passes it to
 * json::to_compact and compares the result with a hand-written literal, so a renamed, reordered or
 * dropped key fails just as a wrong value does. The checks share no state and cover writing only:
 * nothing is read back here.
 */
#include "project-manager/records/package_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace kiv::project_manager {
namespace package_records_test {

TEST(PackageRecords, AbsentValuesAreNullAndKeysKeepTheirOrder) {
  EXPECT_EQ(json::to_compact(ChangeItemV1{ChangeKind::Remove, "pkg.beta", std::nullopt, "Unused"}),
            R"({"kind":"remove","packageId":"pkg.beta","version":null,"reason":"Unused"})");
  // A default preview still writes its whole key set: empty lists become [] and the empty digest
  // becomes "", not null.
  EXPECT_EQ(json::to_compact(ChangePreviewV1{}),
            R"({"items":[],"conflicts":[],"removeLegacyFiles":[],"removeLegacyFolders":[],)"
            R"("destructive":false,"digest":""})");
  EXPECT_EQ(json::to_compact(PackageRequestV1{"pkg", std::nullopt}), R"({"packageId":"pkg","version":null})");
  EXPECT_EQ(json::to_compact(RepoInfoV01{std::nullopt, std::nullopt, std::nullopt, "/r/a.json", false}),
            R"({"repoId":null,"name":null,"url":null,"localPath":"/r/a.json","cached":false})");
  // cached and enabled get opposite values, so writing one in place of the other would show in the
  // text.
  EXPECT_EQ(json::to_compact(RepoInfoV02{"id", "n", "https://x/", std::nullopt, true, false}),
            R"({"repoId":"id","name":"n","url":"https://x/","localPath":null,"cached":true,"enabled":false})");
  // An unset updateAvailable is null, which a reader can tell apart from false.
  EXPECT_EQ(json::to_compact(InstalledListingV02{{InstalledPackageV02{"p", "1.0.0", {"q"}, std::nullopt, std::nullopt}},
                                                 true}),
            R"({"packages":[{"packageId":"p","version":"1.0.0","dependencies":["q"],"latestVersion":null,)"
            R"("updateAvailable":null}],"cacheSourced":true})");
  // The braces fill members by position, so this list must follow the declaration order of the
  // record.
  PackageCatalogV02 catalog{"/p", "pkg", std::nullopt, CatalogSource::Local, false, std::nullopt,
                            {CatalogVersionV01{"1.0.0", true, std::nullopt}}, true};
  EXPECT_EQ(json::to_compact(catalog),
            R"({"projectPath":"/p","packageId":"pkg","displayName":null,"source":"local","installed":false,)"
            R"("updateAvailable":null,"versions":[{"version":"1.0.0","yanked":true,"compatible":null}],)"
            R"("cacheSourced":true})");
  RepoCatalogV01 repos{{RepoCatalogRepoV01{"r", std::nullopt, true,
                                           {RepoCatalogPackageV01{"p", "P", std::nullopt, "2.0.0", 3}}}},
                       false};
  EXPECT_EQ(json::to_compact(repos),
            R"({"repos":[{"repoId":"r","name":null,"cached":true,"packages":[{"packageId":"p","displayName":"P",)"
            R"("description":null,"latestVersion":"2.0.0","versionCount":3}]}],"cacheSourced":false})");
  EXPECT_EQ(json::to_compact(TemplateEntryV01{"t", "Avatar"}), R"({"id":"t","name":"Avatar"})");
  EXPECT_EQ(json::to_compact(InstalledPackageV1{"p", "1.0.0", {}}),
            R"({"packageId":"p","version":"1.0.0","dependencies":[]})");
}

}  // namespace
}  // namespace kiv::project_manager
