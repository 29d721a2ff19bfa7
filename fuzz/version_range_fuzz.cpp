// The version and version-range parsers. An accepted version is written
// back as the same text; every bound of an accepted range is a version that
// reads back equal, and matching it against those bounds does not fail.
#include "project-manager/vpm/version.hpp"
#include "project-manager/vpm/version_range.hpp"
#include "support/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kiv::fuzz::check;
  namespace vpm = kiv::project_manager::vpm;
  const std::string_view text = kiv::fuzz::bytes_of(data, size);
  if (auto version = vpm::parse_version(text)) {
    check(version->to_string() == text, "an accepted version is written as another text");
    check(vpm::compare_versions(*version, *version) == 0, "a version differs from itself");
  }
  auto range = vpm::parse_version_range(text);
  if (!range) return 0;
  for (const auto& set : range->sets) {
    for (const auto& comparator : set) {
      auto again = vpm::parse_version(comparator.version.to_string());
      check(again && *again == comparator.version, "a bound of a range does not read back");
      (void)range->matches(comparator.version);
      (void)range->matches(comparator.version, true);
    }
  }
  return 0;
}
