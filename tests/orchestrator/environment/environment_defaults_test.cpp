/*
 * Checks the default locations that are worked out from environment variables, in Windows and
 * Posix path style. The environment is a map behind a reader function and the registry source is
 * empty, so results do not depend on the machine that runs the tests. The path style is passed in,
 * so Windows paths can be checked on another system. The last test covers the override of the
 * editors root and the sharing of the registry source between copies.
 */
#include "orchestrator/environment/environment_defaults.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/path_text.hpp"

namespace kiv::orchestrator {
namespace environment_defaults_test {

namespace fs = std::filesystem;

// The returned function owns the map, so it can outlive this call. Names must match exactly,
// including case. An unset name gives nullopt but one set to "" gives an empty string, a
// difference the home folder tests depend on.
EnvironmentReader fake_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Compares as text because path equality works by component and can treat a doubled separator as a
// single one, which would hide differences these tests look for.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// With an empty registry no location can come from there, so what the tests see is the environment
// or a built-in fallback.
EnvironmentDefaults windows_defaults(std::map<std::string, std::string> env) {
  return build_environment_defaults(std::make_shared<platform::EmptyRegistrySource>(),
                                    fake_environment(std::move(env)), PathStyle::Windows);
}

TEST(EnvironmentDefaults, WindowsLocationsFromTheUserProfile) {
  // HOME is set as well to show that USERPROFILE wins. LOCALAPPDATA and the program folder
  // variables are left out, so the paths below come from the profile folder and from fixed
  // fallbacks.
  auto d = windows_defaults({{"USERPROFILE", R"(C:\Users\ana)"}, {"HOME", "/ignored"}});
  EXPECT_EQ(d.home_folder.string(), R"(C:\Users\ana)");
  EXPECT_EQ(d.local_low_folder.string(), R"(C:\Users\ana\AppData\LocalLow)");
  // The order of the candidates is checked too: the per-user install comes before the one for the
  // whole machine.
  EXPECT_EQ(texts(d.unity_hub_executables),
            (std::vector<std::string>{R"(C:\Users\ana\AppData\Local\Programs\Unity Hub\Unity Hub.exe)",
                                      R"(C:\Program Files\Unity Hub\Unity Hub.exe)"}));
  EXPECT_EQ(texts(d.openvr_paths_files),
            std::vector<std::string>{R"(C:\Users\ana\AppData\Local\openvr\openvrpaths.vrpath)"});
  EXPECT_EQ(texts(d.vcc_settings_files),
            (std::vector<std::string>{R"(C:\Users\ana\AppData\Local\VRChatCreatorCompanion\settings.json)",
                                      R"(C:\Users\ana\AppData\Roaming\VRChatCreatorCompanion\settings.json)"}));
  EXPECT_EQ(texts(d.steam_install_folders), std::vector<std::string>{R"(C:\Program Files (x86)\Steam)"});
  EXPECT_EQ(texts(d.steam_common_folders),
            std::vector<std::string>{R"(C:\Program Files (x86)\Steam\steamapps\common)"});
  EXPECT_EQ(d.unity_editors_root.string(), R"(C:\Program Files\Unity\Hub\Editor)");
  EXPECT_EQ(d.vpm_cli_program, "vrc-get");
  ASSERT_EQ(d.reachability_endpoints.size(), 1u);
  // Only the port is checked, so the host can change without touching this test.
  EXPECT_TRUE(d.reachability_endpoints[0].ends_with(":443"));
  std::vector<std::string> labels;
  for (const auto& key : d.unity_hub_uninstall_keys) labels.push_back(registry_key_label(key));
  // The user's key comes first, then the machine's, then WOW6432Node, where 64-bit Windows keeps
  // the entries of 32-bit programs.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        R"(HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)",
                        R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)",
                        R"(HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)"}));
}

