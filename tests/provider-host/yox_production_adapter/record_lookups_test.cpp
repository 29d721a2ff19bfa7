// The record lookups and list writers, the application error constructors
// as the adapter's callers use them, and the library reads over a real
// library database feeding the local package inputs.
#include "provider-host/yox_production_adapter/record_lookups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hash.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/library_reads.hpp"
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"

namespace record_lookups_test {

using kiv::json::Value;
namespace hub = kiv::provider_host;

// Drives the small lookup, filter and writer functions with hand-made records, then the
// application error constructors, and last the library reads over a real database. The two
// builders below fill just the fields that the lookups and writers are checked on, so expected ids
// and JSON can be written out literally. The lookup cases turn on exact matching and list order,
// the error cases on how one error value is passed through successive calls. The database case
// runs in a fixed order: item, artifact, copy, then the reads, because each step uses ids or
// digests from the ones before it.
kiv::project_manager::VpmRepoEntry repo(std::optional<std::string> name, std::string id) {
  kiv::project_manager::VpmRepoEntry entry;
  entry.name = std::move(name);
  entry.id = std::move(id);
  return entry;
}

// Revision and time are fixed so that the JSON expected further down can be compared as one
// literal string; a change here must be made there too.
kiv::orchestrator::SavedRecipeSummary recipe(std::string id, std::string title) {
  kiv::orchestrator::SavedRecipeSummary summary;
  summary.recipe_id = std::move(id);
  summary.title = std::move(title);
  summary.revision = 3;
  summary.updated_at = "2026-01-01T00:00:00.000Z";
  return summary;
}

TEST(RecordLookups, FindFilterAndWrite) {
  // The unnamed entry comes first so that a lookup has to step over a missing name, and the two
  // "Shop" entries differ only by id to show which one is taken.
  const std::vector<kiv::project_manager::VpmRepoEntry> repos = {repo(std::nullopt, "none"), repo("Other", "o"),
                                                                 repo("Shop", "first"), repo("Shop", "second")};
  // With duplicate names the earlier entry in the list wins, so "first" is returned and "second"
  // is never reached.
  EXPECT_EQ(hub::find_repository_by_name(repos, "Shop")->id, "first");
  // Repository names are compared with their case, unlike the recipe titles below.
  EXPECT_FALSE(hub::find_repository_by_name(repos, "shop"));
  EXPECT_FALSE(hub::find_repository_by_name({}, "Shop"));

  kiv::zov_store::CatalogProductSummary p123;
  p123.product_id = "booth:123";
  kiv::zov_store::CatalogProductSummary p0123;
  p0123.product_id = "booth:0123";
  // The number is compared as text, not as an integer: "0123" and "123" would be equal as numbers
  // but name different products here.
  EXPECT_FALSE(hub::find_catalog_product_by_number({p123}, "0123"));
  EXPECT_EQ(hub::find_catalog_product_by_number({p123, p0123}, "0123")->product_id, "booth:0123");
  EXPECT_EQ(hub::find_catalog_product_by_number({p123}, "123")->product_id, "booth:123");

  const std::vector<kiv::orchestrator::SavedRecipeSummary> recipes = {recipe("r1", "xABy"), recipe("r2", "a b"),
                                                                     recipe("r3", "ÄBC")};
  auto ids = [](const std::vector<kiv::orchestrator::SavedRecipeSummary>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.recipe_id);
    return out;
  };
  // "ab" is found inside "xABy" whatever the case. "a b" fails because the space splits the two
  // letters, and "ÄBC" fails because Ä is not treated as a plain A.
  EXPECT_EQ(ids(hub::filter_recipes_by_title(recipes, "ab")), (std::vector<std::string>{"r1"}));
  // Case folding reaches beyond ASCII: a small ä finds the capital Ä, which a byte-wise ASCII
  // lowering would miss.
  EXPECT_EQ(ids(hub::filter_recipes_by_title(recipes, "äb")), (std::vector<std::string>{"r3"}));
  // An empty filter text keeps the whole list instead of matching nothing.
  EXPECT_EQ(ids(hub::filter_recipes_by_title(recipes, "")).size(), 3u);

  const auto written = hub::recipe_summaries_to_json({recipes[0]});
  ASSERT_EQ(written.size(), 1u);
  // Comparing the full compact text pins the member names, their order and the absence of further
  // members all at once.
  EXPECT_EQ(kiv::json::write_compact(written[0]),
            R"({"recipeId":"r1","revision":3,"title":"xABy","updatedAt":"2026-01-01T00:00:00.000Z"})");
  // The id -1 is written as an ordinary number, neither dropped nor turned into null.
  const auto downloads = hub::downloadables_to_json({{-1, "a.zip"}, {7, "b.zip"}});
  EXPECT_EQ(kiv::json::write_compact(Value(downloads)),
            R"([{"downloadableId":-1,"fileName":"a.zip"},{"downloadableId":7,"fileName":"b.zip"}])");
  EXPECT_TRUE(hub::downloadables_to_json({}).empty());
}

