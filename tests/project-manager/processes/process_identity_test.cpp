// Path normalisation for matching executables (Windows-form texts), image
// path comparison by components, and identity equality.
#include "project-manager/processes/process_identity.hpp"

#include <gtest/gtest.h>

namespace process_identity_test {

using namespace kiv::project_manager;
using kiv::orchestrator::PathStyle;

TEST(NormalizeProcessPath, WindowsForms) {
  const struct {
    std::string path;
    std::string normalized;
  } cases[] = {
      {R"(\\?\C:\Games\VRChat\VRChat.exe)", R"(c:\games\vrchat\vrchat.exe)"},
      {R"(C:/Games/VRChat/VRChat.exe)", R"(c:\games\vrchat\vrchat.exe)"},
      // The prefix is removed as often as it repeats; a prefix written with
      // forward slashes is not one.
      {R"(\\?\\\?\C:\x.exe)", R"(c:\x.exe)"},
      {R"(//?/C:/x.exe)", R"(\\?\c:\x.exe)"},
      // Full lower-casing: one character may become two, a final sigma takes
      // its final form.
      {"C:\\\xC4\xB0\\\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\\A.exe", "c:\\i\xCC\x87\\\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\\a.exe"},
      {"C:\\\xC3\x84PFEL.EXE", "c:\\\xC3\xA4pfel.exe"},
      // Invalid UTF-8 becomes the replacement character.
      {"C:\\a\xFF.exe", "c:\\a\xEF\xBF\xBD.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_process_path(c.path), c.normalized) << c.path;

  EXPECT_TRUE(same_normalized_path(R"(c:/games/VRChat/vrchat.EXE)", R"(\\?\C:\GAMES\VRCHAT\VRChat.exe)"));
  EXPECT_FALSE(same_normalized_path(R"(c:/games/VRChat/vrchat.EXE)", R"(D:\games\VRChat\VRChat.exe)"));
}

TEST(SameImagePath, ComponentsWithCase) {
  const struct {
    const char* a;
    const char* b;
    PathStyle style;
    bool same;
  } cases[] = {
      {R"(C:\Games\VRChat.exe)", R"(C:\Games\\VRChat.exe\)", PathStyle::Windows, true},
      {R"(C:\Games\VRChat.exe)", R"(C:/Games/VRChat.exe)", PathStyle::Windows, true},
      {R"(C:\Games\VRChat.exe)", R"(c:\Games\VRChat.exe)", PathStyle::Windows, true},
      {R"(C:\Games\VRChat.exe)", R"(C:\games\VRChat.exe)", PathStyle::Windows, false},
      {R"(C:\Games\VRChat.exe)", R"(D:\Games\VRChat.exe)", PathStyle::Windows, false},
      {"/opt/game/VRChat.exe", "/opt//game/VRChat.exe/", PathStyle::Posix, true},
      {"/opt/game/VRChat.exe", "/opt/game/vrchat.exe", PathStyle::Posix, false},
      {"/opt/game", "opt/game", PathStyle::Posix, false},
      {"/opt/a\\b", "/opt/a/b", PathStyle::Posix, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_image_path(c.a, c.b, c.style), c.same) << c.a << " " << c.b;
}

TEST(SameProcess, IdPathAndCreationTimeAllCount) {
  const ProcessIdentity game{R"(C:\Games\VRChat.exe)", 133'000'000'000'000'000, 4321};
  EXPECT_TRUE(same_process(game, {R"(C:\Games\\VRChat.exe)", game.creation_time, 4321}, PathStyle::Windows));
  EXPECT_FALSE(same_process(game, {game.image_path, game.creation_time + 1, 4321}, PathStyle::Windows));
  EXPECT_FALSE(same_process(game, {game.image_path, game.creation_time, 4322}, PathStyle::Windows));
  EXPECT_FALSE(same_process(game, {R"(C:\games\VRChat.exe)", game.creation_time, 4321}, PathStyle::Windows));
}

}  // namespace process_identity_test
