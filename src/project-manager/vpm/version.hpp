// Package versions of the VPM formats: SemVer 2.0 text only
// ("major.minor.patch", then "-" and dot-separated pre-release identifiers,
// then "+" and build identifiers). No "v" prefix, no blanks, no two-part or
// empty text, no leading zeros in numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::project_manager::vpm {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // empty for a release
  std::vector<std::string> build;       // build metadata

  // "1.2.3", "1.2.3-beta.1", "1.2.3-beta.1+abc".
  std::string to_string() const;
  bool operator==(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text);

// SemVer 2.0 precedence: major, minor and patch compare numerically; a
// pre-release sorts before its release; pre-release identifiers compare
// left to right (numeric ones numerically and below alphanumeric ones,
// alphanumeric ones by ASCII order), and a shorter list that is a prefix of
// a longer one sorts first. Build metadata takes no part. Returns <0, 0, >0.
int compare_versions(const Version& a, const Version& b);

inline bool version_less(const Version& a, const Version& b) { return compare_versions(a, b) < 0; }

}  // namespace kiv::project_manager::vpm
