// Unity Editor verification: where the executable is found from a folder or
// file, which version text is accepted, and the four failures.
#include "project-manager/unity_editor/editor_verify.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"

namespace editor_verify_test {

namespace fs = std::filesystem;
namespace pm = kiv::project_manager;
namespace ts = kiv::test_support;

// Version texts by executable path; any other path has no version resource.
class FakeVersionReader final : public kiv::platform::FileVersionReader {
 public:
  // Keys are compared as path text, case included, so the verifier must ask for the executable
  // spelled just as the test registered it.
  std::map<fs::path, std::vector<std::string>> texts;
  kiv::Result<std::vector<std::string>, std::string> read_version_strings(const fs::path& exe) const override {
    auto it = texts.find(exe);
    // Same wording as the system reader's error, which the Failures test checks in full.
    if (it == texts.end()) return kiv::Err("no version resource on " + exe.string() + " (GetLastError via size=0)");
    return it->second;
  }
};

// The install folder, its "Editor" subfolder and the executable itself must all lead to the same
// result, with the install folder reported as the editor folder.
TEST(EditorVerify, FindsTheExecutableFromFolderOrFile) {
  ts::TempDir dir;
  const fs::path editor = dir.path() / "2022.3.22f1";
  const fs::path exe = editor / "Editor" / "Unity.exe";
  // The content doesn't matter here, since versions come from the fake reader; the file only has
  // to exist.
  ts::write_text(exe, "MZ");
  const fs::path lower = dir.path() / "other" / "editor";
  ts::write_text(lower / "Unity.exe", "MZ");
  FakeVersionReader reader;
  // The text carries a suffix after the version: "2022.3.22f1_887be4894c44" must be reported as
  // "2022.3.22f1".
  reader.texts[exe] = {"2022.3.22f1_887be4894c44"};
  reader.texts[lower / "Unity.exe"] = {"2022.3.22f1"};

  for (const fs::path& given : {editor, editor / "Editor", exe}) {
    auto verified = pm::verify_unity_editor(given, reader);
    ASSERT_TRUE(verified) << given;
    EXPECT_EQ(verified->editor_folder, editor.string()) << given;
    EXPECT_EQ(verified->executable, exe.string());
    EXPECT_EQ(verified->version, "2022.3.22f1");
    EXPECT_FALSE(verified->china_suffix);
    EXPECT_EQ(verified->target_class, kiv::orchestrator::UnityVersionClassification::ProductionTarget);
  }
  // The "Editor" name test is case-sensitive.
  EXPECT_EQ(pm::verify_unity_editor(lower, reader)->editor_folder, lower.string());
}

TEST(EditorVerify, AcceptsTheFirstCompleteVersion) {
  ts::TempDir dir;
  const fs::path exe = dir.path() / "Unity.exe";
  ts::write_text(exe, "MZ");
  FakeVersionReader reader;
  // The texts are tried in order. "2022.3.22.1" has no release part such as "f1" and is passed
  // over, "2022.3.22f1c1" is complete and wins, and the plain "2022.3.22f1" after it is not
  // considered. The "c1" ending is what sets china_suffix.
  reader.texts[exe] = {"2022.3.22.1", "2022.3.22f1c1", "2022.3.22f1"};
  auto china = pm::verify_unity_editor(exe, reader);
  ASSERT_TRUE(china);
  EXPECT_EQ(china->version, "2022.3.22f1c1");
  EXPECT_TRUE(china->china_suffix);
  // Any file name is taken as the executable; the folder is its parent.
  EXPECT_EQ(china->editor_folder, dir.path().string());

  // With no complete version left, the failure lists every text that was read, joined by " | ",
  // and names the executable, because one was found.
  reader.texts[exe] = {"2022.3.22.1", "Unity"};
  auto refused = pm::verify_unity_editor(exe, reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, pm::kEditorVerifyNotAnEditor);
  EXPECT_EQ(refused.error().message,
            "version resource readable but no complete Unity editor version in: 2022.3.22.1 | Unity");
  EXPECT_EQ(refused.error().executable, exe.string());
}

// Goes through the failures in the order verification can reach them: the path is absent, the
// folder holds no executable, the executable has no readable version. The refusal of a readable
// but incomplete version is covered by the test above.
TEST(EditorVerify, Failures) {
  ts::TempDir dir;
  FakeVersionReader reader;
  const fs::path missing = dir.path() / "none";
  auto gone = pm::verify_unity_editor(missing, reader);
  // No executable was located, so that field stays empty; the whole struct is compared to pin this
  // down.
  EXPECT_EQ(gone.error(), (pm::EditorVerifyFailure{missing.string() + " does not exist", std::nullopt,
                                                   pm::kEditorVerifyTargetMissing}));
  // The temporary folder exists but is still empty, so both candidate places are tried and named
  // in the message.
  auto empty = pm::verify_unity_editor(dir.path(), reader);
  EXPECT_EQ(empty.error().code, pm::kEditorVerifyExeMissing);
  EXPECT_EQ(empty.error().message,
            "no Unity.exe under " + dir.path().string() + " (tried Editor/Unity.exe, Unity.exe)");

  // The system reader on a generated executable without a version resource.
  const fs::path exe = dir.path() / "Editor" / "Unity.exe";
  ts::write_text(exe, ts::build_pe_image(nullptr));
  // Given the parent folder, the verifier finds Editor/Unity.exe below it and reports that path in
  // the failure.
  auto unreadable = pm::verify_unity_editor_with_system_version_info(dir.path());
  EXPECT_EQ(unreadable.error(),
            (pm::EditorVerifyFailure{"no version resource on " + exe.string() + " (GetLastError via size=0)",
                                     exe.string(), pm::kEditorVerifyIdentityUnreadable}));
  // Overwrites the same file with an image that does carry version texts, so the call that just
  // failed now succeeds. This runs the real reader from file to result, including the cut at the
  // underscore.
  ts::write_text(exe, ts::build_editor_executable("2022.3.22f1_887be4894c44", "2022.3.22.1"));
  EXPECT_EQ(pm::verify_unity_editor_with_system_version_info(dir.path())->version, "2022.3.22f1");
}

}  // namespace editor_verify_test
