// The provider started without administrator rights: the tests run as root
// in CI, and root passes permission bits and may change any file's mode, so
// the provider starts with every capability dropped (setpriv).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/provider_command.hpp"
#include "support/subprocess.hpp"

namespace kiv::test {

// The command that starts the provider over the task database `database`
// without any capability; nothing when that cannot be done here.
inline std::optional<ProviderCommand> provider_without_rights(const std::filesystem::path& database) {
  const char* setpriv = "/usr/bin/setpriv";
  if (!std::filesystem::exists(setpriv)) return std::nullopt;
  const std::vector<std::string> drop = {"--bounding-set", "-all", "--inh-caps", "-all", "--"};
  std::vector<std::string> probe_arguments = drop;
  probe_arguments.push_back("/bin/true");
  Subprocess probe(setpriv, std::move(probe_arguments));
  probe.close_stdin();
  const auto status = probe.wait(std::chrono::seconds(10));
  if (!status || status->exit_code != 0) return std::nullopt;
  const ProviderCommand command = provider_command({"--database", database.string()});
  std::vector<std::string> arguments = drop;
  arguments.push_back(command.program);
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  return ProviderCommand{setpriv, std::move(arguments)};
}

}  // namespace kiv::test
