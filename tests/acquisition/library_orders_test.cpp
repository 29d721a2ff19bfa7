// The library list's sort orders and row filters, on hand-made rows.
#include "acquisition/library_view/library_filters.hpp"
#include "acquisition/library_view/library_sort.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace library_orders_test {

namespace view = kiv::acquisition::library_view;
using kiv::json::Value;

// Fields are copied after "productId" is set, so a "productId" among them would replace `key`.
// They all land inside "product"; values the sorts read from the row itself, such as "sizeBytes",
// must be added by the caller afterwards.
Value product_row(const std::string& key, Value product_fields = Value::object()) {
  Value product = {{"productId", key}};
  for (auto& [k, v] : product_fields.items()) product[k] = v;
  return Value{{"kind", "product"}, {"product", product}};
}

// A local row has no product number, so ties count it as 0 and leave it to the stable sort. Its
// "whi-" id comes from the name, so two rows with the same name also share an id.
Value local_row(const std::string& display_name) {
  return Value{{"kind", "local"}, {"entry", {{"warehouseItemId", "whi-" + display_name}, {"displayName", display_name}}}};
}

// Reduces each row to one string, so a whole order can be checked with a single comparison. A row
// whose "kind" is not "product" must hold "entry" with a text "displayName", because looking up a
// missing key through a const nlohmann::json object is undefined.
std::vector<std::string> keys_of(const std::vector<Value>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows) {
    keys.push_back(row["kind"] == "product" ? row["product"]["productId"].get<std::string>()
                                            : row["entry"]["displayName"].get<std::string>());
  }
  return keys;
}

