// The checks a packages backend makes on folder and URL texts from the
// front end.
#include <gtest/gtest.h>

#include <filesystem>

#include "project-manager/packages_backend/backend_input_checks.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace backend_input_checks_test {

namespace fs = std::filesystem;
using namespace kiv::project_manager;

TEST(BackendInputChecks, FolderPaths) {
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path() / "allowed";
  fs::create_directories(root / "pkg" / "inner");
  fs::create_directories(dir.path() / "elsewhere");
  if (!kiv::test_support::make_symlink(dir.path() / "elsewhere", root / "link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  const BackendInputPolicy policy{{root.string() + "/"}};
  const std::string r = root.string();

  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {r, true},
      {r + "/pkg", true},
      {r + "/pkg/inner/", true},
      {r + "/not-yet-made", true},
      {"", false},
      {"pkg", false},                                   // relative
      {r + "/../allowed/pkg", false},                   // dot-dot, even when it lands inside
      {r + "/./pkg", false},
      {r + "/pkg\\..\\..", false},                      // backslash on POSIX
      {r + "x/pkg", false},                             // a sibling sharing the prefix
      {(dir.path() / "elsewhere").string(), false},     // outside every root
      {r + "/link", false},                             // a link out of the root
      {r + "/link/deeper", false},
      {r + std::string("/a\0b", 4), false},
  };
  for (const Case& c : cases) {
    auto checked = check_backend_folder_path(policy, c.text);
    EXPECT_EQ(static_cast<bool>(checked), c.accepted) << c.text;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "kiv.packages.input_refused");
      EXPECT_EQ(checked.error().category, kiv::orchestrator::ErrorCategory::Validation);
      ASSERT_TRUE(checked.error().params.has_value());
      EXPECT_TRUE(checked.error().params->contains("reason"));
    }
  }
  EXPECT_EQ(check_backend_folder_path(policy, r + "/pkg/inner/").value(), root / "pkg" / "inner");
  // Without allowed folders nothing passes.
  EXPECT_FALSE(check_backend_folder_path(BackendInputPolicy{}, r));
}

TEST(BackendInputChecks, FolderNames) {
  for (const char* good : {"MyAvatar", "Avatar 2", "アバター", "a.b"}) {
    EXPECT_TRUE(check_backend_folder_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:", "name.", "name ", "a\tb"}) {
    EXPECT_FALSE(check_backend_folder_name(bad)) << bad;
  }
}

TEST(BackendInputChecks, DisplayNames) {
  for (const char* good : {"Example Repo", "Tools: Shaders / Fx", "リポジトリ"}) {
    EXPECT_TRUE(check_backend_display_name(good)) << good;
  }
  for (const char* bad : {"", "a\nb", "a\tb", "a\x7f", "\xff\xfe"}) {
    auto refused = check_backend_display_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, kPackagesInputRefused);
  }
}

TEST(BackendInputChecks, RepositoryUrls) {
  const BackendInputPolicy strict;
  const BackendInputPolicy local{{}, true};
  struct Case {
    const char* text;
    const BackendInputPolicy* policy;
    const char* normalised;  // null: refused
  };
  const Case cases[] = {
      {"HTTPS://Vpm.Example.ORG:443/a/../index.json", &strict, "https://vpm.example.org/index.json"},
      {"  https://vpm.example.org", &strict, "https://vpm.example.org/"},
      {"http://vpm.example.org/index.json", &strict, nullptr},
      {"http://127.0.0.1:8080/index.json", &strict, nullptr},
      {"http://127.0.0.1:8080/index.json", &local, "http://127.0.0.1:8080/index.json"},
      {"http://example.org/index.json", &local, nullptr},
      {"file:///etc/passwd", &local, nullptr},
      {"ftp://example.org/index.json", &strict, nullptr},
      {"index.json", &strict, nullptr},
      {"https://", &strict, nullptr},
  };
  for (const Case& c : cases) {
    auto checked = check_backend_repository_url(*c.policy, c.text);
    if (c.normalised == nullptr) {
      EXPECT_FALSE(checked) << c.text;
    } else {
      ASSERT_TRUE(checked) << c.text;
      EXPECT_EQ(*checked, c.normalised);
    }
  }
  // A refusal never repeats the URL's user info.
  auto refused = check_backend_repository_url(strict, "http://user:token@example.org/index.json");
  ASSERT_FALSE(refused);
  const auto& reason = std::get<std::string>(refused.error().params->at("reason"));
  EXPECT_EQ(reason.find("token"), std::string::npos) << reason;
}

}  // namespace
