/*
 * Writes dependency observations and description links into the fixture's library database and
 * checks what comes back when they are read, listed or looked up. Tests start from one complete
 * sample observation, change a copy and record it through the store; a helper does this for
 * several names at one time and returns the ids the expectations are built from. Where a case
 * needs a stored value that the write calls do not produce, raw SQL puts it there before the next
 * read. An absent row or product is an answer without a value, while a row that cannot be read
 * fails the whole call.
 */
#include "zov-store/dependency_observations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::dependency_observations_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;

// The resolution fields, the run id and the content hash stay unset, so a test that needs one sets
// it on its own copy.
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
  // The empty fourth member is the note. It is stored as an explicit "note":null and not left out,
  // which the exact JSON text below pins down.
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
  // Confirmed through SQL on the third row alone, so the list has to take the flag from the row
  // and cannot pass by returning the default.
  db.exec("UPDATE dependency_observations SET confirmed_by_human=1 WHERE observation_id=" +
          std::to_string(third->observation_id));
  auto all = list_dependency_observations(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // The list runs in recording order, by rising observation id, and gives back the same values the
  // record calls returned.
  EXPECT_EQ((*all)[0], *plain);
  EXPECT_EQ((*all)[1], *second);
  EXPECT_TRUE((*all)[2].confirmed_by_human);

  // This read works on a connection the caller has already locked. An id without a row is a
  // successful call with an empty answer, so the two levels are checked one after the other.
  auto locked = db.store->lock();
  auto missing = read_dependency_observation(locked, 999);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

// Stored evidence must be an array of objects with linkText, linkUrl and span. A note may be
// missing but must be text when it has a value; extra keys, repeated keys and text after the array
// are refused, while trailing white space is not.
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
    // A new database for each case keeps a single row in the table, so the UPDATE without a WHERE
    // and the index [0] both mean the observation just recorded.
    LibraryDb db;
    auto recorded = record_dependency_observation(*db, shader_dependency());
    ASSERT_TRUE(recorded);
    auto stored = std::string(c.stored);
    // Doubles single quotes for the SQL literal. The search resumes two characters on, past the
    // pair just made: a'b has its quote at 1, becomes a''b, and the search goes on from 3.
    // Resuming at 1 would find the same quote for ever.
    for (std::size_t at = stored.find('\''); at != std::string::npos; at = stored.find('\'', at + 2)) {
      stored.insert(at, "'");
    }
    db.exec("UPDATE dependency_observations SET resolution_evidence='" + stored + "'");
    auto listed = list_dependency_observations(*db);
    if (c.readable) {
      ASSERT_TRUE(listed) << listed.error().to_string();
      // A stored [] also reads back as a present, empty list. The record call writes NULL for an
      // empty list, so the two forms stay distinct on reading.
      EXPECT_TRUE((*listed)[0].resolution_evidence.has_value());
    } else {
      ASSERT_FALSE(listed);
      // The message repeats the column's text unchanged, so it is compared with c.stored and not
      // with the copy whose quotes were doubled.
      EXPECT_EQ(listed.error().to_string(),
                std::string("invalid persisted resolution_evidence: ") + c.stored);
    }
  }
}

TEST(ZovDependencyObservations, ATypeErrorInAnyRowFailsTheList) {
  // The NULL has to get into dep_name for the read to be the step that fails, so this database is
  // created with the untyped schema.
  LibraryDb db(Flavour::Untyped);
  ASSERT_TRUE(record_dependency_observation(*db, shader_dependency()));
  db.exec("UPDATE dependency_observations SET dep_name=NULL");
  auto listed = list_dependency_observations(*db);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ZovStoreError::Kind::Database);
}

// Observations of `product` named `names`, recorded at `at`; answers their ids.
std::vector<std::int64_t> record_named(LibraryDb& db, const std::string& product, const std::string& at,
                                       const std::vector<std::string>& names, const std::string& kind = "other") {
  std::vector<std::int64_t> ids;
  for (const auto& name : names) {
    auto o = shader_dependency();
    o.product_id = product;
    o.dep_kind = kind;
    o.dep_name = name;
    o.observed_at = at;
    auto stored = record_dependency_observation(*db, o);
    EXPECT_TRUE(stored);
    // A failed record still adds an entry, 0, so the ids stay in step with the names and an index
    // such as b10[2] remains valid.
    ids.push_back(stored ? stored->observation_id : 0);
  }
  return ids;
}

// Keeps the order of the observations, so comparing the result checks the order as well as the
// selection.
std::vector<std::int64_t> ids_of(const std::vector<DependencyObservation>& observations) {
  std::vector<std::int64_t> ids;
  for (const auto& o : observations) ids.push_back(o.observation_id);
  return ids;
}