TEST(NaturalTextOrder, Table) {
  struct Case {
    std::string a, b;
    int order;
  };
  const std::vector<Case> cases = {
      {"item 9", "item 10", -1},     {"version 007", "version 7", 0}, {"abc", "abcd", -1},
      {"", "a", -1},                 {"b", "a", 1},                   {"a2b", "a02b", 0},
      {"x\uFF11", "x1", 1},          {"9b", "10", -1},                {"12345678901234567890123", "2", 1},
      {"\u00e9", "f", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    // Comparing for equality pins the result to exactly -1, 0 or 1, not just to its sign. The
    // swapped call then checks that the order is antisymmetric, with 0 staying 0.
    EXPECT_EQ(view::natural_text_order(c.a, c.b), c.order);
    EXPECT_EQ(view::natural_text_order(c.b, c.a), -c.order);
  }
}

TEST(LibraryRowValues, Readers) {
  struct NumberCase {
    std::string key;
    std::uint64_t number;
  };
  // Only "booth:" followed by an optional plus and digits gives a number. Anything else reads as
  // 0, including a value one above the largest std::uint64_t, which neither wraps nor saturates. A
  // result of 0 therefore doesn't tell "booth:0" from an unreadable key.
  const std::vector<NumberCase> numbers = {
      {"booth:123", 123}, {"booth:+123", 123},   {"booth:00123", 123}, {"booth:12a", 0}, {"booth:-1", 0},
      {"booth:", 0},      {"booth:+", 0},        {"shop:12", 0},       {"booth:18446744073709551615", 18446744073709551615ULL},
      {"booth:18446744073709551616", 0},
  };
  for (const auto& c : numbers) EXPECT_EQ(view::read_row_native_product_number(product_row(c.key)), c.number) << c.key;

  // The whole text has to be a number: a thousands comma or a leading space gives no price instead
  // of a partial one such as 1. A leading plus, an exponent and "Infinity" are accepted.
  const std::vector<std::pair<std::string, std::optional<double>>> prices = {
      {"1500", 1500}, {"+2.5", 2.5}, {"-1e3", -1000}, {"1,500", std::nullopt}, {" 1", std::nullopt},
      {"abc", std::nullopt}, {"Infinity", std::numeric_limits<double>::infinity()}, {"", std::nullopt}};
  for (const auto& [text, value] : prices) {
    EXPECT_EQ(view::read_row_price_amount(product_row("booth:1", {{"price", {{"amount", text}}}})), value) << text;
  }
  // NaN is unequal to itself, so this case can't sit in the table above, where EXPECT_EQ would
  // fail even on a correct result.
  EXPECT_TRUE(std::isnan(*view::read_row_price_amount(product_row("booth:1", {{"price", {{"amount", "NaN"}}}}))));

  // A local row's title: metadata, then the matched product, then the entry.
  Value local = local_row("Entry Name");
  EXPECT_EQ(view::library_row_title_key(local), "entry name");
  local["sourceMatch"] = {{"product", {{"title", "MATCHED"}, {"shopName", "Shop \u0130"}}}};
  EXPECT_EQ(view::library_row_title_key(local), "matched");
  EXPECT_EQ(view::read_row_shop_name(local), std::optional<std::string>("shop i\u0307"));
  local["metadata"] = {{"displayName", "Mine"}};
  EXPECT_EQ(view::library_row_title_key(local), "mine");
  // A row without its "entry" and a product whose title is null both give an empty key rather than
  // an error or the product id.
  EXPECT_EQ(view::library_row_title_key(Value{{"kind", "local"}}), "");
  EXPECT_EQ(view::library_row_title_key(Value{{"kind", "product"}, {"product", {{"title", nullptr}}}}), "");

  // Added time: a product row only through the index; others by "addedAt" in UTC form.
  view::AddedTimeIndex index{{"booth:1", 5}};
  // The row's own "addedAt" is a valid UTC time, yet the result is the index's 5, and with an
  // empty index there is none. This shows that a product row's own field is not used even as a
  // fallback.
  Value dated = product_row("booth:1");
  dated["addedAt"] = "2026-01-01T00:00:00Z";
  EXPECT_EQ(view::library_row_added_time(dated, index), std::optional<std::int64_t>(5));
  EXPECT_EQ(view::library_row_added_time(dated, {}), std::nullopt);
  Value local_added = local_row("a");
  local_added["addedAt"] = "1970-01-01T00:00:01.000Z";
  EXPECT_EQ(view::library_row_added_time(local_added, {}), std::optional<std::int64_t>(1000));
  // This is the same instant as the accepted text above, one second after the epoch or 1000 ms,
  // but written with an offset. Added times must end in "Z", unlike "publishedAt", where the sort
  // tests below accept offsets.
  local_added["addedAt"] = "1970-01-01T09:00:01+09:00";
  EXPECT_EQ(view::library_row_added_time(local_added, {}), std::nullopt);
}

TEST(LibrarySort, KeysAndTieBreaks) {
  struct Case {
    std::string sort;
    std::vector<Value> rows;
    std::vector<std::string> expected;
  };
  // A null `amount` stores a null "price" instead of an object, which gives a row with no price at
  // all, as distinct from one whose amount can't be read.
  auto priced = [](const std::string& key, const char* amount) {
    return product_row(key, {{"price", amount ? Value{{"amount", amount}, {"currency", "JPY"}} : Value(nullptr)}});
  };
  auto titled = [](const std::string& key, const std::string& title) { return product_row(key, {{"title", title}}); };
  // The size goes on the row, beside "product" and not inside it, and is a Value so that cases can
  // pass integers, fractions or negatives.
  auto sized = [](const std::string& key, Value size) {
    Value row = product_row(key);
    row["sizeBytes"] = size;
    return row;
  };
  auto published = [](const std::string& key, Value at) {
    Value row = product_row(key);
    row["publishedAt"] = at;
    return row;
  };
  // In the first price case "1,000" and the null price both count as no price, so they go last and
  // the larger number puts booth:4 before booth:2. Sizes 1.5 and -1 are likewise no sizes and fall
  // to the number. An empty shop name is a value and sorts first, while an absent one goes last.
  // The published times of booth:1 and booth:2 are one instant, so booth:2 leads by number;
  // compared as text, booth:1 would lead.
  const std::vector<Case> cases = {
      {"title_asc",
       {titled("booth:1", "Item 10"), titled("booth:2", "item 9"), titled("booth:3", "Item 9b")},
       {"booth:2", "booth:3", "booth:1"}},
      {"title_desc",
       {titled("booth:1", "Item 10"), titled("booth:2", "item 9"), titled("booth:3", "Item 9b")},
       {"booth:1", "booth:3", "booth:2"}},
      // Equal titles by number: larger first; equal numbers keep their order.
      {"title_asc",
       {titled("booth:1", "version 7"), titled("booth:2", "version 007"), local_row("b"), local_row("B")},
       {"b", "B", "booth:2", "booth:1"}},
      // Rows without a price go last; "nan" orders with nothing, so it stays
      // where the stable sort leaves it among its neighbours.
      {"price_asc",
       {priced("booth:1", "300"), priced("booth:2", nullptr), priced("booth:3", "0"), priced("booth:4", "1,000"),
        priced("booth:5", "100")},
       {"booth:3", "booth:5", "booth:1", "booth:4", "booth:2"}},
      {"price_desc",
       {priced("booth:1", "300"), priced("booth:2", nullptr), priced("booth:3", "0"), priced("booth:5", "100")},
       {"booth:1", "booth:5", "booth:3", "booth:2"}},
      {"price_asc",
       {priced("booth:1", "nan"), priced("booth:2", "nan")},
       {"booth:2", "booth:1"}},
      {"size_desc",
       {sized("booth:1", 10), sized("booth:2", -1), sized("booth:3", 1.5), sized("booth:4", 20)},
       {"booth:4", "booth:1", "booth:3", "booth:2"}},
      {"shop_asc",
       {product_row("booth:1", {{"shopName", "b shop"}}), product_row("booth:2"),
        product_row("booth:3", {{"shopName", "A Shop"}}), product_row("booth:4", {{"shopName", ""}})},
       {"booth:4", "booth:3", "booth:1", "booth:2"}},
      {"published_desc",
       {published("booth:1", "2026-01-01T09:00:00+09:00"), published("booth:2", "2026-01-01T00:00:00Z"),
        published("booth:3", "not a time"), published("booth:4", "2026-02-01T00:00:00Z")},
       {"booth:4", "booth:2", "booth:1", "booth:3"}},
  };
  for (const auto& c : cases) {
    // The label joins the sort key with the first input row, since several cases share a key.
    // `front()` needs each case to have at least one row.
    SCOPED_TRACE(c.sort + " " + keys_of(c.rows).front());
    std::vector<Value> rows = c.rows;
    view::sort_library_rows(rows, c.sort, {});
    EXPECT_EQ(keys_of(rows), c.expected);
  }
}

TEST(LibrarySort, AddedKeys) {
  // The times are 100 for booth:1 and booth:2, 75 for the local row and 50 for booth:3. The row
  // named "offset" and booth:9 have none: the first has an offset in its text, the second is
  // missing from the index.
  const view::AddedTimeIndex index{{"booth:1", 100}, {"booth:2", 100}, {"booth:3", 50}};
  Value local = local_row("local");
  local["addedAt"] = "1970-01-01T00:00:00.075Z";
  Value bad_offset = local_row("offset");
  bad_offset["addedAt"] = "1970-01-01T09:00:00.075+09:00";
  Value unindexed = product_row("booth:9");
  // If this 1 ms were read, booth:9 would come first under "added_asc"; it comes last.
  unindexed["addedAt"] = "1970-01-01T00:00:00.001Z";
  const std::vector<Value> rows = {product_row("booth:1"), unindexed, product_row("booth:2"), local,
                                   product_row("booth:3"), bad_offset};
  std::vector<Value> desc = rows;
  view::sort_library_rows(desc, "added_desc", index);
  // Rows without a time stay behind the dated ones in both directions, but the tie-break between
  // them turns: booth:9 precedes "offset" (number 0) here and follows it under "added_asc".
  EXPECT_EQ(keys_of(desc), (std::vector<std::string>{"booth:2", "booth:1", "local", "booth:3", "booth:9", "offset"}));
  std::vector<Value> asc = rows;
  view::sort_library_rows(asc, "added_asc", index);
  EXPECT_EQ(keys_of(asc), (std::vector<std::string>{"booth:3", "local", "booth:1", "booth:2", "offset", "booth:9"}));
  // A negative result means the first argument goes first. Both rows have time 100, so the sign
  // comes from the product number alone, and the arguments are swapped between the two checks
  // because the direction of the tie-break differs.
  EXPECT_LT(view::compare_library_rows("added_asc", index, rows[0], rows[2]), 0);
  EXPECT_LT(view::compare_library_rows("added_desc", index, rows[2], rows[0]), 0);
}

// Ties fall to the product number (greater first, smaller first only under
// "added_asc"; none or "booth:0" counts as 0), then to the title; and the
// value rules of prices, sizes, titles, shops and offsets.
TEST(LibrarySort, TieBreaksAndValueRules) {
  const std::vector<std::string> keys = {"added_desc", "added_asc", "published_desc", "title_asc", "title_desc",
                                         "price_asc",  "price_desc", "size_desc",      "shop_asc"};
  // These rows have no title, price, size, shop or time, so every key ties on its main value and
  // the number decides. "booth:0" and "booth:x" both read as 0 and must keep their input order in
  // both expected lists.
  const std::vector<Value> bare = {product_row("booth:80"), product_row("booth:0"), product_row("booth:900"),
                                   product_row("booth:x")};
  for (const std::string& key : keys) {
    std::vector<Value> rows = bare;
    view::sort_library_rows(rows, key, {});
    const std::vector<std::string> expected =
        key == "added_asc" ? std::vector<std::string>{"booth:0", "booth:x", "booth:80", "booth:900"}
                           : std::vector<std::string>{"booth:900", "booth:80", "booth:0", "booth:x"};
    EXPECT_EQ(keys_of(rows), expected) << key;
  }

  struct Case {
    std::string sort;
    std::vector<Value> rows;
    std::vector<std::string> expected;
  };
  auto priced = [](const std::string& key, const char* amount) {
    return product_row(key, {{"price", {{"amount", amount}}}});
  };
  auto sized = [](const std::string& key, Value size) {
    Value row = product_row(key);
    row["sizeBytes"] = size;
    return row;
  };
  auto published = [](const std::string& key, const char* at) {
    Value row = product_row(key);
    row["publishedAt"] = at;
    return row;
  };
  // A product row takes its title from the product alone: with "Zed" ignored its key is empty,
  // which sorts before "a". If metadata counted here as it does for local rows, booth:2 would come
  // first under "title_asc".
  Value untitled = product_row("booth:1");
  untitled["metadata"] = {{"displayName", "Zed"}};
  // "1500" and "1500.00" are equal as numbers, so booth:900 precedes booth:80 in both directions,
  // and "free" stays last in both. For sizes only non-negative integers count: 5 and 0 lead, then
  // -3, 1024.0 and the text "1024" follow by number as 5, 3, 2. In "title_desc" the tie between
  // "Same" and "same" still puts the larger number first, so reversing the key doesn't reverse the
  // tie-break.
  const std::vector<Case> cases = {
      {"price_asc",
       {priced("booth:80", "1500"), priced("booth:2", "free"), priced("booth:900", "1500.00"), priced("booth:1", "200")},
       {"booth:1", "booth:900", "booth:80", "booth:2"}},
      {"price_desc",
       {priced("booth:80", "1500"), priced("booth:2", "free"), priced("booth:900", "1500.00"), priced("booth:1", "200")},
       {"booth:900", "booth:80", "booth:1", "booth:2"}},
      {"size_desc",
       {sized("booth:1", 0), sized("booth:2", "1024"), sized("booth:3", 1024.0), sized("booth:4", 5),
        sized("booth:5", -3)},
       {"booth:4", "booth:1", "booth:5", "booth:3", "booth:2"}},
      {"title_asc", {product_row("booth:2", {{"title", "A"}}), untitled}, {"booth:1", "booth:2"}},
      {"title_desc", {untitled, product_row("booth:2", {{"title", "A"}})}, {"booth:2", "booth:1"}},
      {"title_desc",
       {product_row("booth:5", {{"title", "Same"}}), product_row("booth:7", {{"title", "same"}})},
       {"booth:7", "booth:5"}},
      {"shop_asc",
       {product_row("booth:3"), product_row("booth:1", {{"shopName", "Shop B"}}),
        product_row("booth:2", {{"shopName", "shop b"}})},
       {"booth:2", "booth:1", "booth:3"}},
      {"published_desc",
       {published("booth:1", "2024-05-01T09:00:00+09:00"), published("booth:2", "2024-05-01T00:00:01Z")},
       {"booth:2", "booth:1"}},
  };
  for (const auto& c : cases) {
    std::vector<Value> rows = c.rows;
    view::sort_library_rows(rows, c.sort, {});
    EXPECT_EQ(keys_of(rows), c.expected) << c.sort << " " << keys_of(c.rows).front();
  }

  // Equal titles and equal numbers keep their order.
  std::vector<Value> locals = {local_row("item 7"), local_row("Item 007")};
  view::sort_library_rows(locals, "title_asc", {});
  EXPECT_EQ(keys_of(locals), (std::vector<std::string>{"item 7", "Item 007"}));
}

TEST(ImpactOrder, DraftsBeforeRecipesIdsInByteOrder) {
  // Ids are compared byte by byte, not by the natural order used for titles: "Draft-2" leads
  // because capitals precede small letters, and "d-10" precedes "d-9" because "1" is less than
  // "9". The recipe "a" comes last although its id is the smallest, since the kind is compared
  // first.
  std::vector<Value> items = {Value{{"kind", "recipe"}, {"id", "a"}}, Value{{"kind", "draft"}, {"id", "z"}},
                              Value{{"kind", "draft"}, {"id", "draft-1"}}, Value{{"kind", "draft"}, {"id", "d-9"}},
                              Value{{"kind", "draft"}, {"id", "Draft-2"}}, Value{{"kind", "draft"}, {"id", "d-10"}}};
  // The comparison is three-way, so `< 0` turns it into the strict "goes before" that
  // std::stable_sort requires; `<= 0` would break that contract.
  std::stable_sort(items.begin(), items.end(),
                   [](const Value& a, const Value& b) { return view::compare_impact_items(a, b) < 0; });
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"Draft-2", "d-10", "d-9", "draft-1", "z", "a"}));
}

