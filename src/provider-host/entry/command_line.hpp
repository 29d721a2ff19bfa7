// The command line of the provider: which mode to run, and the database path
// of the serving mode.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kiv::provider_host {

enum class EntryMode { ListDrives, ObserveSystemResources, Serve };

inline constexpr std::string_view kUsageFailure = "usage: provider --database <absolute-path>";
inline constexpr std::string_view kRelativeDatabaseFailure =
    "Provider database path must be absolute";

// `args` starts with the program name. The first argument after it selects
// "--list-drives" or "--observe-system-resources" (later arguments are
// ignored); anything else is the serving mode.
EntryMode select_entry_mode(const std::vector<std::string>& args);

// The serving mode's database path: exactly "--database <path>", with an
// absolute path. Otherwise the usage or the not-absolute failure text.
Result<std::filesystem::path, std::string> parse_database_argument(
    const std::vector<std::string>& args);

}  // namespace kiv::provider_host
