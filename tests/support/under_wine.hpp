// Whether the test runs under Wine rather than on Windows itself: Wine's
// ntdll exports wine_get_version. Tests use it to say why a case that only
// a real Windows machine shows is skipped.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace kiv::test_support {

inline bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace kiv::test_support
