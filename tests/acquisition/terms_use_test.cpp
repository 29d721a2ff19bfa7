/*
 * Checks how a product's terms are judged against a named use preset, for one product and for
 * several together. The first tests build the terms in memory and hand them to the evaluation
 * through a lookup callback; the fixture at the end takes a Japanese sheet through the parser and
 * the library database to the same decision. Blocking findings can raise a decision along the
 * order conforms, contact_licensor, unknown, nonconforming, and the combination takes the most
 * severe decision among the products. Conditions and advisories are reported beside it without
 * raising it.
 */
#include "acquisition/terms/terms_use.hpp"

#include <gtest/gtest.h>

#include "acquisition/terms/terms_baseline.hpp"
#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "common/codec_io.hpp"
#include "support/vn3_sheets.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::acquisition::terms_use_test {

using zov_store::TermItem;

using Answers = std::map<char, std::pair<std::string, std::optional<std::string>>>;

// Turns a map from item letter to value and optional condition into product terms in the state
// "parsed". The map is ordered, so items come out by letter however a test lists them.
ProductTermsDetail parsed_detail(const std::string& key, const Answers& answers) {
  ProductTermsDetail d;
  d.schema_version = "0.1";
  d.product_id = key;
  d.state = "parsed";
  for (const auto& [letter, answer] : answers) {
    // The term key is made up from the letter, such as "vn3.N.key"; keys from the real parser
    // appear in the store tests further down.
    d.effective_items.push_back(TermItem{std::string(1, letter), std::string("vn3.") + letter + ".key",
                                         answer.first, answer.second, "raw", std::nullopt});
  }
  return d;
}

// Stands in for the library: the evaluation asks for terms by product id and gets them from this
// map.
struct Products {
  std::map<std::string, ProductTermsDetail> details;

  zov_store::ZovResult<UseCheck> check(std::string_view preset, std::vector<std::string> keys) {
    return evaluate_terms_use_with(shared_terms_presets(), preset, keys, [&](std::string_view key) {
      // at() throws for an id that was not registered, so a test must fill in the details before
      // it checks a product.
      return zov_store::ZovResult<ProductTermsDetail>(details.at(std::string(key)));
    });
  }
};

// "reason" or "item:reason" per blocking item.
std::vector<std::string> findings(const std::vector<BlockingItem>& items) {
  std::vector<std::string> out;
  // A finding on item B reads "B:contact_licensor"; one that has no item is just its reason, such
  // as "missing_item".
  for (const auto& b : items) out.push_back((b.item ? *b.item + ":" : "") + b.reason);
  return out;
}

