/*
 * Pins down which texts the JSON reader accepts, the exact wording and place of its errors, and
 * the values it builds. Later tests pass a SourceMap, which records where keys and values end,
 * keyed by the address of each node in the parsed value, so lookups need that very value and not
 * an equal copy. The last part parses each text twice, once with the full map and once keeping
 * only the repeats, and requires locate to find from the text the places the full map holds. It
 * does so first for hand-written documents and then for generated ones.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace json_read_test {

using kiv::json::parse;
using kiv::json::Position;
using kiv::json::SourceMap;
using kiv::json::Value;

// Gives "parsed" for accepted text, so a case that should fail but doesn't shows up as a plain
// string mismatch.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  if (r) return "parsed";
  return r.error().to_string();
}

// The text is a std::string rather than a C string because some cases hold a zero byte and need an
// explicit length.
struct ErrorCase {
  std::string text;
  std::string expected;
};

TEST(JsonRead, ErrorMessagesAndPositions) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"1.5.3", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[\n  1,\n  ]", "trailing comma at line 3 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
      {"t", "EOF while parsing a value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {std::string("\"a\x01\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      // The offending line feed is counted as consumed: the position is on the next line.
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\"\xFF\"]", "invalid unicode code point at line 1 column 4"},
      {"{\"k\xC0\x80\":1}", "invalid unicode code point at line 1 column 6"},
      // An escape fault later in the same string is found first.
      {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e309]", "number out of range at line 1 column 9"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      {"1e99999999999", "number out of range at line 1 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonRead, ErrorValueCarriesMessageAndPosition) {
  auto r = parse("[1,\n 2,,]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "expected value");
  // On the second line the blank is column 1, the 2 is column 2, its comma 3, and the comma
  // standing where a value should begin is 4.
  EXPECT_EQ(r.error().position, (Position{2, 4}));
}

TEST(JsonRead, WhitespaceAroundOneValue) {
  auto r = parse(" \t\r\n{\"a\" :\t[ 1 , 2 ] }\r\n ");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, Value::parse(R"({"a":[1,2]})"));
  // A form feed counts as white space in C but not in JSON, so it is taken as the faulty start of
  // a value.
  EXPECT_EQ(error_of("\f1"), "expected value at line 1 column 1");
}

TEST(JsonRead, NestingLimit) {
  auto nested = [](std::size_t n, std::string_view open, std::string_view inner,
                   std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // 127 open containers are the most accepted, for arrays and objects alike.
  EXPECT_TRUE(parse(nested(127, "[", "", "]")));
  EXPECT_TRUE(parse(nested(127, "{\"a\":", "1", "}")));
  EXPECT_EQ(error_of(nested(128, "[", "", "]")),
            "recursion limit exceeded at line 1 column 128");
  // Objects and arrays share one depth count: 64 rounds of both make 128 levels. A round opens
  // with six bytes, so the refused bracket, the last of them, is at column 64 * 6 = 384.
  EXPECT_EQ(error_of(nested(64, "{\"a\":[", "1", "]}")),
            "recursion limit exceeded at line 1 column 384");
  // Deeply nested input must not exhaust the stack, with or without a map.
  const std::string deep(1 << 20, '[');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  SourceMap map;
  EXPECT_FALSE(parse(deep, map));
}

TEST(JsonRead, DeepValueIsDestroyedWithoutRecursion) {
  // The value is built by hand because the reader would refuse this depth. Moving the inner value
  // at each round avoids copying the whole chain again and again.
  Value v = 1;
  for (int i = 0; i < 200000; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  const std::string text = kiv::json::write_compact(v);
  // 200000 opening brackets, the digit 1 and 200000 closing brackets.
  EXPECT_EQ(text.size(), 400001u);
  // Assigning null frees the whole chain at this point in the test. A destructor that took a stack
  // frame for each of the 200000 levels could run out of stack here.
  v = nullptr;
}

TEST(JsonRead, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The last literal is split in two because a hex escape takes as many hex digits as follow, and
  // "A" is one.
  const std::vector<Case> cases = {
      {"\xC3\xA9", true},               // U+00E9
      {"\xE2\x82\xAC", true},           // U+20AC
      {"\xED\x9F\xBF", true},           // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},           // U+E000, just above them
      {"\xEF\xBF\xBF", true},           // U+FFFF
      {"\xF0\x9D\x84\x9E", true},       // U+1D11E
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBF", false},              // overlong U+007F
      {"\xE0\x80\x80", false},          // overlong
      {"\xE0\x9F\xBF", false},          // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
      {"\xED\xA0\x80", false},          // U+D800 encoded
      {"\xED\xBF\xBF", false},          // U+DFFF encoded
      {"\xF4\x90\x80\x80", false},      // U+110000
      {"\xF5\x80\x80\x80", false},      // lead byte past U+10FFFF
      {"\x80", false},                  // stray continuation
      {"\xFF", false},
      {"\xE2\x82", false},              // truncated by the closing quote
      {"\xC3", false},
      {"\xF0\x9D\x84", false},
      {"\xC3" "A", false},              // missing continuation
  };
  for (const auto& c : cases) {
    // The bytes stand right before the closing quote, so a cut-off sequence meets the quote and
    // not the end of the input, which would give a different error.
    const std::string text = "\"" + c.bytes + "\"";
    auto r = parse(text);
    if (c.valid) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->get<std::string>(), c.bytes);
    } else {
      ASSERT_FALSE(r) << testing::PrintToString(c.bytes);
      EXPECT_EQ(r.error().message, "invalid unicode code point");
      // The closing quote is the last byte, so its column equals the text's length: for \xE2\x82
      // the text is 4 bytes and the error is at column 4.
      EXPECT_EQ(r.error().position, (Position{1, text.size()}));
    }
  }
}

TEST(JsonRead, StringEscapes) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("a long plain prefix \n then more text after the escape")",
       "a long plain prefix \n then more text after the escape"},
      {"\"\xC3\xA9 plain text longer than eight bytes\"",
       "\xC3\xA9 plain text longer than eight bytes"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(r->get<std::string>(), c.value) << c.text;
  }
}

TEST(JsonRead, Numbers) {
  // The checks below go by index, so a number added anywhere but at the end shifts them. A number
  // without fraction or exponent stays an integer while it fits: up to 2^64 - 1 as unsigned, down
  // to -2^63 as signed. One step past either end it becomes a double.
  auto r = parse(
      "[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,"
      " -9223372036854775809, -0, 5.0, 1e2, 1E+2, 25e-1, 0.1, 2.2250738585072011e-308,"
      " 1e-400, -1e-400, 123456789012345678901234567890, -0.0, 0e999999999999]");
  ASSERT_TRUE(r) << r.error().to_string();
  const Value& a = *r;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[0].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(a[1].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[2].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
  EXPECT_EQ(a[3].get<std::int64_t>(), -1);
  EXPECT_TRUE(a[4].is_number_integer() && !a[4].is_number_unsigned());
  EXPECT_EQ(a[4].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  // As a double this rounds to -2^63, the same amount as the element before it, so the type check
  // is what tells the two apart.
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_EQ(a[5].get<double>(), -9223372036854775809.0);
  EXPECT_TRUE(a[6].is_number_unsigned());  // "-0" is the integer 0
  EXPECT_EQ(a[6].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_EQ(a[7].get<double>(), 5.0);
  // An exponent makes the number a double even where its value is whole.
  for (std::size_t i : {8, 9}) {
    EXPECT_TRUE(a[i].is_number_float());
    EXPECT_EQ(a[i].get<double>(), 100.0);
  }
  EXPECT_EQ(a[10].get<double>(), 2.5);
  EXPECT_EQ(a[11].get<double>(), 0.1);
  // This number lies between the largest subnormal and the smallest normal double, where a
  // careless conversion rounds the wrong way.
  EXPECT_EQ(a[12].get<double>(), 2.2250738585072011e-308);
  // Too small a number becomes zero and keeps its sign, while too large a one, such as 1e400, is
  // an error.
  EXPECT_EQ(a[13].get<double>(), 0.0);
  EXPECT_FALSE(std::signbit(a[13].get<double>()));
  EXPECT_TRUE(std::signbit(a[14].get<double>()));
  EXPECT_EQ(a[15].get<double>(), 123456789012345678901234567890.0);
  // Unlike "-0", which became the unsigned integer 0, the form with a fraction stays a double and
  // keeps its sign.
  EXPECT_TRUE(a[16].is_number_float() && std::signbit(a[16].get<double>()));
  // With a zero before the exponent the result is zero however large the exponent is;
  // 1e99999999999 is out of range.
  EXPECT_EQ(a[17].get<double>(), 0.0);
}

TEST(JsonRead, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto r = parse(R"({"a":1,"b":2,"a":{"x":[3]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(kiv::json::write_compact(*r), R"({"a":{"x":[3]},"b":2})");
}

TEST(JsonRead, UniqueRootKeysRefusesOnlyRootRepeats) {
  using kiv::json::parse_unique_root_keys;
  auto refused = parse_unique_root_keys(R"({"a":1,"b":2,"a":3})");
  ASSERT_FALSE(refused);
  // Column 16 is the closing quote of the second "a", so the refusal comes at the key, before its
  // value is read.
  EXPECT_EQ(refused.error().to_string(), "duplicate field `a` at line 1 column 16");
  // Deeper repeats keep the usual rule: first place, last value.
  auto nested = parse_unique_root_keys(R"({"a":{"x":1,"y":2,"x":3}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(kiv::json::write_compact(*nested), R"({"a":{"x":3,"y":2}})");
  // An array at the root has no keys of its own, so the repeat inside its element is a deeper one
  // and is let through.
  auto in_array = parse_unique_root_keys(R"([{"x":1,"x":2}])");
  ASSERT_TRUE(in_array);
  EXPECT_EQ(kiv::json::write_compact(*in_array), R"([{"x":2}])");
}

TEST(JsonRead, SourceMapPositionsAndRepeats) {
  SourceMap map;
  auto r = parse(R"({"a":1,"b":2,"a":{"x":[3]}})", map);
  ASSERT_TRUE(r) << r.error().to_string();
  const Value& doc = *r;
  // These must be references: the map is looked up by the address of the node inside the parsed
  // value, and a copy would have another.
  const Value& a = doc["a"];
  const Value& x = a["x"];
  EXPECT_EQ(map.root_end, (Position{1, 27}));
  EXPECT_EQ(map.key_end.at(&a), (Position{1, 4}));  // the first occurrence
  EXPECT_EQ(map.value_end.at(&a), (Position{1, 26}));  // the kept (last) value
  EXPECT_EQ(map.key_end.at(&doc["b"]), (Position{1, 10}));
  EXPECT_EQ(map.value_end.at(&doc["b"]), (Position{1, 12}));
  EXPECT_EQ(map.key_end.at(&x), (Position{1, 21}));
  EXPECT_EQ(map.value_end.at(&x), (Position{1, 25}));
  EXPECT_EQ(map.value_end.at(&x[0]), (Position{1, 24}));
  // The four are "a", "b", "x" and the array element 3. The root's end is held in root_end
  // instead, and the replaced first value of "a" has no entry.
  EXPECT_EQ(map.value_end.size(), 4u);
  // One fewer than the values, since the array element has no key.
  EXPECT_EQ(map.key_end.size(), 3u);
  ASSERT_EQ(map.repeats.size(), 1u);
  // The root's repeats are filed under nullptr, those of an inner object under its address.
  const auto& reps = map.repeats.at(nullptr);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].member_index, 0u);
  // Counts the distinct members present when the repeat was met, here "a" and "b".
  EXPECT_EQ(reps[0].seen_after, 2u);
  EXPECT_EQ(reps[0].key, "a");
  EXPECT_EQ(reps[0].key_end, (Position{1, 16}));
}

TEST(JsonRead, SourceMapNestedRepeatsAndLines) {
  SourceMap map;
  const std::string text = "{\n  \"o\": {\"k\": 1, \"k\": 2, \"j\": [], \"k\": 3},\n  \"n\": null\n}\n";
  auto r = parse(text, map);
  ASSERT_TRUE(r) << r.error().to_string();
  const Value& o = (*r)["o"];
  EXPECT_EQ(kiv::json::write_compact(o), R"({"k":3,"j":[]})");
  EXPECT_EQ(map.key_end.at(&o), (Position{2, 5}));
  EXPECT_EQ(map.value_end.at(&o), (Position{2, 40}));
  EXPECT_EQ(map.value_end.at(&(*r)["n"]), (Position{3, 11}));
  EXPECT_EQ(map.root_end, (Position{4, 1}));
  // An object without repeats gets no entry at all, so use count before at, which would throw.
  ASSERT_EQ(map.repeats.count(nullptr), 0u);
  const auto& reps = map.repeats.at(&o);
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[0].member_index, 0u);
  EXPECT_EQ(reps[0].seen_after, 1u);
  EXPECT_EQ(reps[0].key_end, (Position{2, 19}));
  // Three members had been read by now, but only "k" and "j" are distinct, hence 2.
  EXPECT_EQ(reps[1].seen_after, 2u);
  EXPECT_EQ(reps[1].key_end, (Position{2, 36}));
  EXPECT_EQ(map.value_end.at(&o["k"]), (Position{2, 39}));
}

TEST(JsonRead, SourceMapForgetsReplacedValues) {
  SourceMap map;
  auto r = parse(R"({"a":{"deep":[1,{"b":2,"b":3}]},"a":1})", map);
  ASSERT_TRUE(r);
  // Only the final 1 is left. The entries for "deep" and what it held must go with the replaced
  // object, because their addresses are freed and a later node could be given the same one.
  EXPECT_EQ(map.value_end.size(), 1u);
  EXPECT_EQ(map.key_end.size(), 1u);
  // The repeat of "b" was recorded for an object that has since been replaced, so it is dropped
  // too.
  EXPECT_EQ(map.repeats.size(), 1u);  // the root's repeat of "a"
  EXPECT_EQ(map.repeats.at(nullptr).size(), 1u);
}

TEST(JsonRead, ManyMembersAndRepeatsInLargeObject) {
  std::string text = "{";
  // Each member ends with a comma, the last one included, because the two repeats are appended
  // straight after.
  for (int i = 0; i < 300; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"again\",\"k299\":true}";
  SourceMap map;
  auto r = parse(text, map);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 300u);
  EXPECT_EQ((*r)["k7"], "again");
  EXPECT_EQ((*r)["k299"], true);
  EXPECT_EQ(r->begin().key(), "k0");
  const auto& reps = map.repeats.at(nullptr);
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[0].member_index, 7u);
  EXPECT_EQ(reps[1].member_index, 299u);
  // 300 distinct members were there before the first repeat, and that repeat of "k7" added none.
  EXPECT_EQ(reps[1].seen_after, 300u);
}

}  // namespace

// The cheap read for stored documents keeps only the repeats and finds
// positions afterwards; every place it gives must be the one a full source
// map holds.
namespace json_read_test {

using kiv::json::locate;
using kiv::json::parse_keeping_repeats;

// Walks two documents of the same shape side by side.
template <class Fn>
void walk_pair(const Value& a, const Value& b, Fn&& fn) {
  // An explicit stack instead of recursion. Only the first document's kinds and sizes are looked
  // at, so the two must have the same shape; callers assert equality first. The root itself is
  // never passed to fn and has to be checked separately.
  std::vector<std::pair<const Value*, const Value*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->is_object()) {
      auto ix = x->begin();
      auto iy = y->begin();
      // Stepping both iterators together pairs the right members only if their order is the same,
      // which equality of these ordered values includes.
      for (; ix != x->end(); ++ix, ++iy) {
        fn(&*ix, &*iy, true);
        stack.emplace_back(&*ix, &*iy);
      }
    } else if (x->is_array()) {
      for (std::size_t i = 0; i < x->size(); ++i) {
        fn(&(*x)[i], &(*y)[i], false);
        stack.emplace_back(&(*x)[i], &(*y)[i]);
      }
    }
  }
}

void expect_same_repeats(const std::vector<SourceMap::Repeat>& full,
                         const std::vector<SourceMap::Repeat>& cheap) {
  // A failed assertion leaves only this helper, not the calling test, but it does keep the loop
  // from indexing past the shorter list.
  ASSERT_EQ(full.size(), cheap.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].member_index, cheap[i].member_index);
    EXPECT_EQ(full[i].seen_after, cheap[i].seen_after);
    EXPECT_EQ(full[i].key, cheap[i].key);
    EXPECT_EQ(full[i].key_end, cheap[i].key_end);
  }
}

TEST(JsonReadLocate, EveryPlaceMatchesTheFullSourceMap) {
  // Repeats at several depths (replacing objects that had repeats of their
  // own), escaped keys, strings with brackets and quotes, empty containers,
  // CR LF line ends and values spread over lines.
  const std::vector<std::string> texts = {
      "{\n  \"a\": {\"x\": 1, \"x\": [1, {\"y\": 2, \"y\": 3}]},\n  \"b\": [\"]}\\\"\", -1.5e3, true],\n"
      "  \"a\": {\"k\\u0065y\": {\"z\": null, \"z\": {}}, \"key\": [[], {}, [0]]},\r\n"
      "  \"c\" : { \"d\" :\n [ false ,\n\"\\u00e9\\n\" ] },\n  \"c\": 7, \"e\": \"caf\xC3\xA9\"\n}\n",
      "[1, [2, [3, {\"a\": [4, 5], \"a\": [6]}]], {\"\": 0, \"\": {\"q\": 1, \"q\": 2}}]",
      "  \"just a string\"  ",
      "{\"o\": {\"p\": {\"a\": 1, \"a\": 2}}, \"o\": {\"p\": {\"b\": 1}}, \"x\": {\"c\": 1, \"c\": 2}}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    SourceMap full;
    auto a = parse(text, full);
    SourceMap cheap;
    auto b = parse_keeping_repeats(text, cheap);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(*a, *b);
    // The cheap read records no positions, so whatever locate returns below has been worked out
    // from the text.
    EXPECT_TRUE(cheap.value_end.empty() && cheap.key_end.empty());
    EXPECT_EQ(locate(text, *b, &*b), full.root_end);
    // The root can be named by its address or by nullptr.
    EXPECT_EQ(locate(text, *b, nullptr), full.root_end);
    // The walk does not visit the root, so its repeats are compared here.
    if (full.repeats.count(nullptr)) expect_same_repeats(full.repeats.at(nullptr), cheap.repeats.at(nullptr));
    // Starts at 1 if the root has repeats, otherwise 0; the walk adds one for each inner object
    // that has them.
    std::size_t repeated_objects = cheap.repeats.count(nullptr);
    // The two values are separate trees, so x is the key into the full map and y the key into the
    // cheap one; swapping them would find nothing.
    walk_pair(*a, *b, [&](const Value* x, const Value* y, bool member) {
      EXPECT_EQ(locate(text, *b, y), full.value_end.at(x));
      // An element has no key: the place of the root, as a map lookup gives.
      const Position key_end = member ? full.key_end.at(x) : full.root_end;
      // With the last argument true, locate gives the end of the node's key instead of the end of
      // its value.
      EXPECT_EQ(locate(text, *b, y, true), key_end);
      ASSERT_EQ(full.repeats.count(x), cheap.repeats.count(y));
      if (full.repeats.count(x)) {
        expect_same_repeats(full.repeats.at(x), cheap.repeats.at(y));
        ++repeated_objects;
      }
    });
    // In the last text the first "o" holds a "p" with a repeat, but the second "o" replaces it.
    // Only the root and "x" still have repeats, so the count is 2.
    EXPECT_EQ(repeated_objects, cheap.repeats.size());  // nothing left for freed values
    // A node from outside the document falls back to the root's end instead of failing.
    const Value other = 1;
    EXPECT_EQ(locate(text, *b, &other), full.root_end);  // not in the document
  }
  // Errors are the reader's own, whatever is recorded.
  for (const char* bad : {"{\"a\":1,}", "[1 2]", "{\"a\"\n:tru}", "\"\\ud800\""}) {
    SourceMap map;
    auto r = parse_keeping_repeats(bad, map);
    ASSERT_FALSE(r);
    // The plain reader's message serves as the expected one, position included.
    EXPECT_EQ(r.error().to_string(), error_of(bad));
  }
}


// Generated documents: nested objects and arrays (some objects large enough
// to be indexed), member keys drawn from a small pool so that repeats come
// often and at every depth, keys written with escapes that decode to the
// same text, strings holding brackets, quotes and commas, and random blanks
// and line ends between tokens.
class DocumentGenerator {
 public:
  // A seed repeats its document within one build, but the standard leaves the distribution's
  // algorithm to the library, so another platform may draw other documents.
  explicit DocumentGenerator(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string text = blank();
    value(text, 0);
    text += blank();
    return text;
  }

 private:
  // Draws from 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest size.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string blank() {
    // Three of the nine entries are empty, so a third of the gaps have no blank at all.
    static const char* const kBlanks[] = {"", "", "", " ", "\n", "\r\n", "\t", "  \n    ", " \r\n\n "};
    return kBlanks[below(std::size(kBlanks))];
  }

  void key(std::string& text) {
    static const char* const kKeys[] = {"\"a\"", "\"\\u0061\"", "\"b\"", "\"\"", "\"k\\\"]\"",
                                        "\"caf\xC3\xA9\"", "\"caf\\u00e9\"", "\"{,}\""};
    // One key in four comes from m0 to m23. With the six above that makes 30 different keys, so an
    // object of more than 30 members is certain to repeat one.
    if (below(4) == 0) {
      text += "\"m" + std::to_string(below(24)) + "\"";  // the large objects' keys
    } else {
      text += kKeys[below(std::size(kKeys))];
    }
  }

  void scalar(std::string& text) {
    // Some strings hold quotes, brackets or commas, which would mislead a position search that did
    // not skip over strings properly.
    static const char* const kScalars[] = {"0",      "-12",   "3.25e-4",          "1E+2", "true",
                                           "false",  "null",  "\"\"",             "\"]}\\\",\"",
                                           "\"x\\ny\"", "\"[{\"", "18446744073709551615"};
    text += kScalars[below(std::size(kScalars))];
  }

  void value(std::string& text, int depth) {
    // The root is an object; deeper down every kind comes.
    const std::size_t kind = depth == 0 ? 0 : depth >= 6 ? 2 : below(5);
    if (kind >= 2) {
      scalar(text);
      return;
    }
    const bool object = kind == 0;
    // One object in six gets 16 to 35 members. Other containers get 0 to 7 at the root and 0 to 4
    // deeper down, so empty ones occur too.
    const std::size_t count = object && below(6) == 0 ? 16 + below(20) : below(depth == 0 ? 8 : 5);
    text += object ? '{' : '[';
    for (std::size_t i = 0; i < count; ++i) {
      // The comma goes before each item except the first, because the reader refuses a trailing
      // one.
      if (i != 0) text += blank() + ",";
      text += blank();
      if (object) {
        key(text);
        text += blank() + ":" + blank();
      }
      value(text, depth + 1);
    }
    text += blank();
    text += object ? '}' : ']';
  }

  // One engine feeds all the choices, so adding or removing a draw changes everything generated
  // after it for the same seed.
  std::mt19937 random_;
};

TEST(JsonReadLocate, GeneratedDocumentsMatchTheFullSourceMap) {
  std::size_t with_repeats = 0;
  for (std::uint32_t seed = 1; seed <= 250; ++seed) {
    const std::string text = DocumentGenerator(seed).document();
    // A failure prints the document itself, which can then be kept as a fixed case without
    // depending on the seed.
    SCOPED_TRACE(text);
    SourceMap full;
    auto a = parse(text, full);
    SourceMap cheap;
    auto b = parse_keeping_repeats(text, cheap);
    ASSERT_TRUE(a) << a.error().to_string();
    ASSERT_TRUE(b) << b.error().to_string();
    ASSERT_EQ(*a, *b);
    ASSERT_EQ(locate(text, *b, &*b), full.root_end);
    if (full.repeats.count(nullptr)) expect_same_repeats(full.repeats.at(nullptr), cheap.repeats.at(nullptr));
    std::size_t repeated_objects = cheap.repeats.count(nullptr);
    walk_pair(*a, *b, [&](const Value* x, const Value* y, bool member) {
      // A failed assertion in this lambda ends only the current visit; the walk goes on to the
      // next node.
      ASSERT_EQ(locate(text, *b, y), full.value_end.at(x));
      // Array elements have no key place in the full map, so looking one up would throw.
      if (member) {
        ASSERT_EQ(locate(text, *b, y, true), full.key_end.at(x));
      }
      ASSERT_EQ(full.repeats.count(x), cheap.repeats.count(y));
      if (full.repeats.count(x)) {
        expect_same_repeats(full.repeats.at(x), cheap.repeats.at(y));
        ++repeated_objects;
      }
    });
    EXPECT_EQ(repeated_objects, cheap.repeats.size());
    // Both reads must drop the repeats of replaced objects, so their totals agree as well.
    EXPECT_EQ(full.repeats.size(), cheap.repeats.size());
    if (!cheap.repeats.empty()) ++with_repeats;
  }
  // Without this the comparisons could pass while testing hardly any repeats; more than 100 of the
  // 250 documents must have some.
  EXPECT_GT(with_repeats, 100u);  // the generator does reach the repeats
}

}  // namespace json_read_test
