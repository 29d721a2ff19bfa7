/*
 * Cleans editor text for display, decoding it to code points so that a limit never splits a
 * character, and picks the readable part of an error.
 */
#include "orchestrator/yox_production/release/report_texts.hpp"

#include <variant>

#include "common/unicode.hpp"

namespace kiv::orchestrator {

std::string sanitize_result_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t cp : common::decode_utf8_lossy(text)) {
    if (kept == limit) break;
    if (cp != U'\n' && common::is_control(cp)) continue;
    common::append_utf8(out, cp);
    ++kept;
  }
  return out;
}

std::string clean_text_prefix(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t seen = 0;
  for (char32_t cp : common::decode_utf8_lossy(text)) {
    // Counts characters read, not kept: for "a", a control character, "b", "c" and a limit of 3,
    // this gives "ab" where `sanitize_result_text` gives "abc".
    if (seen == limit) break;
    ++seen;
    if (cp != U'\n' && common::is_control(cp)) continue;
    common::append_utf8(out, cp);
  }
  return out;
}

std::string error_detail_or_code(const AppErrorV1& error) {
  if (error.params) {
    auto it = error.params->find("detail");
    if (it != error.params->end()) {
      // A "detail" param of another type counts as missing, so the code is returned.
      if (const auto* detail = std::get_if<std::string>(&it->second)) return *detail;
    }
  }
  return error.code;
}

}  // namespace kiv::orchestrator
