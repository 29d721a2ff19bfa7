#include "orchestrator/editor_targets/editor_targets.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::orchestrator {
namespace {

namespace fs = std::filesystem;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal number: one optional "+", then one or more ASCII
// digits and nothing else, below 2^64.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_release_letter(char c) { return c == 'a' || c == 'b' || c == 'f' || c == 'p' || c == 't'; }

}  // namespace

std::optional<UnityVersion> parse_unity_version(std::string_view input) {
  UnityVersion v;
  v.text = std::string(common::trim_white_space(input));
  const std::string_view text = v.text;

  const std::size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const std::size_t second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  auto year = parse_number(text.substr(0, first_dot));
  auto minor = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1));
  if (!year || !minor) return std::nullopt;

  const std::string_view third = text.substr(second_dot + 1);
  std::size_t digits = 0;
  while (digits < third.size() && is_digit(third[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  auto patch = parse_number(third.substr(0, digits));
  if (!patch) return std::nullopt;
  if (digits == third.size() || !is_release_letter(third[digits])) return std::nullopt;

  const std::string_view rest = third.substr(digits + 1);
  const std::size_t c = rest.find('c');
  auto build = parse_number(rest.substr(0, c));
  if (!build) return std::nullopt;
  if (c != std::string_view::npos) {
    auto china = parse_number(rest.substr(c + 1));
    if (!china) return std::nullopt;
    v.china_revision = *china;
  }
  v.year = *year;
  v.minor = *minor;
  v.patch = *patch;
  v.release_letter = third[digits];
  v.build = *build;
  return v;
}

EditorTarget editor_target_class_code(const UnityVersion& version) {
  using K = UnityVersionClassification;
  if (version.release_letter == kTuanjieReleaseLetter) return {K::TuanjieFamily, kGuidanceTuanjieUnsupported};
  if (version.text == kProductionTargetVersion) return {K::ProductionTarget, kGuidanceProductionTarget};
  for (std::string_view source : kMigrationSourceVersions) {
    if (version.text == source) return {K::MigrationSource, kGuidanceMigrationSource};
  }
  if (version.china_revision &&
      fmt::format("{}.{}.{}{}{}", version.year, version.minor, version.patch, version.release_letter,
                  version.build) == kProductionTargetVersion) {
    return {K::OtherUnityVersion, kGuidanceChinaDistribution};
  }
  return {K::OtherUnityVersion, kGuidanceOffTarget};
}

std::optional<EditorTarget> classify_editor_version_text(std::string_view text) {
  auto version = parse_unity_version(text);
  if (!version) return std::nullopt;
  return editor_target_class_code(*version);
}

std::optional<std::string> find_unity_version_in_path(const fs::path& path) {
  const std::string path_text = common::path_to_utf8(path);
  std::size_t end = path_text.size();
  while (end > 0) {
    std::size_t begin = end;
    while (begin > 0 && path_text[begin - 1] != '/' && path_text[begin - 1] != '\\') --begin;
    const std::string_view component = std::string_view(path_text).substr(begin, end - begin);
    if (!component.empty() && common::is_valid_utf8(component)) {
      if (auto version = parse_unity_version(component)) return std::move(version->text);
    }
    end = begin == 0 ? 0 : begin - 1;
  }
  return std::nullopt;
}

void sort_unity_editors_newest_first(std::vector<UnityEditorInstall>& editors) {
  std::stable_sort(editors.begin(), editors.end(), [](const UnityEditorInstall& a, const UnityEditorInstall& b) {
    const auto key = [](const UnityVersion& v) { return std::tie(v.year, v.minor, v.patch, v.build); };
    return key(a.version) > key(b.version);
  });
}

Result<std::vector<UnityEditorInstall>, std::string> list_unity_editors(const fs::path& root) {
  std::vector<UnityEditorInstall> editors;
  auto listed = common::list_directory(root);
  if (!listed) {
    if (listed.error() == std::errc::no_such_file_or_directory) return editors;
    return Err(common::error_text(listed.error()));
  }
  for (const common::DirectoryEntry& listed_entry : *listed) {
    const fs::path entry = root / common::path_from_utf8(listed_entry.name);
    std::error_code entry_ec;
    if (!fs::is_directory(entry, entry_ec) || !fs::is_directory(entry / "Editor", entry_ec)) continue;
    auto version = parse_unity_version(common::path_to_utf8_lossy(entry.filename()));
    if (!version) continue;
    editors.push_back(UnityEditorInstall{std::move(*version), entry});
  }
  sort_unity_editors_newest_first(editors);
  return editors;
}

}  // namespace kiv::orchestrator
