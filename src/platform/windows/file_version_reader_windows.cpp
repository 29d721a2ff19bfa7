// Version texts through the system's version-information services.
#include <windows.h>

#include <winver.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/windows/os_path.hpp"
#include "platform/file_version_reader.hpp"

namespace kiv::platform {
namespace detail_file_version_reader_windows {

// The value `sub_block` of a version-information block: where it starts and
// its length as the query reports it (characters for a text, bytes for
// binary data), cut to what the block holds after the start; nothing when
// the query fails.
struct BlockValue {
  const std::uint8_t* data;
  std::size_t length;
};
std::optional<BlockValue> query_value(const std::vector<std::uint8_t>& block, const wchar_t* sub_block,
                                      std::size_t unit_bytes) {
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), sub_block, &value, &length) || value == nullptr) return std::nullopt;
  const auto* begin = static_cast<const std::uint8_t*>(value);
  const std::uint8_t* end = block.data() + block.size();
  if (begin < block.data() || begin > end) return std::nullopt;
  const std::size_t room = static_cast<std::size_t>(end - begin) / unit_bytes;
  return BlockValue{begin, std::min<std::size_t>(length, room)};
}

// The (language, code page) pairs of "\VarFileInfo\Translation", in order;
// 0409/04B0 when the value is missing or shorter than one pair. An
// incomplete last pair is ignored.
std::vector<std::pair<std::uint16_t, std::uint16_t>> translations_of(const std::vector<std::uint8_t>& block) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  if (auto value = query_value(block, L"\\VarFileInfo\\Translation", 1)) {
    for (std::size_t at = 0; at + 4 <= value->length; at += 4) {
      const std::uint8_t* pair = value->data + at;
      pairs.emplace_back(static_cast<std::uint16_t>(pair[0] | (pair[1] << 8)),
                         static_cast<std::uint16_t>(pair[2] | (pair[3] << 8)));
    }
  }
  if (pairs.empty()) pairs.emplace_back(0x0409, 0x04B0);
  return pairs;
}

class VersionInfoReader final : public FileVersionReader {
 public:
  Result<std::vector<std::string>, std::string> read_version_strings(
      const std::filesystem::path& executable) const override {
    const std::string name = common::path_to_utf8(executable);
    const std::wstring file = common::windows::os_path(executable);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return Err("no version resource on " + name + " (GetLastError via size=0)");
    std::vector<std::uint8_t> block(size, 0);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
      return Err("GetFileVersionInfoW failed for " + name);
    }
    const auto translations = translations_of(block);
    std::vector<std::string> out;
    for (const wchar_t* key : {L"ProductVersion", L"FileVersion"}) {
      for (const auto& [language, code_page] : translations) {
        wchar_t sub_block[64];
        std::swprintf(sub_block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language, code_page, key);
        const auto value = query_value(block, sub_block, 2);
        if (!value || value->length == 0) continue;
        std::u16string units(value->length, u'\0');
        std::memcpy(units.data(), value->data, value->length * 2);
        while (!units.empty() && units.back() == u'\0') units.pop_back();
        const std::string text(common::trim_white_space(common::utf16_to_utf8_lossy(units)));
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
      }
    }
    if (out.empty()) return Err("version resource present but no ProductVersion/FileVersion string on " + name);
    return out;
  }
};

}  // namespace detail_file_version_reader_windows

std::shared_ptr<const FileVersionReader> system_file_version_reader() {
  return std::make_shared<const detail_file_version_reader_windows::VersionInfoReader>();
}

}  // namespace kiv::platform
