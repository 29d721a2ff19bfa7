// The record codec: writing by presence rule, reading by field rule, and the
// exact message texts every reader shares.
#include "common/codec_impl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace codec_test {

using kiv::json::field;
using kiv::json::Unknown;
using kiv::json::Value;

// The names given to KIV_JSON_ENUM stand in enumerator order, so the second, "dark_blue", belongs
// to DarkBlue. Reordering one list without the other would change what is written.
enum class Color : std::uint8_t { Red, DarkBlue, Green };
KIV_JSON_CODEC(Color);
KIV_JSON_ENUM(Color, kiv::json::enumeration<Color>("Color", "red", "dark_blue", "green"))

struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
};
KIV_JSON_CODEC(Inner);
// Refusing unknown keys here, while Sample ignores them, shows that the rule belongs to each
// record: a stray key inside an element of inners is still a fault.
KIV_JSON_RECORD(Inner, kiv::json::record<Inner>("Inner", Unknown::Refuse, field("name", &Inner::name)))

std::uint32_t default_limit() { return 10; }

// Gathers the presence rules in one record. The order of the field calls below, not of these
// members, sets both the order of written keys and the index of each field in the positional form,
// so a new field in the middle shifts the arrays used in PositionalForm.
struct Sample {
  std::string id;
  std::uint8_t small = 0;
  std::int64_t signed_count = 0;
  double ratio = 0;
  std::optional<std::string> note;          // null when absent
  std::optional<std::string> hint;          // omitted when absent
  std::vector<std::string> tags;            // omitted when empty
  std::map<std::string, std::int64_t> counts;
  bool enabled = true;                      // omitted when true
  // Starts at 0 while the read default is 10, so a test can tell a defaulted field from an
  // untouched one.
  std::uint32_t limit = 0;                  // defaulted
  std::optional<Color> color;               // optional, null refused
  std::vector<Inner> inners;                // defaulted
  Value extra;                              // free JSON, defaulted
  bool operator==(const Sample&) const = default;
};
KIV_JSON_CODEC(Sample);
// A field left out when writing has to come back the same when read. That is why enabled, omitted
// when true, defaults to true, and tags, omitted when empty, is also defaulted. The optional
// fields hint and color need no default to be missing from an object.
KIV_JSON_RECORD(Sample, kiv::json::record<Sample>(
    "Sample", Unknown::Ignore,
    field("id", &Sample::id),
    field("small", &Sample::small).defaulted(),
    field("signedCount", &Sample::signed_count).defaulted(),
    field("ratio", &Sample::ratio).defaulted(),
    field("note", &Sample::note),
    field("hint", &Sample::hint).omit_when_absent(),
    field("tags", &Sample::tags).omit_when_empty().defaulted(),
    field("counts", &Sample::counts).defaulted(),
    field("enabled", &Sample::enabled).omit_when_true().defaulted(+[] { return true; }),
    field("limit", &Sample::limit).defaulted(&default_limit),
    field("color", &Sample::color).null_refused().omit_when_absent(),
    field("inners", &Sample::inners).defaulted(),
    field("extra", &Sample::extra).defaulted()))

struct Pair {
  std::int64_t downloadable_id = 0;
  std::optional<std::string> copy_id;
  bool operator==(const Pair&) const = default;
};
KIV_JSON_CODEC(Pair);
// The record name "Target" differs from the type name; messages such as "expected struct Target
// with 2 elements" use the record name.
KIV_JSON_RECORD(Pair, kiv::json::record<Pair>("Target", Unknown::Refuse,
                                             field("downloadableId", &Pair::downloadable_id),
                                             field("copyId", &Pair::copy_id)))

struct One {
  std::string intent;
};
KIV_JSON_CODEC(One);
KIV_JSON_RECORD(One, kiv::json::record<One>("Params", Unknown::Refuse, field("intent", &One::intent)))

struct Three {
  std::string a, b, c;
};
KIV_JSON_CODEC(Three);
// Three keys make the unknown-field message use its "one of" list. One has a single key and Pair
// has two, which gives the other two wordings. The keys differ from the member names, and the
// messages show the keys.
KIV_JSON_RECORD(Three, kiv::json::record<Three>("Three", Unknown::Refuse, field("schemaVersion", &Three::a),
                                               field("batchId", &Three::b), field("productId", &Three::c)))