TEST(TermsUse, DecisionsPerPreset) {
  // One set of answers judged by one preset. The last three lists are compared in order, so they
  // also pin the sequence of the findings.
  struct Case {
    std::string name;
    std::string preset;
    Answers answers;
    std::string decision;
    std::vector<std::string> blocking;
    std::vector<std::string> conditions;
    std::vector<std::string> advisories;
  };
  // "permitted" with an optional condition; the condition often decides the outcome, as the rows
  // for item A show.
  const auto permitted = [](std::optional<std::string> condition = std::nullopt) {
    return std::pair<std::string, std::optional<std::string>>{"permitted", std::move(condition)};
  };
  // A value without a condition, including ones the evaluation doesn't know.
  const auto plain = [](std::string value) {
    return std::pair<std::string, std::optional<std::string>>{std::move(value), std::nullopt};
  };
  // The same answer can weigh differently by preset: "private_use_only" on C blocks
  // vtuber_individual but is a mere condition for vrchat_personal. A plain "permitted" on A leaves
  // commercial use open and gives "unknown". An unfamiliar value such as "maybe" is treated like
  // "unknown" and not as permission. For game_development item N just advises: prohibited, it
  // still leaves the decision at "conforms".
  const std::vector<Case> cases = {
      {"personal use with a condition", "vrchat_personal",
       {{'C', permitted()}, {'J', permitted("modified_distinguishable")}}, "conforms", {}, {"J:modified_distinguishable"}, {}},
      {"vtuber without explicit commercial permission", "vtuber_individual",
       {{'A', permitted()}, {'C', permitted()}, {'O', permitted()}}, "unknown",
       {"A:commercial_permission_unknown"}, {}, {}},
      {"vtuber with explicit commercial permission", "vtuber_individual",
       {{'A', permitted("commercial_and_non_profit")}, {'C', permitted()}, {'O', permitted()}},
       "conforms", {}, {"A:commercial_and_non_profit"}, {}},
      {"commercial use of a private-only item", "vtuber_individual",
       {{'A', permitted("commercial_and_non_profit")}, {'C', permitted("private_use_only")}, {'O', permitted()}},
       "nonconforming", {"C:commercial_use_not_permitted"},
       {"A:commercial_and_non_profit", "C:private_use_only"}, {}},
      {"private-only item for a non-commercial use", "vrchat_personal",
       {{'C', permitted("private_use_only")}, {'J', permitted()}}, "conforms", {}, {"C:private_use_only"}, {}},
      {"contact then prohibited", "vtuber_corporate",
       {{'B', plain("contact_licensor")}, {'O', plain("prohibited")}}, "nonconforming",
       {"B:contact_licensor", "O:prohibited"}, {}, {}},
      {"contact only", "merchandise_publication", {{'P', plain("contact_licensor")}, {'Q', permitted()}},
       "contact_licensor", {"P:contact_licensor"}, {}, {}},
      {"unknown and odd values", "outfit_for_sale", {{'S', plain("unknown")}, {'T', plain("maybe")}},
       "unknown", {"S:unknown_item", "T:unknown_item"}, {}, {}},
      {"missing item", "adult_content", {{'A', permitted()}}, "unknown", {"missing_item"}, {}, {}},
      {"advisory prohibited", "game_development", {{'R', permitted()}, {'N', plain("prohibited")}},
       "conforms", {}, {}, {"N:modified_asset_distribution_prohibited"}},
      {"advisory permitted", "game_development", {{'R', permitted()}, {'N', permitted()}}, "conforms", {}, {},
       {"N:modified_asset_distribution_separate"}},
      {"advisory contact", "game_development", {{'R', plain("prohibited")}, {'N', plain("contact_licensor")}},
       "nonconforming", {"R:prohibited"}, {}, {"N:modified_asset_distribution_contact_required"}},
      {"advisory without the item", "game_development", {{'R', permitted()}}, "conforms", {}, {},
       {"N:modified_asset_distribution_unknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Products products;
    products.details["booth:1"] = parsed_detail("booth:1", c.answers);
    auto check = products.check(c.preset, {"booth:1"});
    ASSERT_TRUE(check);
    // Must hold before the first product is taken by index below.
    ASSERT_EQ(check->products.size(), 1u);
    const ProductUse& p = check->products[0];
    EXPECT_EQ(p.decision, c.decision);
    EXPECT_EQ(findings(p.blocking_items), c.blocking);
    std::vector<std::string> conditions;
    for (const auto& r : p.conditions) conditions.push_back(r.item + ":" + r.condition);
    EXPECT_EQ(conditions, c.conditions);
    EXPECT_EQ(findings(p.advisories), c.advisories);
    // Just a conforming product is listed as matching; "unknown" and "contact_licensor" are not
    // enough.
    EXPECT_EQ(check->matching_product_ids,
              c.decision == "conforms" ? std::vector<std::string>{"booth:1"} : std::vector<std::string>{});
    // With a single product the combination has nothing to add and must repeat that product's
    // decision.
    EXPECT_EQ(check->combination.decision, c.decision);
  }
  // The advisory names the item's term key, or none without the item.
  Products products;
  products.details["booth:1"] = parsed_detail("booth:1", {{'R', permitted()}});
  EXPECT_EQ(products.check("game_development", {"booth:1"})->products[0].advisories[0].term_key, std::nullopt);
  products.details["booth:1"] = parsed_detail("booth:1", {{'R', permitted()}, {'N', plain("prohibited")}});
  EXPECT_EQ(products.check("game_development", {"booth:1"})->products[0].advisories[0].term_key, "vn3.N.key");
}

TEST(TermsUse, StatesNotesAndCombination) {
  Products products;
  // A product whose terms hold no items and whose state is not "parsed".
  ProductTermsDetail none = parsed_detail("booth:2", {});
  none.state = "no_vn3";
  products.details["booth:2"] = none;
  ProductTermsDetail noted = parsed_detail("booth:3", {{'C', {"permitted", std::nullopt}},
                                                       {'J', {"contact_licensor", std::nullopt}}});
  // None of these warnings appears among the findings expected below, not even the one on C, an
  // item this preset asks about.
  noted.warnings = {{"unknown_wording", "C"}, {"duplicate_item", "X"}, {"summary_conflict", "X"}};
  // A special note can't be judged automatically, so it blocks with the level "unknown", which
  // outranks the contact needed for J.
  noted.special_notes = {SpecialNote{"booth:3", "s", "ja", "Ask"}};
  noted.has_special_note = true;
  products.details["booth:3"] = noted;
  products.details["booth:1"] = parsed_detail("booth:1", {{'C', {"permitted", std::nullopt}},
                                                          {'J', {"permitted", std::nullopt}}});

  auto check = products.check("vrchat_personal", {"booth:1", "booth:2", "booth:3"});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->matching_product_ids, std::vector<std::string>{"booth:1"});
  EXPECT_EQ(check->products[1].source_state, "no_vn3");
  // The state gives one finding, and each of the two items the preset needs, C and J, gives a
  // missing_item without a letter.
  EXPECT_EQ(findings(check->products[1].blocking_items),
            (std::vector<std::string>{"no_vn3", "missing_item", "missing_item"}));
  EXPECT_EQ(findings(check->products[2].blocking_items),
            (std::vector<std::string>{"special_note_unknown", "J:contact_licensor"}));
  // J alone would give contact_licensor (rank 1); the note raises it to unknown (rank 2).
  EXPECT_EQ(check->products[2].decision, "unknown");
  EXPECT_TRUE(check->products[2].has_special_note);
  EXPECT_EQ(check->combination.decision, "unknown");
  // Three findings from booth:2 and two from booth:3; booth:1 adds none.
  EXPECT_EQ(check->combination.blocking_items.size(), 5u);
  EXPECT_TRUE(check->combination.has_special_note);
  // The notes are carried into the combination, so they can be shown without going through the
  // products.
  EXPECT_EQ(check->combination.special_notes, noted.special_notes);

  // Conforms plus contact: the combination takes the more severe decision.
  products.details["booth:4"] = parsed_detail("booth:4", {{'C', {"permitted", std::nullopt}},
                                                          {'J', {"contact_licensor", std::nullopt}}});
  check = products.check("vrchat_personal", {"booth:1", "booth:4"});
  EXPECT_EQ(check->combination.decision, "contact_licensor");
  EXPECT_EQ(findings(check->combination.blocking_items), std::vector<std::string>{"J:contact_licensor"});
  EXPECT_EQ(check->matching_product_ids, std::vector<std::string>{"booth:1"});

  // No products means nothing blocks: the combination stays at its starting value "conforms" while
  // the matching list is empty. Callers can't read "conforms" as proof that a product was checked.
  check = products.check("vrchat_personal", {});
  ASSERT_TRUE(check);
  // Compares the written text, which pins the field names, their order and that empty lists are
  // written out.
  EXPECT_EQ(json::write_compact(json::to_value(*check)),
            R"({"schemaVersion":"0.1","presetId":"vrchat_personal","products":[],"matchingProductIds":[],)"
            R"("combination":{"decision":"conforms","blockingItems":[],"conditions":[],"advisories":[],)"
            R"("hasSpecialNote":false,"specialNotes":[]}})");

  auto unknown = products.check("nope", {"booth:1"});
  // An unknown preset is an error, not a decision of "unknown".
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is_rejected("preset"));
}

