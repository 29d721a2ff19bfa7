// Pure logic on Windows path texts (UTF-8), independent of the host system.
//
// The rules are those of Windows path parsing:
// - Both "\" and "/" separate components, except after a verbatim prefix
//   ("\\?\"), where only "\" does and "." / ".." are ordinary names.
// - A path may start with a prefix: a drive "C:", a UNC share
//   "\\server\share", a verbatim form "\\?\name", "\\?\C:", "\\?\UNC\server\share",
//   or a device namespace "\\.\COM1".
// - A path is absolute when it has a prefix and a root: a separator right
//   after the prefix, or a prefix that implies one (every prefix but a bare
//   drive). "C:\x", "\\server\share\x", "\\server\share", "\\?\C:\x" are
//   absolute; "C:x", "\x" and "x" are not.
// Nothing here touches the file system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::winpath {

enum class PrefixKind {
  Verbatim,     // \\?\name
  VerbatimUNC,  // \\?\UNC\server\share
  VerbatimDisk, // \\?\C:
  DeviceNS,     // \\.\name
  UNC,          // \\server\share
  Disk,         // C:
};

struct Prefix {
  PrefixKind kind;
  std::string_view raw;     // the prefix text as it stands in the path
  std::string_view first;   // name, server, or the drive text "C" (as written)
  std::string_view second;  // share (UNC kinds only; may be empty for VerbatimUNC)

  bool is_verbatim() const;
  // Every prefix but a bare drive implies a root after it.
  bool has_implicit_root() const { return kind != PrefixKind::Disk; }
  // The drive letter in upper case, for Disk and VerbatimDisk.
  std::optional<char> drive() const;
};

// The prefix at the start of `path`, if any. The returned views point into `path`.
std::optional<Prefix> parse_prefix(std::string_view path);

enum class ComponentKind { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind;
  // The text of the component: the prefix as written, "\" for the root,
  // ".", "..", or the name.
  std::string text;
  bool operator==(const Component&) const = default;
};

// The components of a path: an optional prefix, an optional root, then the
// names. Repeated separators and "." components are dropped, except a
// leading "." of a relative path (and every "." after a verbatim prefix).
std::vector<Component> components(std::string_view path);

bool is_separator(char c);
bool has_root(std::string_view path);
bool is_absolute(std::string_view path);

// Appends `tail` as Windows does: an absolute `tail` (or one with a prefix)
// replaces `base`; a rooted `tail` without prefix ("\x") keeps only the
// prefix of `base`; otherwise a "\" is inserted when `base` does not end in
// a separator (and is not a bare drive "C:"). After a verbatim prefix the
// result is rebuilt from components with "." dropped and ".." applied.
std::string join(std::string_view base, std::string_view tail);

// The path without its last component, or nullopt for a path that ends in
// its prefix or root (or is empty). "C:\a\b" -> "C:\a"; "C:\a" -> "C:\";
// "C:\" -> nullopt; "a" -> "".
std::optional<std::string> parent(std::string_view path);

// The last component when it is a name; nullopt when the path ends in a
// prefix, root or "..". A trailing "." or separator is ignored: "a\b\." -> "b".
std::optional<std::string> file_name(std::string_view path);

// The one spelling of a path, as a setting that names a folder is kept: the
// prefix as written ("\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\.\C:"), a root written after it as "\", then the names joined by "\";
// repeated and trailing separators and "." components are dropped, ".." is
// kept as written. After a verbatim prefix, where Windows reads the text as
// given, "." is a name and "/" part of one, so only repeated and trailing
// "\" go. "C:/srv//kiv/./data/" -> "C:\srv\kiv\data";
// "\\server\share\kiv\" -> "\\server\share\kiv".
std::string tidy(std::string_view path);

// Whether two paths name the same place by their components: "\" and "/"
// are the same separator, repeated separators and "." components do not
// count, ".." is kept as written, and letter case counts except in a drive
// letter ("C:\Games" equals "c:/Games/", not "C:\games").
bool same_components(std::string_view a, std::string_view b);

// The spelling of a final (canonical) path that names it in digests:
// "\\?\UNC\server\share" becomes "\\server\share", any other "\\?\" prefix
// is dropped, "/" becomes "\", and trailing "\" are removed from a text
// longer than 3 bytes (so a drive root "C:\" keeps its separator). Letter
// case is kept.
std::string normalize_windows_path_text(std::string_view path);

// A final path as the system gives it ("\\?\C:\x", "\\?\UNC\server\share\x")
// in the form users write it ("C:\x", "\\server\share\x"), so that it reads
// like the paths it is compared with and joins with "/" as well as "\".
// The extended-length prefix stays where the text without it would name
// something else: a name that ends in "." or " " (which Windows trims), a
// device name, "." or "..", a "/" inside a name; a path with another prefix
// or none is returned unchanged.
std::string plain_final_path(std::string_view path);

// Whether a file name names a Windows device, as Windows documents them for
// every folder: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT with a
// superscript digit (¹ ² ³), CONIN$ and CONOUT$, in any ASCII case, alone or
// with an extension ("nul.txt", "LPT².txt"); blanks before the first dot do
// not count ("Com1 .mat"). Windows opens the device instead of a file of that
// name.
bool is_reserved_device_name(std::string_view name);

// The one Windows name rule: why `name` cannot be one plain file or folder
// name that both Windows and Linux store as given, or nullopt when it can.
// Refused: the empty name, "." and "..", invalid UTF-8, control characters
// (U+0000-U+001F, U+007F-U+009F), the characters < > : " / \ | ? *, a trailing
// dot or space, a device name (is_reserved_device_name), and a name longer
// than Windows stores (255 UTF-16 units) or, on a POSIX build, than Linux
// stores (255 bytes: 86 x U+3042 passes on Windows only). Every place that
// makes a file or folder from a name it was given checks it, on both systems,
// so that what is created on Linux is what Windows would create too, and a
// NUL never cuts a name short: the name checks of the methods, the zip
// expansions (each component of a member path), download delivery, the
// deployment's editor folder and `common::confine`.
inline constexpr std::size_t kMaxFileNameUnits = 255;
inline constexpr std::size_t kMaxFileNameBytes = 255;
std::optional<std::string_view> portable_file_name_fault(std::string_view name);

// One argument of a Windows command line, as the Microsoft C runtime reads it
// back: quoted when it is empty or holds a blank or tab; a double quote
// escaped by a backslash, the backslashes in front of it doubled, and the
// backslashes at the end of a quoted argument doubled.
std::string quote_command_line_argument(std::string_view argument);

// The Windows command line of a program and its arguments: the program in
// double quotes, then each argument by the rule above. `verbatim_last` is
// appended unchanged, after a blank.
std::string build_command_line(std::string_view program, const std::vector<std::string>& arguments,
                               std::optional<std::string_view> verbatim_last = std::nullopt);

}  // namespace kiv::winpath
