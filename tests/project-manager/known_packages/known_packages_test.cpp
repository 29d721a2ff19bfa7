// The known-packages table: material attribution, guidance messages,
// cached listing lookups, version texts, and the legacy-installation
// evidence built on them.
#include "project-manager/known_packages/known_packages.hpp"

#include <gtest/gtest.h>

#include "project-manager/known_packages/legacy_evidence.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"
#include "support/temp_dir.hpp"

namespace kiv::project_manager {
namespace known_packages_test {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

// Positions in the known-packages table. Matches and legacy path sets name a package by its
// position, so inserting or reordering rows means changing these numbers and the row indexes used
// below.
constexpr std::size_t kLilToon = 3, kVelantu = 4, kUnlitWf = 6, kVrchatBase = 7;

// Builds a material with Windows line endings and one m_Shader line. The extra text follows that
// line, which lets a test add a marker or even a whole second material.
std::string material(std::string_view guid, std::string_view extra = "") {
  return "%YAML 1.1\r\n--- !u!21 &2100000\r\nMaterial:\r\n  m_Name: Body\r\n  m_Shader: {fileID: 4800000, guid: " +
         std::string(guid) + ", type: 3}\r\n" + std::string(extra);
}

// Takes the i-th shader GUID of a Velantu version line, so tests need no literal GUIDs; i must be
// within that line's list. An unknown line records a failure but does not stop the test, which
// goes on with an empty GUID.
std::string_view line_guid(std::string_view line, std::size_t i = 0) {
  for (const auto& v : known_package_at(kVelantu).versioned_shader_guids) {
    if (v.version == line) return v.guids[i];
  }
  ADD_FAILURE() << "no line " << line;
  return {};
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(KnownPackages, TableKeepsItsSharingRules) {
  const auto rows = known_package_rows();
  // An ASSERT, because the checks below index rows up to 10 and must not run on a shorter table.
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[4].repository_url, rows[5].repository_url);
  EXPECT_EQ(rows[4].homepage, rows[5].homepage);
  EXPECT_EQ(rows[5].license_url, rows[5].homepage);
  EXPECT_EQ(rows[7].repository_url, kOfficialIndexUrl);
  EXPECT_EQ(rows[8].repository_url, kOfficialIndexUrl);
  EXPECT_EQ(rows[7].license_url, rows[8].license_url);
  EXPECT_EQ(rows[9].repository_url, rows[10].repository_url);
  // Counts the GUIDs over all version lines together, so one lost or added in any line shows up
  // here.
  std::size_t guids = 0;
  for (const auto& v : rows[kVelantu].versioned_shader_guids) guids += v.guids.size();
  EXPECT_EQ(guids, 35u);
  EXPECT_EQ(rows[kVelantu].release_guid_sets[0].guids.size(), 42u);
  EXPECT_EQ(rows[kVelantu].release_guid_sets[1].guids.size(), 20u);
  EXPECT_EQ(rows[kUnlitWf].shader_guids.size(), 84u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.repository_url.substr(0, 8), "https://") << row.package_id;
    // Cached listings are named after the normalised address the VPM layer
    // stores; a listing address in another form would name another file.
    EXPECT_EQ(kiv::project_manager::vpm::normalised_url_text(row.repository_url), row.repository_url)
        << row.package_id;
  }
}

TEST(KnownPackages, MaterialAttribution) {
  const auto rows = known_package_rows();
  const std::string unlit(known_package_at(kUnlitWf).shader_guids[5]);
  const std::string velantu93(line_guid("9.3"));
  struct Case {
    const char* name;
    std::string text;
    std::optional<KnownPackageMatch> expected;
  };
  // A match holds the GUID found and the row it is attributed to, and these need not belong
  // together: with a marker present, the UnlitWF GUID is reported but the row is lilToon. GUIDs
  // come back in lower case. Cutting one character leaves 31 digits; adding "g" restores the
  // length of 32 but not a valid GUID, so only the marker is left to match.
  const Case cases[] = {
      {"upper-case hex matches", material(upper(velantu93)), KnownPackageMatch{velantu93, kVelantu}},
      {"markers come first", material(unlit, "    - _lilToonVersion: 44\n"), KnownPackageMatch{unlit, kLilToon}},
      {"31 digits are no GUID", material(velantu93.substr(1)), std::nullopt},
      {"a non-hex digit is no GUID, the marker still counts",
       material(velantu93.substr(1) + "g", "_lilToonVersion"), KnownPackageMatch{std::nullopt, kLilToon}},
      {"only the first m_Shader line counts", material("00000000000000000000000000000000", material(velantu93)),
       std::nullopt},
      {"no m_Shader line", "Material:\n  m_Name: x\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_meta_guids_for_known_packages(rows, c.text), c.expected);
  }
}

TEST(KnownPackages, GuidanceMessages) {
  const auto rows = known_package_rows();
  const std::string home(known_package_at(kVelantu).homepage);
  const std::string v93(line_guid("9.3")), v92(line_guid("9.2")), v100(line_guid("10.0"));
  const std::string base(known_package_at(kVrchatBase).shader_guids[0]);
  const std::map<std::string, std::string> installed_93{{"com.velantu.toon", "9.3.64"}};
  struct Case {
    const char* name;
    std::vector<std::string> materials;
    // Null means that no installed packages are passed in, unlike a map that simply lacks the
    // package.
    const std::map<std::string, std::string>* installed;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"one material, not installed", {material(v93)}, nullptr,
       {"1 material needs Velantu Toon Shader 9.3; get it from " + home + "."}},
      {"versions in byte order", {material(v100), material(v92), material(v100)}, nullptr,
       {"3 materials need Velantu Toon Shader 10.0 and 9.2; get it from " + home + "."}},
      {"included packages never need guidance", {material(base)}, nullptr, {}},
      {"the installed line suppresses guidance", {material(v93), material(line_guid("9.3", 3))}, &installed_93, {}},
      {"another line alongside still needs it", {material(v92), material(v93)}, &installed_93,
       {"2 materials need Velantu Toon Shader 9.2 and 9.3; get it from " + home + "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    // The number of diagnostics is checked through the collected messages, so a case without
    // guidance passes only if this loop never runs.
    for (const auto& d : collect_known_package_guid_matches(rows, c.materials, c.installed)) {
      EXPECT_EQ(d.code, "yox.package.guide");
      EXPECT_EQ(d.severity, orchestrator::DiagnosticSeverity::Warning);
      messages.push_back(d.message);
    }
    EXPECT_EQ(messages, c.messages);
  }
}

TEST(KnownPackages, VersionTexts) {
  using Triple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  EXPECT_EQ(parse_release_version_without_prerelease("1.9.21"), Triple(1, 9, 21));
  EXPECT_EQ(parse_release_version_without_prerelease("1.9.21+build.5"), Triple(1, 9, 21));
  // Exactly three numeric parts are required, without a prerelease. The last text is 2^64, one
  // more than a 64-bit part can hold, and must be refused instead of wrapping to 0.
  for (const char* bad : {"1.9", "1.9.21.1", "1.9.21-rc.1", "1..21", "", "18446744073709551616.0.0"}) {
    EXPECT_EQ(parse_release_version_without_prerelease(bad), std::nullopt) << bad;
  }
  // Only the first two parts matter, so "1.2" is complete already, while "12" has no minor part
  // and gives nothing.
  EXPECT_EQ(major_minor_of_version("1.2.3"), "1.2");
  EXPECT_EQ(major_minor_of_version("1.2"), "1.2");
  EXPECT_EQ(major_minor_of_version("12"), std::nullopt);
}

TEST(KnownPackages, AvatarOptimizerDependency) {
  const std::set<std::string> required{"com.belvor9.avatar-optimizer", "jp.kerupa.liltoon", "com.vrchat.avatars",
                                       "com.vrcfury.vrcfury"};
  std::vector<std::string> chosen;
  for (const auto& row : known_package_rows()) {
    if (is_avatar_optimizer_dependency(row, required)) chosen.emplace_back(row.package_id);
  }
  // The result follows the table, not the set: sorted by id, "com.belvor9.avatar-optimizer" would
  // come first. The two other required ids are not chosen.
  EXPECT_EQ(chosen, (std::vector<std::string>{"jp.kerupa.liltoon", "com.belvor9.avatar-optimizer"}));
}

// A cached listing of `url` in `env`, under its hashed cache name.
void write_listing(const fs::path& env, std::string_view url, const std::string& repo) {
  // The file name is a hash of the address text, so a lookup finds the listing only when it uses
  // exactly the same spelling.
  write_text(env / "Repos" / (format_fnv1a64_hex(url) + ".json"), R"({"repo":)" + repo + "}");
}

TEST(KnownPackages, NewestCachedVersionOfALine) {
  TempDir env;
  const std::string url = "https://vpm.example.com/vpm.json";
  // Asked before any listing is written: a missing cache file is an ordinary "no version", not an
  // error.
  EXPECT_EQ(list_cached_repo_package_versions(env.path(), url, "p", "1.9"), std::nullopt);
  write_listing(env.path(), url,
                R"({"packages":{"p":{"versions":{"1.9.2":{},"1.9.10":{},"1.9.11-beta.1":{},"1.10.0":{}}}}})");
  EXPECT_EQ(list_cached_repo_package_versions(env.path(), url, "p", "1.9"), "1.9.10");
  EXPECT_EQ(list_cached_repo_package_versions(env.path(), url, "p", "1.8"), std::nullopt);
  EXPECT_EQ(list_cached_repo_package_versions(env.path(), url, "q", "1.9"), std::nullopt);
}

TEST(LegacyEvidence, PathSetsAndMatching) {
  const auto rows = known_package_rows();
  // Without an environment path the sets come from the table alone, and rows without legacy
  // folders give no set.
  const auto sets = build_known_package_legacy_path_sets(rows, nullptr);
  EXPECT_EQ(sets, (std::vector<LegacyPathSet>{{{"assets/liltoon"}, {}, kLilToon},
                                              {{"assets/_velantushaders"}, {}, kVelantu},
                                              {{"assets/unlit_wf_shadersuite"}, {}, kUnlitWf}}));
  // A folder matches itself and what lies below it. The match has to end at a path separator,
  // otherwise "assets/liltoonextra" would be taken for lilToon.
  EXPECT_EQ(match_known_package_by_legacy_path(sets, "assets/liltoon/shader/lts.shader"), kLilToon);
  EXPECT_EQ(match_known_package_by_legacy_path(sets, "assets/liltoon"), kLilToon);
  EXPECT_EQ(match_known_package_by_legacy_path(sets, "assets/liltoonextra/readme.txt"), std::nullopt);

  // A cached listing declares folders as an object and files as an array.
  TempDir env;
  // Declarations of both versions are merged into one set. The paths mix letter case, backslashes
  // and trailing separators, which normalising must turn into lower case, forward slashes and no
  // trailing separator.
  write_listing(env.path(), known_package_at(kLilToon).repository_url,
                R"({"packages":{"jp.kerupa.liltoon":{"versions":{
                     "1.0.0":{"legacyFolders":{"Assets\\lilToon\\":"g1"},"legacyFiles":["Assets/lilToon.txt/"]},
                     "2.0.0":{"legacyFolders":{"Assets\\lilToonOld":"g2"}}}}}})");
  // The builder takes a pointer to the path, so the path needs a variable that lives through the
  // call.
  const fs::path env_path = env.path();
  const auto cached = build_known_package_legacy_path_sets(rows, &env_path);
  ASSERT_FALSE(cached.empty());
  // Sorted as declared ("O" before "\"), then normalised.
  EXPECT_EQ(cached[0], (LegacyPathSet{{"assets/liltoonold", "assets/liltoon"}, {"assets/liltoon.txt"}, kLilToon}));
}

