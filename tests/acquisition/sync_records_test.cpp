// Catalog-sync records (submitted pages, page result, receipt, checkpoint)
// and the sync run's checkpoint rules: request check, loader, next-page
// links and the two summaries.
#include "acquisition/catalog_sync/sync_records.hpp"

#include <gtest/gtest.h>

#include "acquisition/catalog_sync/sync_run.hpp"
#include "acquisition_cases.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"

namespace sync_records_test {

using acquisition_cases::Case;
using acquisition_cases::Value;
namespace cs = kiv::acquisition::catalog_sync;
using kiv::orchestrator::LibraryType;

// The tail of the unknown-field error, shared by two rows. It lists the keys in the order of the
// array form.
const char* const kSearchKeys = "one of `schemaVersion`, `query`, `sourceUrl`, `html`";

// Builds a page with fixed counts of 3 parsed, 2 upserted and 1 rejected. A page without a next
// link is the last of its library type, and the summaries below rely on that.
cs::PageResult page_result(std::optional<std::string> next) {
  cs::PageResult r;
  r.schema_version = "0.3";
  r.source_url = "https://accounts.example/library?page=1";
  r.parsed_count = 3;
  r.upserted_count = 2;
  r.rejected_items = {{1, "kiv.catalog.invalid_observation", "Product observation was rejected"}};
  r.next_page_url = std::move(next);
  return r;
}

// A run over two types, Gifts before Bought, with one receipt each. Gifts still has a next page
// and Bought is finished, so the two receipts cover both states.
cs::Checkpoint checkpoint() {
  cs::Checkpoint c{"0.3", "catalog.sync", "catalog-sync-run1", {LibraryType::Gifts, LibraryType::Bought}, {}};
  c.receipts.push_back({LibraryType::Gifts, "https://accounts.example/library/gifts", "sha256:" + std::string(64, 'a'),
                        page_result("?page=2")});
  c.receipts.push_back({LibraryType::Bought, "https://accounts.example/library", "sha256:" + std::string(64, 'b'),
                        page_result(std::nullopt)});
  return c;
}

TEST(CatalogSyncRecords, SearchReadsByTheCommonRules) {
  // Each row gives a name, the input, the expected error (empty when it must be readable) and an
  // optional check. A search may come as an object or as an array by position. A repeated key
  // takes the later value, so "a" then "b" reads as "b", but unknown keys and wrong case are
  // refused. An array that is too long gets another error text than one that is too short.
  acquisition_cases::run<cs::Search>({
      {"object", R"({"html":"<p>","sourceUrl":"u","query":"q","schemaVersion":"0.1"})", "",
       [](const cs::Search& s) { EXPECT_EQ(s, (cs::Search{"0.1", "q", "u", "<p>"})); }},
      {"array of four", R"(["0.1","q","u","<p>"])", "",
       [](const cs::Search& s) { EXPECT_EQ(s.html, "<p>"); }},
      {"repeated key keeps the later value", R"({"schemaVersion":"0.1","query":"a","query":"b","sourceUrl":"u","html":"h"})",
       "", [](const cs::Search& s) { EXPECT_EQ(s.query, "b"); }},
      {"fifth key", R"({"schemaVersion":"0.1","query":"q","sourceUrl":"u","html":"h","x":1})",
       std::string("unknown field `x`, expected ") + kSearchKeys},
      {"key case", R"({"SchemaVersion":"0.1","query":"q","sourceUrl":"u","html":"h"})",
       std::string("unknown field `SchemaVersion`, expected ") + kSearchKeys},
      {"first missing", R"({"html":"h"})", "missing field `schemaVersion`"},
      {"array of three", R"(["0.1","q","u"])", "invalid length 3, expected struct Search with 4 elements"},
      {"array of five", R"(["0.1","q","u","h",null])", "invalid length 5, expected fewer elements in array"},
      {"not a record", "\"q\"", "invalid type: string \"q\", expected struct Search"},
      {"null text", R"(["0.1",null,"u","h"])", "invalid type: null, expected a string"},
  });
  acquisition_cases::run<cs::OrdersPageRequest>({
      {"array", R"(["0.1","u","h"])", ""},
      {"short", R"(["0.1"])", "invalid length 1, expected struct OrdersPageRequest with 3 elements"},
      {"number", "1", "invalid type: integer `1`, expected struct OrdersPageRequest"},
  });
}

TEST(CatalogSyncRecords, PageResultAndRejectedItems) {
  // The keys without braces and without `nextPageUrl`, so each row can close the object or add
  // that key first.
  const std::string base = R"("schemaVersion":"0.3","sourceUrl":"u","parsedCount":1,"upsertedCount":1,"rejectedItems":[],"cancellationRequested":false)";
  // An object may leave the next page out, but an array can't skip a position. With the null
  // missing, `false` lands in the sixth place and fails as a string before the length is ever
  // questioned. With the null in place and the last element missing, the length error appears.
  acquisition_cases::run<cs::PageResult>({
      {"no next page key", "{" + base + "}", "",
       [](const cs::PageResult& r) { EXPECT_FALSE(r.next_page_url); }},
      {"null next page", "{" + base + R"(,"nextPageUrl":null})", "",
       [](const cs::PageResult& r) { EXPECT_FALSE(r.next_page_url); }},
      {"number next page", "{" + base + R"(,"nextPageUrl":3})", "invalid type: integer `3`, expected a string"},
      {"array needs the null", R"(["0.3","u",1,1,[],false])",
       "invalid type: boolean `false`, expected a string"},
      {"array of seven", R"(["0.3","u",1,1,[],null,true])", "",
       [](const cs::PageResult& r) { EXPECT_TRUE(r.cancellation_requested); }},
      {"array of six", R"(["0.3","u",1,1,[],null])", "invalid length 6, expected struct PageResult with 7 elements"},
      {"negative count", R"(["0.3","u",-1,1,[],null,true])", "invalid value: integer `-1`, expected u64"},
  });
  // Index 0 is valid because positions count from zero. A float is refused by type even when
  // whole, and a negative integer by value, hence the two different error texts.
  acquisition_cases::run<cs::RejectedItem>({
      {"index 0", R"({"index":0,"code":"c","reason":"r"})", ""},
      {"index 2.0", R"({"index":2.0,"code":"c","reason":"r"})", "invalid type: floating point `2.0`, expected u64"},
      {"index -1", R"({"index":-1,"code":"c","reason":"r"})", "invalid value: integer `-1`, expected u64"},
      {"short", R"([0,"c"])", "invalid length 2, expected struct RejectedItem with 3 elements"},
  });
}

TEST(CatalogSyncRecords, LibraryTypesAsStringsOrOneKeyObjects) {
  // Starts with a comma because each row supplies the opening brace and its own `libraryType`. The
  // result inside is in array form, which shows that both forms can be mixed in one text.
  const std::string tail = R"(,"sourceUrl":"u","pageHash":"h","result":["0.3","u",0,0,[],null,false]})";
  // A library type may be a string or an object with a single key whose value is null. A second
  // key or another value is refused, and names are case-sensitive. The last row spells out its
  // whole text, since it needs a `result` that isn't a record.
  acquisition_cases::run<cs::Receipt>({
      {"one-key object", R"({"libraryType":{"gifts":null})" + tail, "",
       [](const cs::Receipt& r) { EXPECT_EQ(r.library_type, LibraryType::Gifts); }},
      {"one-key object with a value", R"({"libraryType":{"gifts":1})" + tail,
       "invalid type: integer `1`, expected unit"},
      {"two keys", R"({"libraryType":{"gifts":null,"bought":null})" + tail,
       "invalid value: map, expected map with a single key"},
      {"case", R"({"libraryType":"Gifts")" + tail,
       "unknown variant `Gifts`, expected one of `bought`, `gifts`, `free_downloads`"},
      {"number", R"({"libraryType":0)" + tail, "invalid type: integer `0`, expected string or map"},
      {"null", R"({"libraryType":null)" + tail, "invalid type: null, expected string or map"},
      {"result not a record", R"({"libraryType":"bought","sourceUrl":"u","pageHash":"h","result":"r"})",
       "invalid type: string \"r\", expected struct PageResult"},
  });
  // A run that has just begun has types but an empty receipt list, and that must be readable. An
  // empty object is no replacement for the list, and an unknown type inside the array is reported
  // with the list of known names.
  acquisition_cases::run<cs::Checkpoint>({
      {"no receipts yet", R"({"schemaVersion":"0.3","operation":"catalog.sync","runId":"r","libraryTypes":["bought"],"receipts":[]})",
       "", [](const cs::Checkpoint& c) { EXPECT_TRUE(c.receipts.empty()); }},
      {"bad library type element", R"(["0.3","catalog.sync","r",["bought","x"],[]])",
       "unknown variant `x`, expected one of `bought`, `gifts`, `free_downloads`"},
      {"short", R"(["0.3","catalog.sync","r",[]])", "invalid length 4, expected struct Checkpoint with 5 elements"},
      {"receipts not a list", R"(["0.3","catalog.sync","r",[],{}])", "invalid type: map, expected a sequence"},
  });
}

TEST(CatalogSyncRecords, WritersKeepEveryKeyInOrderAndRoundTrip) {
  const cs::Checkpoint c = checkpoint();
  const Value v = kiv::json::to_value(c);
  // Types are written as plain strings in the order of the run, even though the reader also takes
  // the one-key object form.
  EXPECT_EQ(kiv::json::write_compact(v["libraryTypes"]), R"(["gifts","bought"])");
  const Value& last = v["receipts"][1]["result"];
  std::vector<std::string> keys;
  // Collects the keys in stored order. The expected list isn't alphabetical, so the test also
  // fails if the JSON value starts to sort its keys.
  for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "sourceUrl", "parsedCount", "upsertedCount",
                                            "rejectedItems", "nextPageUrl", "cancellationRequested"}));
  // A last page writes null and keeps the key, although the reader would accept an object without
  // it.
  EXPECT_TRUE(last["nextPageUrl"].is_null());
  // Empty lists are written as `[]` and not left out.
  EXPECT_EQ(kiv::json::to_compact(cs::Checkpoint{"0.3", "catalog.sync", "r", {}, {}}),
            R"({"schemaVersion":"0.3","operation":"catalog.sync","runId":"r","libraryTypes":[],"receipts":[]})");
  record_round_trip::expect_round_trips(c);
  record_round_trip::expect_round_trips(cs::Search{"0.1", "q", "u", "h"});
  record_round_trip::expect_round_trips(cs::OrdersPageRequest{"0.1", "u", "h"});
}