TEST(ZovDependencyObservations, AProductsLatestRecording) {
  LibraryDb db;
  db.exec(library_db_fixture::product_insert("booth:1"));
  record_named(db, "booth:1", "2025-03-01T10:00:00.000Z", {"Old A", "Old B"});
  // The latest recording is all rows sharing the product's greatest observed_at, here two of them.
  // The later time stored for booth:2 must not affect what booth:1 answers.
  const auto latest = record_named(db, "booth:1", "2025-03-02T10:00:00.000Z", {"New A", "New B"});
  record_named(db, "booth:2", "2025-03-05T10:00:00.000Z", {"Other"});

  auto read = read_product_dependency_observations(*db, "booth:1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->product_status, "complete");
  EXPECT_EQ(ids_of(read->observations), latest);

  // Observations without a product row; a product row without observations.
  auto orphan = read_product_dependency_observations(*db, "booth:2");
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->product_status, std::nullopt);
  EXPECT_EQ(orphan->observations.size(), 1u);
  db.exec(library_db_fixture::product_insert("booth:3"));
  db.exec("UPDATE products SET status='partial' WHERE product_id='booth:3'");
  auto bare = read_product_dependency_observations(*db, "booth:3");
  ASSERT_TRUE(bare);
  // The status comes from the product row even when there is nothing to list, and it is passed on
  // as stored.
  EXPECT_EQ(*bare, (ProductDependencyObservations{"partial", {}}));
  auto unknown = read_product_dependency_observations(*db, "booth:9");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, ProductDependencyObservations{});
}

TEST(ZovDependencyObservations, LookupAcrossTheLatestRecordings) {
  LibraryDb db;
  db.exec(library_db_fixture::product_insert("booth:20", "title, availability", "'Twenty', 'sold out'"));
  // "Old Shader" gets higher ids than these rows but the smaller time, "t1" against "t2", so
  // picking the latest recording by id would give the wrong rows.
  const auto b20 = record_named(db, "booth:20", "t2", {"lilToon Shader", "Hair"}, "shader");
  record_named(db, "booth:20", "t1", {"Old Shader"}, "shader");  // an earlier recording, recorded later
  const auto b10 = record_named(db, "booth:10", "t5", {"Poiyomi SHADER", "Tool", "shader pack"});
  const auto b30 = record_named(db, "booth:30", "t1", {"\u30b7\u30a7\u30fc\u30c0\u30fc Shader"});

  // The total counts the matches before paging. Limit 2 with offset 1 takes the second and third
  // of the four matches, and offset 9 lies past the end and gives no rows, yet both report 4. The
  // kind filter leaves b20[0] alone, because the other matches were recorded as "other".
  const struct {
    const char* name;
    std::optional<std::string> kind;
    std::uint64_t limit, offset;
    std::uint64_t total;
    std::vector<std::int64_t> ids;
  } cases[] = {
      // Ordered by product id, then observation id; every product's latest recording only.
      {"shader", std::nullopt, 50, 0, 4, {b10[0], b10[2], b20[0], b30[0]}},
      {"SHADER p", std::nullopt, 50, 0, 1, {b10[2]}},
      {"shader", "shader", 50, 0, 1, {b20[0]}},
      {"shader", std::nullopt, 2, 1, 4, {b10[2], b20[0]}},
      {"shader", std::nullopt, 2, 9, 4, {}},
      // Only ASCII letters are folded.
      {"\u30b7\u30a7", std::nullopt, 50, 0, 1, {b30[0]}},
      {"old", std::nullopt, 50, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto page = lookup_dependency_observations(*db, {c.name, c.kind, c.limit, c.offset});
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->total, c.total) << c.name;
    std::vector<std::int64_t> ids;
    for (const auto& row : page->rows) ids.push_back(row.observation.observation_id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  auto page = lookup_dependency_observations(*db, {"hair", std::nullopt, 50, 0});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].product_title, "Twenty");
  EXPECT_EQ(page->rows[0].product_availability, "sold out");
  EXPECT_EQ(page->rows[0].observation.dep_name, "Hair");
  // booth:10 has observations but no product row. The match must still be returned, with the title
  // left empty.
  auto orphan = lookup_dependency_observations(*db, {"tool", std::nullopt, 50, 0});
  ASSERT_TRUE(orphan);
  ASSERT_EQ(orphan->rows.size(), 1u);
  EXPECT_EQ(orphan->rows[0].product_title, std::nullopt);
}

TEST(ZovDescriptionLinks, ReplacedWholeAndKeptInOrder) {
  LibraryDb db;
  ASSERT_TRUE(upsert_product_description_links(*db, "booth:1", {"booth:9", "booth:8"}, "sha256:a", "t2"));
  // The second call carries the earlier time, "t1" after "t2", and still replaces the row: the
  // last call wins, whatever its time. The repeated booth:B is kept, so the targets are a sequence
  // and not a set.
  ASSERT_TRUE(upsert_product_description_links(*db, "booth:1", {"booth:B", "booth:A", "booth:B"},
                                               "sha256:b", "t1"));
  // A product without links still gets a row, and appears in the map with an empty list.
  ASSERT_TRUE(upsert_product_description_links(*db, "booth:2", {}, "sha256:c", "t3"));
  auto links = map_product_description_links(*db);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::map<std::string, std::vector<std::string>>{
                        {"booth:1", {"booth:B", "booth:A", "booth:B"}}, {"booth:2", {}}}));
  EXPECT_EQ(db.text("SELECT content_hash || '|' || observed_at || '|' || target_ids FROM "
                    "product_description_links WHERE product_id='booth:1'"),
            R"(sha256:b|t1|["booth:B","booth:A","booth:B"])");

  // A number among the targets makes one row unreadable. The whole map fails, although the row of
  // booth:1 is still good.
  db.exec("UPDATE product_description_links SET target_ids='[1]' WHERE product_id='booth:2'");
  auto broken = map_product_description_links(*db);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ZovStoreError::Kind::Json);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // detail after it open.
  EXPECT_EQ(broken.error().to_string().rfind("ZOV store JSON failed: ", 0), 0u);
}

}  // namespace kiv::zov_store::dependency_observations_test
