// The check that a path names a Unity Editor, and which version it is.
//
// The licence feature relies only on the executable's path text and the
// Unity version text of a success; any failure means an unusable editor.
// "environment.verifyEditor" reports the whole success or failure.
// The host supplies the implementation (the editor verification that reads
// the executable's file version information); tests supply fakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace kiv::provider_host {

struct VerifiedUnityEditor {
  std::string executable;  // path text of the editor's executable
  std::string version;     // the Unity version text, e.g. "2022.3.22f1"
  std::string editor_root;  // path text of the Editor folder

  bool operator==(const VerifiedUnityEditor&) const = default;
};

struct EditorVerifyFailure {
  std::string code;  // "kiv.editor_verify.…"
  std::string message;
  std::optional<std::string> executable;
};

class EditorVerifier {
 public:
  virtual ~EditorVerifier() = default;
  // Verifies the editor that `path` names (its folder or its executable).
  virtual Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor(
      const std::filesystem::path& path) const = 0;
};

}  // namespace kiv::provider_host
