/*
 * Checks the dependency queries against a real library database rather than a fake. Observations
 * are written through the store and read back through the query object, either as JSON for lookups
 * or as records for a product's list. States that the recording call is not used for, such as a
 * human confirmation or an unreadable stored text, are made by SQL updates on the same database,
 * so each query must come after the update it is meant to see.
 */
#include "provider-host/catalog_routes/library_dependency_queries.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "zov-store/dependency_observations.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_dependency_queries_test {

namespace zs = kiv::zov_store;
using kiv::provider_host::LibraryDependencyQueries;
using zs::library_db_fixture::LibraryDb;

// Gives a complete, unresolved observation in which only product and name vary. Callers add a
// resolution to their own copy before recording it.
zs::NewDependencyObservation observation(const std::string& product, const std::string& name) {
  zs::NewDependencyObservation o;
  o.product_id = product;
  o.dep_kind = "shader";
  o.dep_name = name;
  o.raw_quote = "https://booth.pm/ja/items/300";
  o.source_span = "description_link";
  o.extraction_method = "link";
  o.extracted_by = "booth-deps/1";
  o.observed_at = "2026-01-01T00:00:00Z";
  o.processor_version = "booth-deps/1";
  return o;
}

// GoogleTest builds a new fixture for each test, so the updates of one test do not reach another.
// Each starts with product booth:700 and two observations, one resolved to booth:300 and one
// unresolved.
class LibraryDependencyQueriesTest : public ::testing::Test {
 protected:
  LibraryDependencyQueriesTest() {
    db.exec(zs::library_db_fixture::product_insert("booth:700", "title, availability",
                                                   "'Seven', 'https://schema.org/OutOfStock'"));
    auto resolved = observation("booth:700", "Gamma Shader");
    resolved.resolved_ref_product_id = "booth:300";
    resolved.resolution_evidence = {{"Gamma Shader", "https://booth.pm/ja/items/300", "description_link", {}}};
    // EXPECT is used because the ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_TRUE(zs::record_dependency_observation(*db, resolved));
    EXPECT_TRUE(zs::record_dependency_observation(*db, observation("booth:700", "Plain Shader")));
  }

  kiv::json::Value lookup(const std::string& name) {
    kiv::provider_host::DependenciesLookupParams params;
    params.name = name;
    auto page = queries.lookup(params);
    EXPECT_TRUE(page);
    // A failed lookup is reported above and then yields JSON null, since ASSERT cannot be used in
    // a function that returns a value.
    return page ? kiv::json::to_value(*page) : kiv::json::Value();
  }

  // Must stay declared before the queries, which are initialised from its store.
  LibraryDb db;
  LibraryDependencyQueries queries{db.store};
};

TEST_F(LibraryDependencyQueriesTest, ResolutionAdvisoryAndAvailability) {
  EXPECT_TRUE(queries.is_available());
  // Part of the name in another letter case is enough: shader finds both Gamma Shader and Plain
  // Shader.
  const kiv::json::Value page = lookup("shader");
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["matches"].size(), 2u);
  const kiv::json::Value& resolved = page["matches"][0];
  EXPECT_EQ(resolved["productTitle"], "Seven");
  EXPECT_EQ(resolved["availabilityRaw"], "https://schema.org/OutOfStock");
  // The stored schema.org address is passed on unchanged as the raw value and also reduced to a
  // status, here OutOfStock to unavailable.
  EXPECT_EQ(resolved["availabilityStatus"], "unavailable");
  EXPECT_EQ(resolved["resolvedProductId"], "booth:300");
  EXPECT_EQ(kiv::json::write_compact(resolved["advisory"]), R"({"installSource":"booth_page","confidence":"weak"})");
  EXPECT_TRUE(page["matches"][1]["advisory"].is_null());
  EXPECT_TRUE(page["matches"][1]["resolvedProductId"].is_null());

  // A resolution a person confirmed is a strong advisory.
  db.exec("UPDATE dependency_observations SET confirmed_by_human = 1 WHERE resolved_ref_product_id IS NOT NULL");
  EXPECT_EQ(lookup("gamma")["matches"][0]["advisory"]["confidence"], "strong");
  auto listed = queries.list_by_product("booth:700");
  // Two layers are checked: the query succeeded, and the product was found.
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ((*listed)->product_status, kiv::provider_host::DependencyProductStatus::Complete);
  ASSERT_TRUE((*listed)->observations[0].resolution);
  EXPECT_TRUE((*listed)->observations[0].resolution->confirmed);
  EXPECT_EQ((*listed)->observations[0].resolution->evidence.size(), 1u);
}

TEST_F(LibraryDependencyQueriesTest, UnknownProductsAndStoredTextsItCannotRead) {
  auto unknown = queries.list_by_product("booth:1");
  ASSERT_TRUE(unknown);
  // An unknown product is a successful answer with no value, not an error.
  EXPECT_EQ(*unknown, std::nullopt);
  // Observations of a product without a complete row: the product is "missing".
  ASSERT_TRUE(zs::record_dependency_observation(*db, observation("booth:2", "Orphan")));
  auto orphan = queries.list_by_product("booth:2");
  ASSERT_TRUE(orphan && *orphan);
  EXPECT_EQ((*orphan)->product_status, kiv::provider_host::DependencyProductStatus::Missing);

  // Each pass spoils one column of the only booth:2 row. The row is deleted and recorded anew at
  // the end of the pass, so the next failure comes from its own column alone.
  for (const char* column : {"dep_kind", "source_span", "extraction_method"}) {
    db.exec(std::string("UPDATE dependency_observations SET ") + column + " = 'Sideways' WHERE product_id = 'booth:2'");
    auto failed = queries.list_by_product("booth:2");
    ASSERT_FALSE(failed) << column;
    EXPECT_EQ(failed.error().code, "kiv.catalog.store_failed");
    EXPECT_EQ(failed.error().message_key, "errors.catalog.storeFailed");
    EXPECT_EQ(failed.error().category, "internal");
    kiv::provider_host::DependenciesLookupParams params;
    params.name = "orphan";
    // The lookup fails as a whole when a matching row cannot be read; it does not skip the row.
    EXPECT_FALSE(queries.lookup(params)) << column;
    db.exec("DELETE FROM dependency_observations WHERE product_id = 'booth:2'");
    ASSERT_TRUE(zs::record_dependency_observation(*db, observation("booth:2", "Orphan")));
  }
}

}  // namespace library_dependency_queries_test