TEST(CatalogSyncRun, RequestCheck) {
  struct Row {
    std::string schema;
    std::string run_id;
    bool ok;
  };
  // The prefix has 13 characters, so 115 more gives the longest accepted id of 128. At least one
  // character must follow the prefix, and letters, digits, `-`, `.`, `:` and `_` pass, while a
  // space, a slash or a non-ASCII letter does not. The version is compared as text: "0.30" is
  // refused although it equals 0.3 as a number.
  const std::vector<Row> rows = {
      {"0.3", "catalog-sync-", false},
      {"0.3", "catalog-sync-a", true},
      {"0.3", "catalog-sync-A9-.:_", true},
      {"0.3", "catalog-sync-" + std::string(115, 'x'), true},
      {"0.3", "catalog-sync-" + std::string(116, 'x'), false},
      {"0.3", "catalog-sync-a b", false},
      {"0.3", "catalog-sync-a/b", false},
      {"0.3", "catalog-sync-\xc3\xa9", false},
      {"0.3", "Catalog-sync-a", false},
      {"0.2", "catalog-sync-a", false},
      {"0.30", "catalog-sync-a", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.schema + " " + row.run_id);
    auto r = cs::validate_sync_run_request(row.schema, row.run_id);
    EXPECT_EQ(static_cast<bool>(r), row.ok);
    // The error may be read only when there is one. Each refusal gives the same code, whichever
    // field caused it.
    if (!r) {
      EXPECT_EQ(r.error(), "invalid_params");
    }
  }
}

