// Lighting limits: property lines of lilToon material files, the reference
// pair and the entries of the analysis, the rewrite and its verification in
// a temporary work project.
#include "orchestrator/yox_production/lighting/lighting.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs_safe.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace lighting_test {

namespace ko = kiv::orchestrator;
namespace fs = std::filesystem;

// Joins the code and the detail for one comparison. The error must carry params with a text under
// "detail"; at() and std::get throw if the entry is missing or of another type.
std::string detail(const ko::AppErrorV1& error) {
  return error.code + " " + std::get<std::string>(error.params->at("detail"));
}

// A lilToon material in Unity's serialised form, CRLF line ends.
std::string liltoon(const std::string& min, const std::string& max, const std::string& extra = "") {
  // The text in "extra" goes in after the two limit lines and has to bring its own CRLF.
  return "%YAML 1.1\r\n--- !u!21 &2100000\r\nMaterial:\r\n  m_Name: Body\r\n  m_SavedProperties:\r\n"
         "    m_Floats:\r\n    - _AlphaMaskScale: 1\r\n    - _LightMaxLimit: " + max + "\r\n"
         "    - _LightMinLimit: " + min + "\r\n" + extra + "    - _lilToonVersion: 44\r\n";
}

TEST(Lighting, NumberTextsAndValueEquality) {
  // The grammar is that of a JSON number: no plus sign, no leading zero, digits on both sides of a
  // dot and after an exponent, and no blanks around it. The length limit includes 64 characters;
  // 65 are refused.
  const std::vector<std::pair<std::string, bool>> texts = {
      {"-0.5e+3", true}, {"1.25", true}, {"0", true}, {"1E5", true}, {"", false}, {"-", false}, {"01", false},
      {"1.", false},     {".5", false},  {"+1", false}, {"1e", false}, {"1 ", false},
      {std::string(64, '1'), true}, {std::string(65, '1'), false},
  };
  for (const auto& [text, valid] : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ko::is_bounded_json_number_text(text), valid);
  }
  // Texts that are both numbers compare by value, so 0.05 equals 0.050 and 1 equals 1e0. Other
  // texts are equal just when they are the same text.
  EXPECT_TRUE(ko::lighting_values_equal("0.05", "0.050"));
  EXPECT_TRUE(ko::lighting_values_equal("1", "1e0"));
  EXPECT_FALSE(ko::lighting_values_equal("0.05", "0.1"));
  EXPECT_TRUE(ko::lighting_values_equal("x", "x"));
  EXPECT_FALSE(ko::lighting_values_equal("x", "1"));
}

TEST(Lighting, PropertyLinesOnBytes) {
  // One text gathers the awkward cases: a tab before the indent, blanks and a CR after the value,
  // a longer property name that starts with the searched one, and bytes that are not UTF-8.
  const std::string content = "a\n\t    - _LightMinLimit: 0.05   \r\n- _LightMinLimitX: 3\n\xFF\xFE tail\n";
  EXPECT_EQ(ko::find_material_float_property(content, "_LightMinLimit"), "0.05");
  EXPECT_EQ(ko::find_material_float_property(content, "_LightMaxLimit"), std::nullopt);
  // An invalid byte inside the value is returned as the UTF-8 form of U+FFFD, so the result is
  // valid text and does not match the file's bytes.
  EXPECT_EQ(ko::find_material_float_property("- _X: \xFF", "_X"), "\xEF\xBF\xBD");

  auto rewritten = ko::replace_material_property_value(content, "_LightMinLimit", "0.05", "0.1");
  ASSERT_TRUE(rewritten);
  // The value's own characters are exchanged and everything around them stays: trailing blanks,
  // mixed line ends and the invalid bytes.
  EXPECT_EQ(*rewritten, "a\n\t    - _LightMinLimit: 0.1   \r\n- _LightMinLimitX: 3\n\xFF\xFE tail\n");

  const std::string twice = "    - _LightMinLimit: 0.05\n    - _LightMinLimit: 0.05\n";
  // A repeated property reads like an absent one, because neither value could be preferred.
  EXPECT_EQ(ko::find_material_float_property(twice, "_LightMinLimit"), std::nullopt);
  auto repeated = ko::replace_material_property_value(twice, "_LightMinLimit", "0.05", "0.1");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(detail(repeated.error()),
            "kiv.yox_production.material_invalid A material must carry exactly one _LightMinLimit line; found 2.");
  // Here three lines exist and the first holds 0.2, not the expected 0.05. The changed value is
  // reported ahead of the wrong number of lines.
  auto changed = ko::replace_material_property_value("- _LightMinLimit: 0.2\n" + twice, "_LightMinLimit", "0.05", "1");
  ASSERT_FALSE(changed);
  EXPECT_EQ(detail(changed.error()),
            "kiv.yox_production.material_changed The _LightMinLimit value changed since the review. Plan the "
            "lighting again.");
  auto none = ko::replace_material_property_value("x", "_LightMaxLimit", "1", "2");
  ASSERT_FALSE(none);
  EXPECT_EQ(detail(none.error()),
            "kiv.yox_production.material_invalid A material must carry exactly one _LightMaxLimit line; found 0.");
}

