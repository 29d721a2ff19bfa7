/*
 * Checks how product terms links, fetch results and parsed documents are stored and read back. A
 * capture first stores a product's links as source rows, a result is then recorded for one of
 * those sources, with or without a document, and the product view combines them into a single
 * state. That order matters, because a result for a source that was not captured is refused. The
 * fixture gives each test its own database. Many checks query the tables directly, so they pin
 * stored columns and row counts as well as returned values.
 */
#include "zov-store/terms.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::terms_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::product_insert;

// The prefix is followed by 64 hex digits, the length of a SHA-256 digest. Documents are read by
// source id, digest and parser version, so two results recorded with this constant for one source
// and parser version concern the same stored document.
const std::string kDigest = "sha256:" + std::string(64, 'd');

// A Google Docs link, a Drive link and a plain page link.
TermsLink docs(const std::string& file_id) {
  // The source id is the kind plus the file id, so docs("1AbC") gives "docs:1AbC". Tests pass that
  // text when they record a result, and the view orders its sources by it.
  return {"docs:" + file_id, "docs", "https://docs.google.com/document/d/" + file_id + "/edit", file_id};
}
TermsLink drive(const std::string& file_id) {
  return {"drive:" + file_id, "drive", "https://drive.google.com/file/d/" + file_id + "/view", file_id};
}
TermsLink page(const std::string& name) {
  // A page link has no file id. After capture its source is already link_only, with no fetch
  // result to wait for.
  return {"link:" + name, "link", "https://example.com/" + name, std::nullopt};
}

// A parsed VN3 document with items A to the given letter.
TermsDocument vn3_document(char last_item = 'X', std::string digest = kDigest) {
  // With the defaults this is a document the store accepts as parsed, with 24 items from A to X.
  // Passing 'Y' makes 25 items, which ResultRefusals expects to be refused.
  TermsDocument d;
  d.sha256 = std::move(digest);
  d.parser_version = "vn3-parser/1";
  d.status = "parsed";
  d.vn3_version = "1.10";
  d.language = "ja";
  d.content_title = "\u30B5\u30F3\u30D7\u30EB\u30A2\u30D0\u30BF\u30FC";
  d.licensor = "Atelier";
  d.hashtags = {"#VN3", "#\u30A2\u30D0\u30BF\u30FC"};
  d.warnings = {{"unrecognized_hashtags", std::nullopt}, {"summary_conflict", "X"}};
  // Odd character codes become permitted and even ones prohibited: 'A' is 65 and so permitted, 'B'
  // is 66 and so prohibited. Only C carries "credit", so documents reaching C hold both a filled
  // and an empty value in that field.
  for (char c = 'A'; c <= last_item; ++c) {
    d.items.push_back(TermItem{std::string(1, c), std::string("vn3.") + c + ".use",
                               c % 2 ? "permitted" : "prohibited",
                               c == 'C' ? std::optional<std::string>("credit") : std::nullopt,
                               std::string("raw ") + c, std::nullopt});
  }
  return d;
}

