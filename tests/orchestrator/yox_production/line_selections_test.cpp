// Lists drawn from a line's records: fixable SDK issues, run file stamps,
// preview sequences, trimmed error lists, recent release entries, waiting
// lane tasks and order-free choice keys.
#include "orchestrator/yox_production/lines/line_selections.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "orchestrator/yox_production/lines/work_records.hpp"
#include "support/temp_dir.hpp"

namespace line_selections_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// The flag counts only as the boolean true and the text only as a string, so of the seven entries
// the first and the last remain. Their equal texts both stay, since repeats are not merged.
TEST(LineSelections, SdkFixableIssueTexts) {
  const Value result = Value::parse(R"({"facts": {"sdkReview": {"issues": [
      {"canFix": true, "text": "Fix A"},
      {"canFix": "true", "text": "string flag"},
      {"canFix": 1, "text": "number flag"},
      {"canFix": true, "text": 5},
      {"canFix": false, "text": "not fixable"},
      "not an object",
      {"canFix": true, "text": "Fix A"}]}}})");
  // The texts come back as string views, so the parsed value is held in a named variable that
  // outlives them.
  const auto texts = collect_sdk_fixable_issue_texts(find_line_fact(result, {"sdkReview", "issues"}));
  EXPECT_EQ(texts, (std::vector<std::string_view>{"Fix A", "Fix A"}));

  // Facts missing, issues as an object, facts as an array and a null root all end in an empty
  // list. The lookup result goes straight into the collector, so callers need no check between the
  // two calls.
  for (const char* shape : {R"({})", R"({"facts": {"sdkReview": {"issues": {}}}})", R"({"facts": []})", "null"}) {
    const Value other = Value::parse(shape);
    EXPECT_TRUE(collect_sdk_fixable_issue_texts(find_line_fact(other, {"sdkReview", "issues"})).empty()) << shape;
  }
}

// The extension match is exact in case and looks at the last extension: "b.JSON" and "c.json.bak"
// drop out while "d.tmp.json" stays. The name ".json" drops out too, because std::filesystem
// treats a leading dot as part of the stem and sees no extension.
TEST(LineSelections, RunFileStampsKeepExactJsonExtension) {
  kiv::test_support::TempDir dir;
  for (const char* name : {"a.json", "b.JSON", ".json", "c.json.bak", "d.tmp.json"}) {
    std::ofstream(dir.path() / name) << "{}";
  }
  // A directory with a matching name is listed as well, so a stamp does not prove that the entry
  // is a regular file.
  std::filesystem::create_directory(dir.path() / "e.json");
  auto stamps = list_run_file_stamps(dir.path());
  std::vector<std::string> names;
  for (const auto& stamp : stamps) names.push_back(stamp.name);
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "d.tmp.json", "e.json"}));
  for (const auto& stamp : stamps) {
    // The size is checked for the regular file alone, whose "{}" is two bytes; the size reported
    // for a directory depends on the platform.
    if (stamp.name == "a.json") {
      EXPECT_EQ(stamp.size, 2U);
    }
  }
}

TEST(LineSelections, PreviewSequences) {
  // The null path and the bare number are skipped without ending the sequence, so the "back" entry
  // after them is still reached.
  const Value result = Value::parse(R"({"facts": {"previews": [
      {"view": "front", "path": ".kiv/previews/a/front.png"},
      {"view": "side", "path": null},
      7,
      {"view": "back", "path": ".kiv/previews/a/shared.png"}]}})");
  // The middle prefab keeps its preview unset, which tests that the sequence steps over a gap to
  // reach the third one.
  std::vector<PrefabCandidate> prefabs(3);
  prefabs[0].preview = ".kiv/previews/b/p0.png";
  prefabs[2].preview = ".kiv/previews/a/shared.png";

  const Value* previews = find_line_fact(result, {"previews"});
  FactPreviewPaths facts(previews);
  std::vector<std::string> fact_paths;
  while (auto path = facts.next_fact_preview_path()) fact_paths.push_back(*path);
  EXPECT_EQ(fact_paths, (std::vector<std::string>{".kiv/previews/a/front.png", ".kiv/previews/a/shared.png"}));

  // Paths from the facts come first, then those of the prefabs. shared.png is in both and is given
  // twice, so a caller that needs unique paths must remove repeats itself.
  KnownPreviewPaths known(previews, prefabs);
  std::vector<std::string> known_paths;
  while (auto path = known.next_known_preview_path()) known_paths.push_back(*path);
  EXPECT_EQ(known_paths, (std::vector<std::string>{".kiv/previews/a/front.png", ".kiv/previews/a/shared.png",
                                                   ".kiv/previews/b/p0.png", ".kiv/previews/a/shared.png"}));
  EXPECT_FALSE(known.next_known_preview_path());  // stays at its end

  // A null facts pointer is allowed and leads directly to the prefab previews.
  KnownPreviewPaths no_facts(nullptr, prefabs);
  EXPECT_EQ(no_facts.next_known_preview_path(), ".kiv/previews/b/p0.png");
}