// The true marks the material as lilToon. The Std.mat entry in the next test has false there, and
// its limits are not considered for the reference.
ko::MaterialLightLimits lil(std::optional<std::string> min, std::optional<std::string> max) {
  return {std::move(min), std::move(max), true};
}

TEST(Lighting, ReferenceByBodyOrVote) {
  struct Case {
    std::string name;
    std::vector<ko::MaterialUse> uses;
    std::optional<ko::LightingLimits> reference;
    std::optional<std::string> reason;
  };
  const ko::MaterialLimitsMap limits = {
      {"Assets/A1.mat", lil("0.05", "1")}, {"Assets/A2.mat", lil("0.05", "1")},
      {"Assets/B.mat", lil("0.1", "1")},   {"Assets/Bare.mat", lil(std::nullopt, std::nullopt)},
      {"Assets/Std.mat", {"0.3", "0.3", false}},
  };
  // A renderer counts as the body when the last part of its path is "body" in any case, so
  // Armature/BODY and x/body do and Body_1 does not. One body pair wins outright, and two
  // different ones are a tie with no vote. Without a body the avatar's materials vote: two with
  // 0.05/1 beat one with 0.1/1. Missing limits count as 0.05/1, and materials of other owners have
  // no vote.
  const std::vector<Case> cases = {
      {"one body", {{"avatar", "Armature/BODY", "Assets/B.mat"}, {"avatar", "Hair", "Assets/A1.mat"}},
       ko::LightingLimits{"0.1", "1"}, std::nullopt},
      {"two body pairs", {{"avatar", "Body", "Assets/B.mat"}, {"avatar", "x/body", "Assets/A1.mat"}}, std::nullopt,
       "tie"},
      {"body_1 votes", {{"avatar", "Body_1", "Assets/B.mat"}, {"avatar", "A", "Assets/A1.mat"},
                        {"avatar", "A", "Assets/A2.mat"}},
       ko::LightingLimits{"0.05", "1"}, std::nullopt},
      {"vote tie", {{"avatar", "A", "Assets/B.mat"}, {"avatar", "A", "Assets/A1.mat"}}, std::nullopt, "tie"},
      {"defaults", {{"avatar", "Body", "Assets/Bare.mat"}}, ko::LightingLimits{"0.05", "1"}, std::nullopt},
      {"no liltoon", {{"avatar", "Body", "Assets/Std.mat"}, {"s2", "Coat", "Assets/B.mat"}}, std::nullopt,
       "no_avatar_liltoon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ko::LightingAnalysis analysis = ko::analyze_material_lighting(c.uses, limits);
    EXPECT_EQ(analysis.reference, c.reference);
    EXPECT_EQ(analysis.reference_reason, c.reason);
  }
}

TEST(Lighting, EntriesAndSkips) {
  // The avatar's Body gives the reference 0.1/1. Same.mat is equal to it by number, and NoMax.mat
  // has just one of the two limits; neither appears as an entry or among the skipped.
  const ko::MaterialLimitsMap limits = {
      {"Assets/Body.mat", lil("0.1", "1")},   {"Assets/Z.mat", lil("0.05", "1")},
      {"Assets/Same.mat", lil("0.10", "1.0")}, {"Assets/NoMax.mat", lil("0.05", std::nullopt)},
      {"Assets/Hat.mat", lil("0.05", "1")},
  };
  std::vector<ko::MaterialUse> uses = {
      {"s2", "Coat", "Assets/Z.mat"},          {"avatar", "Body", "Assets/Body.mat"},
      {"s3", "Hat", "Assets/Body.mat"},        {"s2", "Coat", "Assets/Same.mat"},
      {"s2", "Coat", "Assets/NoMax.mat"},      {"s3", "Hat", "Assets/Hat.mat"},
      {"s4", "Hat", "Assets/Hat.mat"},
  };
  ko::LightingAnalysis analysis = ko::analyze_material_lighting(uses, limits);
  // Entries are sorted by path, so Hat comes before Z although Z was used first. Hat has two users
  // but makes one entry, owned by s3, the first of them.
  EXPECT_EQ(analysis.entries, (std::vector<ko::LightingEntry>{
                                  {"Assets/Hat.mat", "s3", {"0.05", "1"}, {"0.1", "1"}},
                                  {"Assets/Z.mat", "s2", {"0.05", "1"}, {"0.1", "1"}}}));
  // Garment s3 also uses the avatar's body material. Changing it would change the avatar, so it is
  // listed as skipped.
  EXPECT_EQ(analysis.skipped, (std::vector<ko::LightingSkip>{{"Assets/Body.mat", "shared_with_avatar"}}));

  // A tie still lists the shared material, and makes no entry.
  uses.push_back({"avatar", "Armature/Body", "Assets/Z.mat"});
  analysis = ko::analyze_material_lighting(uses, limits);
  // Z.mat is now a second body material with 0.05/1 against Body's 0.1/1. With no reference there
  // is no value to propose.
  EXPECT_EQ(analysis.reference_reason, "tie");
  EXPECT_TRUE(analysis.entries.empty());
  EXPECT_EQ(analysis.skipped.size(), 2u);

  ko::ProductionRun line;
  line.run_id = "n3-a";
  line.revision = 4;
  line.project_root = "/p";
  EXPECT_EQ(ko::lighting_plan_digest(line, "fp", analysis)->size(), 64u);
  // The project fingerprint goes into the digest, so a plan does not carry over to a changed
  // project even when line and analysis are the same.
  EXPECT_NE(*ko::lighting_plan_digest(line, "fp", analysis), *ko::lighting_plan_digest(line, "fp2", analysis));
  line.revision = 5;
  EXPECT_NE(*ko::lighting_plan_digest(line, "fp", analysis), *ko::lighting_plan_digest(line, "fp2", analysis));
}

TEST(Lighting, UseFacts) {
  ko::ProductionRun line;
  // A line without a result has not been inspected, which gives a different code from facts that
  // exist but are malformed.
  auto absent = ko::read_material_use_facts(line);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "kiv.yox_production.inspect_required");
  // An empty renderer path, a capital .MAT ending and an unknown key are all accepted.
  line.result = kiv::json::Value::parse(R"({"facts":{"materialUse":[
      {"owner":"avatar","renderer":"","material":"Assets/Mat/Body.MAT","extra":1}]}})");
  auto read = ko::read_material_use_facts(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<ko::MaterialUse>{{"avatar", "", "Assets/Mat/Body.MAT"}}));
  // In order: an empty owner, a missing renderer key, a path that ends in .mat.meta, and an object
  // where the list belongs. The renderer may be empty but has to be there.
  const std::vector<std::string> malformed = {
      R"([{"owner":"","renderer":"","material":"Assets/A.mat"}])",
      R"([{"owner":"a","material":"Assets/A.mat"}])",
      R"([{"owner":"a","renderer":"","material":"Assets/A.mat.meta"}])",
      R"({})",
  };
  for (const auto& uses : malformed) {
    line.result = kiv::json::Value::parse(R"({"facts":{"materialUse":)" + uses + "}}");
    auto refused = ko::read_material_use_facts(line);
    ASSERT_FALSE(refused) << uses;
    EXPECT_EQ(detail(refused.error()), "kiv.yox_production.result_invalid Material use facts are malformed.");
  }
  kiv::json::Value many = kiv::json::Value::array();
  // Each of the 513 uses has an accepted shape, so it is their number that goes over the bound.
  for (int i = 0; i < 513; ++i) many.push_back({{"owner", "a"}, {"renderer", ""}, {"material", "Assets/A.mat"}});
  line.result = {{"facts", {{"materialUse", many}}}};
  EXPECT_FALSE(ko::read_material_use_facts(line));
}