class ZovTermsTest : public ::testing::Test {
 protected:
  void capture(const std::string& product, const std::vector<TermsLink>& links,
               const std::string& at = "t1") {
    // A failed ASSERT leaves only this helper, not the test that called it, so the later lines of
    // the test still run after a failed capture.
    auto done = record_product_terms_links(*db, product, links, at);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  std::string state(const std::string& product) {
    // ASSERT macros need a function returning void. A failed read is therefore reported with
    // EXPECT, and the caller's comparison still gets a value.
    auto view = read_product_terms_view(*db, product);
    EXPECT_TRUE(view) << view.error().to_string();
    return view ? view->state : "";
  }

  void result(const std::string& source, const std::string& status,
              std::optional<TermsDocument> document = std::nullopt, const std::string& at = "t2") {
    // Only "failed" is recorded with a problem text, http_403; the other statuses pass none. The
    // source must already have been captured.
    auto done = record_terms_source_result(*db, source, status, at,
                                           status == "failed" ? std::optional<std::string>("http_403")
                                                              : std::nullopt,
                                           document);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  LibraryDb db;
};

TEST_F(ZovTermsTest, LinkListsAreCheckedWholeBeforeWriting) {
  const std::string url_4096 = "https://example.com/" + std::string(4096 - 20, 'a');
  const std::string id_256(256, 'i');
  const struct {
    const char* name;
    TermsLink bad;
  } refused[] = {
      {"kind pdf", {"x", "pdf", "https://example.com/terms.pdf", {}}},
      {"kind Drive", {"x", "Drive", "https://drive.google.com/file/d/abc/view", "abc"}},
      {"URL of 4097 bytes", {"x", "link", url_4096 + "b", {}}},
      {"id of 257 bytes", {id_256 + "i", "link", "https://example.com", {}}},
  };
  for (const auto& c : refused) {
    // The bad link comes last, after four good ones. A store that wrote links while checking them
    // would leave rows behind, and the zero counts after the loop would fail.
    std::vector<TermsLink> links = {docs("1AbC"), drive("2dEf"), page("a"), page("b"), c.bad};
    auto done = record_product_terms_links(*db, "booth:1", links, "t1");
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().to_string(), "invalid product observation: terms links") << c.name;
    auto conditional = record_unobserved_product_terms_links(*db, "booth:1", links, "t1");
    ASSERT_FALSE(conditional) << c.name;
  }
  EXPECT_EQ(db.count("terms_sources"), 0);
  EXPECT_EQ(db.count("product_terms_snapshots"), 0);
  // One link at both limits at once is accepted, which shows that 4096 and 256 are themselves
  // allowed.
  capture("booth:1", {{id_256, "link", url_4096, {}}});
  EXPECT_EQ(db.count("terms_sources"), 1);
}

TEST_F(ZovTermsTest, CapturesReplaceTheProductsSources) {
  // The links are given out of order on purpose: drive, docs, page. The view must return docs,
  // drive, link, so index 2 is the page.
  capture("booth:1", {drive("2dEf"), docs("1AbC"), page("a")});
  EXPECT_EQ(state("booth:1"), "pending");  // both Google sources pending
  auto view = read_product_terms_view(*db, "booth:1");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->sources.size(), 3u);
  EXPECT_EQ(view->sources[0].source_id, "docs:1AbC");  // by source id
  EXPECT_EQ(view->sources[0].status, "pending");
  EXPECT_EQ(view->sources[2].status, "link_only");
  EXPECT_EQ(view->observed_at, "t1");
  EXPECT_EQ(view->capture_problem, std::nullopt);
  // One captured-link observation per non-"link" URL, once.
  EXPECT_EQ(db.count("term_observations"), 2);
  // The observation's source_kind is 'link' although both URLs are of the kinds docs and drive.
  // The page, whose own kind is "link", adds no row.
  EXPECT_EQ(db.count("term_observations WHERE source_kind='link' AND note='captured_link' AND "
                     "extracted_by='vn3-parser/1' AND kind='vn3'"),
            2);
  // Capturing the same links at a later time must not add observations, so the count stays at two.
  capture("booth:1", {drive("2dEf"), docs("1AbC"), page("a")}, "t2");
  EXPECT_EQ(db.count("term_observations"), 2);

  // An empty capture unlinks every source but keeps the sources.
  capture("booth:1", {}, "t3");
  EXPECT_EQ(state("booth:1"), "no_vn3");
  EXPECT_EQ(db.count("terms_sources"), 3);
  EXPECT_EQ(db.text("SELECT observed_at FROM product_terms_snapshots"), "t3");
}

