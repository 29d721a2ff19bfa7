// The system's Authenticode verifier. POSIX trusts nothing; Windows asks the
// trust provider about copies of a small program signed at build time by a
// test authority (tests/helpers/sign-fixtures.sh), beside the test binary.
#include "platform/signature_verifier.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"

namespace kiv::platform {
namespace signature_verifier_test {

#ifndef _WIN32
TEST(SignatureVerifier, NothingIsTrustedWithoutATrustProvider) {
  test_support::TempDir dir;
  test_support::write_text(dir.path() / "setup.exe", "MZ");
  auto file = common::File::open(dir.path() / "setup.exe");
  ASSERT_TRUE(file);
  EXPECT_EQ(system_signature_verifier()->trusted_leaf_signer(file->native_handle()), std::nullopt);
}
#else
// The folder of the signed copies, beside this program.
std::filesystem::path signing_folder() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / "signing";
}

TEST(SignatureVerifier, TrustProviderNamesTheSignerOfASignedFileOnly) {
  const auto folder = signing_folder();
  if (!std::filesystem::exists(folder / "signed.exe")) {
    GTEST_SKIP() << "no signed copies beside the test binary (osslsigncode or openssl missing at build time)";
  }
  const auto verifier = system_signature_verifier();
  const auto signer_of = [&](const char* name) -> std::optional<std::string> {
    auto file = common::File::open(folder / name);
    EXPECT_TRUE(file) << name;
    if (!file) return std::nullopt;
    return verifier->trusted_leaf_signer(file->native_handle());
  };
  // The leaf's common name, as UTF-8.
  EXPECT_EQ(signer_of("signed.exe"), "Kiv Tëst Signer");
  EXPECT_EQ(signer_of("unsigned.exe"), std::nullopt);
  EXPECT_EQ(signer_of("tampered.exe"), std::nullopt);
  // Installers are verified after their digest was read to the end of the
  // file: the handle's position does not matter.
  auto read = common::File::open(folder / "signed.exe");
  ASSERT_TRUE(read);
  char block[4096];
  for (auto n = read->read(block, sizeof block); n && *n > 0; n = read->read(block, sizeof block)) {
  }
  EXPECT_EQ(verifier->trusted_leaf_signer(read->native_handle()), "Kiv Tëst Signer");
}

TEST(SignatureVerifier, AnUntrustedRootIsNotShownUnderWine) {
  // The test root is installed nowhere, so Windows refuses signed.exe
  // (CERT_E_UNTRUSTEDROOT); Wine's trust provider accepts a chain to any
  // root, so the case can only be seen on a real Windows machine.
  if (test_support::running_under_wine()) GTEST_SKIP() << "Wine trusts a signature whose root is not installed";
  const auto folder = signing_folder();
  if (!std::filesystem::exists(folder / "signed.exe")) GTEST_SKIP() << "no signed copies beside the test binary";
  auto file = common::File::open(folder / "signed.exe");
  ASSERT_TRUE(file);
  EXPECT_EQ(system_signature_verifier()->trusted_leaf_signer(file->native_handle()), std::nullopt);
}
#endif

}  // namespace signature_verifier_test
}  // namespace kiv::platform
