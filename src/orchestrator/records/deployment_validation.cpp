#include "orchestrator/records/deployment_validation.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "common/winpath.hpp"

namespace kiv::orchestrator {

namespace {

constexpr std::size_t kMaxPurposes = 4;
constexpr std::size_t kMaxTools = 4;
constexpr std::size_t kMinEditorRootBytes = 4;
constexpr std::size_t kMaxEditorRootBytes = 240;

template <class E>
bool has_repeat(const std::vector<E>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      if (values[i] == values[j]) return true;
    }
  }
  return false;
}

bool validation_is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_reserved_piece(std::string_view piece) { return winpath::portable_file_name_fault(piece).has_value(); }

bool is_valid_editor_root(std::string_view root) {
  if (root.size() < kMinEditorRootBytes || root.size() > kMaxEditorRootBytes) return false;
  if (!validation_is_ascii_letter(root[0]) || root[1] != ':' || (root[2] != '\\' && root[2] != '/')) return false;
  if (has_forbidden_path_character(root)) return false;
  if (root.find(':', 2) != std::string_view::npos) return false;
  return !has_reserved_path_component(root.substr(3));
}

}  // namespace

bool has_forbidden_path_character(std::string_view text) {
  if (common::contains_control(text)) return true;
  return text.find_first_of("\"*<>?|") != std::string_view::npos;
}

bool has_reserved_path_component(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("\\/", start);
    if (is_reserved_piece(text.substr(start, end == std::string_view::npos ? end : end - start))) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

Result<void, std::string_view> validate_deployment_intent(const DeploymentIntent& intent) {
  if (intent.purposes.size() > kMaxPurposes) return Err(kDeploymentInvalidIntentCode);
  if (intent.purposes.empty() && intent.tools.empty()) return Err(kDeploymentInvalidIntentCode);
  if (intent.tools.size() > kMaxTools || intent.reinstall_tools.size() > kMaxTools) {
    return Err(kDeploymentInvalidIntentCode);
  }
  if (has_repeat(intent.tools) || has_repeat(intent.reinstall_tools)) {
    return Err(kDeploymentInvalidIntentCode);
  }
  for (auto tool : intent.reinstall_tools) {
    if (std::find(intent.tools.begin(), intent.tools.end(), tool) == intent.tools.end()) {
      return Err(kDeploymentInvalidIntentCode);
    }
  }
  if (has_repeat(intent.purposes)) return Err(kDeploymentInvalidIntentCode);
  if (!is_valid_editor_root(intent.editor_root)) return Err(kDeploymentInvalidLocationCode);
  return {};
}

bool is_plain_identifier(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace kiv::orchestrator
