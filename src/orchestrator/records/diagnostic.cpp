#include "orchestrator/records/diagnostic.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kDiagnosticSeverity =
    json::enumeration<DiagnosticSeverity>("DiagnosticSeverity", "info", "warning", "error");

constexpr auto kDiagnostic = json::record<Diagnostic>(
    "Diagnostic", Unknown::Ignore,
    field("code", &Diagnostic::code),
    field("severity", &Diagnostic::severity),
    field("message", &Diagnostic::message));

}  // namespace

KIV_JSON_ENUM(DiagnosticSeverity, kDiagnosticSeverity)
KIV_JSON_RECORD(Diagnostic, kDiagnostic)

std::string_view to_string(DiagnosticSeverity value) {
  return json::wire_name(value, kDiagnosticSeverity);
}

}  // namespace kiv::orchestrator