TEST_F(ZovTermsTest, MoreThan256LinksAreCut) {
  std::vector<TermsLink> links;
  // The names run from p1000 to p1256. Numbers of equal length keep list order and text order the
  // same, so p1256 is last in both and is the one link that is cut.
  for (int i = 0; i < 257; ++i) links.push_back(page("p" + std::to_string(1000 + i)));
  capture("booth:1", links);
  EXPECT_EQ(db.text("SELECT problem FROM product_terms_snapshots"), "source_limit");
  EXPECT_EQ(db.count("product_terms_sources"), 256);
  EXPECT_EQ(db.count("terms_sources WHERE source_id='link:p1256'"), 0);
  // These are all page links, which would normally give link_only, as booth:9 in ViewStates shows.
  // The recorded source_limit problem turns the state into "unsupported".
  EXPECT_EQ(state("booth:1"), "unsupported");
}

TEST_F(ZovTermsTest, ConditionalCaptureSkipsObservedProducts) {
  capture("booth:1", {page("a")});
  // The call succeeds but writes nothing, because booth:1 already has a snapshot. The source count
  // stays at one and the time stays "t1". For booth:2, which has none, the same call stores the
  // link.
  ASSERT_TRUE(record_unobserved_product_terms_links(*db, "booth:1", {docs("1AbC")}, "t9"));
  EXPECT_EQ(db.count("terms_sources"), 1);
  EXPECT_EQ(db.text("SELECT observed_at FROM product_terms_snapshots"), "t1");
  ASSERT_TRUE(record_unobserved_product_terms_links(*db, "booth:2", {docs("1AbC")}, "t9"));
  EXPECT_EQ(state("booth:2"), "pending");
}

TEST_F(ZovTermsTest, ViewStates) {
  // A product without a snapshot is "not_observed", unlike one whose capture was empty, which is
  // "no_vn3". Reading it is not an error.
  EXPECT_EQ(state("booth:0"), "not_observed");
  auto never = read_product_terms_view(*db, "booth:0");
  EXPECT_TRUE(never->sources.empty());
  EXPECT_EQ(never->observed_at, std::nullopt);

  capture("booth:9", {page("a"), page("b")});
  EXPECT_EQ(state("booth:9"), "link_only");

  // Two equal statuses become the product's state, while a mix gives "partial", even when one
  // source is still pending.
  const struct {
    const char* first;
    const char* second;
    const char* state;
  } pairs[] = {
      {"parsed", "failed", "partial"},  {"failed", "failed", "failed"},
      {"pending", "failed", "partial"}, {"parsed", "parsed", "parsed"},
      {"not_public", "not_public", "not_public"},
  };
  int n = 0;
  for (const auto& p : pairs) {
    // The counter rises before use, so the products are booth:1 to booth:5 and do not touch
    // booth:9. Numbered file ids keep one product's results away from another's sources.
    const std::string product = "booth:" + std::to_string(++n);
    const std::string a = "a" + std::to_string(n);
    const std::string b = "b" + std::to_string(n);
    // The page link is there to show that a link_only source does not change the state formed by
    // the other two.
    capture(product, {docs(a), drive(b), page("plain" + std::to_string(n))});
    for (const auto& [source, status] : {std::pair{"docs:" + a, p.first}, std::pair{"drive:" + b, p.second}}) {
      // Pending is what a capture leaves behind, and recording it as a result is refused, so the
      // source is left alone.
      if (std::string(status) == "pending") continue;
      if (std::string(status) == "parsed") {
        result(source, status, vn3_document('A'));
      } else {
        result(source, status);
      }
    }
    EXPECT_EQ(state(product), p.state) << p.first << " + " << p.second;
  }
}

