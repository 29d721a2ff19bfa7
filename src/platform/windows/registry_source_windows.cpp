// The Windows registry: string values through RegGetValueW, subkey names
// through RegEnumKeyExW. Reads use the process's own (64-bit) view; the
// entries of 32-bit programs are reached through "SOFTWARE\WOW6432Node" in
// the key path, never through a view flag.
#include <windows.h>

#include <array>

#include "common/windows/os_path.hpp"
#include "platform/registry_fixture.hpp"
#include "platform/registry_source.hpp"

namespace kiv::platform {
namespace detail_registry_source_windows {

using common::windows::utf8_from_wide;
using common::windows::wide_from_utf8;

HKEY root_of(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

class WindowsRegistrySource final : public RegistrySource {
 public:
  std::string debug_text() const override { return "WindowsRegistrySource"; }

  std::optional<std::string> read_string_value(RegistryHive hive, std::string_view key_path,
                                               std::string_view value_name) const override {
    // One read into a fixed buffer: a value that does not fit (with its
    // terminator) fails with "more data" and reads as nothing. REG_SZ
    // admits REG_EXPAND_SZ too, which the call returns expanded.
    std::array<std::uint8_t, kRegistryValueBufferBytes> buffer{};
    DWORD bytes = static_cast<DWORD>(buffer.size());
    const LSTATUS status = ::RegGetValueW(root_of(hive), wide_from_utf8(key_path).c_str(),
                                          wide_from_utf8(value_name).c_str(), RRF_RT_REG_SZ, nullptr,
                                          buffer.data(), &bytes);
    return decode_registry_string(static_cast<std::uint32_t>(status), buffer.data(), buffer.size(), bytes);
  }

  std::vector<std::string> list_subkey_names(RegistryHive hive, std::string_view key_path) const override {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root_of(hive), wide_from_utf8(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return names;
    }
    for (DWORD index = 0; index < kMaxSubkeyNames; ++index) {
      std::array<wchar_t, kRegistrySubkeyNameUnits> name{};
      DWORD length = static_cast<DWORD>(name.size());
      if (::RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        break;
      }
      names.push_back(utf8_from_wide(std::wstring_view(name.data(), length)));
    }
    ::RegCloseKey(key);
    return names;
  }
};

}  // namespace detail_registry_source_windows

std::shared_ptr<const RegistrySource> system_registry_source() {
  return std::make_shared<const detail_registry_source_windows::WindowsRegistrySource>();
}

// The Windows build reads the machine's registry only; fixtures are for the
// POSIX build, which has none.
Result<std::shared_ptr<const RegistrySource>, std::string> registry_source_from_environment() {
  return system_registry_source();
}

}  // namespace kiv::platform
