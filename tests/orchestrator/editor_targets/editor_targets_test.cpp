/*
 * Checks how Unity version texts are parsed, classified, found in paths and ordered, against
 * literal expected values. The first three tests work on text alone. The listing tests build a
 * temporary folder tree, list it and compare the version texts in order. The sorting test makes
 * its installs by parsing, so it needs the parser to accept its texts.
 */
#include "orchestrator/editor_targets/editor_targets.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/missing_file_text.hpp"
#include "support/temp_tree.hpp"

namespace kiv::orchestrator {
namespace editor_targets_test {

using K = UnityVersionClassification;

TEST(UnityVersion, ParsesTheGrammar) {
  auto v = parse_unity_version("2022.3.22f1");
  ASSERT_TRUE(v);
  // The comparison covers the whole struct: the text, the three numbers, the letter, the build
  // number and an absent China revision.
  EXPECT_EQ(*v, (UnityVersion{"2022.3.22f1", 2022, 3, 22, 'f', 1, std::nullopt}));

  // Surrounding spaces and line ends are dropped from the stored text too, not just skipped while
  // parsing.
  auto trimmed = parse_unity_version("  2022.3.22f1\r\n");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->text, "2022.3.22f1");

  // The number after "c" goes to china_revision and leaves build alone: "f1c1" gives 1 and 1.
  auto china = parse_unity_version("2022.3.22f1c1");
  ASSERT_TRUE(china);
  EXPECT_EQ(china->china_revision, 1u);
  EXPECT_EQ(china->build, 1u);

  // A leading plus is accepted and does not change the year, but it stays in the text. The
  // classification table below depends on that difference.
  auto plus = parse_unity_version("+2022.3.22f1");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->year, 2022u);
  EXPECT_EQ(plus->text, "+2022.3.22f1");

  // This is the largest 64-bit unsigned value. The list below holds the same number plus one,
  // which must fail and not wrap to 0.
  EXPECT_EQ(parse_unity_version("18446744073709551615.0.0a0")->year, UINT64_MAX);

  // The last five entries put a number one past the 64-bit limit in each numeric place in turn.
  // The literal with \xC3\xA9 is split because a hex escape takes in every hex digit that follows,
  // so the "1" would become part of it.
  for (const char* bad :
       {"2022.3", "2022.3.22", "2022.3.22f", "2022.3.22F1", "2022.3.22x1", "2022.3.22f1c", "2022..22f1",
        "2022.3.22f1.5", "-1.3.22f1", "+.3.22f1", "2022.3.+22f1", "2022.3.22\xC3\xA9" "1", "",
        "18446744073709551616.3.22f1", "2022.18446744073709551616.22f1", "2022.3.18446744073709551616f1",
        "2022.3.22f18446744073709551616", "2022.3.22f1c18446744073709551616"}) {
    EXPECT_FALSE(parse_unity_version(bad)) << bad;
  }
}

TEST(UnityVersion, ClassificationTable) {
  struct Case {
    const char* text;
    K classification;
    const char* guidance;
  };
  // Numbers and text both count. "2022.03.22f1c1" is still the China build of the target, as its
  // numbers match, but "2022.03.22f1" and "+2022.3.22f1" are off target because their text differs
  // from "2022.3.22f1". The letter "t" gives the Tuanjie family whether the patch is 2 or 22.
  const Case cases[] = {
      {"2022.3.22f1", K::ProductionTarget, "kiv.env_managers.editor_production_target"},
      {"2019.4.31f1", K::MigrationSource, "kiv.env_managers.editor_migration_source"},
      {"2022.3.6f1", K::MigrationSource, "kiv.env_managers.editor_migration_source"},
      {"2022.3.22f1c1", K::OtherUnityVersion, "kiv.env_managers.editor_china_distribution"},
      {"2022.03.22f1c1", K::OtherUnityVersion, "kiv.env_managers.editor_china_distribution"},
      {"2022.3.21f1c1", K::OtherUnityVersion, "kiv.env_managers.editor_off_target"},
      {"2022.3.2t3", K::TuanjieFamily, "kiv.env_managers.editor_tuanjie_unsupported"},
      {"2022.3.22t1", K::TuanjieFamily, "kiv.env_managers.editor_tuanjie_unsupported"},
      {"2019.4.40f1", K::OtherUnityVersion, "kiv.env_managers.editor_off_target"},
      {"+2022.3.22f1", K::OtherUnityVersion, "kiv.env_managers.editor_off_target"},
      {"2022.03.22f1", K::OtherUnityVersion, "kiv.env_managers.editor_off_target"},
  };
  for (const auto& c : cases) {
    auto target = classify_editor_version_text(c.text);
    ASSERT_TRUE(target) << c.text;
    EXPECT_EQ(target->classification, c.classification) << c.text;
    EXPECT_EQ(target->guidance_code, c.guidance) << c.text;
  }
  // A text that does not parse gives no target at all, not OtherUnityVersion.
  EXPECT_FALSE(classify_editor_version_text("2022.3"));
}