TEST(CatalogSyncRun, NextPageLinks) {
  const std::string origin = "https://accounts.example";
  struct Row {
    LibraryType type;
    std::string previous;
    std::string link;
    std::string expected;  // empty: refused
  };
  // The Gifts rows use this path both as the previous page and as the expected base.
  const std::string gifts = origin + "/library/gifts";
  // A link that is only a query takes the path of the previous page and replaces its query. Other
  // links must start at the root or name the same https origin, and must stay on the path of their
  // own library type, so Gifts can't move to `/library`. Page numbers run from 1 to 4294967295,
  // which is 2^32 - 1. A plus sign or leading zeros are accepted and kept as written, so "007"
  // stays "007", while "000" counts as zero and is refused.
  const std::vector<Row> rows = {
      {LibraryType::Gifts, gifts + "?page=2", "?page=3", gifts + "?page=3"},
      {LibraryType::Gifts, gifts, "?page=3", gifts + "?page=3"},
      {LibraryType::Gifts, gifts + "?page=2", "/library?page=3", ""},
      {LibraryType::Bought, origin + "/library", "/library?page=3", origin + "/library?page=3"},
      {LibraryType::FreeDownloads, "", origin + "/library/free_downloads?page=9",
       origin + "/library/free_downloads?page=9"},
      {LibraryType::Bought, "", "/library?page=4294967295", origin + "/library?page=4294967295"},
      {LibraryType::Bought, "", "/library?page=+7", origin + "/library?page=+7"},
      {LibraryType::Bought, "", "/library?page=007", origin + "/library?page=007"},
      {LibraryType::Bought, "", "/library?page=4294967296", ""},
      {LibraryType::Bought, "", "/library?page=0", ""},
      {LibraryType::Bought, "", "/library?page=000", ""},
      {LibraryType::Bought, "", "/library?page=-1", ""},
      {LibraryType::Bought, "", "/library?page=+", ""},
      {LibraryType::Bought, "", "/library?page=", ""},
      {LibraryType::Bought, "", "/library?page=3a", ""},
      {LibraryType::Bought, "", "", ""},
      {LibraryType::Bought, "", "//accounts.example/library?page=2", ""},
      {LibraryType::Bought, "", "http://accounts.example/library?page=2", ""},
      {LibraryType::Bought, "", "https://other.example/library?page=2", ""},
      {LibraryType::Bought, origin + "/library", "library?page=2", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    // The previous URL may be empty when the link carries its own path, as most of the Bought rows
    // do.
    auto r = cs::resolve_sync_next_page_url(origin, row.type, row.previous, row.link);
    // An empty expectation stands for a refusal. `ASSERT_FALSE` stops the test before `error()` is
    // read from a result that holds a URL.
    if (row.expected.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "next_page_url_not_allowed");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, row.expected);
    }
  }
}

