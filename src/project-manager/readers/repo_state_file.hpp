// The repository state file of a managed project, in which package
// management keeps the ids of the package repositories the user disabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::project_manager {

// The file's name inside the project's ".kiv" folder.
inline constexpr std::string_view kRepoStateFileName = "vpm-repo-state.json";

struct RepoStateFileV1 {
  // Any value in range is read; the caller decides which versions it takes.
  std::int64_t schema_version = 0;
  // In file order, duplicates kept.
  std::vector<std::string> disabled_repo_ids;

  bool operator==(const RepoStateFileV1&) const = default;
};
KIV_JSON_CODEC(RepoStateFileV1);

// Reads the file's bytes (never the file system): exactly one JSON value,
// an object with both members required and other members skipped, or an
// array of exactly the two values. "schemaVersion" must be a whole number
// in the signed 64-bit range (no fraction, no exponent form). The error
// text is the reader's message with its line and column.
Result<RepoStateFileV1, std::string> parse_repo_state_file(std::string_view bytes);

}  // namespace kiv::project_manager
