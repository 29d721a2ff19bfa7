/*
 * Pins down the exact text the JSON writers produce and checks that the parser reads it back to
 * the same value. Fixed cases come first: number layout, key order, indentation and escapes are
 * compared with literal strings, so a change of one byte fails. A seeded generator then builds
 * nested documents, which go through a writer, the parser and a writer again. The tests share no
 * state, and the closing ones cover member removal, text lookup and a value the writer refuses.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace json_write_test {

using kiv::json::format_float;
using kiv::json::Value;
using kiv::json::write_canonical;
using kiv::json::write_compact;
using kiv::json::write_pretty;

TEST(JsonWrite, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs sit on both sides of each switch in notation: 1e15 is written out in full but 1e16
  // takes an exponent, and 0.00001 stays plain while 0.000001 becomes 1e-6. Whole numbers keep
  // ".0", zero keeps its sign, and NaN and both infinities become null.
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.001234, "0.001234"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {1.5e-7, "1.5e-7"},
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {123456789012345.6, "123456789012345.6"},
      {-2.5e100, "-2.5e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text) << c.text;
    // The same number inside a Value must give the same text, so the document writer cannot drift
    // from format_float.
    Value v = c.value;
    EXPECT_EQ(write_compact(v), c.text);
  }
}

TEST(JsonWrite, IntegersStayIntegers) {
  Value v = Value::array();
  v.push_back(1);
  v.push_back(1.0);
  v.push_back(-1);
  // This value fits neither a signed 64-bit integer nor a double exactly, so its digits survive
  // only if it is kept and written as unsigned.
  v.push_back(std::numeric_limits<std::uint64_t>::max());
  v.push_back(std::numeric_limits<std::int64_t>::min());
  v.push_back(5.0);
  EXPECT_EQ(write_compact(v),
            "[1,1.0,-1,18446744073709551615,-9223372036854775808,5.0]");
}

TEST(JsonWrite, CanonicalWorkedExample) {
  Value b = Value::array();
  b.push_back(3);
  b.push_back(1.0);
  b.push_back(1e16);
  b.push_back(0.00001);
  b.push_back(1.5e-7);
  Value doc = Value::object();
  doc["title"] = "Tab\there";
  doc["b"] = b;
  doc["B"] = false;
  doc["\xC3\xA9"] = nullptr;
  doc["a"] = Value::object();
  // Keys sort by byte: B is 0x42, a is 0x61, b is 0x62, t is 0x74 and the accented key starts with
  // 0xC3. Array elements keep their order.
  const std::string expected =
      "{\"B\":false,\"a\":{},\"b\":[3,1.0,1e+16,0.00001,1.5e-7],\"title\":\"Tab\\there\","
      "\"\xC3\xA9\":null}";
  EXPECT_EQ(write_canonical(doc), expected);

  // Another insertion order gives the same bytes; the value is not changed.
  Value other = Value::object();
  other["a"] = Value::object();
  other["\xC3\xA9"] = nullptr;
  other["B"] = false;
  other["b"] = b;
  other["title"] = "Tab\there";
  EXPECT_EQ(write_canonical(other), expected);
  // "a" was inserted first but sorts after "B", so finding it still in front shows that sorting
  // did not touch the caller's value.
  EXPECT_EQ(other.begin().key(), "a");
}

TEST(JsonWrite, CanonicalKeyOrderIsByUtf8Bytes) {
  Value doc = Value::object();
  // The keys are given out of order. The empty key sorts first, and "a" comes before "ab" because
  // a prefix precedes the longer key. In UTF-16, U+10000 starts with the unit D800 and would come
  // before E000.
  for (const char* k : {"\xF0\x90\x80\x80", "b", "\xC3\xA9", "ab", "\xEE\x80\x80", "a", "B", ""}) {
    doc[k] = Value::object({{"z", 1}, {"y", Value::array({Value::object({{"d", 1}, {"c", 2}})})}});
  }
  // U+E000 before U+10000: byte order, not UTF-16 order. Nested objects,
  // also inside arrays, are sorted too.
  const std::string inner = R"({"y":[{"c":2,"d":1}],"z":1})";
  const std::string expected = "{\"\":" + inner + ",\"B\":" + inner + ",\"a\":" + inner +
                               ",\"ab\":" + inner + ",\"b\":" + inner + ",\"\xC3\xA9\":" + inner +
                               ",\"\xEE\x80\x80\":" + inner + ",\"\xF0\x90\x80\x80\":" + inner + "}";
  EXPECT_EQ(write_canonical(doc), expected);
}

TEST(JsonWrite, CompactKeepsMemberOrder) {
  auto r = kiv::json::parse(R"({ "b" : [ 1 , { } , [ ] ], "a" : { "y" : null, "x" : true } })");
  ASSERT_TRUE(r);
  EXPECT_EQ(write_compact(*r), R"({"b":[1,{},[]],"a":{"y":null,"x":true}})");
  // Appending must leave what the string already holds in place.
  std::string out = "prefix:";
  kiv::json::append_compact(out, *r);
  EXPECT_EQ(out, R"(prefix:{"b":[1,{},[]],"a":{"y":null,"x":true}})");
}

TEST(JsonWrite, Pretty) {
  auto r = kiv::json::parse(R"({"a":[1,{}],"b":[],"c":{"d":null,"e":[{"f":"g"}]}})");
  ASSERT_TRUE(r);
  // Each level indents by two spaces, empty containers stay on one line at any depth, and no
  // newline follows the last brace.
  EXPECT_EQ(write_pretty(*r),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": [],\n"
            "  \"c\": {\n"
            "    \"d\": null,\n"
            "    \"e\": [\n"
            "      {\n"
            "        \"f\": \"g\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value(2.0)), "2.0");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The NUL case is built with a count, because a literal "\0" would convert to an empty string.
  // DEL, the slash and non-ASCII bytes pass through unescaped.
  const std::vector<Case> cases = {
      {"a\nb\tc\"d\\e\x01", R"("a\nb\tc\"d\\e\u0001")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"\x1f", R"("\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x7f/\xC3\xA9", "\"\x7f/\xC3\xA9\""},
      {"a plain run longer than eight bytes \x0b then more", R"("a plain run longer than eight bytes \u000b then more")"},
      {"\xF0\x9D\x84\x9E and non-ASCII bytes", "\"\xF0\x9D\x84\x9E and non-ASCII bytes\""},
  };
  for (const auto& c : cases) {
    std::string out;
    kiv::json::append_string(out, c.text);
    EXPECT_EQ(out, c.written);
  }
  // Every control character round-trips through the reader.
  std::string all;
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  std::string out;
  kiv::json::append_string(out, all);
  auto r = kiv::json::parse(out);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get<std::string>(), all);
}

// Random documents: writing then reading gives the same value, kinds included.
class RandomDocument {
 public:
  explicit RandomDocument(unsigned seed) : rng_(seed) {}

  Value make(int depth) {
    // Kinds 7 and 8 are the containers, so at depth 0 the smaller range leaves only scalars and
    // the recursion ends.
    const int kind = pick(depth > 0 ? 9 : 7);
    switch (kind) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return rng_();  // unsigned
      // The shift gives 0 to 2^63-1, so the result runs from -1 down to -2^63: always negative,
      // and without overflow.
      case 3: return -static_cast<std::int64_t>(rng_() >> 1) - 1;
      case 4: return random_double();
      case 5:
      case 6: return random_text();
      case 7: {
        Value a = Value::array();
        for (int i = pick(5); i > 0; --i) a.push_back(make(depth - 1));
        return a;
      }
      default: {
        Value o = Value::object();
        // A repeated key overwrites the earlier member, so the object may end up with fewer
        // members than were drawn.
        for (int i = pick(6); i > 0; --i) o[random_text()] = make(depth - 1);
        return o;
      }
    }
  }

 private:
  // Gives 0 to n-1; n must be above zero, since it is the divisor.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  double random_double() {
    for (;;) {
      const std::uint64_t bits = rng_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // Non-finite patterns are drawn again, since they are written as null and would not read
      // back equal. About half the results are eighths instead, such as 8/8 = 1.0 or 999/8 =
      // 124.875, which gives short and whole numbers too.
      if (std::isfinite(d)) return pick(2) ? d : static_cast<double>(pick(1000)) / 8;
    }
  }

  std::string random_text() {
    static const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01",
                                         "\x1f", "\x7f", "\xC3\xA9", "\xE2\x82\xAC",
                                         "\xF0\x9D\x84\x9E", "key", "0"};
    std::string s;
    // The 16 must match the number of pieces. Each piece is a complete UTF-8 sequence, so every
    // concatenation is valid UTF-8.
    for (int i = pick(8); i > 0; --i) s += pieces[pick(16)];
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(JsonWrite, RoundTripRandomDocuments) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    RandomDocument gen(seed);
    const Value doc = gen.make(5);
    const std::string compact = write_compact(doc);
    for (const std::string& text : {compact, write_pretty(doc)}) {
      auto r = kiv::json::parse(text);
      ASSERT_TRUE(r) << r.error().to_string() << "\n" << text;
      EXPECT_EQ(*r, doc);
      // Comparing text as well catches a changed number kind, since 1 and 1.0 are written
      // differently.
      EXPECT_EQ(write_compact(*r), compact);
    }
    auto r = kiv::json::parse(write_canonical(doc));
    ASSERT_TRUE(r);
    // Sorting may have moved members, so the canonical texts are compared rather than the values.
    EXPECT_EQ(write_canonical(*r), write_canonical(doc));
  }
}

TEST(JsonWrite, SwapRemoveMovesLastMemberIntoSlot) {
  auto r = kiv::json::parse(R"({"a":1,"b":2,"c":3,"d":{"e":4}})");
  ASSERT_TRUE(r);
  Value& doc = *r;
  EXPECT_TRUE(kiv::json::swap_remove(doc, "b"));
  // The last member, "d", takes the slot of "b", so the order becomes a, d, c; the next check
  // finds "d" by key after its move.
  EXPECT_EQ(write_compact(doc), R"({"a":1,"d":{"e":4},"c":3})");
  EXPECT_EQ(doc["d"]["e"], 4);
  EXPECT_TRUE(kiv::json::swap_remove(doc, "c"));  // the last member
  EXPECT_EQ(write_compact(doc), R"({"a":1,"d":{"e":4}})");
  EXPECT_FALSE(kiv::json::swap_remove(doc, "zz"));
  Value arr = Value::array({1, 2});
  EXPECT_FALSE(kiv::json::swap_remove(arr, "a"));
  EXPECT_TRUE(kiv::json::swap_remove(doc, "a"));
  EXPECT_TRUE(kiv::json::swap_remove(doc, "d"));
  EXPECT_EQ(write_compact(doc), "{}");
}

TEST(JsonWrite, TextMemberIsTheTextOrEmpty) {
  const Value doc = *kiv::json::parse(R"({"name":"Avatar","count":2,"none":null,"empty":""})");
  const struct {
    Value value;
    std::string key;
    std::string expected;
  } cases[] = {
      {doc, "name", "Avatar"}, {doc, "empty", ""},        {doc, "count", ""},
      {doc, "none", ""},       {doc, "missing", ""},      {Value::array({"name"}), "name", ""},
      {Value("name"), "name", ""},
  };
  // A missing key, a member that is not a string and a value that is not an object all give the
  // same empty text as a member holding "".
  for (const auto& c : cases) EXPECT_EQ(kiv::json::text_member(c.value, c.key), c.expected) << c.key;
}

TEST(JsonWriteDeathTest, BinaryValueIsBrokenInvariant) {
  const Value bin = Value::binary({1, 2, 3});
  // The statement runs in a child process, which must die with "binary" in its error output.
  EXPECT_DEATH((void)write_compact(bin), "binary");
}

}  // namespace
