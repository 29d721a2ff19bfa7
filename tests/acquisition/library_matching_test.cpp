// Matching local entries to products, and the terms answers of list rows.
#include "acquisition/library_view/library_matching.hpp"
#include "acquisition/library_view/library_terms_view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "zov-store/library_records.hpp"

namespace library_matching_test {

namespace view = kiv::acquisition::library_view;
namespace zs = kiv::zov_store;
using kiv::json::Value;

// Without a title the optional stays empty, so such a product has no name to match by. The
// fixture's "local:abc" is built this way.
zs::CatalogProductSummary product(const std::string& key, std::optional<std::string> title = std::nullopt) {
  zs::CatalogProductSummary p;
  p.product_id = key;
  p.title = std::move(title);
  return p;
}

// Builds one evidence row. The copy id is derived from the path, `products` becomes the list of
// products mapped to the copy's digest, and `generated` picks the role that decides whether
// matching considers the copy.
view::CopyEvidenceRow copy(const std::string& path, const std::string& sha, std::vector<std::string> products = {},
                           bool generated = false) {
  view::CopyEvidenceRow row;
  row.copy.copy_id = "cpy-" + path;
  row.copy.relative_path = path;
  row.copy.artifact_sha256 = sha;
  row.copy.role = generated ? zs::CopyRole::GeneratedVpm : zs::CopyRole::Original;
  row.product_ids = std::move(products);
  return row;
}

// Holds a small catalogue whose entries are chosen to collide: "booth:12" is a prefix of
// "booth:123", "Twin" and "twin" differ only in case, and "Fluffy  Hoodie" has a double space.
// Adding or renaming a product here can change which cases in `Steps` are ambiguous.
class MatchingTest : public ::testing::Test {
 protected:
  MatchingTest()
      : products{product("booth:12", "Short"), product("booth:123", "Other Title"),
                 product("booth:45678", "Fluffy  Hoodie"), product("booth:99999", "Twin"),
                 product("booth:88888", "twin"), product("local:abc")},
        index(view::build_product_lookup_indexes(products)) {}

  // Runs the matcher against the fixture's index and digests. The pointers in `refs` refer to
  // elements of `copies`, so they hold only while that vector lives and is not resized. A test
  // that needs digests must fill them before calling this.
  std::optional<view::SourceMatch> match(const std::string& name, const std::vector<view::CopyEvidenceRow>& copies,
                                         std::optional<std::string> metadata = std::nullopt) {
    std::vector<const view::CopyEvidenceRow*> refs;
    for (const auto& c : copies) refs.push_back(&c);
    return view::match_entry_to_product(name, refs, index, digests, metadata);
  }