TEST(EnvironmentDefaults, HomeFallbacks) {
  // HOME is used only when USERPROFILE gives no value.
  EXPECT_EQ(windows_defaults({{"HOME", R"(C:\Users\bo)"}}).home_folder.string(), R"(C:\Users\bo)");
  // A value that is not valid Unicode counts as missing.
  EXPECT_EQ(windows_defaults({{"USERPROFILE", "C:\\Users\\\xFF"}, {"HOME", R"(C:\Users\bo)"}}).home_folder.string(),
            R"(C:\Users\bo)");
  auto none = windows_defaults({});
  EXPECT_EQ(none.home_folder.string(), "");
  // With no home folder the suffix is appended to an empty text, so the result starts with a
  // separator.
  EXPECT_EQ(none.local_low_folder.string(), R"(\AppData\LocalLow)");
  // Present but empty counts as present.
  EXPECT_EQ(windows_defaults({{"USERPROFILE", ""}, {"HOME", "x"}}).home_folder.string(), "");
}

TEST(EnvironmentDefaults, ConcatenationDoublesATrailingSeparatorAndJoiningDoesNot) {
  auto d = windows_defaults({{"USERPROFILE", R"(C:\Users\ana)"}, {"LOCALAPPDATA", R"(D:\Local\)"}});
  // The Hub path is made by appending text that starts with a separator, so a LOCALAPPDATA ending
  // in one gives two in a row.
  EXPECT_EQ(d.unity_hub_executables[0].string(), R"(D:\Local\\Programs\Unity Hub\Unity Hub.exe)");
  // This path is joined by component from the same variable, and the trailing separator is not
  // repeated. Changing one way of building into the other would change one of these two results.
  EXPECT_EQ(d.openvr_paths_files[0].string(), R"(D:\Local\openvr\openvrpaths.vrpath)");
}

TEST(EnvironmentDefaults, PosixLocationsForFolderFixtures) {
  // Posix style keeps the Windows folder layout under HOME and changes only the separators, so a
  // test can lay the same tree out in a temporary folder.
  auto d = build_environment_defaults(std::make_shared<platform::EmptyRegistrySource>(),
                                      fake_environment({{"HOME", "/home/ana"}}), PathStyle::Posix);
  EXPECT_EQ(d.home_folder, "/home/ana");
  EXPECT_EQ(d.local_low_folder, "/home/ana/AppData/LocalLow");
  EXPECT_EQ(d.unity_hub_executables[0], "/home/ana/AppData/Local/Programs/Unity Hub/Unity Hub.exe");
  EXPECT_EQ(d.openvr_paths_files[0], "/home/ana/AppData/Local/openvr/openvrpaths.vrpath");
  // Index 1 is the Roaming candidate; the Local one comes before it, as in the Windows list.
  EXPECT_EQ(d.vcc_settings_files[1], "/home/ana/AppData/Roaming/VRChatCreatorCompanion/settings.json");
  EXPECT_EQ(d.vr_runtime_folders.alvr, std::vector<fs::path>{"/home/ana/alvr"});
}

