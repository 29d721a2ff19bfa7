/*
 * Pins down how versions are ordered, which range texts are accepted, and which versions each
 * range admits. Most tests are tables: a range is parsed once per row and asked about one version,
 * with pre-releases either held to the strict npm rule or counted like any other version. Parsing
 * and matching are judged apart, since a refused range differs from one that matches nothing. The
 * later tests apply the same parser to real package files and to choosing the newest version from
 * a list.
 */
#include "project-manager/vpm/version_range.hpp"

#include "project-manager/vpm/newest_version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"

namespace kiv::project_manager::vpm {
namespace version_range_test {

// For texts that must be valid. A bad one records a failure but still yields a default version, so
// the calling expression can go on; refusals are tested on parse_version directly.
Version v(const char* text) {
  auto parsed = parse_version(text);
  if (!parsed) ADD_FAILURE() << "bad version " << text;
  return parsed.value_or(Version{});
}

// Compares all 225 ordered pairs of the 15 versions, so both directions and equality with itself
// are covered. Add a new version at its sorted place, because the expected result comes from the
// index alone.
TEST(VpmVersion, PrecedenceFollowsSemVer) {
  // Ascending, from the SemVer 2.0 examples plus numeric edge cases.
  const char* order[] = {"0.0.0-0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",       "1.2.0",        "1.10.0",        "2.0.0-0",
                         "2.0.0-a",     "2.0.0",        "10.0.0"};
  const std::size_t n = std::size(order);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      SCOPED_TRACE(std::string(order[i]) + " vs " + order[j]);
      // Only the sign counts, not the size of the number.
      const int c = compare_versions(v(order[i]), v(order[j]));
      EXPECT_EQ(c < 0, i < j);
      EXPECT_EQ(c == 0, i == j);
    }
  // Build metadata after "+" takes no part in precedence, so these two compare equal although
  // their texts differ.
  EXPECT_EQ(compare_versions(v("1.0.0+a"), v("1.0.0+b")), 0);
}

TEST(VpmVersionRange, MatchesLikeTheEcosystemsPackageManagers) {
  struct Case {
    const char* range;
    const char* version;
    bool match;
  };
  // By default a pre-release matches only if a bound with the same three numbers is itself a
  // pre-release: ">=3.2.0-beta.1 <3.4.0" takes 3.2.0-beta.2 but not 3.3.0-beta.1. A caret fixes
  // everything up to the first non-zero number, so "^0.2.1" ends below 0.3.0 and "^0.0.3" below
  // 0.0.4. A partial version stands for its whole span: ">1.2" starts at 1.3.0 and "<=1.2" still
  // takes 1.2.9.
  const Case cases[] = {
      // Exact, comparison operators and sets, blanks after an operator.
      {"1.2.3", "1.2.3", true},        {"1.2.3", "1.2.4", false},
      {"=1.2.3", "1.2.3", true},       {"v1.2.3", "1.2.3", true},
      {">=3.7.4", "3.7.4", true},      {">=3.7.4", "3.7.3", false},
      {">1.2.3", "1.2.3", false},      {"<=1.2.3", "1.2.3", true},
      {">=3.7.0 <3.10.0", "3.9.9", true}, {">=3.7.0 <3.10.0", "3.10.0", false},
      {">=3.5.2 < 3.10.X", "3.9.6", true}, {">=3.5.2 < 3.10.X", "3.10.0", false},
      {">=3.5.2 < 3.10.X", "3.5.1", false},
      // Pre-release upper bound and pre-releases.
      {">=1.9.2 <2.0.0-a", "1.9.4", true}, {">=1.9.2 <2.0.0-a", "2.0.0", false},
      {">=1.9.2 <2.0.0-a", "2.0.0-b", false}, {">=1.9.2 <2.0.0-a", "1.10.0-beta", false},
      {">=3.2.0-beta.1 <3.4.0", "3.2.0-beta.2", true},
      {">=3.2.0-beta.1 <3.4.0", "3.2.0-alpha", false},
      {">=3.2.0-beta.1 <3.4.0", "3.3.0-beta.1", false},
      {">=3.2.0-beta.1 <3.4.0", "3.3.0", true},
      {">=1.8.0 <2.0.0", "1.9.0-rc.1", false},
      // Caret and tilde.
      {"^1.10.0", "1.99.0", true},     {"^1.10.0", "2.0.0", false},
      {"^1.10.0", "1.9.9", false},     {"^0.2.1", "0.2.9", true},
      {"^0.2.1", "0.3.0", false},      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},      {"^3.1.x", "3.1.0", true},
      {"^3.1.x", "3.99.0", true},      {"^3.1.x", "4.0.0", false},
      {"^0.x", "0.9.0", true},         {"^0.x", "1.0.0", false},
      {"^1.5.0-rc.7", "1.5.0-rc.8", true}, {"^1.5.0-rc.7", "1.5.0-rc.6", false},
      {"^1.5.0-rc.7", "1.6.0-rc.1", false}, {"^1.5.0-rc.7", "1.9.0", true},
      {"~3.2.0-beta.1", "3.2.5", true}, {"~3.2.0-beta.1", "3.3.0", false},
      {"~3.2.0-beta.1", "3.2.0-beta.3", true}, {"~1", "1.9.0", true},
      {"~1", "2.0.0", false},          {"~>1.2.3", "1.2.9", true},
      // Alternatives.
      {"^1.10.0 || ^2.0.0", "2.5.0", true}, {"^1.10.0 || ^2.0.0", "1.10.1", true},
      {"^1.10.0 || ^2.0.0", "3.0.0", false}, {"^1.10.0 || ^2.0.0", "1.9.0", false},
      // Wildcards and partial versions.
      {"*", "5.0.0", true},            {"*", "5.0.0-beta", false},
      {"", "0.0.1", true},             {"x", "1.0.0", true},
      {"1.x", "1.5.0", true},          {"1.X", "2.0.0", false},
      {"1.2", "1.2.7", true},          {"1.2", "1.3.0", false},
      {">1.2", "1.2.9", false},        {">1.2", "1.3.0", true},
      {"<1.2", "1.1.9", true},         {"<1.2", "1.2.0", false},
      {"<=1.2", "1.2.9", true},        {"<=1.2", "1.3.0", false},
      {">=1.2.x", "1.2.0", true},      {">*", "1.0.0", false},
      // Hyphen ranges.
      {"1.2.3 - 2.3.4", "2.3.4", true}, {"1.2.3 - 2.3.4", "2.3.5", false},
      {"1.2 - 2.3", "1.2.0", true},    {"1.2 - 2.3", "2.3.9", true},
      {"1.2 - 2.3", "2.4.0", false},   {"1.2.3 - 2.3.4", "1.2.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.range + "' " + c.version);
    auto r = parse_version_range(c.range);
    // Stops the whole test at the first range that fails to parse, as r is dereferenced next; the
    // trace names the row.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->matches(v(c.version)), c.match);
  }
  // Asked for, pre-releases count like any other version.
  auto r = parse_version_range(">=1.8.0 <2.0.0");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->matches(v("1.9.0-rc.1"), true));
  EXPECT_TRUE(r->matches(v("2.0.0-rc.1"), true));  // below 2.0.0 by precedence
  // A caret's upper bound is derived, not written, and lies at the lowest pre-release, 2.0.0-0.
  // That is why 2.0.0-rc.1 is out here, yet in for the written "<2.0.0" above.
  auto caret = parse_version_range("^1.8.0");
  ASSERT_TRUE(caret);
  EXPECT_TRUE(caret->matches(v("1.9.0-rc.1"), true));
  EXPECT_FALSE(caret->matches(v("2.0.0-rc.1"), true));
}