// The generator's Korean and Chinese sheets are translations of the
// Japanese one: beside a read Japanese or English sheet of the same licence
// version they do not make the product "partial".
TEST_F(ZovTermsTest, TranslationsBesideAReadSheetOfTheirVersion) {
  // The document is built with a dummy warning "x", which is then cleared. What matters for the
  // state is the translation status, the language and the licence version.
  const auto translation = [](const std::string& language, const std::string& version) {
    TermsDocument d = new_vn3_document_with_warning("translation", kDigest, "vn3-parser/1", "x");
    d.warnings.clear();
    d.language = language;
    d.vn3_version = version;
    return d;
  };
  const auto read = [](const std::string& language, const std::string& version) {
    TermsDocument d = vn3_document('A');
    d.language = language;
    d.vn3_version = version;
    return d;
  };
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<TermsDocument>>> results;  // status, document
    const char* state;
  } cases[] = {
      {"ja, ko and zh", {{"parsed", read("ja", "1.10")}, {"translation", translation("ko", "1.10")},
                         {"translation", translation("zh", "1.10")}}, "parsed"},
      {"en and ko", {{"parsed", read("en", "1.10")}, {"translation", translation("ko", "1.10")}}, "parsed"},
      {"another licence version", {{"parsed", read("ja", "1.00")}, {"translation", translation("ko", "1.10")}},
       "partial"},
      {"translations alone", {{"translation", translation("ko", "1.10")}, {"translation", translation("zh", "1.10")}},
       "translation"},
      {"beside an unread sheet", {{"unrecognized", std::nullopt}, {"translation", translation("ko", "1.10")}},
       "partial"},
  };
  // Numbering starts at 101 after the first increment, giving booth:101 with sources such as
  // "docs:101x0" and "docs:101x1". No two cases share a source.
  int n = 100;
  for (const auto& c : cases) {
    const std::string product = "booth:" + std::to_string(++n);
    std::vector<TermsLink> links;
    for (std::size_t i = 0; i < c.results.size(); ++i) links.push_back(docs(std::to_string(n) + "x" + std::to_string(i)));
    capture(product, links);
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      // The "unrecognized" case has no document, which that status allows; "parsed" without one is
      // refused.
      std::optional<TermsDocument> document = c.results[i].second;
      // Each sheet gets its own digest by appending its index, so the sheets of one product count
      // as different contents.
      if (document) document->sha256 = kDigest + std::to_string(i);
      result(links[i].source_id, c.results[i].first, document);
    }
    EXPECT_EQ(state(product), c.state) << c.name;
  }
}

TEST_F(ZovTermsTest, DocumentsAreReadThroughTheSourceRow) {
  capture("booth:1", {docs("1AbC")});
  // 'C' gives the shortest document that includes the item with "credit", so the comparison below
  // covers that field both filled and empty.
  result("docs:1AbC", "parsed", vn3_document('C'));
  auto view = read_product_terms_view(*db, "booth:1");
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->sources[0].document);
  EXPECT_EQ(*view->sources[0].document, vn3_document('C'));

  // A digest without a parser version reads no document; a key naming no
  // stored document reads none either.
  db.exec("UPDATE terms_sources SET parser_version=NULL");
  EXPECT_FALSE(read_product_terms_view(*db, "booth:1")->sources[0].document);
  // The row now names a parser version under which nothing was stored. The view must still
  // succeed, only without a document, since a dangling key is not an error.
  db.exec("UPDATE terms_sources SET parser_version='vn3-parser/2'");
  auto other = read_product_terms_view(*db, "booth:1");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->sources[0].document);
}

TEST_F(ZovTermsTest, ResultRefusals) {
  capture("booth:1", {docs("1AbC")});
  // This placeholder is valid with its own status. The cases below pair it with the wrong status,
  // or add items to it, to break one rule at a time.
  auto unrecognized = new_vn3_document_with_warning("unrecognized", kDigest, "vn3-parser/1",
                                                    "unrecognized_version");
  auto with_items = unrecognized;
  with_items.items = vn3_document('A').items;
  const struct {
    const char* name;
    const char* status;
    std::optional<TermsDocument> document;
    const char* error;
  } refused[] = {
      {"parsed without document", "parsed", std::nullopt,
       "invalid product observation: missing terms document"},
      {"25 items", "parsed", vn3_document('Y'), "invalid product observation: terms result"},
      {"placeholder as parsed", "parsed", unrecognized, "invalid product observation: terms result"},
      {"parsed as unrecognized", "unrecognized", vn3_document('A'),
       "invalid product observation: terms result"},
      {"items on a placeholder", "unrecognized", with_items, "invalid product observation: terms result"},
      {"pending", "pending", std::nullopt, "invalid product observation: terms result"},
      {"link_only", "link_only", std::nullopt, "invalid product observation: terms result"},
  };
  for (const auto& c : refused) {
    // The source exists for every case, so each refusal comes from the status and document given,
    // not from the lookup.
    auto done = record_terms_source_result(*db, "docs:1AbC", c.status, "t", std::nullopt, c.document);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().to_string(), c.error) << c.name;
  }
  // Here the document is valid and only the source is unknown, which gives a different error text.
  auto unknown = record_terms_source_result(*db, "docs:none", "parsed", "t", std::nullopt, vn3_document());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "invalid product observation: unknown terms source");
  // Neither the refused results nor the unknown source may leave anything behind: no document, no
  // items, and the source still pending.
  EXPECT_EQ(db.count("vn3_documents"), 0);
  EXPECT_EQ(db.count("vn3_document_items"), 0);
  EXPECT_EQ(db.text("SELECT status FROM terms_sources"), "pending");
}

