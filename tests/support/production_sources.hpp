// Local package inputs for adapter tests: a stored package file (no entry)
// or a Unity package entry of a stored ZIP archive.
#pragma once

#include <optional>
#include <string>

#include "orchestrator/yox_production/lines/production_source.hpp"

namespace kiv::test_support {

inline orchestrator::ProductionSource source_input(std::string source_id, std::string path,
                                                   std::optional<std::string> entry) {
  orchestrator::ProductionSource input;
  input.source_id = std::move(source_id);
  input.path = std::move(path);
  input.entry = std::move(entry);
  return input;
}

}  // namespace kiv::test_support
