/*
 * Answers yes-or-no questions about an installer: who signed it, which folders hold it, and
 * whether path and digest texts have the expected form. The per-vendor checks first require a
 * regular file, then pass their own name list to the shared signer check, which asks the verifier
 * for the leaf signer. No state is kept between calls, and a signer that cannot be obtained counts
 * as no match.
 */
#include "project-manager/installers/installer_checks.hpp"

#include <cerrno>

#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/unicode.hpp"

namespace kiv::project_manager {
namespace {

bool is_regular_descriptor(common::NativeFileHandle fd) {
  auto st = common::handle_info(fd);
  return st && st->kind == common::FileKind::Regular;
}

// Rewrites `text` in place and returns a view into it, so `text` must outlive the view.
// "C:/Games//" gives "C:\Games", and a text of slashes alone gives an empty view.
std::string_view without_trailing_backslashes(std::string& text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  std::string_view view = text;
  while (!view.empty() && view.back() == '\\') view.remove_suffix(1);
  return view;
}

}  // namespace

bool check_authenticode_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd,
                               std::span<const std::string_view> allowed) {
  const auto signer = verifier.trusted_leaf_signer(fd);
  if (!signer) return false;
  for (std::string_view name : allowed) {
    if (*signer == name) return true;
  }
  return false;
}

bool check_steam_installer_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd) {
  return is_regular_descriptor(fd) && check_authenticode_signer(verifier, fd, kSteamInstallerSigners);
}

bool check_pico_connect_installer_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd) {
  return is_regular_descriptor(fd) && check_authenticode_signer(verifier, fd, kPicoConnectInstallerSigners);
}

bool check_unity_cli_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd) {
  return is_regular_descriptor(fd) && check_authenticode_signer(verifier, fd, kUnitySigners);
}

bool check_unity_editor_installer_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd,
                                         bool china_edition) {
  if (!is_regular_descriptor(fd)) return false;
  // The lists share no name, so a signer accepted for one edition is refused for the other.
  return china_edition ? check_authenticode_signer(verifier, fd, kUnityChinaEditorSigners)
                       : check_authenticode_signer(verifier, fd, kUnitySigners);
}

bool is_plain_folder_chain(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  std::filesystem::path current = path;
  for (;;) {
    auto st = common::link_info(current);
    if (st) {
      if (st->kind != common::FileKind::Directory) return false;  // a link, a file or anything else
    } else if (st.error() != std::errc::no_such_file_or_directory) {
      return false;
    }
    std::filesystem::path parent = current.parent_path();
    // The parent of a root is the root itself, which ends the walk. Getting here means no existing
    // part was refused.
    if (parent == current || parent.empty()) return true;
    current = std::move(parent);
  }
}

bool same_windows_path(std::string_view a, std::string_view b) {
  // Copies, because the helper rewrites its argument; both must live until the comparison is done.
  std::string left(a);
  std::string right(b);
  const std::string_view x = without_trailing_backslashes(left);
  const std::string_view y = without_trailing_backslashes(right);
  return common::equals_ignore_ascii_case(x, y);
}

bool is_sha256_hex_text(std::string_view text) {
  // Upper-case digits are refused too, so an accepted text can be compared directly with the
  // lower-case output of the hasher.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string format_installer_digest_hex(std::span<const std::uint8_t> bytes) {
  return common::to_hex_lower(bytes);
}

void append_bytes_as_lower_hex_copy2(std::string& text, std::span<const std::uint8_t> bytes) {
  text += common::to_hex_lower(bytes);
}

}  // namespace kiv::project_manager