// Forms where ranges as npm reads them and a careless reading part ways,
// and the rules kept on purpose. `pre` includes pre-releases.
TEST(VpmVersionRange, NpmStyleEdgeForms) {
  // kRefused means the range itself must not parse; kNo means it parses and does not admit the
  // version.
  enum Outcome { kNo, kYes, kRefused };
  struct Case {
    const char* range;
    const char* version;
    bool pre;
    Outcome expected;
  };
  // For "1.x" with pre-releases the span runs from 1.0.0-0 to below 2.0.0-0, so 1.0.0-beta is in
  // and 2.0.0-0 is out. The long pre-release numbers need exact integers: 9007199254740993 is 2^53
  // + 1, and as a double it would round to its neighbour ending in 992. The caret on
  // 18446744073709551615 is refused because its upper bound would be the next major number, which
  // does not fit in 64 bits.
  const Case cases[] = {
      // "=" takes blanks after it like any operator; blanks inside one do not.
      {"= 1.2.3", "1.2.3", false, kYes},          {"= 1.2.3", "1.2.4", false, kNo},
      {"=1.2", "1.2.9", false, kYes},             {"=*", "0.1.0", false, kYes},
      {"> =1.2.3", "1.2.3", false, kRefused},     {"< = 1.2.3", "1.2.3", false, kRefused},
      {"1.2.3 - = 2.0.0", "1.5.0", false, kYes},
      // Nothing but wildcards after a wildcard.
      {"1.x.3", "1.0.3", false, kRefused},        {"x.1.2", "1.1.2", false, kRefused},
      {"1.*.0", "1.2.0", false, kRefused},        {"1.x.x", "1.9.9", false, kYes},
      // At most one "v" before a version, one "v" or "=" after "~" and "^".
      {"==1.2.3", "1.2.3", false, kRefused},      {"vv1.2.3", "1.2.3", false, kRefused},
      {">==1.2.3", "1.2.3", false, kRefused},     {"v=1.2.3", "1.2.3", false, kRefused},
      {"=v1.2.3", "1.2.3", false, kYes},          {">= v1.2.3", "1.2.3", false, kYes},
      {"~=1.2.3", "1.2.9", false, kYes},          {"^v1.2.3", "1.9.0", false, kYes},
      {"~vv1.2.3", "1.2.3", false, kRefused},     {"=1.2 - v2.0.0", "2.0.0", false, kYes},
      // ... and an "=" before a full lower end of a hyphen range is no range.
      {"=1.2.3 - v2.0.0", "2.0.0", false, kRefused}, {"=1.2.3 - =2.3.4", "1.5.0", false, kRefused},
      {"= 1.2.3 - 2", "1.5.0", false, kRefused},
      // Pre-releases included: the lower bounds that a wildcard or a missing
      // part made (partial versions, x-ranges, carets and tildes of partial
      // versions) and a hyphen range's lower end start at the lowest
      // pre-release of their version; full versions after "^" and "~" do not.
      {"1.x", "1.0.0-beta", true, kYes},          {"1.x", "1.0.0-beta", false, kNo},
      {"1.x", "2.0.0-0", true, kNo},              {"^3.1.x", "3.1.0-beta.1", true, kYes},
      {"^3.1.x", "3.1.0-beta.1", false, kNo},     {"1.2", "1.2.0-rc.1", true, kYes},
      {">=1.2", "1.2.0-0", true, kYes},           {">1.2", "1.3.0-alpha", true, kYes},
      {">1.2", "1.2.9-alpha", true, kNo},         {"<1.2", "1.2.0-0", true, kNo},
      {"1.2.3 - 2.0.0", "1.2.3-beta", true, kYes}, {"1.2.3 - 2.0.0", "2.0.1-0", true, kNo},
      {"1.2.3-rc.1 - 2", "1.2.3-beta", true, kNo}, {"^0.2.3", "0.2.3-beta", true, kNo},
      {"^1.2.3", "1.2.3-beta", true, kNo},        {"^1.2", "1.2.0-beta", true, kYes},
      {"~1.2", "1.2.0-beta", true, kYes},         {">=1.2.3", "1.2.3-beta", true, kNo},
      {"^0.2.2", "0.2.2-0", true, kNo},           {"~1.2", "1.2.0-beta.1", true, kYes},
      {"=1.2.3 - =2.3.4", "1.3.0-rc.1", true, kRefused},
      {"^0.0.3", "0.0.3-beta", true, kNo},        {"^0.x", "0.0.0-0", true, kYes},
      {"~1", "1.0.0-0", true, kYes},              {"~1.2.3", "1.2.3-beta", true, kNo},
      {"~1.2", "1.3.0-0", true, kNo},             {"^0.2.2", "0.3.0-0", true, kNo},
      {"*", "1.0.0-beta", true, kYes},            {"1.2.3", "1.2.3-beta", true, kNo},
      // Kept: exact pre-release numbers above 2^53, core numbers to 2^64-1.
      {">=1.0.0-9007199254740993", "1.0.0-9007199254740992", false, kNo},
      {">=1.0.0-9007199254740993", "1.0.0-9007199254740994", false, kYes},
      {"18446744073709551615.0.0", "18446744073709551615.0.0", false, kYes},
      {">18446744073709551614.0.0", "18446744073709551615.0.0", false, kYes},
      {"^18446744073709551615", "18446744073709551615.0.0", false, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.range + "' " + c.version + (c.pre ? " with pre-releases" : ""));
    auto r = parse_version_range(c.range);
    // Checked for every row, so a range that wrongly parses is reported as well as one that
    // wrongly fails.
    EXPECT_EQ(!r, c.expected == kRefused);
    // Matches only when there is a range to ask; a mismatch in parsing has already been recorded,
    // and the loop goes on to the other rows.
    if (r && c.expected != kRefused) {
      EXPECT_EQ(r->matches(v(c.version), c.pre), c.expected == kYes);
    }
  }
  // Kept: a version with a leading "v" or blanks is no version.
  for (const char* text : {"v1.2.3", " 1.2.3", "1.2.3 ", "=1.2.3"}) EXPECT_FALSE(parse_version(text)) << text;
}

