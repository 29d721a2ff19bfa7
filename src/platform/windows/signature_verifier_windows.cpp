// Authenticode trust through the system's trust provider (WinVerifyTrust).
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <array>

#include "common/unicode.hpp"
#include "common/windows/os_path.hpp"
#include "platform/signature_verifier.hpp"

namespace kiv::platform {
namespace detail_signature_verifier_windows {

// A common name with its terminator fits in fewer units than this.
constexpr DWORD kCommonNameUnits = 256;

// The common name of the first signer's leaf certificate of a verified
// state, or nothing when there is none or it cannot be taken as text.
std::optional<std::string> leaf_common_name(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
  if (provider == nullptr) return std::nullopt;
  CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return std::nullopt;
  PCCERT_CONTEXT leaf = signer->pasCertChain[0].pCert;
  if (leaf == nullptr) return std::nullopt;
  std::array<wchar_t, kCommonNameUnits> name{};
  char common_name_oid[] = szOID_COMMON_NAME;
  // The count includes the terminator; a name that does not fit comes back
  // cut to the buffer, so a full buffer is refused too.
  const DWORD count = ::CertGetNameStringW(leaf, CERT_NAME_ATTR_TYPE, 0, common_name_oid, name.data(),
                                           kCommonNameUnits);
  if (count < 2 || count >= kCommonNameUnits) return std::nullopt;
  const std::u16string_view units(reinterpret_cast<const char16_t*>(name.data()), count - 1);
  if (!common::is_valid_utf16(units)) return std::nullopt;
  return common::utf16_to_utf8_lossy(units);
}

class TrustProviderSignatureVerifier final : public SignatureVerifier {
 public:
  std::optional<std::string> trusted_leaf_signer(common::NativeFileHandle file) const override {
    // The provider reads the open handle; the path only names the subject.
    auto path = common::windows::final_path_of_handle(file);
    if (!path) return std::nullopt;
    WINTRUST_FILE_INFO subject{};
    subject.cbStruct = sizeof subject;
    subject.pcwszFilePath = path->c_str();
    subject.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &subject;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND no_window = static_cast<HWND>(INVALID_HANDLE_VALUE);
    std::optional<std::string> name;
    if (::WinVerifyTrust(no_window, &action, &data) == 0) name = leaf_common_name(data.hWVTStateData);
    // The verification state is freed whatever the outcome.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(no_window, &action, &data);
    return name;
  }
};

}  // namespace detail_signature_verifier_windows

std::shared_ptr<const SignatureVerifier> system_signature_verifier() {
  return std::make_shared<detail_signature_verifier_windows::TrustProviderSignatureVerifier>();
}

}  // namespace kiv::platform
