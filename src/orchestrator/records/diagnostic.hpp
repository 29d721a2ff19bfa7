// A finding reported by the Unity editor bridge: a code, how serious it is
// and a message. Bridge results, build records and step receipts carry
// lists of them unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::orchestrator {

enum class DiagnosticSeverity : std::uint8_t { Info, Warning, Error };
KIV_JSON_CODEC(DiagnosticSeverity);
std::string_view to_string(DiagnosticSeverity value);

// Written as {"code", "severity", "message"}; all three are required when
// read and other members are skipped.
struct Diagnostic {
  std::string code;
  DiagnosticSeverity severity = DiagnosticSeverity::Info;
  std::string message;

  bool operator==(const Diagnostic&) const = default;
};
KIV_JSON_CODEC(Diagnostic);

}  // namespace kiv::orchestrator