TEST_F(ZovTermsTest, ResultsDocumentsAndObservations) {
  capture("booth:1", {docs("1AbC")});
  capture("booth:2", {docs("1AbC")});
  capture("booth:3", {docs("1AbC"), page("x")});
  // Captures add observations of their own, so the count is taken after all three. The differences
  // below then come from results only.
  const std::size_t observations_before = static_cast<std::size_t>(db.count("term_observations"));

  auto full = vn3_document('X');
  std::swap(full.items[0], full.items[1]);  // stored B, A, ... read back A, B, ...
  result("docs:1AbC", "parsed", full);
  EXPECT_EQ(db.count("vn3_document_items"), 24);
  // Three products link the one source, so a single result adds three observations, one for each
  // product.
  EXPECT_EQ(db.count("term_observations") - observations_before, 3u);
  EXPECT_EQ(db.text("SELECT hashtags FROM vn3_documents"), "[\"#VN3\",\"#\u30A2\u30D0\u30BF\u30FC\"]");
  EXPECT_EQ(db.text("SELECT warnings FROM vn3_documents"),
            R"([{"code":"unrecognized_hashtags","item":null},{"code":"summary_conflict","item":"X"}])");
  auto read = read_terms_document(*db, "docs:1AbC", kDigest, "vn3-parser/1");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, vn3_document('X'));

  // The same result again changes only the fetch time.
  result("docs:1AbC", "parsed", full, "t3");
  EXPECT_EQ(db.count("term_observations") - observations_before, 3u);
  EXPECT_EQ(db.text("SELECT fetched_at || '|' || status || '|' || sha256 FROM terms_sources "
                    "WHERE source_id='docs:1AbC'"),
            "t3|parsed|" + kDigest);

  // A failure afterwards: no digest, one observation per product, the
  // document rows stay.
  result("docs:1AbC", "failed", std::nullopt, "t4");
  // COALESCE makes the cleared columns visible as 'null'; without it, joining a NULL would make
  // the whole text NULL.
  EXPECT_EQ(db.text("SELECT COALESCE(sha256, 'null') || '|' || COALESCE(parser_version, 'null') || '|' "
                    "|| problem FROM terms_sources WHERE source_id='docs:1AbC'"),
            "null|null|http_403");
  EXPECT_EQ(db.count("term_observations WHERE note='failed' AND source_sha256 IS NULL"), 3);
  EXPECT_EQ(db.count("vn3_documents"), 1);
  EXPECT_EQ(*read_terms_document(*db, "docs:1AbC", "sha256:other", "vn3-parser/1"), std::nullopt);
}

