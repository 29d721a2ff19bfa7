// Version ranges as package manifests write them, with the rules of the
// npm semver family that this ecosystem's package managers follow.
//
// A range is one or more comparator sets joined by "||"; a version matches
// the range when it satisfies every comparator of at least one set. A set
// is blank-separated terms (blanks after an operator are allowed:
// "< 3.10.X", "= 1.2.3"; blanks inside one are not: "> =1.2.3" is no
// range). At most one "v" stands before a version ("=v1.2.3"; "vv1.2.3",
// "==1.2.3" are no ranges), or one "v" or "=" after "~" and "^".
//   "1.2.3", "=1.2.3", "v1.2.3"     exactly that version
//   "<", "<=", ">", ">=" + version  comparison
//   "1.2.x", "1.X", "*", "" , "1"   wildcards and partial versions: any
//                                    version with the given leading parts
//                                    (only wildcards after a wildcard:
//                                    "1.x.3" is no range)
//   "~1.2.3"  >=1.2.3 <1.3.0-0      (also "~>"; "~1" is >=1.0.0 <2.0.0-0)
//   "^1.2.3"  >=1.2.3 <2.0.0-0      (first non-zero part fixed:
//                                    "^0.2.3" is <0.3.0-0, "^0.0.3" <0.0.4-0)
//   "1.2 - 2.3.4"  hyphen range: >=1.2.0 <=2.3.4 (a partial upper bound
//                  covers its whole span: "- 2.3" is <2.4.0-0); its ends may
//                  carry a "v" or an "=", except an "=" before a full lower
//                  end ("=1.2.3 - 2" is no range)
// Partial versions with comparison operators widen the same way: ">1.2"
// is >=1.3.0, "<=1.2" is <1.3.0-0, "<1.2" is <1.2.0-0.
//
// Pre-releases: a version with a pre-release matches a set only when some
// comparator of that set carries a pre-release on the same major.minor.patch
// (so ">=3.2.0-beta.1 <3.4.0" admits 3.2.0-beta.2 but not 3.3.0-beta.1),
// unless the caller asks to include pre-releases. Included, they count like
// any version, and a lower bound that a wildcard or a missing part made
// (partial versions, x-ranges, carets and tildes of partial versions) or a
// hyphen range's lower end without a pre-release starts at the version's
// lowest pre-release ("1.x" is >=1.0.0-0 <2.0.0-0, so "^3.1.x" and "~3.1"
// admit 3.1.0-beta.1, while "^0.2.3" does not admit 0.2.3-beta), as npm's
// ranges do.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "project-manager/vpm/version.hpp"

namespace kiv::project_manager::vpm {

struct VersionComparator {
  enum class Op : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal };
  Op op = Op::GreaterEqual;
  Version version;
  // A lower bound that, with pre-releases included, starts at the lowest
  // pre-release of `version` (`-0`).
  bool prerelease_floor = false;

  bool test(const Version& v, bool include_prerelease = false) const;
  bool operator==(const VersionComparator&) const = default;
};

struct VersionRange {
  // Alternatives; an empty list of comparators is any version.
  std::vector<std::vector<VersionComparator>> sets;

  bool matches(const Version& v, bool include_prerelease = false) const;
  bool operator==(const VersionRange&) const = default;
};

// nullopt when the text is not a range.
std::optional<VersionRange> parse_version_range(std::string_view text);

}  // namespace kiv::project_manager::vpm