TEST(CatalogSyncRun, CompletedTypesAndTotals) {
  const cs::Checkpoint c = checkpoint();
  // Gifts is left out because its receipt still names a next page.
  EXPECT_EQ(cs::collect_completed_library_types(c.receipts), std::vector<LibraryType>{LibraryType::Bought});
  // Adds up the two receipts: 3 + 3 parsed, 2 + 2 upserted and 1 + 1 rejected. Pages of unfinished
  // types are counted too.
  EXPECT_EQ(cs::sum_sync_run_page_counts(c), (cs::SyncPageCounts{6, 4, 2}));
  cs::Checkpoint open = c;
  // Giving the Bought page a next link leaves no type finished, so the list becomes empty.
  open.receipts[1].result.next_page_url = "?page=2";
  EXPECT_TRUE(cs::collect_completed_library_types(open.receipts).empty());
  // Only last pages count, each once, in receipt order.
  std::vector<cs::Receipt> receipts = {c.receipts[0], c.receipts[1], c.receipts[1]};
  // The first receipt keeps its next page and the other two are last pages, now one each for
  // Bought and Gifts.
  receipts[0].library_type = LibraryType::Bought;
  receipts[2].library_type = LibraryType::Gifts;
  EXPECT_EQ(cs::collect_completed_library_types(receipts),
            (std::vector<LibraryType>{LibraryType::Bought, LibraryType::Gifts}));
  // Now all three receipts are last pages. Bought is listed twice, so callers can't take the list
  // as free of repeats.
  receipts[0].result.next_page_url.reset();
  EXPECT_EQ(cs::collect_completed_library_types(receipts),
            (std::vector<LibraryType>{LibraryType::Bought, LibraryType::Bought, LibraryType::Gifts}));
  // A checkpoint without receipts sums to zero in each count.
  EXPECT_EQ(cs::sum_sync_run_page_counts(cs::Checkpoint{}), (cs::SyncPageCounts{}));
}

TEST(CatalogSyncRun, LoaderTakesTheNewestCheckpointAndNeverFallsBack) {
  acquisition_cases::EventStore events;
  const std::string id = "catalog-sync-run1";
  // The run is unknown to the store at this point. After `create` it exists but has no checkpoint,
  // and both cases give the same error.
  EXPECT_EQ(cs::load_sync_run_checkpoint(events.store(), id).error(), "run_not_found");
  events.create(id);
  EXPECT_EQ(cs::load_sync_run_checkpoint(events.store(), id).error(), "run_not_found");

  cs::Checkpoint first = checkpoint();
  // An older checkpoint without receipts, recorded first, so the test can tell whether the newest
  // one was picked.
  first.receipts.clear();
  events.record(id, kiv::json::to_value(first));
  events.record(id, kiv::json::to_value(checkpoint()));
  // This and the next two events are newer than the good checkpoint but are none themselves: an
  // operation that only starts with the right name, an object without an operation, and an array.
  // The loader has to pass over them.
  events.record(id, Value{{"operation", "catalog.syncx"}});
  events.record(id, Value{{"percent", 5}});
  events.record(id, Value::array({"catalog.sync"}));
  auto loaded = cs::load_sync_run_checkpoint(events.store(), id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, checkpoint());

  Value broken = kiv::json::to_value(checkpoint());
  // The operation still marks this event as a checkpoint, so it is the newest one and can't be
  // read. Going back to the earlier good one would resume the run from an outdated state, so the
  // load fails.
  broken.erase("receipts");
  events.record(id, broken);
  EXPECT_EQ(cs::load_sync_run_checkpoint(events.store(), id).error(), "store_failed");
  Value extra = kiv::json::to_value(checkpoint());
  // An unknown key makes the newest checkpoint unreadable as well, with the same error as a
  // missing one.
  extra["note"] = true;
  events.record(id, extra);
  EXPECT_EQ(cs::load_sync_run_checkpoint(events.store(), id).error(), "store_failed");
}

}  // namespace sync_records_test
