#include "platform/signature_verifier.hpp"

namespace kiv::platform {
namespace {

// No trust provider: nothing is trusted, so every signer check fails closed.
class UntrustingSignatureVerifier final : public SignatureVerifier {
 public:
  std::optional<std::string> trusted_leaf_signer(common::NativeFileHandle) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const SignatureVerifier> system_signature_verifier() {
  return std::make_shared<UntrustingSignatureVerifier>();
}

}  // namespace kiv::platform
