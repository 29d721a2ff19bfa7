// A signature verifier for tests: a file counts as signed by NAME when its
// last line is "SIGNER=NAME" (after a line feed); anything else is unsigned.
// It reads the open descriptor with pread, as a real verifier reads the
// handle, so a file swapped on disk does not change its answer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/signature_verifier.hpp"

namespace kiv::test_support {

class FakeSignatureVerifier final : public platform::SignatureVerifier {
 public:
  std::optional<std::string> trusted_leaf_signer(int fd) const override {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t tail = size < 4096 ? size : 4096;
    std::string bytes(tail, '\0');
    if (::pread(fd, bytes.data(), tail, static_cast<off_t>(size - tail)) != static_cast<ssize_t>(tail)) {
      return std::nullopt;
    }
    const auto line = bytes.rfind("\nSIGNER=");
    if (line == std::string::npos) return std::nullopt;
    std::string name = bytes.substr(line + 8);
    if (name.empty() || name.find('\n') != std::string::npos) return std::nullopt;
    return name;
  }
};

// Installer bytes: "MZ", filler up to `size` and the signer line.
inline std::string signed_installer(const std::string& signer, std::size_t size = 4096) {
  const std::string line = "\nSIGNER=" + signer;
  std::string bytes = "MZ";
  if (size > bytes.size() + line.size()) bytes.append(size - bytes.size() - line.size(), 'x');
  return bytes + line;
}

}  // namespace kiv::test_support
