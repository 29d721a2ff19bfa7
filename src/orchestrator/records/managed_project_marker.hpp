// The marker file ".kiv/project.json" written into a Unity project when the
// system starts to manage it: {"id", "root"}, both always written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "common/result.hpp"

namespace kiv::orchestrator {

struct ManagedProjectMarker {
  std::string id;    // the caller's identifier of the managed project
  std::string root;  // the project folder as text

  bool operator==(const ManagedProjectMarker&) const = default;
};
KIV_JSON_CODEC(ManagedProjectMarker);

// The marker's file content: pretty text with two-space indentation and no
// final newline. A root that is not valid Unicode cannot be written as text
// and is refused ("path contains invalid UTF-8 characters").
Result<std::string, std::string> write_managed_project_marker(std::string_view id,
                                                              const std::filesystem::path& root);

}  // namespace kiv::orchestrator