TEST(VpmVersionRange, RefusesWhatIsNotARange) {
  // Each text breaks one rule, among them a fourth number, an operator with nothing after it, a
  // leading zero, a pre-release after a wildcard, an empty pre-release, and a hyphen range without
  // exactly two ends.
  for (const char* text : {"abc", "1.2.3.4", ">=", "^", "1.2.x-beta", "01.2.3", "1.2.3 -", "- 1.2.3",
                           "1.2.3 - 2 - 3", ">=1.2.3 <<2", "1.2.3-", "^18446744073709551615"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_version_range(text));
  }
}

// Walks the JSON to any depth, so one function serves both the listing and the project manifest
// despite their different nesting. Texts are appended as found, with repeats, so the size counts
// entries and not distinct ranges.
void collect_ranges(const nlohmann::json& j, std::vector<std::string>& ranges) {
  if (j.is_array()) {
    for (const auto& e : j) collect_ranges(e, ranges);
    return;
  }
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    // A dependency is written either as a plain string or as an object with a version member; both
    // shapes are collected and other values are passed over. A plain version such as "1.0.0" is
    // also a valid range, so both go through the same parser.
    if ((key == "vpmDependencies" || key == "dependencies") && value.is_object()) {
      for (const auto& [id, dep] : value.items()) {
        if (dep.is_string()) ranges.push_back(dep.get<std::string>());
        if (dep.is_object() && dep.contains("version") && dep["version"].is_string())
          ranges.push_back(dep["version"].get<std::string>());
      }
    }
    collect_ranges(value, ranges);
  }
}