struct Numbers {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};
KIV_JSON_CODEC(Numbers);
// Every field has a default, so a test can give just the number it is about.
KIV_JSON_RECORD(Numbers, kiv::json::record<Numbers>(
    "Numbers", Unknown::Refuse, field("u8", &Numbers::u8).defaulted(),
    field("u32", &Numbers::u32).defaulted(), field("u64", &Numbers::u64).defaulted(),
    field("i64", &Numbers::i64).defaulted(), field("f64", &Numbers::f64).defaulted()))

}  // namespace codec_test

namespace {

using namespace codec_test;
using kiv::json::from_value;
using kiv::json::to_value;

Value J(const char* text) { return Value::parse(text); }

// A read that succeeds yields a marker text rather than an empty one, so a case that should have
// failed shows up plainly in the comparison.
template <class T>
std::string read_error(const char* text) {
  auto r = from_value<T>(J(text));
  if (r) return "<read ok>";
  return r.error().message;
}

TEST(Codec, WritesFieldsInDeclaredOrderByPresenceRule) {
  Sample s;
  s.id = "x";
  // Here hint, tags, enabled and color are left out by their rules, while note has none and is
  // written as null. The limit is written as 0, since the default of 10 plays a part in reading
  // only.
  EXPECT_EQ(kiv::json::write_compact(to_value(s)),
            R"({"id":"x","small":0,"signedCount":0,"ratio":0.0,"note":null,"counts":{},"limit":0,"inners":[],"extra":null})");

  s.hint = "h";
  s.note = "n";
  s.tags = {"t"};
  // The map sorts its keys by byte value, so "B" (0x42) is written before "a" (0x61), whatever the
  // order given here.
  s.counts = {{"b", 1}, {"B", 2}, {"a", -1}};
  s.enabled = false;
  s.color = Color::DarkBlue;
  s.signed_count = -1;
  s.small = 255;
  EXPECT_EQ(kiv::json::write_compact(to_value(s)),
            R"({"id":"x","small":255,"signedCount":-1,"ratio":0.0,"note":"n","hint":"h","tags":["t"],)"
            R"("counts":{"B":2,"a":-1,"b":1},"enabled":false,"limit":0,"color":"dark_blue","inners":[],"extra":null})");
}

TEST(Codec, NonFiniteFloatsAreWrittenAsNullAndExtremeIntegersInFull) {
  Numbers n;
  // JSON has no spelling for NaN, so the field becomes null.
  n.f64 = std::numeric_limits<double>::quiet_NaN();
  // This value and the one below are the outer ends of their types. A detour through double would
  // round 18446744073709551615, as a double holds 53 significant bits.
  n.u64 = std::numeric_limits<std::uint64_t>::max();
  n.i64 = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(kiv::json::write_compact(to_value(n)),
            R"({"u8":0,"u32":0,"u64":18446744073709551615,"i64":-9223372036854775808,"f64":null})");
  n.f64 = -0.0;
  // Negative zero compares equal to 0.0, so this line alone would accept a lost sign; the signbit
  // check below covers it.
  EXPECT_EQ(to_value(n)["f64"].get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(to_value(n)["f64"].get<double>()));
}

TEST(Codec, ReadsDefaultsOptionalsAndRoundTrips) {
  // The unknown member holds nested values, so the reader has to pass over a whole subtree and not
  // just a scalar.
  auto r = from_value<Sample>(J(R"({"id":"x","note":null,"unknown":{"deep":[1,2]}})"));
  ASSERT_TRUE(r) << r.error().message;
  // Comes from default_limit, not from the member's initial 0.
  EXPECT_EQ(r->limit, 10u);
  EXPECT_TRUE(r->enabled);
  EXPECT_FALSE(r->note);
  EXPECT_TRUE(r->extra.is_null());

  Sample s;
  s.id = "y";
  s.tags = {"a", "b"};
  s.counts = {{"k", 3}};
  s.color = Color::Green;
  s.inners = {Inner{"i"}};
  s.extra = J(R"({"z":1,"a":[true]})");
  s.ratio = 0.5;
  // In this sample hint is absent and enabled is true, so neither is written and both must be
  // restored by the reader. The limit of 0 is written out and therefore comes back as 0, not as
  // the default 10.
  auto back = from_value<Sample>(to_value(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  // The free value keeps its own member order.
  EXPECT_EQ(kiv::json::write_compact(to_value(s)["extra"]), R"({"z":1,"a":[true]})");
}

// The table separates two kinds of fault. A number of the right kind but out of range is an
// invalid value, as 256 is for u8. Another kind of JSON value is an invalid type, and that
// includes 5.0 for u8 although it is whole. Texts are compared in full, so any change of wording
// fails here.
TEST(Codec, MessageTexts) {
  struct Case {
    // Owns its text, because read_error returns a temporary.
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {read_error<Sample>(R"({})"), "missing field `id`"},
      {read_error<Sample>(R"({"id":null})"), "invalid type: null, expected a string"},
      {read_error<Sample>(R"({"id":5})"), "invalid type: integer `5`, expected a string"},
      {read_error<Sample>(R"({"id":"x","color":null})"),
       "invalid type: null, expected string or map"},
      {read_error<Sample>(R"({"id":"x","color":"Red"})"),
       "unknown variant `Red`, expected one of `red`, `dark_blue`, `green`"},
      {read_error<Sample>(R"({"id":"x","color":{"red":1}})"),
       "invalid type: integer `1`, expected unit"},
      {read_error<Sample>(R"({"id":"x","color":{}})"),
       "invalid value: map, expected map with a single key"},
      {read_error<Sample>(R"({"id":"x","color":3})"),
       "invalid type: integer `3`, expected string or map"},
      {read_error<Sample>(R"({"id":"x","tags":null})"), "invalid type: null, expected a sequence"},
      {read_error<Sample>(R"({"id":"x","tags":[1]})"), "invalid type: integer `1`, expected a string"},
      {read_error<Sample>(R"({"id":"x","counts":[]})"), "invalid type: sequence, expected a map"},
      {read_error<Sample>(R"({"id":"x","enabled":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {read_error<Sample>(R"({"id":"x","inners":[{"name":"a","nam":1}]})"),
       "unknown field `nam`, expected `name`"},
      {read_error<Sample>(R"({"id":"x","inners":[true]})"),
       "invalid type: boolean `true`, expected struct Inner"},
      {read_error<Sample>(R"("text")"), "invalid type: string \"text\", expected struct Sample"},
      {read_error<Numbers>(R"({"u8":256})"), "invalid value: integer `256`, expected u8"},
      {read_error<Numbers>(R"({"u8":-1})"), "invalid value: integer `-1`, expected u8"},
      {read_error<Numbers>(R"({"u8":5.0})"), "invalid type: floating point `5.0`, expected u8"},
      {read_error<Numbers>(R"({"u8":"5"})"), "invalid type: string \"5\", expected u8"},
      {read_error<Numbers>(R"({"u32":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<Numbers>(R"({"u64":-1})"), "invalid value: integer `-1`, expected u64"},
      {read_error<Numbers>(R"({"i64":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<Numbers>(R"({"i64":2.5})"), "invalid type: floating point `2.5`, expected i64"},
      {read_error<Numbers>(R"({"f64":"1"})"), "invalid type: string \"1\", expected f64"},
      {read_error<One>(R"({"intent":"a","Intent":"b"})"), "unknown field `Intent`, expected `intent`"},
      {read_error<Pair>(R"({"downloadableId":1,"copy":"c"})"),
       "unknown field `copy`, expected `downloadableId` or `copyId`"},
      {read_error<Three>(R"({"x":1})"),
       "unknown field `x`, expected one of `schemaVersion`, `batchId`, `productId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Codec, PositionalForm) {
  // An array fills the fields by index in record order: 7 goes to downloadableId and "c" to
  // copyId.
  auto r = from_value<Pair>(J(R"([7,"c"])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->downloadable_id, 7);
  EXPECT_EQ(r->copy_id, "c");
  EXPECT_EQ(read_error<Pair>(R"([7,"c",1])"), "invalid length 3, expected fewer elements in array");
  // Being optional does not let copyId be left off the array, as it has no default and is not
  // marked as refusing null.
  EXPECT_EQ(read_error<Pair>(R"([7])"), "invalid length 1, expected struct Target with 2 elements");
  EXPECT_EQ(read_error<One>(R"([])"), "invalid length 0, expected struct Params with 1 element");
  // Trailing fields with defaults take them.
  auto s = from_value<Sample>(J(R"(["id",3,-2,0.5,null,null,["t"],{},false,7,"red"])"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->small, 3);
  EXPECT_EQ(s->signed_count, -2);
  // Index 10, the last of the eleven elements, is color; inners and extra lie beyond the end and
  // are filled in.
  EXPECT_EQ(s->color, Color::Red);
  EXPECT_TRUE(s->inners.empty());
  EXPECT_EQ(s->limit, 7u);
  // A trailing optional field that refuses null may be left off, not nulled.
  auto no_color = from_value<Sample>(J(R"(["id",3,-2,0.5,null,null,["t"],{},false,7])"));
  // These ten elements stop at limit, one short of color.
  ASSERT_TRUE(no_color) << no_color.error().message;
  EXPECT_FALSE(no_color->color);
  // With an eleventh element present, its null is read as a color and refused, just as under a
  // key.
  EXPECT_EQ(read_error<Sample>(R"(["id",3,-2,0.5,null,null,["t"],{},false,7,null])"),
            "invalid type: null, expected string or map");
  // An optional field without default still needs its element.
  EXPECT_EQ(read_error<Sample>(R"(["id",1,2,0.5])"),
            "invalid length 4, expected struct Sample with 13 elements");
}

TEST(Codec, ListsLongerThanTheReservationReadWhole) {
  // Up front a list reserves about 1 MiB of elements; longer lists grow.
  constexpr std::size_t n = (std::size_t{1} << 20) / sizeof(std::uint64_t) + 3;
  Value list = Value::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(i);
  auto read = kiv::json::read_value<std::vector<std::uint64_t>>(list, {});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), n);
  // Each element equals its index, so the last one shows that growth lost or shifted nothing at
  // the end.
  EXPECT_EQ(read->back(), n - 1);
  // Lands at index 131075, to show that elements past the reservation are still checked.
  list.push_back(-1);
  EXPECT_EQ(kiv::json::read_value<std::vector<std::uint64_t>>(list, {}).error().message,
            "invalid value: integer `-1`, expected u64");
}

TEST(Codec, EnumerationForms) {
  EXPECT_EQ(*from_value<Color>(J(R"("green")")), Color::Green);
  // The second accepted form is an object with the variant as its single key and null as its
  // content; two keys are refused, as is content other than null.
  EXPECT_EQ(*from_value<Color>(J(R"({"red":null})")), Color::Red);
  EXPECT_EQ(read_error<Color>(R"({"red":null,"green":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_error<Color>("0"), "invalid type: integer `0`, expected string or map");
  // The name must match exactly; the leading space is kept and shown in the message.
  EXPECT_EQ(read_error<Color>(R"(" red")"),
            "unknown variant ` red`, expected one of `red`, `dark_blue`, `green`");
}

}  // namespace

#include "common/json_fields.hpp"

namespace {

TEST(DirectTextWriter, MembersInOrderWithEscapesAndNulls) {
  std::string out;
  kiv::json::ObjectTextWriter w{out};
  w.begin();
  kiv::json::write_json_string_field(w, "fileName", "a\"b\\c\n\x01/é");
  // An absent value is written as null, so the key is present in either case.
  kiv::json::write_json_optional_string_field(w, "downloadId", std::nullopt);
  kiv::json::write_json_optional_string_field(w, "copyId", std::string("c1"));
  kiv::json::write_json_bool_field(w, "replaced", false);
  w.end();
  EXPECT_EQ(out, "{\"fileName\":\"a\\\"b\\\\c\\n\\u0001/é\",\"downloadId\":null,\"copyId\":\"c1\",\"replaced\":false}");
}

}  // namespace

// Reading stored text: the place of a fault deep in a large document. The
// reader finds positions only once something is wrong; the place must be the
// one a full source map gives, and the one a person finds in the text.
namespace codec_stored_text_test {

using kiv::json::field;
using kiv::json::Unknown;
using codec_test::Color;

// Offers a place for each kind of fault below: a scalar, a list element, an enumeration, and
// required fields that can be missing or repeated.
struct StoredPart {
  std::string name;
  std::uint32_t count = 0;
  std::vector<std::string> tags;
  std::optional<Color> color;
};
KIV_JSON_CODEC(StoredPart);
KIV_JSON_RECORD(StoredPart, kiv::json::record<StoredPart>(
    "StoredPart", Unknown::Refuse, field("name", &StoredPart::name), field("count", &StoredPart::count),
    field("tags", &StoredPart::tags).defaulted(), field("color", &StoredPart::color)))

struct StoredCatalog {
  std::uint32_t format_version = 0;
  std::vector<StoredPart> parts;
};
KIV_JSON_CODEC(StoredCatalog);
KIV_JSON_RECORD(StoredCatalog, kiv::json::record<StoredCatalog>(
    "StoredCatalog", Unknown::Ignore, field("formatVersion", &StoredCatalog::format_version),
    field("parts", &StoredCatalog::parts)))

constexpr int kParts = 3000;

// One part per line; part i stands on line i + 5.
std::string catalog_text(int faulty, const std::string& faulty_line, bool with_version = true) {
  // The ignored note repeats a key and holds brackets and an escaped quote inside a string. A
  // position search that counted brackets without minding strings would lose its place here,
  // before reaching the parts.
  std::string text = "{\n  \"note\": {\"free\": [1, {\"x\": 2}], \"free\": \"{[\\\"\"},\n";
  // The misspelt key is ignored, which leaves formatVersion missing, and it still takes up one
  // line, so the line numbers stay the same.
  text += with_version ? "  \"formatVersion\": 1,\n" : "  \"formatVersionX\": 1,\n";
  text += "  \"parts\": [\n";
  for (int i = 0; i < kParts; ++i) {
    // Passing -1 matches no part and gives a text whose parts are all intact.
    if (i == faulty) {
      text += "    " + faulty_line;
    } else {
      text += "    {\"name\": \"part-" + std::to_string(i) + "\", \"count\": " + std::to_string(i) +
              ", \"tags\": [\"a\", \"caf\xC3\xA9 \\\"q\\\"\"], \"color\": \"red\"}";
    }
    text += i + 1 < kParts ? ",\n" : "\n";
  }
  text += "  ]\n}";
  return text;
}

// The message by the full source map, the reference for every position.
std::string full_map_message(const std::string& text) {
  // Filled by parse and then used twice: by the read through ReadCtx, and by describe_text_error
  // to turn the fault into a line and column. A text that does not parse returns early with the
  // parser's own message.
  kiv::json::SourceMap map;
  auto parsed = kiv::json::parse(text, map);
  if (!parsed) return parsed.error().to_string();
  auto read = from_json_value(kiv::json::tag<StoredCatalog>{}, *parsed, kiv::json::ReadCtx{&map, &*parsed});
  if (read) return "<read ok>";
  return kiv::json::describe_text_error(read.error(), *parsed, map);
}

TEST(CodecStoredText, FaultsDeepInALargeDocumentKeepTheirPlace) {
  struct Case {
    int part;
    std::string line;     // the faulty part's line
    std::string marker;   // the error stands just after the first occurrence of this text in the line
    std::string message;
  };
  const Case cases[] = {
      {2500, R"({"name": "p", "count": "many", "color": "red"})", R"("count": "many")",
       R"(invalid type: string "many", expected u32)"},
      {2990, R"({"count": 3, "tags": []})", "[]}", "missing field `name`"},
      {1700, R"({"name": "p", "count": 1, "name": "q"})", R"(1, "name")", "duplicate field `name`"},
      {1800, R"({"na\u006de": "p", "count": 1, "name": "q"})", R"(1, "name")", "duplicate field `name`"},
      {2999, R"({"name": "p", "count": 1, "colour": "red"})", R"("colour")",
       "unknown field `colour`, expected one of `name`, `count`, `tags`, `color`"},
      {1234, R"({"name": "p", "count": 1, "color": {"blue": null}})", R"({"blue")",
       "unknown variant `blue`, expected one of `red`, `dark_blue`, `green`"},
      {2222, R"({"name": "p", "count": 1, "tags": ["a", 7, "b"]})", R"("a", 7)",
       "invalid type: integer `7`, expected a string"},
      {0, R"({"name": "p", "count": 4294967296})", "4294967296", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = catalog_text(c.part, c.line);
    const std::size_t column = 4 + c.line.find(c.marker) + c.marker.size();
    const std::string expected = c.message + " at line " + std::to_string(c.part + 5) + " column " +
                                 std::to_string(column);
    auto read = kiv::json::from_text<StoredCatalog>(text);
    ASSERT_FALSE(read);
    // Both paths are held to the same text worked out by hand, so they cannot agree on a wrong
    // place unnoticed.
    EXPECT_EQ(read.error(), expected);
    EXPECT_EQ(full_map_message(text), expected);
  }

  // Faults of the document itself: the root's place, and the reader's own.
  const std::string no_version = catalog_text(-1, "", false);
  const std::string root_end = "missing field `formatVersion` at line " + std::to_string(kParts + 6) + " column 1";
  EXPECT_EQ(kiv::json::from_text<StoredCatalog>(no_version).error(), root_end);
  EXPECT_EQ(full_map_message(no_version), root_end);
  // The cut falls among the parts and leaves the document unfinished. The expected text is taken
  // from the reference path instead of being spelled out.
  const std::string truncated = catalog_text(-1, "").substr(0, 100000);
  EXPECT_EQ(kiv::json::from_text<StoredCatalog>(truncated).error(), full_map_message(truncated));
  auto whole = kiv::json::from_text<StoredCatalog>(catalog_text(-1, ""));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->parts.size(), static_cast<std::size_t>(kParts));
  // The last part is read whole, with its escaped quotes decoded and the two-byte é intact.
  EXPECT_EQ(whole->parts[2999].tags[1], "caf\xC3\xA9 \"q\"");
}

}  // namespace codec_stored_text_test