TEST(TermsUse, RecordBlockingItemOnlyRaisesTheDecision) {
  // Starts from the lowest level with empty lists, so whatever is found afterwards comes from the
  // two calls below.
  UseDecision state{"conforms", {}, {}, {}, false, {}};
  const TermItem item{"A", "vn3.A.personal_use", "prohibited", std::nullopt, "", std::nullopt};
  // Raises the decision from rank 0 to rank 3.
  record_blocking_item(state, "booth:1", &item, "nonconforming", "prohibited");
  // Rank 1 is below the 3 already reached, so the decision stays, but the finding is still
  // recorded. A null item is allowed for findings that concern no single item.
  record_blocking_item(state, "booth:1", nullptr, "contact_licensor", "contact_licensor");
  EXPECT_EQ(state.decision, "nonconforming");
  EXPECT_EQ(state.blocking_items.size(), 2u);
  // The numbers matter by their order: the raising above and the choice for a combination depend
  // on it.
  EXPECT_EQ(use_decision_rank("conforms"), 0);
  EXPECT_EQ(use_decision_rank("contact_licensor"), 1);
  EXPECT_EQ(use_decision_rank("unknown"), 2);
  EXPECT_EQ(use_decision_rank("nonconforming"), 3);
}

// A Japanese sheet parsed, stored in the library and checked through the store.
class TermsUseStoreTest : public ::testing::Test {
 protected:
  // Stores in the order the data depends on: the product, its link, then the result for that
  // link's source. An ASSERT in here leaves just this function, so the calling test would go on
  // and fail at its own checks.
  void store_sheet(const test_support::Vn3Sheet& sheet) {
    db.exec(zov_store::library_db_fixture::product_insert("booth:1"));
    const zov_store::TermsLink link{"docs:f1", "docs", "https://docs.google.com/document/d/f1/edit", "f1"};
    ASSERT_TRUE(zov_store::record_product_terms_links(*db, "booth:1", {link}, "t1"));
    // The digest is a filler of 64 characters, the length of a SHA-256 in hex; it is not computed
    // from the sheet.
    const auto document =
        parse_vn3_terms(test_support::build_vn3_sheet(sheet), std::string(64, 'c'));
    ASSERT_EQ(document.status, "parsed");
    auto stored = zov_store::record_terms_source_result(*db, "docs:f1", "parsed", "t2", std::nullopt, document);
    ASSERT_TRUE(stored) << stored.error().to_string();
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with its own library
  // and can insert booth:1 again.
  zov_store::library_db_fixture::LibraryDb db;
};

TEST_F(TermsUseStoreTest, VtuberPresetNeedsExplicitCommercialPermission) {
  test_support::Vn3Sheet sheet;
  sheet.language = "ja";
  // The answer on A permits personal use but says nothing about commercial use, and the parser
  // must not read more into it.
  sheet.answers = {{'A', "許可します"}, {'C', "許可します"}, {'O', "許可します"}};
  store_sheet(sheet);
  auto check = check_terms_use(*db, "vtuber_individual", {"booth:1"});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->products[0].decision, "unknown");
  EXPECT_EQ(check->products[0].source_state, "parsed");
  // Here the term key comes from the real parser, and the written form is pinned down to the order
  // of its fields.
  EXPECT_EQ(json::write_compact(json::to_value(check->products[0].blocking_items.at(0))),
            R"({"productId":"booth:1","item":"A","termKey":"vn3.A.personal_use","reason":)"
            R"("commercial_permission_unknown"})");
  // C and O carry the same wording as A but don't block; the commercial question is asked of A.
  EXPECT_EQ(check->products[0].blocking_items.size(), 1u);
  EXPECT_TRUE(check->matching_product_ids.empty());

