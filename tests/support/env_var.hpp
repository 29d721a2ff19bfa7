// Sets and clears environment variables of the test process (UTF-8 names
// and values; wide on Windows, so that the provider's wide reads see them).
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include "common/unicode.hpp"
#else
#include <stdlib.h>
#endif

namespace kiv::test_support {

#ifdef _WIN32
inline std::wstring env_wide(std::string_view text) {
  const std::u16string units = common::utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}
#endif

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(env_wide(name).c_str(), env_wide(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(env_wide(name).c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace kiv::test_support