TEST(ImpactOrder, KindThenId) {
  // "draf" is no known kind but still sorts as text, just before "draft", so "y" precedes "z". The
  // numeric kind 3 is treated like an absent one.
  std::vector<Value> items = {Value{{"kind", "recipe"}, {"id", "b"}}, Value{{"kind", "draft"}, {"id", "z"}},
                              Value{{"kind", "recipe"}, {"id", "a"}}, Value{{"id", "first"}},
                              Value{{"kind", "draf"}, {"id", "y"}}, Value{{"kind", 3}, {"id", "also"}}};
  std::stable_sort(items.begin(), items.end(),
                   [](const Value& a, const Value& b) { return view::compare_impact_items(a, b) < 0; });
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["id"]);
  // An item without a text "kind" goes first; two such items by "id".
  EXPECT_EQ(ids, (std::vector<std::string>{"also", "first", "y", "z", "a", "b"}));
}

// `extra` is merged into the top level of the row, not into "product" or "entry", and a "kind" or
// "storage" in it would replace the argument.
Value counted_row(const std::string& kind, Value storage, Value extra = Value::object()) {
  Value row{{"kind", kind}, {"storage", storage}};
  for (auto& [k, v] : extra.items()) row[k] = v;
  return row;
}

TEST(LibraryFilters, SourceStateTextLinksAvailability) {
  // One copy is stored but none is present. That separates the filters: "local" goes by stored
  // copies and keeps this row, while "downloaded" does not.
  const Value stored_missing{{"state", "missing"}, {"storedCopies", 1}, {"presentCopies", 0}, {"missingCopies", 1}};
  const Value cloud{{"state", "cloud_only"}, {"storedCopies", 0}, {"presentCopies", 0}, {"missingCopies", 0}};
  const Value archive{{"state", "present"}, {"storedCopies", 1}, {"presentCopies", 1}, {"unexpandedArchives", 1}};
  const Value product_missing = counted_row(
      "product", stored_missing,
      {{"product", {{"productId", "booth:1"}, {"shopName", "The ABC Shop"}, {"availabilityStatus", "available"}}},
       {"sources", {"bought"}},
       {"operation", nullptr}});
  // The extra pair of braces around "localEntries" makes an array holding one object; with one
  // pair fewer nlohmann::json would build a plain object. The entry id equals that of
  // `local_plain`, which the "whi-" search uses to show that linked entries are not searched.
  const Value product_cloud = counted_row(
      "product", cloud,
      {{"product", {{"productId", "booth:2"}, {"title", "Dress"}, {"availabilityStatus", "unknown"}}},
       {"sources", {"gifts"}},
       {"operation", {{"state", "running"}}},
       {"localEntries", {{{"entryId", "whi-1"}}}}});
  const Value local_plain = counted_row(
      "local", archive,
      {{"entry", {{"warehouseItemId", "whi-1"}, {"displayName", "Folder"}, {"kind", "imported_material"},
                  {"artifacts", {{{"relativePath", "Deep/Thing.unitypackage"}}}}}}});
  // This row has no "sources" or availability of its own; both sit under "sourceMatch", so it
  // passes "gifts" and the "unknown" availability only if the filters look there.
  const Value local_matched = counted_row(
      "local", cloud,
      {{"entry", {{"warehouseItemId", "whi-2"}, {"displayName", "x"}, {"kind", "downloaded_material"}}},
       {"sourceMatch", {{"product", {{"productId", "booth:1"}, {"availabilityStatus", "unknown"}}}, {"sources", {"gifts"}}}}});
  const std::vector<Value> rows = {product_missing, product_cloud, local_plain, local_matched};

  struct Case {
    view::FilterContext filter;
    std::vector<bool> kept;
  };
  auto ctx = [](std::string source, std::string state, std::string text = "") {
    view::FilterContext c;
    c.source = std::move(source);
    c.state = std::move(state);
    c.text = std::move(text);
    return c;
  };
  view::FilterContext unknown = ctx("all", "all");
  unknown.availability = "unknown";
  view::FilterContext links = ctx("all", "all");
  // An empty set is not the same as no set: with none assigned, as in the cases from `ctx`, links
  // don't restrict the list, while an assigned empty set keeps no row.
  links.linking_products = std::set<std::string>{"booth:2"};
  view::FilterContext no_links = ctx("all", "all");
  no_links.linking_products = std::set<std::string>{};
  // The flags follow the order of `rows`. "attention" keeps the row with a missing copy and also
  // `local_plain`, whose file is present but has an unexpanded archive. "imported" keeps an
  // imported entry and the product with a linked local entry. Text ignores case and reaches shop
  // names and artifact paths, so "thing.unity" finds "Deep/Thing.unitypackage".
  const std::vector<Case> cases = {
      {ctx("all", "all"), {true, true, true, true}},
      {ctx("local", "all"), {true, false, true, false}},
      {ctx("imported", "all"), {false, true, true, false}},
      {ctx("gifts", "all"), {false, true, false, true}},
      {ctx("bought", "all"), {true, false, false, false}},
      {ctx("free_downloads", "all"), {false, false, false, false}},
      {ctx("all", "downloaded"), {false, false, true, false}},
      {ctx("all", "cloud_only"), {false, true, false, true}},
      {ctx("all", "missing"), {true, false, false, false}},
      {ctx("all", "in_progress"), {false, true, false, false}},
      {ctx("all", "attention"), {true, false, true, false}},
      {ctx("all", "all", "abc"), {true, false, false, false}},
      {ctx("all", "all", "thing.unity"), {false, false, true, false}},
      {ctx("all", "all", "whi-"), {false, false, true, true}},
      {unknown, {false, true, false, true}},
      {links, {false, true, false, false}},
      {no_links, {false, false, false, false}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Cases have no names, so a failure is reported by its index in the table, counted from 0.
    SCOPED_TRACE(i);
    std::vector<bool> kept;
    for (const auto& row : rows) kept.push_back(view::library_row_matches(cases[i].filter, row));
    EXPECT_EQ(kept, cases[i].kept);
  }
}

TEST(LibraryFilters, CategoriesUseAndPage) {
  std::vector<Value> rows = {Value{{"sourceCategory", "b"}, {"use", {{"status", "allowed"}}}},
                             Value{{"sourceCategory", "a"}, {"use", {{"status", "forbidden"}}}},
                             Value{{"sourceCategory", "b"}, {"use", {{"status", "conditional"}}}},
                             Value{{"sourceCategory", nullptr}}};
  // The duplicate "b" is reported once, the null category is left out, and the result is sorted
  // although "b" comes first in the rows.
  EXPECT_EQ(view::collect_source_categories(rows), (std::vector<std::string>{"a", "b"}));
  // A null category asks for rows without one, and an absent "sourceCategory" counts the same as a
  // null one.
  EXPECT_TRUE(view::row_has_source_category(Value(nullptr), Value::object()));
  EXPECT_FALSE(view::row_has_source_category(Value("b"), Value::object()));
  // The retain functions erase in place, so this one works on a copy; the use check below still
  // needs all four rows.
  std::vector<Value> nulls = rows;
  view::retain_source_category_rows(nulls, Value(nullptr));
  EXPECT_EQ(nulls.size(), 1u);
  // "forbidden" is dropped, and so is the row with no "use" at all, while "conditional" stays.
  // That leaves two of the four, in their old order.
  view::retain_use_allowed_rows(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["use"]["status"], "conditional");

  std::vector<Value> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(Value(i));
  // The arguments are an offset and a limit. Skipping 10 of 12 leaves two rows, fewer than the
  // limit of 5, so the page is short. An offset equal to the size, or far beyond it, gives an
  // empty page.
  EXPECT_EQ(Value(view::page_rows(std::vector<Value>(twelve), 10, 5)).dump(), "[11,12]");
  EXPECT_TRUE(view::page_rows(std::vector<Value>(twelve), 12, 5).empty());
  EXPECT_TRUE(view::page_rows(std::vector<Value>(twelve), 9007199254740991ULL, 200).empty());
}

}  // namespace library_orders_test