// Every dependency range in the real listing and project manifest parses,
// and admits the version the real project has locked for it.
TEST(VpmVersionRange, ParsesEveryRangeInTheRealFixtures) {
  std::vector<std::string> ranges;
  const std::string dir = KIV_SHARED_DIR + "/fixtures/real/vpm/";
  for (const char* file : {"listing-anatawa12.json", "project-vpm-manifest.json"}) {
    const std::string text = test_support::read_text(dir + file);
    // Names the file that gave no text, before the JSON parser would throw on empty input.
    ASSERT_FALSE(text.empty()) << file;
    collect_ranges(nlohmann::json::parse(text), ranges);
  }
  // Guards the loop below against passing without work: if the walk stopped finding the dependency
  // members, no range would be tested.
  EXPECT_GT(ranges.size(), 100u);
  for (const std::string& text : ranges) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_version_range(text));
  }

  const auto project = nlohmann::json::parse(test_support::read_text(dir + "project-vpm-manifest.json"));
  const auto& locked = project.at("locked");
  int checked = 0;
  for (const auto& [id, entry] : locked.items()) {
    for (const auto& [dep, range_text] : entry.at("dependencies").items()) {
      // A dependency that the project has not locked has no version to test against.
      if (!locked.contains(dep)) continue;
      SCOPED_TRACE(id + " -> " + dep + " " + range_text.get<std::string>());
      auto r = parse_version_range(range_text.get<std::string>());
      ASSERT_TRUE(r);
      // Uses the default matching, so a locked pre-release would pass only if the range names one
      // with the same three numbers.
      EXPECT_TRUE(r->matches(v(locked.at(dep).at("version").get<std::string>().c_str())));
      ++checked;
    }
  }
  // At least four pairs must have been compared, so a manifest whose locks no longer refer to each
  // other can't pass by skipping all of them.
  EXPECT_GT(checked, 3);
}

