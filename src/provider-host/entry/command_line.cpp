#include "provider-host/entry/command_line.hpp"

#include "common/path_text.hpp"

namespace kiv::provider_host {

EntryMode select_entry_mode(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "--list-drives") return EntryMode::ListDrives;
  if (args.size() >= 2 && args[1] == "--observe-system-resources") {
    return EntryMode::ObserveSystemResources;
  }
  return EntryMode::Serve;
}

Result<std::filesystem::path, std::string> parse_database_argument(
    const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "--database") return Err(std::string(kUsageFailure));
  // Absolute by the rules of this system (on Windows a drive, UNC or
  // verbatim prefix followed by a root separator).
  if (!common::is_absolute_path_text(args[2])) return Err(std::string(kRelativeDatabaseFailure));
  return common::path_from_utf8(args[2]);
}

}  // namespace kiv::provider_host
