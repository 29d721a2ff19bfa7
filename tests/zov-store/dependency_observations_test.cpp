#include "zov-store/dependency_observations.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::dependency_observations_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;

NewDependencyObservation shader_dependency() {
  NewDependencyObservation o;
  o.product_id = "booth:4012345";
  o.dep_kind = "shader";
  o.dep_name = "lilToon";
  o.raw_quote = "\u5FC5\u9808: lilToon 1.7 \u4EE5\u964D";
  o.source_span = "120..141";
  o.version_hint = "1.7";
  o.extraction_method = "description_link";
  o.extracted_by = "booth-deps/1";
  o.observed_at = "2025-03-01T10:00:00.000Z";
  o.processor_version = "deps/1";
  return o;
}

TEST(ZovDependencyObservations, RecordsAndReadsBack) {
  LibraryDb db;
  auto plain = record_dependency_observation(*db, shader_dependency());
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->resolution_evidence, std::nullopt);  // an empty list is stored as NULL
  EXPECT_FALSE(plain->confirmed_by_human);              // the column's default
  EXPECT_EQ(plain->dep_name, "lilToon");
  EXPECT_EQ(plain->content_hash, std::nullopt);

  auto resolved = shader_dependency();
  resolved.resolved_ref_product_id = "booth:3087170";
  resolved.resolution_evidence = {{"lilToon", "https://booth.pm/ja/items/3087170", "130..137", {}}};
  resolved.run_id = "run-7";
  auto second = record_dependency_observation(*db, resolved);
  ASSERT_TRUE(second);
  EXPECT_GT(second->observation_id, plain->observation_id);
  EXPECT_EQ(second->resolution_evidence, resolved.resolution_evidence);
  EXPECT_EQ(db.text("SELECT resolution_evidence FROM dependency_observations WHERE observation_id=" +
                    std::to_string(second->observation_id)),
            R"([{"linkText":"lilToon","linkUrl":"https://booth.pm/ja/items/3087170","span":"130..137","note":null}])");

  // The same observation again is a new row.
  auto third = record_dependency_observation(*db, resolved);
  ASSERT_TRUE(third);
  db.exec("UPDATE dependency_observations SET confirmed_by_human=1 WHERE observation_id=" +
          std::to_string(third->observation_id));
  auto all = list_dependency_observations(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], *plain);
  EXPECT_EQ((*all)[1], *second);
  EXPECT_TRUE((*all)[2].confirmed_by_human);

  auto locked = db.store->lock();
  auto missing = read_dependency_observation(locked, 999);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST(ZovDependencyObservations, EvidenceIsReadStrictly) {
  const struct {
    const char* stored;
    bool readable;
  } cases[] = {
      {R"([{"linkText":"a","linkUrl":"u","span":"s"}])", true},
      {R"([{"linkText":"a","linkUrl":"u","span":"s","note":"n"}] )", true},
      {"[]", true},
      {R"([{"linkText":"a","linkUrl":"u","span":"s","extra":1}])", false},
      {R"([{"linkText":"a","linkUrl":"u"}])", false},
      {R"([{"linkText":"a","linkText":"b","linkUrl":"u","span":"s"}])", false},
      {R"([{"linkText":"a","linkUrl":"u","span":"s","note":5}])", false},
      {R"([["a","u","s",null]])", false},
      {R"({"linkText":"a","linkUrl":"u","span":"s"})", false},
      {R"([] x)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    LibraryDb db;
    auto recorded = record_dependency_observation(*db, shader_dependency());
    ASSERT_TRUE(recorded);
    auto stored = std::string(c.stored);
    for (std::size_t at = stored.find('\''); at != std::string::npos; at = stored.find('\'', at + 2)) {
      stored.insert(at, "'");
    }
    db.exec("UPDATE dependency_observations SET resolution_evidence='" + stored + "'");
    auto listed = list_dependency_observations(*db);
    if (c.readable) {
      ASSERT_TRUE(listed) << listed.error().to_string();
      EXPECT_TRUE((*listed)[0].resolution_evidence.has_value());
    } else {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().to_string(),
                std::string("invalid persisted resolution_evidence: ") + c.stored);
    }
  }
}

TEST(ZovDependencyObservations, ATypeErrorInAnyRowFailsTheList) {
  LibraryDb db(Flavour::Untyped);
  ASSERT_TRUE(record_dependency_observation(*db, shader_dependency()));
  db.exec("UPDATE dependency_observations SET dep_name=NULL");
  auto listed = list_dependency_observations(*db);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ZovStoreError::Kind::Database);
}

TEST(ZovDescriptionLinks, ReplacedWholeAndKeptInOrder) {
  LibraryDb db;
  ASSERT_TRUE(upsert_product_description_links(*db, "booth:1", {"booth:9", "booth:8"}, "sha256:a", "t2"));
  ASSERT_TRUE(upsert_product_description_links(*db, "booth:1", {"booth:B", "booth:A", "booth:B"},
                                               "sha256:b", "t1"));
  ASSERT_TRUE(upsert_product_description_links(*db, "booth:2", {}, "sha256:c", "t3"));
  auto links = map_product_description_links(*db);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::map<std::string, std::vector<std::string>>{
                        {"booth:1", {"booth:B", "booth:A", "booth:B"}}, {"booth:2", {}}}));
  EXPECT_EQ(db.text("SELECT content_hash || '|' || observed_at || '|' || target_ids FROM "
                    "product_description_links WHERE product_id='booth:1'"),
            R"(sha256:b|t1|["booth:B","booth:A","booth:B"])");

  db.exec("UPDATE product_description_links SET target_ids='[1]' WHERE product_id='booth:2'");
  auto broken = map_product_description_links(*db);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ZovStoreError::Kind::Json);
  EXPECT_EQ(broken.error().to_string().rfind("ZOV store JSON failed: ", 0), 0u);
}

}  // namespace kiv::zov_store::dependency_observations_test
