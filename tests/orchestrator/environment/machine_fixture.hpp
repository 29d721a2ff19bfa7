// A machine for probe tests: environment defaults over a temp folder tree
// and an in-memory registry, both changed freely by each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "platform/registry_source.hpp"
#include "support/temp_tree.hpp"

namespace kiv::orchestrator::testing {

inline EnvironmentReader fake_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

struct Machine {
  test::TempTree tree;
  std::shared_ptr<platform::InMemoryRegistrySource> registry =
      std::make_shared<platform::InMemoryRegistrySource>();
  EnvironmentDefaults defaults;

  Machine() {
    // The variables hold the tree's folders as the system spells them, so
    // that the candidates come out in one native form, as on a real machine.
    defaults = build_environment_defaults(registry,
                                          fake_environment({{"HOME", at("home")},
                                                            {"LOCALAPPDATA", at("local")},
                                                            {"APPDATA", at("roaming")},
                                                            {"ProgramFiles", at("programs")}}),
                                          native_path_style());
    // The fixed Windows locations become folders of the tree.
    defaults.steam_install_folders = {native(tree / "Steam")};
    defaults.steam_common_folders = {native(tree / "DefaultSteam/steamapps/common")};
    defaults.unity_hub_executables[1] = native(tree / "machine/Unity Hub/Unity Hub.exe");
    defaults.unity_editors_root = native(tree / "Editors");
    defaults.vr_runtime_folders.varjo[1] = native(tree / "Varjo");
    defaults.reachability_endpoints.clear();
    defaults.vpm_cli_program = at("bin/vrc-get");
  }

  static std::filesystem::path native(std::filesystem::path path) { return std::move(path.make_preferred()); }

  // `relative` under the tree, as the text a fact shows: in the system's own
  // spelling (backslashes on Windows), as the checks report paths.
  std::string at(std::string_view relative) const { return common::path_to_utf8(native(tree / relative)); }
};

inline std::string compact(const EnvironmentCheckItemV1& item) { return json::to_compact(item); }

// The JSON text of an array of texts.
inline std::string json_texts(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const auto& t : texts) array.push_back(t);
  return json::write_compact(array);
}

inline std::string json_text(const std::string& text) { return json::write_compact(json::Value(text)); }

}  // namespace kiv::orchestrator::testing
