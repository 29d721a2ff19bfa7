/*
 * Builds the text of an application error by appending each member in turn to one string. The
 * helpers nest: the optional wrapper calls the map writer, which calls the value writer for each
 * entry. Strings that come from the error pass through one shared quoting function, so a quote
 * inside a value can't be taken for the end of it.
 */
#include "acquisition/warehouse/app_error_text.hpp"

#include <string_view>

#include "common/codec_impl.hpp"

namespace kiv::acquisition {

namespace detail_app_error_text {

using orchestrator::ParamMap;
using orchestrator::ParamValue;

std::string param_text(const ParamValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return "Text(" + json::detail::quoted_for_message(*text) + ")";
  }
  if (const auto* flag = std::get_if<bool>(&value)) {
    return std::string("Flag(") + (*flag ? "true" : "false") + ")";
  }
  // Text and bool are ruled out by now; std::get throws std::bad_variant_access if the value holds
  // anything but a double here.
  return "Number(" + json::format_float(std::get<double>(value)) + ")";
}

std::string map_text(const ParamMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += json::detail::quoted_for_message(key);
    out += ": ";
    out += param_text(value);
  }
  out += "}";
  return out;
}

// Calls `show` only when a value is present: a field path of a gives Some("a"), while a present
// but empty map gives Some({}), distinct from None.
template <class T, class Fn>
std::string optional_text(const std::optional<T>& value, Fn&& show) {
  if (!value) return "None";
  return "Some(" + show(*value) + ")";
}

}  // namespace detail_app_error_text

std::string app_error_text(const orchestrator::AppErrorV1& error) {
  using namespace detail_app_error_text;
  auto quoted = [](const std::string& text) { return json::detail::quoted_for_message(text); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string out = "AppErrorV1 { ";
  out += "schema_version: " + std::to_string(error.schema_version);
  out += ", code: " + quoted(error.code);
  out += ", category: " + std::string(orchestrator::variant_name(error.category));
  out += ", message_key: " + quoted(error.message_key);
  out += ", params: " + optional_text(error.params, map_text);
  out += ", recoverable: " + flag(error.recoverable);
  out += ", retryable: " + flag(error.retryable);
  out += ", correlation_id: " + quoted(error.correlation_id);
  out += ", field_path: " + optional_text(error.field_path, quoted);
  out += ", redacted_context: " + optional_text(error.redacted_context, map_text);
  out += " }";
  return out;
}

}  // namespace kiv::acquisition
