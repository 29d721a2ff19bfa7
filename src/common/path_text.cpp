/*
 * Converts between path objects and UTF-8 text, with one set of definitions for Windows and one
 * for other systems. The Windows set goes through UTF-16; the other passes native bytes on and
 * examines them only for the lossy and validity answers.
 */
#include "common/path_text.hpp"

#include "common/unicode.hpp"
#include "common/winpath.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

#ifdef _WIN32

namespace detail_path_text {

// The cast needs a 16-bit wchar_t, so this helper belongs inside the _WIN32 branch.
std::string wide_to_utf8(std::wstring_view wide) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace detail_path_text

fs::path path_from_utf8(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  // Copied unit by unit: U+1F600 stays the surrogate pair D83D DE00.
  return fs::path(std::wstring(wide.begin(), wide.end()));
}

std::string path_to_utf8(const fs::path& path) { return detail_path_text::wide_to_utf8(path.native()); }

std::string path_to_utf8_lossy(const fs::path& path) { return path_to_utf8(path); }

bool is_absolute_path_text(std::string_view text) { return winpath::is_absolute(text); }

std::string generic_path_to_utf8(const fs::path& path) {
  return detail_path_text::wide_to_utf8(path.generic_wstring());
}

bool path_is_valid_utf8(const fs::path& path) {
  const std::wstring& wide = path.native();
  return is_valid_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

#else

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return path.native(); }

// Names ending in bytes FE and FF can give equal text, so it may not lead back to the file.
std::string path_to_utf8_lossy(const fs::path& path) { return to_utf8_lossy(path.native()); }

bool is_absolute_path_text(std::string_view text) { return text.starts_with('/'); }

std::string generic_path_to_utf8(const fs::path& path) { return path.generic_string(); }

bool path_is_valid_utf8(const fs::path& path) { return is_valid_utf8(path.native()); }

#endif

}  // namespace kiv::common