TEST(LegacyEvidence, EvaluationRules) {
  const auto rows = known_package_rows();
  const std::string v93a(line_guid("9.3", 0)), v93b(line_guid("9.3", 1)), v92(line_guid("9.2"));
  // The second release set is the one the cases below expect to be recognised as 10.0.27.
  const auto& release_10 = known_package_at(kVelantu).release_guid_sets[1];
  std::set<std::string> release_guids(release_10.guids.begin(), release_10.guids.end());
  std::map<std::string, std::string> release_assets;
  // Places every shader of that release inside Velantu's legacy folder, so the carried copy looks
  // complete.
  for (const auto& g : release_guids) release_assets[g] = "assets/_velantushaders/" + g + ".shader";
  const std::string unlit(known_package_at(kUnlitWf).shader_guids[0]);

  using K = LegacyEvidenceKind;
  // The inputs are the GUIDs that materials ask for, the copy carried along, the shader GUIDs
  // available with their paths, and the installed version. An expected value of nullopt means that
  // no evidence may be reported.
  struct Case {
    const char* name;
    std::size_t row;
    std::set<std::string> material_guids;
    CarriedCopyEvidence carried;
    std::map<std::string, std::string> sources;
    std::optional<std::string> installed;
    std::optional<LegacyEvidence> expected;
  };
  const std::vector<Case> cases = {
      {"lilToon marker, shader missing", kLilToon, {"0123456789abcdef0123456789abcdef"}, {}, {}, std::nullopt,
       LegacyEvidence{K::Present, std::nullopt, false}},
      {"lilToon already installed", kLilToon, {"0123456789abcdef0123456789abcdef"}, {}, {}, "1.8.0", std::nullopt},
      {"one version line wanted", kVelantu, {v93a, v93b}, {}, {}, std::nullopt, LegacyEvidence{K::Version, "9.3", false}},
      {"two version lines wanted", kVelantu, {v93a, v92}, {}, {}, std::nullopt, std::nullopt},
      {"sources offer another line", kVelantu, {v93a}, {}, {{v92, "assets/x.shader"}}, std::nullopt, std::nullopt},
      {"carried release 10.0.27", kVelantu, {}, {release_guids, true, false}, release_assets, std::nullopt,
       LegacyEvidence{K::Release, "10.0.27", true}},
      {"carried release with an invalid meta", kVelantu, {}, {release_guids, true, true}, release_assets, std::nullopt,
       std::nullopt},
      {"carried UnlitWF copy", kUnlitWf, {unlit}, {{unlit}, true, false}, {{unlit, "assets/unlit_wf_shadersuite/a.shader"}},
       std::nullopt, LegacyEvidence{K::Present, std::nullopt, true}},
      {"carried UnlitWF copy with a foreign shader", kUnlitWf, {}, {{unlit, v93a}, true, false}, {}, std::nullopt,
       std::nullopt},
      {"UnlitWF shader missing", kUnlitWf, {unlit}, {}, {}, std::nullopt, LegacyEvidence{K::Present, std::nullopt, false}},
      {"manual rows give nothing", 0, {unlit}, {}, {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The final argument says whether the caller declares the package; it is false here so that
    // each case depends on its own inputs.
    EXPECT_EQ(check_material_import_entry(rows, c.row, c.material_guids, c.carried, c.sources, c.installed, false),
              c.expected);
  }
  // Declared by the caller is as good as installed.
  EXPECT_EQ(check_material_import_entry(rows, kVelantu, {v93a}, {}, {}, std::nullopt, true), std::nullopt);
}

}  // namespace
}  // namespace kiv::project_manager