TEST_F(ZovTermsTest, APlaceholderGivesWayToALaterParseOfTheSameContent) {
  capture("booth:1", {drive("2dEf")});
  const auto placeholder =
      new_vn3_document_with_warning("unsupported", kDigest, "vn3-parser/1", "pdf_text_failed");
  // Placeholder and parse share source, digest and parser version. The later parse must therefore
  // replace the stored row, which is why the document count is still one at the end.
  result("drive:2dEf", "unsupported", placeholder);
  EXPECT_EQ(db.text("SELECT hashtags || warnings FROM vn3_documents"),
            R"([][{"code":"pdf_text_failed","item":null}])");
  // Recording the placeholder again keeps its row as it is.
  result("drive:2dEf", "unsupported", placeholder, "t3");
  EXPECT_EQ(db.count("vn3_documents"), 1);

  result("drive:2dEf", "parsed", vn3_document('D'), "t4");
  auto view = read_product_terms_view(*db, "booth:1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->state, "parsed");
  ASSERT_TRUE(view->sources[0].document);
  EXPECT_EQ(view->sources[0].document->status, "parsed");
  // Items A to D make four, which shows that the parse's items were stored along with its status.
  EXPECT_EQ(view->sources[0].document->items.size(), 4u);
  EXPECT_EQ(db.count("vn3_documents"), 1);
}

TEST_F(ZovTermsTest, StoredWarningsAreReadStrictly) {
  capture("booth:1", {docs("1AbC")});
  result("docs:1AbC", "parsed", vn3_document('A'));
  // A warning may be a pair of code and item, or an object in which the item may be left out.
  // Unknown or repeated keys, a missing code, a pair with one element and text after the list make
  // the read fail; trailing white space does not.
  const struct {
    const char* warnings;
    bool readable;
  } cases[] = {
      {R"([["summary_conflict","X"],["unrecognized_hashtags",null],{"code":"c"}])", true},
      {"[] \n", true},
      {R"([{"code":"c","item":null,"extra":1}])", false},
      {R"([{"code":"c","code":"d"}])", false},
      {R"([{"item":"A"}])", false},
      {R"([["c"]])", false},
      {R"([] x)", false},
  };
  for (const auto& c : cases) {
    // There is one document row and each case overwrites its warnings, so no case depends on the
    // one before.
    db.exec(std::string("UPDATE vn3_documents SET warnings='") + c.warnings + "'");
    auto read = read_terms_document(*db, "docs:1AbC", kDigest, "vn3-parser/1");
    EXPECT_EQ(read.has_value(), c.readable) << c.warnings;
    if (!c.readable) {
      EXPECT_EQ(read.error().kind, ZovStoreError::Kind::Json) << c.warnings;
    }
  }
  db.exec(R"(UPDATE vn3_documents SET warnings='[["summary_conflict","X"]]')");
  EXPECT_EQ((*read_terms_document(*db, "docs:1AbC", kDigest, "vn3-parser/1"))->warnings,
            (std::vector<TermWarning>{{"summary_conflict", "X"}}));
}

TEST_F(ZovTermsTest, ProductsNeedingTerms) {
  // booth:1 is listed as bought and booth:3 through its artifact mapping. booth:2 has neither,
  // booth:4 is a gift and missing, and booth:5 is bought but its card was removed, so these three
  // are left out.
  db.exec(product_insert("booth:1", "library_type, description", "'bought', 'see terms'") +
          product_insert("booth:2") + product_insert("booth:3") +
          product_insert("booth:4", "library_type", "'gifts'") +
          product_insert("booth:5", "library_type", "'bought'") +
          "UPDATE products SET status='missing' WHERE product_id='booth:4';"
          "INSERT INTO artifact_mappings(artifact_sha256, product_id, mapped_at) VALUES ('sha256:a', 'booth:3', 't');"
          "INSERT INTO removed_library_cards(kind, target_id, removed_at) VALUES ('product', 'booth:5', 't');");
  auto products = list_products_needing_terms(*db);
  ASSERT_TRUE(products);
  EXPECT_EQ(*products, (std::vector<ProductDescription>{{"booth:1", "see terms"}, {"booth:3", std::nullopt}}));
  EXPECT_EQ(*read_product_description(*db, "booth:1"), (ProductDescription{"booth:1", "see terms"}));
  EXPECT_EQ(*read_product_description(*db, "booth:9"), std::nullopt);
}

}  // namespace kiv::zov_store::terms_test