TEST(VpmVersionRange, NewestStableSkipsPreReleasesAndYankedVersions) {
  auto manifest = [](const char* version, bool yanked = false) {
    PackageManifest m;
    m.name = "com.example.pkg";
    m.version = version;
    if (yanked) m.vrc_get = VrcGetExtras{YankedMarker{true, std::nullopt}};
    return m;
  };
  // Deliberately unsorted, so the choice can't rest on position. One entry is yanked, one is a
  // pre-release and one has a version that doesn't parse, which must be passed over without
  // spoiling the search.
  const std::vector<PackageManifest> versions = {manifest("1.2.0"), manifest("1.10.0"), manifest("1.11.0", true),
                                                 manifest("1.12.0-beta.1"), manifest("1.9.0"), manifest("not-semver"),
                                                 manifest("2.0.0")};
  // Turns each outcome into text, so a failure shows what was picked and "bad range" can't be
  // mistaken for "none".
  auto pick = [&](const char* range, bool pre = false) -> std::string {
    auto r = parse_version_range(range);
    if (!r) return "bad range";
    const PackageManifest* m = newest_version_in_range(versions, *r, pre);
    return m ? m->version : "none";
  };
  // From 1.2.0, 1.9.0 and 1.10.0 the numeric order picks 1.10.0, where comparing text would pick
  // 1.9.0. 1.11.0 is yanked and 1.12.0-beta.1 is a pre-release, so both are skipped.
  EXPECT_EQ(pick("^1.0.0"), "1.10.0");
  EXPECT_EQ(pick("^1.0.0", true), "1.12.0-beta.1");
  // Only the yanked 1.11.0 and the pre-release 1.12.0-beta.1 lie in this range, so there is no
  // fallback to either.
  EXPECT_EQ(pick(">=1.11.0 <2.0.0"), "none");
  EXPECT_EQ(pick("*"), "2.0.0");
  EXPECT_EQ(pick("<1.9.0"), "1.2.0");
}

}  // namespace
}  // namespace kiv::project_manager::vpm