  // Must stay declared before `index`: members are initialised in declaration order, and the index
  // is built from this vector.
  std::vector<zs::CatalogProductSummary> products;
  view::ProductIndex index;
  // Starts empty; only `ContentCheck` fills it.
  kiv::acquisition::library_download::ProductManagedDigests digests;
};

// Walks the kinds of evidence from strongest to weakest: entry metadata, mapped digests, product
// ids in text, then names. An expected `M()` means that no product is chosen.
TEST_F(MatchingTest, Steps) {
  using M = std::optional<view::SourceMatch>;
  // The digest table is empty throughout this test, so each expected match carries the content
  // value "unverified".
  auto m = [](std::string key, std::string basis) { return M(view::SourceMatch{key, basis, "unverified"}); };
  // Metadata wins over names; a metadata product that is not listed falls through.
  EXPECT_EQ(match("booth:45678 pack", {}, "booth:12"), m("booth:12", "mapping"));
  // After the fall-through, the id inside the entry name decides, so the basis changes from
  // "mapping" to "product_id".
  EXPECT_EQ(match("booth:45678 pack", {}, "booth:777"), m("booth:45678", "product_id"));
  // Mapped digests of original copies; two products: no match, names not tried.
  EXPECT_EQ(match("Short", {copy("a.zip", "s1", {"booth:45678", "booth:unknown"})}), m("booth:45678", "mapping"));
  // "Short" is the exact title of booth:12, so the empty result shows that a conflict ends the
  // search. In the case before, "booth:unknown" is not in the catalogue and does not count as a
  // second product.
  EXPECT_EQ(match("Short", {copy("a.zip", "s1", {"booth:45678"}), copy("b.zip", "s2", {"booth:99999"})}), M());
  // Generated copies take no part.
  EXPECT_EQ(match("x", {copy("g.unitypackage", "s3", {"booth:45678"}, true)}), M());
  // The digits in the file name would be a hit on an original copy, as the next case shows; on a
  // generated one they are ignored.
  EXPECT_EQ(match("x", {copy("45678.unitypackage", "s3", {}, true)}), M());
  // Digit runs of five or more digits; short numbers only through "booth:" and the key.
  EXPECT_EQ(match("x", {copy("Hoodie_45678_v2.zip", "s4")}), m("booth:45678", "product_id"));
  // "123" has only three digits, so the bare number does not lead to booth:123.
  EXPECT_EQ(match("item 123", {}), M());
  EXPECT_EQ(match("from booth:12 shop", {}), m("booth:12", "product_id"));
  // "booth:123" contains "booth:12" too: both are named, so nothing matches.
  EXPECT_EQ(match("booth:123", {}), M());
  // This product has neither a title nor digits, so the full key in the text is what finds it.
  EXPECT_EQ(match("mirror local:abc", {}), m("local:abc", "product_id"));
  // Names: case and spacing; a file stem; two products of one title.
  EXPECT_EQ(match(" fluffy hoodie ", {}), m("booth:45678", "name"));
  // The entry name matches nothing here; the hit comes from the copy's last path part with its
  // extension removed.
  EXPECT_EQ(match("folder", {copy("Deep/Fluffy Hoodie.unitypackage", "s5")}), m("booth:45678", "name"));
  EXPECT_EQ(match("Twin", {}), M());
  EXPECT_EQ(match("nothing at all", {}), M());
}

// Checks `content`, which compares the copies with the digests recorded for the matched product.
// The results are read through the optional without a test, so each call here has to produce a
// match.
TEST_F(MatchingTest, ContentCheck) {
  digests["booth:45678"] = {"good"};
  EXPECT_EQ(match("x", {copy("a.zip", "good", {"booth:45678"})})->content, "unverified");
  // One copy outside the recorded set is enough for "different", even though a.zip is in it.
  EXPECT_EQ(match("x", {copy("a.zip", "good", {"booth:45678"}), copy("b.zip", "other")})->content, "different");
  // With no copies there is nothing to compare, so recorded digests alone do not change the value.
  EXPECT_EQ(match("Fluffy Hoodie", {})->content, "unverified");
  // An empty set is not the same as no entry. With no entry the content stays "unverified", as in
  // `Steps`; with an empty set every copy's digest counts as different.
  digests["booth:45678"] = {};
  EXPECT_EQ(match("x", {copy("a.zip", "good", {"booth:45678"})})->content, "different");
}

TEST(EntryNames, StemsAndNameKeys) {
  // Both slash kinds separate parts, and only the last extension goes, so "pack.tar.gz" gives
  // "pack.tar". A leading dot does not start an extension, a trailing slash is skipped, and ".."
  // or an empty path has no stem.
  const std::vector<std::pair<std::string, std::optional<std::string>>> stems = {
      {"a/b/Name.unitypackage", "Name"}, {"a\\b\\pack.tar.gz", "pack.tar"}, {".hidden", ".hidden"},
      {"noext", "noext"},                {"dir/..", std::nullopt},          {"", std::nullopt},
      {"trail/", "trail"},               {"x.", "x"}};
  for (const auto& [name, stem] : stems) EXPECT_EQ(view::file_stem_of(name), stem) << name;
  // The ideographic space U+3000 counts as whitespace, and U+0130 lowercases to two code points,
  // "i" plus U+0307. Lowercasing that maps one character to one character would fail here.
  EXPECT_EQ(view::normalize_text_whitespace("  Fluffy\u3000\tHOODIE  \u0130 "), "fluffy hoodie i\u0307");
}

// Compares whole strings, so key order and the choice between writing null and leaving a key out
// are both fixed by these checks.
TEST(SummaryRecords, JsonForms) {
  zs::CatalogProductSummary bare = product("booth:1");
  EXPECT_EQ(kiv::json::write_compact(kiv::json::to_value(bare)),
            R"({"productId":"booth:1","title":null,"libraryType":null,"importedArtifacts":0,"shopName":null,)"
            R"("variantName":null,"price":null,"imageUrl":null,"imageUrls":[],"availabilityRaw":null,)"
            R"("availabilityStatus":"unknown","entityCount":0,"entityTypes":[]})");
  // An absent `high` is left out altogether, unlike the empty product fields above, which are
  // written as null.
  EXPECT_EQ(kiv::json::write_compact(kiv::json::to_value(zs::CatalogPrice{"500", "JPY", std::nullopt})),
            R"({"amount":"500","currency":"JPY"})");
  EXPECT_EQ(kiv::json::write_compact(kiv::json::to_value(zs::CatalogPrice{"500", "JPY", "900"})),
            R"({"amount":"500","currency":"JPY","high":"900"})");
  const zs::LibraryEntryMetadata metadata{"0.1", "whi-1", 0, "Name", std::nullopt, std::nullopt};
  EXPECT_EQ(kiv::json::write_compact(kiv::json::to_value(metadata)),
            R"({"schemaVersion":"0.1","entryId":"whi-1","revision":0,"displayName":"Name","productId":null,)"
            R"("thumbnailRef":null})");
  // The first 34 characters are exactly the expected prefix, so this checks only that the product
  // comes first and is nested as an object.
  EXPECT_EQ(kiv::json::write_compact(view::build_source_match_json(bare, {"bought", "gifts"}, "name", "unverified"))
                .substr(0, 34),
            R"({"product":{"productId":"booth:1",)");
}

// --- terms answers -----------------------------------------------------------

kiv::acquisition::ProductTermsDetail baseline(std::string state, std::vector<zs::TermItem> items,
                                              std::vector<zs::TermWarning> problems = {}, bool note = false) {
  // `product_id` is left unset; a test that needs it must fill it in.
  kiv::acquisition::ProductTermsDetail d;
  d.state = std::move(state);
  d.effective_items = std::move(items);
  d.warnings = std::move(problems);
  d.has_special_note = note;
  return d;
}

zs::TermItem item(std::string letter, std::string value, std::optional<std::string> condition = std::nullopt) {
  zs::TermItem t;
  t.item = std::move(letter);
  t.value = std::move(value);
  t.condition = std::move(condition);
  return t;
}

TEST(Vn3Match, Items) {
  const auto terms = baseline("parsed", {item("A", "permitted"), item("C", "contact_licensor"),
                                         item("D", "permitted", "between_users_only"), item("F", "prohibited")});
  using S = std::optional<std::string>;
  // Each case gives the letters asked for, whether "contact_licensor" is acceptable, and the
  // answer. The weakest item decides: A with D is "conditional", and D with C is "contact" once
  // contact is accepted. A prohibited item (F) or one absent from the terms (B) gives no answer
  // even then.
  const std::vector<std::tuple<std::vector<std::string>, bool, S>> cases = {
      {{"A"}, false, "allowed"},       {{"A", "C"}, false, S()},        {{"A", "C"}, true, "contact"},
      {{"A", "D"}, false, "conditional"}, {{"D", "C"}, true, "contact"}, {{"F"}, true, S()},
      {{"B"}, true, S()}};
  for (const auto& [letters, contact, expected] : cases) {
    EXPECT_EQ(view::match_vn3_items(terms, letters, contact), expected) << letters.front() << letters.size();
  }
  // Terms that are only "partial" give no answer, even for an item that is permitted.
  EXPECT_EQ(view::match_vn3_items(baseline("partial", {item("A", "permitted")}), {"A"}, false), S());
  // A summary conflict naming "X" withholds the answer for A, while the next check shows that one
  // naming "A" leaves it "allowed".
  EXPECT_EQ(view::match_vn3_items(baseline("parsed", {item("A", "permitted")}, {{"summary_conflict", "X"}}), {"A"},
                                  false),
            S());
  EXPECT_EQ(view::match_vn3_items(baseline("parsed", {item("A", "permitted")}, {{"summary_conflict", "A"}}), {"A"},
                                  false),
            S("allowed"));
}

TEST(Vn3Annotation, StatesCountsAndFilter) {
  std::map<std::string, kiv::acquisition::ProductTermsDetail> terms = {
      {"booth:1", baseline("parsed", {item("A", "permitted")}, {}, true)},
      {"booth:2", baseline("partial", {})},
      {"booth:3", baseline("pending", {})},
      {"booth:4", baseline("", {})},
      {"booth:5", baseline("no_vn3", {})},
  };
  int fetches = 0;
  // Counts calls through a reference to `fetches`. `at` throws for an unlisted key, so an
  // unexpected lookup fails the test.
  kiv::acquisition::ProductTermsSource source = [&](std::string_view key) -> zs::ZovResult<kiv::acquisition::ProductTermsDetail> {
    ++fetches;
    return terms.at(std::string(key));
  };
  auto product_row = [](const std::string& key, Value category = nullptr) {
    return Value{{"kind", "product"}, {"product", {{"productId", key}}}, {"sourceCategory", category}};
  };
  // Seven rows over five products: booth:1 appears twice, and the last row is a local entry that
  // is linked to booth:1 only by a name match.
  std::vector<Value> rows = {product_row("booth:1", "cat"), product_row("booth:1", "cat"), product_row("booth:2"),
                             product_row("booth:3"), product_row("booth:4"), product_row("booth:5"),
                             Value{{"kind", "local"}, {"sourceMatch", {{"basis", "name"}, {"product", {{"productId", "booth:1"}}}}}}};
  view::Vn3Filter filter;
  filter.items = {"A"};
  auto counts = view::annotate_rows_with_vn3(source, rows, filter, std::nullopt);
  ASSERT_TRUE(counts);
  // The repeated product is fetched once, so five calls serve all the rows.
  EXPECT_EQ(fetches, 5);
  EXPECT_EQ(kiv::json::write_compact(rows[0]["vn3"]), R"({"state":"readable","match":"allowed","hasSpecialNote":true})");
  EXPECT_EQ(rows[2]["vn3"]["state"], "readable");
  EXPECT_EQ(rows[3]["vn3"]["state"], "unread");
  EXPECT_EQ(rows[4]["vn3"]["state"], "unreadable");
  EXPECT_EQ(rows[5]["vn3"]["state"], "no_vn3");
  // A match by name is not enough to lend booth:1's terms to the local row.
  EXPECT_EQ(kiv::json::write_compact(rows[6]["vn3"]), R"({"state":"no_vn3","match":null,"hasSpecialNote":false})");
  // Counts go by row, not by product: two rows of booth:1 and the partial booth:2.
  EXPECT_EQ((*counts)["readable"], 3);
  EXPECT_EQ((*counts)["noVn3"], 2);
  // Every letter from A to W has an entry, including those with a count of zero.
  EXPECT_EQ((*counts)["items"].size(), 23u);
  EXPECT_EQ((*counts)["items"]["A"], 2);
  EXPECT_EQ((*counts)["items"]["W"], 0);
  EXPECT_TRUE(view::row_passes_vn3_filter(rows[0], filter));
  // The row is "readable", but its partial terms give no match for A, so the item filter drops it.
  EXPECT_FALSE(view::row_passes_vn3_filter(rows[2], filter));
  view::Vn3Filter by_state;
  by_state.state = "unread";
  EXPECT_TRUE(view::row_passes_vn3_filter(rows[3], by_state));
  EXPECT_FALSE(view::row_passes_vn3_filter(rows[0], by_state));
  // A row without annotation fails a filter that asks for something, yet passes an empty one.
  EXPECT_FALSE(view::row_passes_vn3_filter(Value::object(), by_state));
  EXPECT_TRUE(view::row_passes_vn3_filter(Value::object(), view::Vn3Filter{}));

  // Only rows of the source category count; every row is still annotated.
  auto in_category = view::annotate_rows_with_vn3(source, rows, filter, Value("cat"));
  ASSERT_TRUE(in_category);
  // Only the two booth:1 rows carry "cat"; the no-terms rows have no such category, hence the zero
  // below.
  EXPECT_EQ((*in_category)["readable"], 2);
  EXPECT_EQ((*in_category)["noVn3"], 0);

  kiv::acquisition::ProductTermsSource failing = [](std::string_view) -> zs::ZovResult<kiv::acquisition::ProductTermsDetail> {
    return kiv::Err(zs::ZovStoreError::rejected("down"));
  };
  auto failed = view::annotate_rows_with_vn3(failing, rows, filter, std::nullopt);
  ASSERT_FALSE(failed);
  // The store's own message "down" is replaced by a fixed error code.
  EXPECT_EQ(failed.error(), "store_failed");
}

TEST(UseAnnotation, Labels) {
  std::vector<kiv::acquisition::ProductUse> decisions(6);
  // Each tuple holds product id, decision, source state and whether a condition is attached. The
  // condition alone turns booth:2 from "allowed" to "conditional", and the source state alone
  // separates "no_terms" from "unknown" for an undecided product.
  const std::tuple<const char*, const char*, const char*, bool> facts[] = {
      {"booth:1", "conforms", "parsed", false},  {"booth:2", "conforms", "parsed", true},
      {"booth:3", "nonconforming", "parsed", false}, {"booth:4", "contact_licensor", "parsed", false},
      {"booth:5", "unknown", "no_vn3", false},   {"booth:6", "unknown", "pending", false}};
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    const auto& [key, decision, state, condition] = facts[i];
    decisions[i].product_id = key;
    decisions[i].decision = decision;
    decisions[i].source_state = state;
    if (condition) decisions[i].conditions.push_back({key, "C", "credit"});
  }
  std::map<std::string, std::string> labels;
  view::derive_terms_use_label(decisions, labels);
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"booth:1", "allowed"}, {"booth:2", "conditional"},
                                                        {"booth:3", "forbidden"}, {"booth:4", "contact"},
                                                        {"booth:5", "no_terms"}, {"booth:6", "unknown"}}));

  kiv::acquisition::ProductTermsSource source = [](std::string_view key) -> zs::ZovResult<kiv::acquisition::ProductTermsDetail> {
    auto d = baseline("no_vn3", {});
    d.product_id = std::string(key);
    return d;
  };
  // The local row has a null product id, so it has no terms to look up and must still receive a
  // status.
  std::vector<Value> rows = {Value{{"kind", "product"}, {"product", {{"productId", "booth:1"}}}},
                             Value{{"kind", "local"}, {"metadata", {{"productId", nullptr}}}}};
  ASSERT_TRUE(view::annotate_rows_with_use(source, rows, "vrchat_personal"));
  EXPECT_EQ(kiv::json::write_compact(rows[1]["use"]), R"({"presetId":"vrchat_personal","status":"no_terms"})");
  EXPECT_EQ(rows[0]["use"]["presetId"], "vrchat_personal");
  // An unknown preset is reported as an error, with the same code as a failing source.
  auto unknown = view::annotate_rows_with_use(source, rows, "no_such_preset");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "store_failed");
}

}  // namespace library_matching_test
