#include "project-manager/unity_editor/editor_verify.hpp"

#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"

namespace kiv::project_manager {
namespace detail_editor_verify {

namespace fs = std::filesystem;

// Links followed, as the system's file queries do.
bool is_file(const fs::path& path) {
  auto st = common::file_info(path);
  return st && st->kind == common::FileKind::Regular;
}

bool is_folder(const fs::path& path) {
  auto st = common::file_info(path);
  return st && st->kind == common::FileKind::Directory;
}

std::string editor_verify_path_text(const fs::path& path) { return common::path_to_utf8_lossy(path); }

// The folder above an "Editor" folder (the name compared case-sensitively).
fs::path above_editor_folder(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  if (folder.filename() == "Editor" && !parent.empty() && parent != folder) return parent;
  return folder;
}

// The trimmed text, then its part before the first space, '-' or '_'.
std::optional<orchestrator::UnityVersion> accepted_version(std::string_view text) {
  const std::string_view trimmed = common::trim_white_space(text);
  if (auto version = orchestrator::parse_unity_version(trimmed)) return version;
  const std::size_t cut = trimmed.find_first_of(" -_");
  if (cut == std::string_view::npos) return std::nullopt;
  return orchestrator::parse_unity_version(trimmed.substr(0, cut));
}

}  // namespace detail_editor_verify

Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor(const std::filesystem::path& path,
                                                                    const platform::FileVersionReader& reader) {
  using namespace detail_editor_verify;
  fs::path executable;
  fs::path editor_folder;
  if (is_file(path)) {
    executable = path;
    const fs::path parent = path.parent_path();
    editor_folder = parent.empty() ? path : above_editor_folder(parent);
  } else if (!is_folder(path)) {
    return Err(EditorVerifyFailure{editor_verify_path_text(path) + " does not exist", std::nullopt, kEditorVerifyTargetMissing});
  } else if (is_file(path / "Editor" / "Unity.exe")) {
    executable = path / "Editor" / "Unity.exe";
    editor_folder = path;
  } else if (is_file(path / "Unity.exe")) {
    executable = path / "Unity.exe";
    editor_folder = above_editor_folder(path);
  } else {
    return Err(EditorVerifyFailure{"no Unity.exe under " + editor_verify_path_text(path) + " (tried Editor/Unity.exe, Unity.exe)",
                                   std::nullopt, kEditorVerifyExeMissing});
  }

  const std::string exe_text = editor_verify_path_text(executable);
  auto strings = reader.read_version_strings(executable);
  if (!strings) return Err(EditorVerifyFailure{strings.error(), exe_text, kEditorVerifyIdentityUnreadable});
  for (const std::string& text : *strings) {
    auto version = accepted_version(text);
    if (!version) continue;
    const orchestrator::EditorTarget target = orchestrator::editor_target_class_code(*version);
    VerifiedUnityEditor verified;
    verified.editor_folder = editor_verify_path_text(editor_folder);
    verified.executable = exe_text;
    verified.version = version->text;
    verified.target_class_code = std::string(target.guidance_code);
    verified.china_suffix = version->china_revision.has_value();
    verified.target_class = target.classification;
    return verified;
  }
  std::string joined;
  for (const std::string& text : *strings) {
    if (!joined.empty()) joined += " | ";
    joined += text;
  }
  return Err(EditorVerifyFailure{"version resource readable but no complete Unity editor version in: " + joined,
                                 exe_text, kEditorVerifyNotAnEditor});
}

Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor_with_system_version_info(
    const std::filesystem::path& path) {
  static const auto reader = platform::system_file_version_reader();
  return verify_unity_editor(path, *reader);
}

}  // namespace kiv::project_manager
