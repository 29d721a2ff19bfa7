/*
 * Reads single environment variables and the whole environment as UTF-8 text, with a Windows and a
 * POSIX half chosen at compile time. The Windows half calls the wide API and converts names and
 * values through two small helpers, while the POSIX half copies the C library's bytes unchanged.
 * Results own their text, so they stay valid after the system's block is freed or changed.
 */
#include "common/environment.hpp"

#ifdef _WIN32
#include <windows.h>

#include "common/unicode.hpp"
#else
#include <cstdlib>

extern char** environ;
#endif

namespace kiv::common {

#ifdef _WIN32

namespace detail_environment {

std::wstring wide_of(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string utf8_of(std::wstring_view text) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace detail_environment

std::optional<std::string> environment_variable(std::string_view name) {
  // A NUL inside the name would end `c_str()` early, so "PATH\0x" would be looked up as "PATH".
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = detail_environment::wide_of(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // On success the length excludes the terminator; for a short buffer it is the size needed,
    // terminator included. A value of 256 units answers 257, the buffer grows to that, and the
    // next call answers 256. The loop repeats because the value may grow between calls.
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero is ambiguous, so the last error, cleared before the call, separates a missing variable
    // from an empty one.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return detail_environment::utf8_of(value);
    }
    value.assign(length, L'\0');
  }
}

std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) arguments.push_back(detail_environment::utf8_of(argv[i]));
  return arguments;
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // Entries such as "=C:=C:\work" keep the current folder of each drive;
    // they are not variables.
    if (text.front() != L'=') entries.push_back(detail_environment::utf8_of(text));
    // Steps over the entry and its terminator. An empty entry ends the block, so `text` is never
    // empty at `front()`.
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

#else

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  // `environ` itself can be null, for instance after glibc's `clearenv()`.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

#endif

}  // namespace kiv::common