TEST(VrRuntimeFolders, CandidatesPerFamily) {
  auto f = collect_vr_runtime_folders(
      fake_environment({{"LOCALAPPDATA", R"(C:\Users\ana\AppData\Local)"}, {"ProgramFiles", R"(C:\Program Files)"}}),
      PathStyle::Windows);
  // The order differs by family: PICO looks in the program folder first, while Oculus below starts
  // with the user's local folder.
  EXPECT_EQ(texts(f.pico), (std::vector<std::string>{R"(C:\Program Files\PICO Connect)",
                                                     R"(C:\Users\ana\AppData\Local\Programs\PICO Connect)"}));
  EXPECT_EQ(texts(f.oculus), (std::vector<std::string>{R"(C:\Users\ana\AppData\Local\Oculus)",
                                                       R"(C:\Program Files\Oculus)"}));
  EXPECT_EQ(texts(f.virtual_desktop), (std::vector<std::string>{R"(C:\Program Files\Virtual Desktop Streamer)",
                                                                R"(C:\Users\ana\AppData\Local\VirtualDesktop)"}));
  EXPECT_EQ(texts(f.hp_omnicept), (std::vector<std::string>{R"(C:\Program Files\HP\HP Omnicept Runtime)",
                                                            R"(C:\Program Files\HP\HP Omnicept SDK)"}));
  // The second Varjo candidate is a fixed path that depends on no variable; the check at the end
  // finds it with an empty environment too.
  EXPECT_EQ(texts(f.varjo), (std::vector<std::string>{R"(C:\Program Files\Varjo)", R"(C:\Varjo)"}));

  // Without ProgramFiles the base falls back to C:\Program Files.
  EXPECT_EQ(texts(collect_vr_runtime_folders(fake_environment({}), PathStyle::Windows).vive),
            std::vector<std::string>{R"(C:\Program Files\VIVE)"});
  EXPECT_EQ(texts(collect_vr_runtime_folders(fake_environment({{"ProgramFiles", R"(D:\Apps\)"}}), PathStyle::Windows)
                      .pimax),
            std::vector<std::string>{R"(D:\Apps\Pimax)"});
  EXPECT_EQ(texts(collect_vr_runtime_folders(fake_environment({{"HOME", R"(C:\Users\ana)"}}), PathStyle::Windows).alvr),
            std::vector<std::string>{R"(C:\Users\ana\alvr)"});
  // With nothing set the per-user base is empty, and joining to it leaves a relative path such as
  // "Oculus". Appending text, as for the LocalLow folder above, would leave a leading separator
  // instead.
  auto bare = collect_vr_runtime_folders(fake_environment({}), PathStyle::Windows);
  EXPECT_EQ(texts(bare.alvr), std::vector<std::string>{"alvr"});
  EXPECT_EQ(texts(bare.oculus), (std::vector<std::string>{"Oculus", R"(C:\Program Files\Oculus)"}));
  EXPECT_EQ(bare.varjo.back().string(), R"(C:\Varjo)");
}

TEST(EnvironmentDefaults, EditorsRootOverrideAndSharedRegistry) {
  // The override is a path setting of this system: a relative one would be
  // read against the working directory, so it ends start-up instead.
  const std::string editors = common::native_paths_are_windows() ? R"(E:\Editors)" : "/srv/Editors";
  auto d = windows_defaults({});
  // The override changes the defaults in place, and the result only tells whether the value was
  // acceptable.
  ASSERT_TRUE(apply_unity_editors_root_override(d, fake_environment({{"KIV_UNITY_EDITORS_ROOT", editors}})));
  EXPECT_EQ(common::path_to_utf8(d.unity_editors_root), editors);
  auto untouched = windows_defaults({});
  // An unset variable is a success that leaves the built-in root.
  ASSERT_TRUE(apply_unity_editors_root_override(untouched, fake_environment({})));
  EXPECT_EQ(untouched.unity_editors_root.string(), R"(C:\Program Files\Unity\Hub\Editor)");
  // Empty, relative and not valid UTF-8. Here a bad value is an error, unlike USERPROFILE, where
  // invalid text counts as missing and the next variable is tried.
  for (const std::string bad : {"", "Editors", "/srv/\xff"}) {
    auto kept = windows_defaults({});
    const auto applied = apply_unity_editors_root_override(kept, fake_environment({{"KIV_UNITY_EDITORS_ROOT", bad}}));
    ASSERT_FALSE(applied) << bad;
    // The message starts with the variable's name, so whoever set it can tell which setting was
    // refused.
    EXPECT_TRUE(applied.error().starts_with("KIV_UNITY_EDITORS_ROOT ")) << applied.error();
    // A refused value must leave the earlier root in place.
    EXPECT_EQ(kept.unity_editors_root.string(), R"(C:\Program Files\Unity\Hub\Editor)");
  }

  const EnvironmentDefaults copy = d;
  EXPECT_EQ(copy.registry.get(), d.registry.get());
  // Copying the defaults copies the pointer, not the source. The count of 2 is d and its copy,
  // which also shows that building the defaults left no other owner behind.
  EXPECT_EQ(d.registry.use_count(), 2);
}

}  // namespace
}  // namespace kiv::orchestrator