// The project sits in a subfolder of the temporary folder, which leaves room beside it for files
// that lie outside the project.
struct ProjectFixture {
  ProjectFixture() {
    fs::create_directories(root() / "Assets/Mat");
    line.run_id = "n3-a";
    line.project_root = root().string();
  }
  fs::path root() const { return dir.path() / "project"; }
  void write(const std::string& material, const std::string& text) {
    kiv::test_support::write_text(root() / material, text);
  }
  // The bound of 1 << 20 is 1,048,576 bytes. The result is dereferenced unchecked, so the file
  // must exist and fit.
  std::string read(const std::string& material) const {
    return *kiv::common::read_file_bounded(root() / material, 1 << 20);
  }

  kiv::test_support::TempDir dir;
  ko::ProductionRun line;
};

TEST(Lighting, RewriteVerifyAndCurrentLighting) {
  ProjectFixture f;
  f.write("Assets/Mat/Body.mat", liltoon("0.1", "1"));
  // The bytes C3 28 are not valid UTF-8. They must survive the rewrite, which therefore cannot
  // pass the file through decoded text.
  f.write("Assets/Mat/Coat.mat", liltoon("0.05", "1", "    - _Odd: \xC3\x28\r\n"));
  // This material has both limits but none of the other lilToon lines, and it is missing from the
  // lighting that is read back below.
  f.write("Assets/Mat/Std.mat", "- _LightMinLimit: 0\n- _LightMaxLimit: 1\n");
  // An unusual mode makes it visible whether the replaced file takes over the permissions of the
  // old one.
  fs::permissions(f.root() / "Assets/Mat/Coat.mat", fs::perms(0640));
  // A file of the user's where the temporary name would go is left alone.
  f.write("Assets/Mat/Coat.pending", "mine");
  f.line.result = kiv::json::Value::parse(R"({"facts":{"materialUse":[
      {"owner":"s2","renderer":"Coat","material":"Assets/Mat/Coat.mat"},
      {"owner":"avatar","renderer":"Body","material":"Assets/Mat/Body.mat"},
      {"owner":"s2","renderer":"Coat","material":"Assets/Mat/Coat.mat"},
      {"owner":"avatar","renderer":"Body","material":"Assets/Mat/Std.mat"}]}})");
  // The result follows the first use of each material. Coat comes before Body as in the facts, and
  // its second use adds nothing.
  EXPECT_EQ(ko::read_current_material_lighting(f.line),
            (std::vector<ko::MaterialLighting>{{"Assets/Mat/Coat.mat", "0.05", "1"},
                                               {"Assets/Mat/Body.mat", "0.1", "1"}}));

  auto uses = ko::read_material_use_facts(f.line);
  auto limits = ko::read_material_light_limits(f.root(), *uses);
  ASSERT_TRUE(limits);
  const auto analysis = ko::analyze_material_lighting(*uses, *limits);
  ASSERT_EQ(analysis.entries.size(), 1u);
  // Verification reads the files: before the write Coat still has 0.05, not the proposed 0.1, and
  // the check must refuse.
  auto unverified = ko::verify_material_light_limits(f.root(), analysis.entries);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(detail(unverified.error()),
            "kiv.yox_production.lighting_unverified Assets/Mat/Coat.mat does not hold the reviewed lighting limits.");

  ASSERT_TRUE(ko::write_material_light_limits(f.root(), analysis.entries));
  // Compared with the original text, just the minimum has changed; the CRLF line ends and the
  // invalid bytes are the same.
  EXPECT_EQ(f.read("Assets/Mat/Coat.mat"), liltoon("0.1", "1", "    - _Odd: \xC3\x28\r\n"));
  if (kiv::test_support::kPosixFileModes) {
    EXPECT_EQ(fs::status(f.root() / "Assets/Mat/Coat.mat").permissions(), fs::perms(0640));
  }
  EXPECT_EQ(f.read("Assets/Mat/Coat.pending"), "mine");
  // With Coat.pending taken by the user's file, a numbered name is the next candidate, and no such
  // file may be left after the write.
  EXPECT_FALSE(fs::exists(f.root() / "Assets/Mat/Coat.1.pending"));
  EXPECT_TRUE(ko::verify_material_light_limits(f.root(), analysis.entries));

  // Equal numbers: nothing to write, the file is not replaced (a new file
  // would carry a fresh modification time, not this old one).
  const fs::path coat = f.root() / "Assets/Mat/Coat.mat";
  // An old time is set so that any replacement of the file would show.
  ASSERT_TRUE(kiv::test_support::set_file_times(coat, 1000000000));
  const std::vector<ko::LightingEntry> same = {{"Assets/Mat/Coat.mat", "s2", {"0.1", "1"}, {"0.10", "1.0"}}};
  ASSERT_TRUE(ko::write_material_light_limits(f.root(), same));
  auto after = kiv::common::link_info(coat);
  ASSERT_TRUE(after);
  // The expected time is 1,000,000,000 seconds in nanoseconds, or 10^18. That fits in 64 bits, but
  // the product would overflow a 32-bit int, hence the explicit type.
  EXPECT_EQ(after->modified_ns, std::int64_t{1000000000} * 1000000000);

  // The reviewed value changed on disk meanwhile.
  const std::vector<ko::LightingEntry> stale = {{"Assets/Mat/Coat.mat", "s2", {"0.05", "1"}, {"0.2", "1"}}};
  auto changed = ko::write_material_light_limits(f.root(), stale);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "kiv.yox_production.material_changed");
}

