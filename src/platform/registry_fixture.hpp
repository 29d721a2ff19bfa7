// A registry read from a JSON file, so that tests of the built program can
// give it a machine's registry, and the choice of the process's registry.
//
// The file holds one object per hive ("HKLM", "HKCU"; both optional). Each
// member of a hive names a key path and holds the key's description:
//
//   {"HKLM": {
//      "SOFTWARE\\WOW6432Node\\Valve\\Steam": {"values": {"InstallPath": "/tmp/t/Steam"}},
//      "SOFTWARE\\Locked": {"denied": true},
//      "SOFTWARE\\Typed": {"values": {
//          "Count": {"type": "REG_DWORD", "data": 1},
//          "Path": {"type": "REG_EXPAND_SZ", "data": "%HOME%\\x"},
//          "Raw": {"type": "REG_SZ", "utf16": [97, 55357, 0, 0]}}}},
//    "HKCU": {}}
//
// A value is a text (REG_SZ) or an object with "type" (REG_SZ,
// REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_MULTI_SZ) and either
// "data" (a text, a number, an array of byte numbers or an array of texts,
// as the type needs) or, for the two string types, "utf16" (the exact code
// units, terminators included). Keys are created in file order, parents
// first, which is also the order in which a key's subkeys enumerate.
// Unknown members are refused so that a mistyped fixture does not pass
// unnoticed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/registry_source.hpp"

namespace kiv::platform {

// The environment variable that names a registry fixture file.
inline constexpr std::string_view kRegistryFixtureVariable = "KIV_REGISTRY_FIXTURE";

// The largest fixture file read.
inline constexpr std::uint64_t kRegistryFixtureMaxBytes = 16u << 20;

// The registry described by a fixture text, or a message naming the fault.
Result<std::shared_ptr<InMemoryRegistrySource>, std::string> parse_registry_fixture(std::string_view text);

// The registry described by a fixture file, or a message naming the fault.
Result<std::shared_ptr<InMemoryRegistrySource>, std::string> load_registry_fixture(
    const std::filesystem::path& file);

// The registry source of this process. POSIX: the fixture named by
// KIV_REGISTRY_FIXTURE when that variable is set and not empty (a fixture
// that cannot be loaded is an error, never an empty registry), otherwise an
// `EmptyRegistrySource`. Windows: the machine's registry, whatever the
// variable says.
Result<std::shared_ptr<const RegistrySource>, std::string> registry_source_from_environment();

}  // namespace kiv::platform
