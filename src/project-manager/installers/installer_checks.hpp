// The checks every downloaded, found or started installer passes before it
// is trusted: the signer of its Authenticode signature against a fixed
// allow-list, the shape of the folders it lives in, the comparison of two
// Windows path texts, and the text form of digests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "platform/signature_verifier.hpp"

namespace kiv::project_manager {

// Signer common names, compared case-sensitively as whole texts.
inline constexpr std::array<std::string_view, 1> kSteamInstallerSigners = {"Valve Corp."};
inline constexpr std::array<std::string_view, 1> kPicoConnectInstallerSigners = {"Douyin Vision Co., Ltd."};
inline constexpr std::array<std::string_view, 2> kUnitySigners = {"Unity Technologies ApS",
                                                                  "Unity Technologies SF"};
inline constexpr std::array<std::string_view, 1> kUnityChinaEditorSigners = {
    "\xE4\xBC\x98\xE4\xB8\x89\xE7\xBC\x94\xE7\xA7\x91\xE6\x8A\x80\xEF\xBC\x88\xE4\xB8\x8A\xE6\xB5\xB7"
    "\xEF\xBC\x89\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8"};  // 优三缔科技（上海）有限公司

// Whether the file open as `fd` carries a trusted signature whose leaf
// common name equals one of `allowed` exactly.
bool check_authenticode_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd,
                               std::span<const std::string_view> allowed);

// The same, after requiring `fd` to be a regular file, with each
// installer's own list.
bool check_steam_installer_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd);
bool check_pico_connect_installer_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd);
bool check_unity_cli_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd);
bool check_unity_editor_installer_signer(const platform::SignatureVerifier& verifier, common::NativeFileHandle fd,
                                         bool china_edition);

// Whether `path` is absolute and every part of it that exists, from the
// path itself up to the root, is a directory and not a symbolic link (read
// without following links). Parts that do not exist yet pass; any other
// error answers no.
bool is_plain_folder_chain(const std::filesystem::path& path);

// Whether two Windows path texts name the same place: "/" counts as "\",
// trailing "\" are ignored, ASCII letters compare without case, every other
// character exactly.
bool same_windows_path(std::string_view a, std::string_view b);

// Whether `text` is a digest in its stored form: 64 lower-case hex digits.
bool is_sha256_hex_text(std::string_view text);

// Two lower-case hex digits per byte, in byte order.
std::string format_installer_digest_hex(std::span<const std::uint8_t> bytes);
void append_bytes_as_lower_hex_copy2(std::string& text, std::span<const std::uint8_t> bytes);

}  // namespace kiv::project_manager
