// A signature verifier for tests: a file counts as signed by NAME when its
// last line is "SIGNER=NAME" (after a line feed); anything else is unsigned.
// It reads the open handle at an offset, as a real verifier reads it, so a
// file swapped on disk does not change its answer.
#pragma once

#include <optional>
#include <string>

#include "common/file_io.hpp"
#include "platform/signature_verifier.hpp"

namespace kiv::test_support {

class FakeSignatureVerifier final : public platform::SignatureVerifier {
 public:
  std::optional<std::string> trusted_leaf_signer(common::NativeFileHandle handle) const override {
    auto info = common::handle_info(handle);
    if (!info || info.value().size == 0) return std::nullopt;
    // A copy of the handle: reading at an offset leaves the caller's alone.
    auto file = common::duplicate_handle(handle);
    if (!file) return std::nullopt;
    const std::uint64_t size = info.value().size;
    const std::size_t tail = size < 4096 ? static_cast<std::size_t>(size) : 4096;
    std::string bytes(tail, '\0');
    if (!file.value().read_exact_at(size - tail, bytes.data(), tail)) return std::nullopt;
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