TEST(LineSelections, SanitizedTextsAndRecentRecords) {
  std::vector<std::string> errors;
  // Each text carries a trailing carriage return that has to be gone afterwards: "e0\r" becomes
  // "e0".
  for (int i = 0; i < 40; ++i) errors.push_back("e" + std::to_string(i) + "\r");
  const auto kept = collect_sanitized_texts_limited(errors, 32);
  // An assertion that stops the test, because front() and back() on an empty vector would be
  // undefined.
  ASSERT_EQ(kept.size(), 32U);
  EXPECT_EQ(kept.front(), "e0");
  EXPECT_EQ(kept.back(), "e31");
  EXPECT_TRUE(collect_sanitized_texts_limited(errors, 0).empty());
  // There is a limit on the length of one text besides the one on their number: 600 characters are
  // cut to 500.
  EXPECT_EQ(collect_sanitized_texts_limited({std::string(600, 'x')}, 5).front().size(), 500U);

  const auto numbers = [](int count) {
    std::vector<int> out;
    for (int i = 1; i <= count; ++i) out.push_back(i);
    return out;
  };
  // The selection returns pointers into the vector it was given, so the source vectors below are
  // named locals that outlive the calls.
  const auto values = [](const std::vector<const int*>& refs) {
    std::vector<int> out;
    for (const int* r : refs) out.push_back(*r);
    return out;
  };
  const auto three = numbers(3);
  const auto fifteen = numbers(15);
  EXPECT_EQ(values(take_most_recent_first(three, 10)), (std::vector<int>{3, 2, 1}));
  // The limit counts from the end of the list: 15 records with a limit of 10 give 15 down to 6,
  // and the oldest five are left out.
  EXPECT_EQ(values(take_most_recent_first(fifteen, 10)), (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6}));
  EXPECT_TRUE(take_most_recent_first(fifteen, 0).empty());
}

TEST(LineSelections, QueuedTaskIdsAndItemNames) {
  std::deque<LaneEntry> queue;
  EXPECT_TRUE(collect_queued_task_ids(queue).empty());
  queue.push_back({"t1", "r1", "op"});
  // An entry whose second field is empty is still listed, as the selection does not filter on it.
  queue.push_back({"t2", "", "op"});
  EXPECT_EQ(collect_queued_task_ids(queue), (std::vector<std::string>{"t1", "t2"}));

  std::vector<PreparedSource> sources(2);
  sources[0].item_name = "Avatar Item";
  sources[1].item_name = "Coat";
  EXPECT_EQ(collect_prepared_source_item_names(sources), (std::vector<std::string>{"Avatar Item", "Coat"}));
}

TEST(LineSelections, ChoiceKeysCompareWithoutOrder) {
  // The formatter keeps the order of its input, so comparing two choice lists as sets needs both
  // key lists sorted first.
  const auto sorted_keys = [](const std::vector<SourceChoice>& choices) {
    auto keys = format_source_choice_keys(choices);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const std::vector<SourceChoice> first = {{"a", SourceRole::Avatar}, {"b", SourceRole::Outfit}};
  const std::vector<SourceChoice> second = {{"b", SourceRole::Outfit}, {"a", SourceRole::Avatar}};
  EXPECT_EQ(sorted_keys(first), (std::vector<std::string>{"a:Avatar", "b:Outfit"}));
  EXPECT_EQ(sorted_keys(first), sorted_keys(second));
  // The role is part of the key, so the same source with another role counts as a different
  // choice.
  EXPECT_NE(sorted_keys({{"a", SourceRole::Avatar}}), sorted_keys({{"a", SourceRole::Outfit}}));
  // A colon inside an id is joined as it stands: "x:y" with Auto gives "x:y:Auto".
  EXPECT_EQ(format_source_choice_keys({{"x:y", SourceRole::Auto}, {"z", SourceRole::Dependency}}),
            (std::vector<std::string>{"x:y:Auto", "z:Dependency"}));
}

}  // namespace line_selections_test