  auto detail = get_product_terms(*db, "booth:1");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->effective_language, "ja");
  // The test sets three answers, yet the stored terms hold the sheet's full set of items.
  EXPECT_EQ(detail->effective_items.size(), 24u);
  EXPECT_TRUE(detail->warnings.empty());

  auto refused = check_terms_use(*db, "unknown_preset", {"booth:1"});
  ASSERT_FALSE(refused);
  // Through the store the rejected preset arrives as this general error with the correlation id
  // "terms", where the in-memory evaluation above reports a rejection of "preset".
  EXPECT_EQ(refused.error().code, "kiv.terms.store_failed");
  EXPECT_EQ(refused.error().message_key, "errors.terms.failed");
  EXPECT_EQ(refused.error().correlation_id, "terms");
  EXPECT_EQ(refused.error().category, orchestrator::ErrorCategory::Unavailable);
  EXPECT_TRUE(refused.error().recoverable);
  EXPECT_FALSE(refused.error().retryable);
}

TEST_F(TermsUseStoreTest, ExplicitCommercialPermissionConforms) {
  test_support::Vn3Sheet sheet;
  sheet.language = "ja";
  // Differs from the test before in A alone: this wording permits use whether or not it is for
  // profit, which turns the decision from "unknown" to "conforms".
  sheet.answers = {{'A', "営利・非営利の目的問わず利用を許可します"}, {'C', "許可します"}, {'O', "許可します"}};
  store_sheet(sheet);
  auto check = check_terms_use(*db, "vtuber_individual", {"booth:1"});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->products[0].decision, "conforms");
  EXPECT_TRUE(check->products[0].blocking_items.empty());
  EXPECT_EQ(check->matching_product_ids, std::vector<std::string>{"booth:1"});
}

}  // namespace kiv::acquisition::terms_use_test
