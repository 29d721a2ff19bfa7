// The result that the Unity command-line tool prints with its JSON output
// format, read back so that editor and module installs can be classified.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::project_manager {

struct CliError {
  std::string code;

  bool operator==(const CliError&) const = default;
};
KIV_JSON_CODEC(CliError);

struct CliResult {
  bool success = false;
  std::string command;           // e.g. "install", "install-modules"
  std::vector<CliError> errors;  // in the tool's order

  bool operator==(const CliResult&) const = default;
};
KIV_JSON_CODEC(CliResult);

// Reads the tool's output: exactly one JSON value (white space around it
// allowed), an object with every member required and other members skipped,
// or an array of exactly the three values. The error text is the reader's
// message with its line and column.
Result<CliResult, std::string> parse_cli_result(std::string_view bytes);

}  // namespace kiv::project_manager
