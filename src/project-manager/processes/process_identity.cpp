#include "project-manager/processes/process_identity.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

#include "common/unicode.hpp"
#include "common/winpath.hpp"

namespace kiv::project_manager {

namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a POSIX path is absolute, and its non-empty components.
std::pair<bool, std::vector<std::string_view>> posix_components(std::string_view path) {
  std::vector<std::string_view> parts;
  const bool absolute = path.starts_with('/');
  while (!path.empty()) {
    const auto end = std::min(path.find('/'), path.size());
    if (end > 0) parts.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return {absolute, std::move(parts)};
}

}  // namespace

bool same_image_path(std::string_view a, std::string_view b, orchestrator::PathStyle style) {
  if (style == orchestrator::PathStyle::Windows) return winpath::same_components(a, b);
  return posix_components(a) == posix_components(b);
}

bool same_process(const ProcessIdentity& a, const ProcessIdentity& b, orchestrator::PathStyle style) {
  return a.pid == b.pid && a.creation_time == b.creation_time && same_image_path(a.image_path, b.image_path, style);
}

std::string lower_case_text(std::string_view text) {
  std::string valid = common::to_utf8_lossy(text);
  if (is_ascii(valid)) return common::to_ascii_lower(valid);
  // Full lower-casing: one character may become several ("İ" becomes
  // "i" and a combining dot), and a final sigma takes its final form.
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

std::string normalize_process_path(std::string_view path) {
  std::string text = common::to_utf8_lossy(path);
  std::string_view rest = text;
  while (rest.starts_with(kVerbatimPrefix)) rest.remove_prefix(kVerbatimPrefix.size());
  std::string slashes(rest);
  std::replace(slashes.begin(), slashes.end(), '/', '\\');
  return lower_case_text(slashes);
}

bool same_normalized_path(std::string_view a, std::string_view b) {
  return normalize_process_path(a) == normalize_process_path(b);
}

}  // namespace kiv::project_manager
