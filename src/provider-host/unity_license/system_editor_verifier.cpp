#include "provider-host/unity_license/system_editor_verifier.hpp"

#include "project-manager/unity_editor/editor_verify.hpp"

namespace kiv::provider_host {
namespace detail_system_editor_verifier {

class SystemEditorVerifier final : public EditorVerifier {
 public:
  Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor(
      const std::filesystem::path& path) const override {
    auto verified = project_manager::verify_unity_editor_with_system_version_info(path);
    if (!verified) {
      auto& failure = verified.error();
      return Err(EditorVerifyFailure{std::string(failure.code), std::move(failure.message),
                                     std::move(failure.executable)});
    }
    return VerifiedUnityEditor{std::move(verified->executable), std::move(verified->version),
                               std::move(verified->editor_folder)};
  }
};

}  // namespace detail_system_editor_verifier

std::shared_ptr<const EditorVerifier> make_system_editor_verifier() {
  return std::make_shared<const detail_system_editor_verifier::SystemEditorVerifier>();
}

}  // namespace kiv::provider_host
