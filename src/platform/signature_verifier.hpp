// Authenticode trust: whom a signed executable comes from.
//
// A verifier reads an open file (never a path that could be swapped while it
// is read), asks the system's trust provider whether the file carries a
// valid, trusted Authenticode signature and answers the common name of the
// signature's leaf certificate. Windows does this with WinVerifyTrust on the
// file handle (generic verify action, no user interface, no revocation
// checks, cached URL retrieval only) and reads the name from the first
// signer's first certificate. Where no trust provider exists, as on POSIX,
// nothing is trusted: every signer check fails closed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/file_io.hpp"

namespace kiv::platform {

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // The UTF-8 common name of the leaf certificate of the trusted signature
  // of the regular file open as `file`; nothing when the file is unsigned,
  // its signature is broken or not trusted, or the name is empty, too long
  // (256 UTF-16 units and more, terminator included) or not valid UTF-16.
  virtual std::optional<std::string> trusted_leaf_signer(common::NativeFileHandle file) const = 0;
};

// This system's verifier. POSIX: answers nothing for every file.
std::shared_ptr<const SignatureVerifier> system_signature_verifier();

}  // namespace kiv::platform