TEST(AppErrorConstructors, DefaultsParamsAndProductionBuilders) {
  using kiv::orchestrator::ErrorCategory;
  auto empty = kiv::orchestrator::new_app_error("", ErrorCategory::Validation, "", "");
  // An error without parameters has no "params" member at all, while empty strings are still
  // written.
  EXPECT_EQ(kiv::orchestrator::write_app_error_json(empty),
            R"({"schemaVersion":1,"code":"","category":"validation","messageKey":"",)"
            R"("recoverable":false,"retryable":false,"correlationId":""})");
  // The three calls set zeta=1, alpha=2 and zeta=3. The repeated key replaces the earlier value,
  // and the members come out sorted by name, so the result is alpha 2, zeta 3.
  auto one = kiv::orchestrator::app_error_with_param(empty, "zeta", "1");
  one = kiv::orchestrator::app_error_with_param(std::move(one), "alpha", "2");
  one = kiv::orchestrator::app_error_with_param(std::move(one), "zeta", "3");
  EXPECT_EQ(kiv::json::write_compact(kiv::orchestrator::app_error_to_json_value(one)["params"]),
            R"({"alpha":"2","zeta":"3"})");

  const auto open = kiv::orchestrator::new_yox_production_error("project_open", "Close it.");
  EXPECT_EQ(open.code, "kiv.yox_production.project_open");
  EXPECT_EQ(open.category, ErrorCategory::Validation);
  EXPECT_TRUE(open.recoverable);
  EXPECT_FALSE(open.retryable);
  // For this one code the constructor appends its own sentence to the caller's detail and adds a
  // suggested action.
  EXPECT_EQ(std::get<std::string>(open.params->at("detail")), "Close it. You can save and close Unity first.");
  EXPECT_EQ(std::get<std::string>(open.params->at("suggestedAction")), "yox.production.closeEditor");
  const auto other = kiv::orchestrator::yox_production_error_from_str("project_opened", "x");
  // "project_opened" merely starts like the special code, so it gets the detail alone. This guards
  // against matching by prefix.
  EXPECT_EQ(other.params->size(), 1u);
}

TEST(LibraryDatabaseReads, FeedTheLocalPackageInputs) {
  namespace zs = kiv::zov_store;
  zs::library_db_fixture::LibraryDb db;
  kiv::test_support::TempDir dir;
  const std::filesystem::path package = dir.path() / "Pack.unitypackage";
  kiv::test_support::write_text(package, "bytes");
  // The library stores digests with a "sha256:" prefix; the package inputs checked below carry the
  // bare hex digits.
  const std::string digest = "sha256:" + kiv::common::sha256_hex("bytes");
  auto item = zs::create_warehouse_item(*db, "Shop item", "downloaded_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item) << item.error().to_string();
  // The 5 is the byte length of the text "bytes" written to the package file above.
  ASSERT_TRUE(zs::register_local_artifact(*db, {digest, 5, std::nullopt, std::nullopt, "2026-01-01T00:00:00.000Z"}));
  auto copy = zs::add_artifact_copy(*db, item->warehouse_item_id, digest, "Pack.unitypackage", package.string(),
                                    zs::CopyRole::Original, "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(copy) << copy.error().to_string();

  const auto reads = hub::library_database_reads(db.store);
  hub::LocalInputCache cache;
  hub::MaterialHashCache hashes;
  // The "data" folder has not been created by the test at this point; the listing has to succeed
  // all the same.
  auto listed = hub::list_local_package_inputs({*reads, cache, hashes, dir.path() / "data"});
  ASSERT_TRUE(listed) << std::get<std::string>(listed.error().params->at("detail"));
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].source_id, copy->copy_id);
  EXPECT_EQ((*listed)[0].item_name, "Shop item");
  EXPECT_EQ((*listed)[0].sha256, kiv::common::sha256_hex("bytes"));
  // This checks that the read succeeds, not that it finds a product: none was added to the
  // database.
  EXPECT_TRUE(reads->list_all_catalog_products());
  // A product without stored types gives a successful empty list and not an error.
  EXPECT_TRUE(reads->list_product_library_types("booth:1")->empty());
}

}  // namespace record_lookups_test
