// Made-up paths that tests hand to routes which refuse a path that is not
// absolute on the running system.
#pragma once

#include <string>
#include <string_view>

#include "common/path_text.hpp"

namespace kiv::test_support {

// `windows_form` ("C:\a\b") in the absolute form of the running system:
// unchanged on Windows; on POSIX its drive left out and "\" made "/"
// ("/a/b").
inline std::string absolute_test_path(std::string_view windows_form) {
  if (common::is_absolute_path_text(windows_form)) return std::string(windows_form);
  std::string posix(windows_form.starts_with("C:") || windows_form.starts_with("c:") ? windows_form.substr(2)
                                                                                      : windows_form);
  for (char& c : posix) {
    if (c == '\\') c = '/';
  }
  return posix;
}

}  // namespace kiv::test_support
