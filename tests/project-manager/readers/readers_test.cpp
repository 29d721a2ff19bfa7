// Readers of the Unity command-line result and the repository state file.
#include <gtest/gtest.h>

#include "project-manager/readers/repo_state_file.hpp"
#include "project-manager/readers/unity_cli_result.hpp"

namespace readers_test {

using namespace kiv::project_manager;

// The result is accepted in two shapes: an object, whose members may come in any order with
// unknown ones such as "extra" skipped, and an array, whose elements are taken by position as
// success, command, errors. The entries of the errors list have the same choice, so one list can
// mix ["e1"] with {"code":"e2"}.
TEST(UnityCliResult, Accepts) {
  const std::pair<const char*, CliResult> cases[] = {
      {R"({"success":true,"command":"install","errors":[]})", {true, "install", {}}},
      {" \t\r\n{\"extra\":{\"x\":[null]},\"errors\":[],\"command\":\"install\",\"success\":true}\n",
       {true, "install", {}}},
      {R"({"success":false,"command":"install-modules","errors":[{"code":"a"},{"hint":1,"code":"b"}]})",
       {false, "install-modules", {{"a"}, {"b"}}}},
      {R"([true,"install",[]])", {true, "install", {}}},
      {R"([false,"install",[["e1"],{"code":"e2"}]])", {false, "install", {{"e1"}, {"e2"}}}},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_cli_result(text);
    // ASSERT ends the whole test at the first refused text, because the next line dereferences the
    // result.
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, want) << text;
  }
}

TEST(UnityCliResult, Refusals) {
  // Columns count from 1 and point at the last character read when the fault was noticed. A
  // missing field shows only at the closing brace, the 36th character of the first text, while a
  // repeated key is refused at its own closing quote, column 25, before its value is read.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"success":true,"command":"install"})", "missing field `errors` at line 1 column 36"},
      {R"({"success":true,"command":"install","errors":null})",
       "invalid type: null, expected a sequence at line 1 column 49"},
      {R"({"success":"true","command":"install","errors":[]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"success":true,"command":null,"errors":[]})",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"({"success":true,"success":false,"command":"i","errors":[]})",
       "duplicate field `success` at line 1 column 25"},
      {R"({"success":true,"command":"i","errors":[{}]})", "missing field `code` at line 1 column 42"},
      {R"([true,"install"])", "invalid length 2, expected struct CliResult with 3 elements at line 1 column 16"},
      {R"([true,"install",[],1])", "invalid length 4, expected fewer elements in array at line 1 column 21"},
      {R"({"success":true,"command":"i","errors":[]} {})", "trailing characters"},
      {"", "EOF"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_cli_result(text);
    ASSERT_FALSE(r) << text;
    // Only a fragment has to match, so the last two cases can leave out the position.
    EXPECT_NE(r.error().find(want), std::string::npos) << text << " -> " << r.error();
  }
}

TEST(RepoStateFile, ReadsAndRefuses) {
  // A negative version is accepted, and repeated ids are kept in their order instead of being
  // merged.
  auto twice = parse_repo_state_file(R"({"schemaVersion":-1,"disabledRepoIds":["a","b","a"],"note":1})");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(*twice, (RepoStateFileV1{-1, {"a", "b", "a"}}));
  // The lowest 64-bit value, -2^63, must survive exactly; its positive counterpart, 2^63, is one
  // above the maximum and is refused below.
  auto extreme = parse_repo_state_file(R"([-9223372036854775808,[]])");
  ASSERT_TRUE(extreme) << extreme.error();
  EXPECT_EQ(extreme->schema_version, INT64_MIN);

  // The spelling of a number decides, not its value: 1.0 and 1e0 both equal 1 but are refused as
  // an i64.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"schemaVersion":1.0,"disabledRepoIds":[]})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"schemaVersion":1e0,"disabledRepoIds":[]})", "expected i64"},
      {R"({"schemaVersion":9223372036854775808,"disabledRepoIds":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"schemaVersion":1})", "missing field `disabledRepoIds`"},
      {R"({"schemaVersion":1,"disabledRepoIds":[null]})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":1,"disabledRepoIds":[]}{"schemaVersion":1,"disabledRepoIds":[]})",
       "trailing characters"},
      {R"([1])", "invalid length 1, expected struct RepoStateFileV1 with 2 elements"},
  };
  for (const auto& [text, want] : refused) {
    auto r = parse_repo_state_file(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(want), std::string::npos) << text << " -> " << r.error();
    // Each refusal must also carry a position; the column is left open here.
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
}

}  // namespace
