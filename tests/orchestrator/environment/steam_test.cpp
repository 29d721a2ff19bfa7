/*
 * Follows the search for Steam and for software inside its libraries: the library file is parsed,
 * the install folder is chosen from the registry or the candidate folders, and the resulting
 * common folders are searched for VRChat and SteamVR. The tests work on a Machine whose fixed
 * Steam locations lie inside the temp tree, so that creating or removing a folder there decides
 * the result. The last test covers the plain candidate folder probe and the list of components
 * built from all these checks.
 */
#include "orchestrator/environment/steam.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "orchestrator/environment/software_components.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::orchestrator {
namespace steam_test {

using testing::compact;
using testing::json_text;
using testing::json_texts;
using testing::Machine;
constexpr auto HKLM = platform::RegistryHive::LocalMachine;
constexpr const char* kSteamKey = R"(SOFTWARE\WOW6432Node\Valve\Steam)";

// Four of the lines give a folder. A doubled backslash in the file becomes one, blanks around an
// unquoted value are dropped, and the last line counts without a line break. An empty or missing
// value, another spelling of the key such as "Path" or "paths", and a numbered key with a direct
// value give nothing.
TEST(SteamLibraries, LibraryLinesOfTheVdfFile) {
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n"
      "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
      "\t\t\"label\"\t\t\"\"\r\n\t}\r\n"
      "\t\"1\"\t{ \"path\"  \"D:\\\\SteamLibrary\" }\r\n"  // not at the start of its line: ignored
      "\t\t\"path\"\t\"D:\\\\SteamLibrary\"\n"
      "\t\t\"path\"\t\"\"\n"
      "\t\t\"path\"\n"
      "\t\t\"path\"   E:\\Games  \n"
      "\t\t\"Path\"\t\"F:\\\\Ignored\"\n"
      "\t\t\"paths\"\t\"G:\\\\Ignored\"\n"
      "\t\"2\"\t\t\"H:\\\\PreviousForm\"\n"
      "\t\t\"path\"\t\"\\\\\\\\server\\\\share\"";
  EXPECT_EQ(library_folders_from_vdf(vdf),
            (std::vector<std::string>{R"(C:\Program Files (x86)\Steam)", R"(D:\SteamLibrary)", R"(E:\Games)",
                                      R"(\\server\share)"}));
}

// Both folders exist, so only the order of preference can decide between them.
TEST(SteamLibraries, RegistryFolderWinsOverTheCandidates) {
  Machine m;
  m.tree.dir("Steam");
  m.tree.dir("RegSteam");
  m.registry->set_string(HKLM, kSteamKey, "InstallPath", m.at("RegSteam"));
  // There is no library file here, so the only root is the install folder's own steamapps/common,
  // listed although that folder was not created.
  EXPECT_EQ(compact(observe_steam_install(m.defaults)),
            R"({"schemaVersion":1,"checkId":"steam","zone":"play","presence":"detected","errorCode":null,)"
            R"("facts":{"path":)" + json_text(m.at("RegSteam")) +
                R"(,"libraryRoots":)" + json_texts({m.at("RegSteam/steamapps/common")}) + "}}");

  // A registry value naming a file or a missing folder: the candidates decide.
  for (const char* named : {"file", "missing"}) {
    m.tree.file("file");
    m.registry->set_string(HKLM, kSteamKey, "InstallPath", m.at(named));
    auto steam = find_steam_library_folders(m.defaults);
    // Checked first because the next line dereferences the result; the streamed name tells which
    // of the two cases failed.
    ASSERT_TRUE(steam) << named;
    EXPECT_EQ(steam->install_folder, m.tree / "Steam");
  }
}

TEST(SteamLibraries, NoSteamSearchesTheDefaultCommonFolders) {
  Machine m;
  // A number where a text is expected counts as no install folder, and the Steam candidate was not
  // created either.
  m.registry->set_raw(HKLM, kSteamKey, "InstallPath", platform::RegistryValueType::Dword, std::string(4, '\0'));
  EXPECT_FALSE(find_steam_library_folders(m.defaults));
  EXPECT_EQ(compact(observe_steam_install(m.defaults)),
            R"({"schemaVersion":1,"checkId":"steam","zone":"play","presence":"not_detected","errorCode":null,)"
            R"("facts":{"registryKey":"HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam:InstallPath",)"
            R"("searchedCandidates":)" + json_texts({m.at("Steam")}) + "}}");
  // Without an install folder the default common folders are still searched, so VRChat is found
  // while the steam check itself reports not_detected.
  m.tree.file("DefaultSteam/steamapps/common/VRChat/VRChat.exe");
  EXPECT_EQ(observe_vrchat_install(m.defaults).facts["exe"], m.at("DefaultSteam/steamapps/common/VRChat/VRChat.exe"));
  EXPECT_EQ(compact(probe_steam_app_folder(m.defaults, "steamvr", "SteamVR")),
            R"({"schemaVersion":1,"checkId":"steamvr","zone":"play","presence":"not_detected","errorCode":null,)"
            R"("facts":{"searchedRoots":)" + json_texts({m.at("DefaultSteam/steamapps/common")}) + "}}");
}

TEST(SteamLibraries, LibraryFileAddsDistinctCommonFoldersInFileOrder) {
  Machine m;
  m.tree.dir("Steam");
  // Of the four entries, the first repeats the install folder and the third is Lib again, spelled
  // with "//./" at its end. The fourth has no quotes. Three distinct folders remain.
  const std::string vdf = "\"libraryfolders\"\r\n{\r\n"
                          "\t\"0\" {\r\n\t\t\"path\"\t\t\"" + m.at("Steam") + "\"\r\n\t}\r\n"
                          "\t\"1\" {\r\n\t\t\"path\"\t\t\"" + m.at("Lib") + "\"\r\n\t}\r\n"
                          "\t\"2\" {\r\n\t\t\"path\"\t\t\"" + m.at("Lib") + "//./\"\r\n\t}\r\n"
                          "\t\"3\" {\r\n\t\t\"path\"\t\t" + m.at("Other") + "\r\n\t}\r\n}\r\n";
  m.tree.file("Steam/steamapps/libraryfolders.vdf", vdf);
  const std::vector<std::string> expected = {m.at("Steam/steamapps/common"), m.at("Lib/steamapps/common"),
                                             m.at("Other/steamapps/common")};
  // Neither Lib nor Other exists yet: the roots come from the text of the file, not from what is
  // on the disk.
  EXPECT_EQ(observe_steam_install(m.defaults).facts["libraryRoots"].dump(), json_texts(expected));

  // VRChat.exe as a folder in the first library does not count; the file in
  // the second does.
  m.tree.dir("Steam/steamapps/common/VRChat/VRChat.exe");
  m.tree.file("Lib/steamapps/common/VRChat/VRChat.exe");
  EXPECT_EQ(compact(observe_vrchat_install(m.defaults)),
            R"({"schemaVersion":1,"checkId":"vrchat","zone":"play","presence":"detected","errorCode":null,)"
            R"("facts":{"exe":)" + json_text(m.at("Lib/steamapps/common/VRChat/VRChat.exe")) + "}}");

  // A file named SteamVR in the first library is passed over.
  m.tree.file("Steam/steamapps/common/SteamVR");
  m.tree.dir("Other/steamapps/common/SteamVR");
  EXPECT_EQ(probe_steam_app_folder(m.defaults, "steamvr", "SteamVR").facts.dump(),
            R"({"root":)" + json_text(m.at("Other/steamapps/common/SteamVR")) + "}");

  // Removes the real VRChat.exe along with Lib, and then the folder of that name in the first
  // library. The library file lies one level higher, in steamapps, and stays, so all three roots
  // are still searched and reported.
  std::filesystem::remove_all(m.tree / "Lib");
  std::filesystem::remove_all(m.tree / "Steam/steamapps/common");
  EXPECT_EQ(compact(observe_vrchat_install(m.defaults)),
            R"({"schemaVersion":1,"checkId":"vrchat","zone":"play","presence":"not_detected","errorCode":null,)"
            R"("facts":{"searchedRoots":)" + json_texts(expected) + "}}");
}

TEST(SteamLibraries, UnreadableLibraryFilesAddNothing) {
  Machine m;
  m.tree.dir("Steam/steamapps");
  const auto vdf = m.tree / "Steam/steamapps/libraryfolders.vdf";
  // Searches again on each call, so it sees the library file as it is at that moment. The Steam
  // folder exists throughout, which is why the result can be dereferenced. A count of 1 is the
  // install folder's own common folder alone.
  auto libraries = [&] { return find_steam_library_folders(m.defaults)->common_folders.size(); };
  m.tree.file("Steam/steamapps/libraryfolders.vdf", "\"path\" \"/lib\xFF\"\n\"path\" \"/lib2\"\n");
  // One invalid byte in the first line discards the whole file: /lib2 in the second line is valid
  // and is not added either.
  EXPECT_EQ(libraries(), 1u);  // not UTF-8
  // The name has to be free before a pipe can be created under it.
  std::filesystem::remove(vdf);
  if (!kiv::test_support::make_fifo(vdf)) GTEST_SKIP() << kiv::test_support::kNoFifos;
  EXPECT_EQ(libraries(), 1u);  // a pipe is not read (and does not block)
  std::filesystem::remove(vdf);
  // 5 shifted left by 20 is 5 * 1048576, or 5242880 blanks, ahead of an otherwise usable line.
  m.tree.file("Steam/steamapps/libraryfolders.vdf", std::string(5u << 20, ' ') + "\"path\" \"/lib\"\n");
  EXPECT_EQ(libraries(), 1u);  // beyond the size limit
}

TEST(SoftwareComponents, CandidateFoldersAndTheFiveComponents) {
  Machine m;
  const std::vector<std::filesystem::path> pico = m.defaults.vr_runtime_folders.pico;
  // The expectations below name both candidates, so their number is settled first.
  ASSERT_EQ(pico.size(), 2u);
  EXPECT_EQ(compact(probe_candidate_folders("pico_runtime", pico)),
            R"({"schemaVersion":1,"checkId":"pico_runtime","zone":"play","presence":"not_detected",)"
            R"("errorCode":null,"facts":{"searchedCandidates":)" +
                json_texts({m.at("programs/PICO Connect"), m.at("local/Programs/PICO Connect")}) + "}}");
  // Without candidates the facts still hold the list, as an empty array.
  EXPECT_EQ(probe_candidate_folders("x", {}).facts.dump(), R"({"searchedCandidates":[]})");

  // The second candidate exists as a file: it still counts.
  m.tree.file("local/Programs/PICO Connect");
  // When something is found, the facts give the root and also the full candidate list, including
  // the first one that does not exist.
  EXPECT_EQ(probe_candidate_folders("pico_runtime", pico).facts.dump(),
            R"({"root":)" + json_text(m.at("local/Programs/PICO Connect")) + R"(,"searchedCandidates":)" +
                json_texts({m.at("programs/PICO Connect"), m.at("local/Programs/PICO Connect")}) + "}");

  // Runs on the same tree, so the file created above makes pico_runtime the one detected component
  // among the five.
  const auto items = observe_software_components(m.defaults);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.check_id + ":" + std::string(to_string(item.zone)) + ":" +
                                               std::string(to_string(item.presence)));
  // The order is part of the expectation, and unity_hub is the only one of the five in the create
  // zone.
  EXPECT_EQ(ids, (std::vector<std::string>{"steam:play:not_detected", "vrchat:play:not_detected",
                                           "steamvr:play:not_detected", "pico_runtime:play:detected",
                                           "unity_hub:create:not_detected"}));
}

}  // namespace
}  // namespace kiv::orchestrator
