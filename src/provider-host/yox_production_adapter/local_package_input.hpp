// A user's library item usable as a material package: a Unity package file,
// or a ZIP archive that carries one Unity package among its members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::provider_host {

struct LocalPackageInput {
  std::string source_id;
  std::string package_path;  // the Unity package file or the ZIP archive
  std::uint8_t kind = 0;     // passed through
  // The member name of the Unity package inside the ZIP archive.
  std::optional<std::string> embedded_entry;
  // The package digest (64 lower-case hex digits) once known.
  std::optional<std::string> sha256;

  bool operator==(const LocalPackageInput&) const = default;
};

}  // namespace kiv::provider_host
