#include "orchestrator/environment/unity_hub_location.hpp"

#include <algorithm>
#include <vector>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/environment/probe_support.hpp"

namespace kiv::orchestrator {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

EnvironmentCheckItemV1 hub_found(const fs::path& exe, std::string_view via) {
  json::Value facts = json::Value::object();
  facts["exe"] = path_text(exe);
  facts["via"] = std::string(via);
  return make_check_item("unity_hub", CheckZone::Create, CheckPresence::Detected, std::move(facts));
}

}  // namespace

void retain_unity_hub_package_names(std::vector<std::string>& names) {
  std::erase_if(names, [](const std::string& name) { return !name.starts_with(kUnityHubPackagePrefix); });
}

std::string clean_display_icon(std::string_view display_icon) {
  std::string_view text = common::trim_white_space(display_icon);
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    text = text.substr(0, text.find('"'));
  }
  const std::size_t comma = text.rfind(',');
  if (comma != std::string_view::npos && all_ascii_digits(text.substr(comma + 1))) text = text.substr(0, comma);
  return std::string(common::trim_white_space(text));
}

EnvironmentCheckItemV1 locate_unity_hub_installation(const EnvironmentDefaults& defaults) {
  for (const auto& candidate : defaults.unity_hub_executables) {
    if (is_existing_non_folder(candidate)) return hub_found(candidate, "path");
  }

  std::vector<std::string> labels;
  for (const auto& key : defaults.unity_hub_uninstall_keys) {
    labels.push_back(registry_key_label(key));
    if (!defaults.registry) continue;
    auto icon = defaults.registry->read_string_value(key.hive, key.key_path, kDisplayIconValue);
    if (!icon) continue;
    const std::string exe = clean_display_icon(*icon);
    if (!exe.empty() && is_existing_non_folder(common::path_from_utf8(exe))) {
      EnvironmentCheckItemV1 item = hub_found(common::path_from_utf8(exe), "registry");
      item.facts["registryKey"] = labels.back();
      return item;
    }
  }

  if (defaults.registry) {
    std::vector<std::string> packages =
        defaults.registry->list_subkey_names(RegistryHive::CurrentUser, kPackageRepositoryKey);
    retain_unity_hub_package_names(packages);
    // The greatest name byte for byte first (not the newest version).
    std::sort(packages.begin(), packages.end());
    for (auto it = packages.rbegin(); it != packages.rend(); ++it) {
      const std::string key = std::string(kPackageRepositoryKey) + "\\" + *it;
      auto root = defaults.registry->read_string_value(RegistryHive::CurrentUser, key, kPackageRootFolderValue);
      if (!root) continue;
      const fs::path exe = common::path_from_utf8(*root) / "app" / "Unity Hub.exe";
      if (is_existing_non_folder(exe)) {
        EnvironmentCheckItemV1 item = hub_found(exe, "package");
        item.facts["package"] = *it;
        return item;
      }
    }
  }

  json::Value facts = json::Value::object();
  facts["candidates"] = path_texts_json(defaults.unity_hub_executables);
  facts["registryKeys"] = texts_json(labels);
  return make_check_item("unity_hub", CheckZone::Create, CheckPresence::NotDetected, std::move(facts));
}

}  // namespace kiv::orchestrator