TEST(UnityVersion, FoundInAnEditorPath) {
  EXPECT_EQ(find_unity_version_in_path(R"(C:\Program Files\Unity\Hub\Editor\2022.3.22f1\Editor\Unity.exe)"),
            "2022.3.22f1");
  EXPECT_EQ(find_unity_version_in_path("/opt/unity/2019.4.31f1/Editor/Unity"), "2019.4.31f1");
  // With two version folders in the path, the one nearest the end wins.
  EXPECT_EQ(find_unity_version_in_path("/opt/2019.4.31f1/2022.3.6f1/Editor/"), "2022.3.6f1");
  // The byte \xFF is not valid UTF-8. Such a folder name must be passed over without ending the
  // search, so the version before it is still found.
  EXPECT_EQ(find_unity_version_in_path(std::filesystem::path("/opt/2022.3.6f1/\xFF/Editor")), "2022.3.6f1");
  EXPECT_EQ(find_unity_version_in_path(R"(C:\Program Files\Unity\Editor\Unity.exe)"), std::nullopt);
}

TEST(UnityEditors, ListedNewestFirstWhenTheyHoldAnEditorFolder) {
  test::TempTree tree;
  for (const char* version : {"2022.3.6f1", "2022.3.22f1", "2019.4.31f1"}) {
    tree.dir(std::string("Editors/") + version + "/Editor");
  }
  tree.dir("Editors/2023.1.0f1");          // no Editor folder
  tree.file("Editors/2021.3.1f1");          // a file
  tree.dir("Editors/Hub/Editor");           // not a version
  tree.file("Editors/2020.1.1f1/Editor");   // Editor is a file
  auto listed = list_unity_editors(tree / "Editors");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> order;
  for (const auto& e : *listed) order.push_back(e.version.text);
  // The order is by number: 22 comes before 6, where a plain text comparison would put
  // "2022.3.6f1" first.
  EXPECT_EQ(order, (std::vector<std::string>{"2022.3.22f1", "2022.3.6f1", "2019.4.31f1"}));
  // The path is the version folder itself, not the Editor folder inside it.
  EXPECT_EQ(listed->front().path, tree / "Editors/2022.3.22f1");
}

TEST(UnityEditors, MissingEmptyAndUnreadableRoots) {
  test::TempTree tree;
  // A root that does not exist is a success with an empty list, the same as an empty folder.
  auto missing = list_unity_editors(tree / "none");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto empty = list_unity_editors(tree.dir("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A root that exists but is not a folder cannot be listed (tests may run
  // as root, so access rights cannot make the failure).
  auto failed = list_unity_editors(tree.file("file"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), test_support::not_a_folder_text());
}

TEST(UnityEditors, OrderIgnoresLetterAndChinaRevisionAndIsStable) {
  std::vector<UnityEditorInstall> editors;
  for (const char* v : {"2022.3.22f1", "2021.3.1f1", "2022.3.22f1c1", "2022.3.22b1", "2022.3.22f2"}) {
    editors.push_back({*parse_unity_version(v), v});
  }
  sort_unity_editors_newest_first(editors);
  std::vector<std::string> order;
  for (const auto& e : editors) order.push_back(e.version.text);
  // Only year, minor, patch and build decide. "f2" moves to the front for its higher build; "f1",
  // "f1c1" and "b1" tie on 2022.3.22 build 1 and keep the order in which they were added.
  EXPECT_EQ(order, (std::vector<std::string>{"2022.3.22f2", "2022.3.22f1", "2022.3.22f1c1", "2022.3.22b1",
                                             "2021.3.1f1"}));
}

}  // namespace
}  // namespace kiv::orchestrator
