#include "project-manager/installers/installer_checks.hpp"

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace installer_checks_test {

namespace pm = kiv::project_manager;
namespace ts = kiv::test_support;

TEST(InstallerChecks, SignerAllowListsCompareWholeNamesWithCase) {
  ts::TempDir dir;
  const ts::FakeSignatureVerifier fake;
  auto open_signed = [&](const std::string& name, const std::string& signer) {
    ts::write_text(dir.path() / name, signer.empty() ? std::string("MZ unsigned") : ts::signed_installer(signer));
    return std::move(kiv::common::File::open(dir.path() / name).value());
  };
  const std::string china(pm::kUnityChinaEditorSigners[0]);
  EXPECT_EQ(china, "优三缔科技（上海）有限公司");
  struct Case {
    std::string signer;
    bool steam, pico, unity_cli, editor_global, editor_china;
  };
  const std::vector<Case> cases = {
      {"Valve Corp.", true, false, false, false, false},
      {"valve corp.", false, false, false, false, false},
      {"Valve Corp", false, false, false, false, false},
      {"Douyin Vision Co., Ltd.", false, true, false, false, false},
      {"Unity Technologies ApS", false, false, true, true, false},
      {"Unity Technologies SF", false, false, true, true, false},
      {"UNITY TECHNOLOGIES SF", false, false, false, false, false},
      {china, false, false, false, false, true},
      {"", false, false, false, false, false},  // unsigned
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    auto file = open_signed("f" + std::to_string(i++), c.signer);
    EXPECT_EQ(pm::check_steam_installer_signer(fake, file.native_handle()), c.steam);
    EXPECT_EQ(pm::check_pico_connect_installer_signer(fake, file.native_handle()), c.pico);
    EXPECT_EQ(pm::check_unity_cli_signer(fake, file.native_handle()), c.unity_cli);
    EXPECT_EQ(pm::check_unity_editor_installer_signer(fake, file.native_handle(), false), c.editor_global);
    EXPECT_EQ(pm::check_unity_editor_installer_signer(fake, file.native_handle(), true), c.editor_china);
    EXPECT_FALSE(pm::check_steam_installer_signer(*kiv::platform::system_signature_verifier(), file.native_handle()));
  }
  // A directory is no installer, whatever it holds.
  auto folder = kiv::common::File::open(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_FALSE(pm::check_steam_installer_signer(fake, folder.value().native_handle()));
}

TEST(InstallerChecks, PlainFolderChain) {
  ts::TempDir dir;
  std::filesystem::create_directories(dir.path() / "real" / "sub");
  const bool linked = ts::make_symlink(dir.path() / "real", dir.path() / "link");
  ts::write_text(dir.path() / "file", "x");
  EXPECT_TRUE(pm::is_plain_folder_chain(dir.path() / "real" / "sub"));
  EXPECT_TRUE(pm::is_plain_folder_chain(dir.path() / "new" / "folder"));  // not there yet
  if (linked) {
    EXPECT_FALSE(pm::is_plain_folder_chain(dir.path() / "link" / "sub"));
    EXPECT_FALSE(pm::is_plain_folder_chain(dir.path() / "link"));
  }
  EXPECT_FALSE(pm::is_plain_folder_chain(dir.path() / "file" / "below"));
  EXPECT_FALSE(pm::is_plain_folder_chain("relative/folder"));
}

TEST(InstallerChecks, SameWindowsPathAndDigestText) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {R"(C:\Unity\Editors)", "c:/unity/editors/", true},
      {R"(C:\Unity\Editors)", R"(C:\Unity\Editors2)", false},
      {R"(C:\Ä)", R"(C:\ä)", false},
      {R"(C:\a\\)", R"(C:\a)", true},
      {"", R"(\\)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pm::same_windows_path(c.a, c.b), c.same) << c.a << " | " << c.b;

  const std::uint8_t bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(pm::format_installer_digest_hex(bytes), "00ab10");
  EXPECT_EQ(pm::format_installer_digest_hex({}), "");
  std::string text = "x";
  pm::append_bytes_as_lower_hex_copy2(text, bytes);
  EXPECT_EQ(text, "x00ab10");
}

}  // namespace installer_checks_test
