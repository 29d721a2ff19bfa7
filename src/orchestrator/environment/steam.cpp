#include "orchestrator/environment/steam.hpp"

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "orchestrator/environment/probe_support.hpp"

namespace kiv::orchestrator {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPathKey = "\"path\"";

std::optional<fs::path> find_steam_install_folder(const EnvironmentDefaults& defaults) {
  if (defaults.registry) {
    auto value = defaults.registry->read_string_value(platform::RegistryHive::LocalMachine,
                                                      kSteamRegistryKey, kSteamRegistryValue);
    if (value && is_existing_folder(common::path_from_utf8(*value))) return common::path_from_utf8(*value);
  }
  for (const auto& candidate : defaults.steam_install_folders) {
    if (is_existing_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string collapse_doubled_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> library_folders_from_vdf(std::string_view text) {
  std::vector<std::string> folders;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = common::trim_white_space(line);
    if (line.size() < kPathKey.size() || !line.starts_with(kPathKey)) continue;
    std::string_view rest = common::trim_white_space(line.substr(kPathKey.size()));
    if (rest.empty()) continue;
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
      rest = rest.substr(1, rest.size() - 2);
      if (rest.empty()) continue;
    }
    folders.push_back(collapse_doubled_backslashes(rest));
  }
  return folders;
}

std::optional<SteamLibraryFolders> find_steam_library_folders(const EnvironmentDefaults& defaults) {
  auto install = find_steam_install_folder(defaults);
  if (!install) return std::nullopt;
  SteamLibraryFolders result{*install, {*install / "steamapps" / "common"}};

  auto text = read_outside_file(*install / "steamapps" / "libraryfolders.vdf");
  if (!text || !common::is_valid_utf8(*text)) return result;
  for (const std::string& folder : library_folders_from_vdf(*text)) {
    fs::path common_folder = common::path_from_utf8(folder) / "steamapps" / "common";
    bool known = false;
    for (const auto& existing : result.common_folders) {
      if (winpath::same_components(common::path_to_utf8(existing), common::path_to_utf8(common_folder))) known = true;
    }
    if (!known) result.common_folders.push_back(std::move(common_folder));
  }
  return result;
}

std::vector<fs::path> steam_search_folders(const EnvironmentDefaults& defaults) {
  if (auto steam = find_steam_library_folders(defaults)) return std::move(steam->common_folders);
  return defaults.steam_common_folders;
}

EnvironmentCheckItemV1 observe_steam_install(const EnvironmentDefaults& defaults) {
  json::Value facts = json::Value::object();
  if (auto steam = find_steam_library_folders(defaults)) {
    facts["path"] = path_text(steam->install_folder);
    facts["libraryRoots"] = path_texts_json(steam->common_folders);
    return make_check_item("steam", CheckZone::Play, CheckPresence::Detected, std::move(facts));
  }
  facts["registryKey"] = "HKLM\\" + std::string(kSteamRegistryKey) + ":" + std::string(kSteamRegistryValue);
  facts["searchedCandidates"] = path_texts_json(defaults.steam_install_folders);
  return make_check_item("steam", CheckZone::Play, CheckPresence::NotDetected, std::move(facts));
}

EnvironmentCheckItemV1 observe_vrchat_install(const EnvironmentDefaults& defaults) {
  const std::vector<fs::path> roots = steam_search_folders(defaults);
  json::Value facts = json::Value::object();
  for (const auto& root : roots) {
    fs::path exe = root / "VRChat" / "VRChat.exe";
    if (is_existing_regular_file(exe)) {
      facts["exe"] = path_text(exe);
      return make_check_item("vrchat", CheckZone::Play, CheckPresence::Detected, std::move(facts));
    }
  }
  facts["searchedRoots"] = path_texts_json(roots);
  return make_check_item("vrchat", CheckZone::Play, CheckPresence::NotDetected, std::move(facts));
}

}  // namespace kiv::orchestrator
