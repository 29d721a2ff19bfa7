// The one way the system trusts a folder or file as a Unity Editor of a
// known version: find the editor's executable, read the version texts of
// its version resource and accept the first complete Unity version.
//
// Pure over the file system and the reader: no state, no lock, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/environment_records.hpp"
#include "platform/file_version_reader.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kEditorVerifyTargetMissing = "kiv.editor_verify.target_missing";
inline constexpr std::string_view kEditorVerifyExeMissing = "kiv.editor_verify.exe_missing";
inline constexpr std::string_view kEditorVerifyIdentityUnreadable = "kiv.editor_verify.identity_unreadable";
inline constexpr std::string_view kEditorVerifyNotAnEditor = "kiv.editor_verify.not_an_editor";

struct VerifiedUnityEditor {
  std::string editor_folder;  // the folder that holds "Editor"
  std::string executable;
  std::string version;            // trimmed, as found: "2022.3.22f1", "2022.3.22f1c1"
  std::string target_class_code;  // the guidance code of the version's judgement
  bool china_suffix = false;
  orchestrator::UnityVersionClassification target_class = orchestrator::UnityVersionClassification::OtherUnityVersion;

  bool operator==(const VerifiedUnityEditor&) const = default;
};

struct EditorVerifyFailure {
  std::string message;
  std::optional<std::string> executable;  // absent for target_missing and exe_missing
  std::string_view code;

  bool operator==(const EditorVerifyFailure&) const = default;
};

// `path` names the executable itself, the editor folder (holding
// "Editor/Unity.exe") or the "Editor" folder (holding "Unity.exe").
Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor(const std::filesystem::path& path,
                                                                    const platform::FileVersionReader& reader);

// The same with this system's file-version reader.
Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor_with_system_version_info(
    const std::filesystem::path& path);

}  // namespace kiv::project_manager
