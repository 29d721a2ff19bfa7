#include "project-manager/readers/unity_cli_result.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;

namespace {

constexpr auto kCliError =
    json::record<CliError>("CliError", json::Unknown::Ignore, field("code", &CliError::code));

constexpr auto kCliResult = json::record<CliResult>(
    "CliResult", json::Unknown::Ignore,
    field("success", &CliResult::success),
    field("command", &CliResult::command),
    field("errors", &CliResult::errors));

}  // namespace

KIV_JSON_RECORD(CliError, kCliError)
KIV_JSON_RECORD(CliResult, kCliResult)

Result<CliResult, std::string> parse_cli_result(std::string_view bytes) {
  return json::from_text<CliResult>(bytes);
}

}  // namespace kiv::project_manager