TEST(Lighting, MaterialPathsStayInsideTheProject) {
  ProjectFixture f;
  kiv::test_support::write_text(f.dir.path() / "outside/Evil.mat", liltoon("0", "1"));
  // A symbolic link inside Assets leads to a folder outside the project, so the path text looks
  // harmless and just resolving it shows where it ends. Systems that cannot make links skip the
  // test.
  if (!kiv::test_support::make_symlink(f.dir.path() / "outside", f.root() / "Assets/Link")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  f.write("Assets/Mat/In.mat", liltoon("0", "1"));
  if (!kiv::test_support::make_symlink(f.root() / "Assets/Mat/In.mat", f.root() / "Assets/Mat/Alias.mat")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;

  // Links as such are allowed. What counts is where the path ends, and the caller gets the
  // resolved file, In.mat, not the alias.
  auto inside = ko::resolve_work_project_material_path(f.root(), "Assets/Mat/Alias.mat");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, fs::canonical(f.root() / "Assets/Mat/In.mat"));
  auto escaped = ko::resolve_work_project_material_path(f.root(), "Assets/Link/Evil.mat");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(detail(escaped.error()),
            "kiv.yox_production.result_invalid A material path leaves the work project: Assets/Link/Evil.mat");
  // A path that does not exist has its own code, and the detail begins with the material's name so
  // the user can tell which one is missing.
  auto missing = ko::resolve_work_project_material_path(f.root(), "Assets/Mat/None.mat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.material_unreadable");
  EXPECT_TRUE(detail(missing.error()).find("Assets/Mat/None.mat: ") != std::string::npos);
  // The project folder is checked first: when it is gone, the error names the project and not the
  // material.
  auto no_project = ko::resolve_work_project_material_path(f.dir.path() / "gone", "Assets/A.mat");
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().code, "kiv.yox_production.project_missing");

  const std::vector<ko::LightingEntry> entries = {{"Assets/Link/Evil.mat", "s2", {"0", "1"}, {"0.5", "1"}}};
  // The writer applies the same path rule as the resolver. The entry's current values match the
  // outside file, so the refusal comes from the path and not from a changed value.
  EXPECT_FALSE(ko::write_material_light_limits(f.root(), entries));
  EXPECT_EQ(*kiv::common::read_file_bounded(f.dir.path() / "outside/Evil.mat", 1 << 20), liltoon("0", "1"));
}

}  // namespace lighting_test
