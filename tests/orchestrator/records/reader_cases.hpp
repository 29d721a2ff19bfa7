// Table-driven checks of the strict record readers: each case is a JSON text
// and either the message the reader must give or a check of what it read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"

namespace reader_cases {

using kiv::json::Value;

// Marks a member value in a fixture that `with_raw` replaces by raw text
// (numbers such as 1e3 or 18446744073709551616 that a JSON value cannot hold
// as written).
inline constexpr std::string_view kRawMarker = "@raw@";
inline constexpr std::string_view kRaw = "\"@raw@\"";

// Compact fixture text of a value, with the one `kRaw` string replaced.
inline std::string with_raw(const Value& value, std::string_view raw) {
  std::string text = value.dump();
  const auto at = text.find(kRaw);
  if (at == std::string::npos) ADD_FAILURE() << "fixture without the raw marker: " << text;
  else text.replace(at, kRaw.size(), raw);
  return text;
}

// A copy of `value` in which the member at `pointer` is set or removed.
inline Value set(Value value, const char* pointer, Value member) {
  value[nlohmann::ordered_json::json_pointer(pointer)] = std::move(member);
  return value;
}
inline Value erase(Value value, const char* pointer) {
  nlohmann::ordered_json::json_pointer p(pointer);
  value[p.parent_pointer()].erase(p.back());
  return value;
}

// The text of `value` with `member` (a "key":value text) added as the last
// member of the object at `pointer` ("" for the top): with a key the object
// already has, a repeated key.
inline std::string repeat_in(const Value& value, const char* pointer, std::string_view member) {
  Value marked = set(value, (std::string(pointer) + "/@mark@").c_str(), nullptr);
  std::string text = marked.dump();
  const std::string mark = "\"@mark@\":null";
  const auto at = text.find(mark);
  text.replace(at, mark.size(), std::string(member));
  return text;
}

// The message without its " at line L column C" ending.
inline std::string without_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

template <class T>
struct Case {
  std::string name;
  std::string text;
  // Empty: the text reads. "*": any refusal. Otherwise the refusal's
  // message before its position.
  std::string error;
  std::function<void(const T&)> check = nullptr;
};

template <class T, class Read>
void run(Read read, const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    kiv::Result<T, std::string> r = read(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
      if (c.error != "*") {
        EXPECT_EQ(without_position(r.error()), c.error);
      }
    }
  }
}

}  // namespace reader_cases
