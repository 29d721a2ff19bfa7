/*
 * Reads Windows path text as a prefix, a root and names, and joins, shortens, compares and
 * respells paths on that basis. parse_prefix decides how the text starts, parse turns the whole
 * text into byte ranges, and components, parent, tidy and file_name work from those ranges.
 * Prefixes and ranges refer to the caller's text and hold only while it lives, whereas the
 * functions that return strings or components return copies. The name rules and the quoting of
 * command lines at the end stand apart from the parser. No state is kept between calls.
 */
#include "common/winpath.hpp"

#include "common/path_text.hpp"
#include "common/unicode.hpp"

#include <cstddef>

namespace kiv::winpath {
namespace {

bool is_verbatim_separator(char c) { return c == '\\'; }

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Prefix matching looks at the first eight bytes with "/" read as "\", so
// "//server/share" and "//./COM1" are recognised like their "\" forms.
constexpr std::size_t kPrefixWindow = 8;

// The literal has to be spelled with "\": only the path's side is folded, so a "/" in the literal
// would never match. The longest use, "UNC\" at offset 4, ends exactly at the window's eight
// bytes.
bool matches_at(std::string_view path, std::size_t pos, std::string_view literal) {
  if (pos + literal.size() > path.size() || pos + literal.size() > kPrefixWindow) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    char c = path[pos + i];
    if (c == '/') c = '\\';
    if (c != literal[i]) return false;
  }
  return true;
}

// Splits off the text up to the next separator: (component, rest after it).
std::pair<std::string_view, std::string_view> next_component(std::string_view path, bool verbatim) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (verbatim ? is_verbatim_separator(path[i]) : is_separator(path[i])) {
      return {path.substr(0, i), path.substr(i + 1)};
    }
  }
  // The rest is also empty when the separator is the last byte, so callers cannot tell "a" from
  // "a\" by it.
  return {path, std::string_view()};
}

std::optional<char> parse_drive(std::string_view path) {
  if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') return path[0];
  return std::nullopt;
}

// After a verbatim prefix a drive counts only when "C:" stands alone.
std::optional<char> parse_drive_exact(std::string_view path) {
  // "\\?\C:\x" holds a drive, but in "\\?\C:x" the third byte after the prefix is no "\", so the
  // caller takes "C:x" as a plain verbatim name.
  if (path.size() > 2 && !is_verbatim_separator(path[2])) return std::nullopt;
  return parse_drive(path);
}

// The separator before `b` counts only when `b` is there. "\\server\share" gives 2 + 6 + 1 + 5 =
// 14; "\\?\UNC\server\" gives 8 + 6 = 14, which leaves its last "\" outside the prefix to be read
// as the root.
std::size_t two_part_length(std::size_t lead, std::string_view a, std::string_view b) {
  return lead + a.size() + (b.empty() ? 0 : 1 + b.size());
}

// A component with its byte range in the path (a root implied by the
// prefix is empty).
struct Span {
  ComponentKind kind;
  // The range is half open: `end` is one past the last byte.
  std::size_t begin;
  std::size_t end;
};

// The result of one parse: spans in the order of the text, the prefix first if there is one.
// `physical_root` is true only for a root written as a separator, not for one that the prefix
// merely implies.
struct Parsed {
  std::optional<Prefix> prefix;
  bool physical_root = false;
  std::vector<Span> spans;
};

Parsed parse(std::string_view path) {
  Parsed p;
  p.prefix = parse_prefix(path);
  const std::size_t plen = p.prefix ? p.prefix->raw.size() : 0;
  const bool verbatim = p.prefix && p.prefix->is_verbatim();
  auto sep = [&](char c) { return verbatim ? is_verbatim_separator(c) : is_separator(c); };

  std::size_t pos = plen;
  if (p.prefix) p.spans.push_back({ComponentKind::Prefix, 0, plen});
  // Either separator may be tested here even after a verbatim prefix, because such a prefix runs
  // up to the next "\" or to the end of the text, so a "/" cannot follow it.
  p.physical_root = plen < path.size() && is_separator(path[plen]);
  if (p.physical_root) {
    p.spans.push_back({ComponentKind::RootDir, plen, plen + 1});
    pos = plen + 1;
  } else if (p.prefix) {
    // An implied root becomes an empty span, so "\\server\share" yields the root 14-14 and lists
    // the same components as "\\server\share\". A verbatim prefix gets no such span: "\\?\C:" is a
    // prefix alone, although has_root is true for it.
    if (p.prefix->has_implicit_root() && !verbatim) {
      p.spans.push_back({ComponentKind::RootDir, plen, plen});
    }
  } else if (!path.empty() && path[0] == '.' && (path.size() == 1 || sep(path[1]))) {
    // A leading "." of a relative path is kept: ".\x" differs from "x"
    // when searched for as a program.
    p.spans.push_back({ComponentKind::CurDir, 0, 1});
    pos = 1;
  }

  // Each turn takes the text up to the next separator; an empty piece comes from repeated
  // separators and adds no span. In "C:\a\\b" the spans are the prefix 0-2, the root 2-3, "a" 3-4
  // and "b" 6-7.
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !sep(path[end])) ++end;
    std::string_view name = path.substr(pos, end - pos);
    if (name == "..") {
      p.spans.push_back({ComponentKind::ParentDir, pos, end});
    } else if (name == ".") {
      if (verbatim) p.spans.push_back({ComponentKind::CurDir, pos, end});
    } else if (!name.empty()) {
      p.spans.push_back({ComponentKind::Normal, pos, end});
    }
    pos = end + 1;
  }
  return p;
}

Component to_component(std::string_view path, const Span& s) {
  // The root reads "\" however it was written, even when its span is empty, so that "/x" and "\x"
  // compare equal by components.
  if (s.kind == ComponentKind::RootDir) return {s.kind, "\\"};
  return {s.kind, std::string(path.substr(s.begin, s.end - s.begin))};
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool Prefix::is_verbatim() const {
  return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUNC ||
         kind == PrefixKind::VerbatimDisk;
}

std::optional<char> Prefix::drive() const {
  if ((kind != PrefixKind::Disk && kind != PrefixKind::VerbatimDisk) || first.empty()) return std::nullopt;
  char c = first[0];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The order of the tests matters: the verbatim and device forms also start with two separators and
// would otherwise be taken for a share on a server named "?" or ".". Within the verbatim forms,
// UNC comes first, then a lone drive, then any other name.
std::optional<Prefix> parse_prefix(std::string_view path) {
  if (matches_at(path, 0, "\\\\")) {
    // A verbatim prefix must be written with "\" only.
    if (matches_at(path, 2, "?\\") && path.substr(0, 4).find('/') == std::string_view::npos) {
      if (matches_at(path, 4, "UNC\\")) {
        auto [server, rest] = next_component(path.substr(8), true);
        auto [share, ignored] = next_component(rest, true);
        (void)ignored;
        return Prefix{PrefixKind::VerbatimUNC, path.substr(0, two_part_length(8, server, share)),
                      server, share};
      }
      std::string_view rest = path.substr(4);
      if (parse_drive_exact(rest)) {
        return Prefix{PrefixKind::VerbatimDisk, path.substr(0, 6), rest.substr(0, 1), {}};
      }
      auto [name, ignored] = next_component(rest, true);
      (void)ignored;
      return Prefix{PrefixKind::Verbatim, path.substr(0, 4 + name.size()), name, {}};
    }
    if (matches_at(path, 2, ".\\")) {
      auto [name, ignored] = next_component(path.substr(4), false);
      (void)ignored;
      return Prefix{PrefixKind::DeviceNS, path.substr(0, 4 + name.size()), name, {}};
    }
    auto [server, rest] = next_component(path.substr(2), false);
    auto [share, ignored] = next_component(rest, false);
    (void)ignored;
    // Both names are needed here, unlike after "\\?\UNC\". "\\server" alone has no prefix and is
    // parsed as a root followed by the name "server".
    if (server.empty() || share.empty()) return std::nullopt;
    return Prefix{PrefixKind::UNC, path.substr(0, two_part_length(2, server, share)), server, share};
  }
  if (parse_drive(path)) return Prefix{PrefixKind::Disk, path.substr(0, 2), path.substr(0, 1), {}};
  return std::nullopt;
}

std::vector<Component> components(std::string_view path) {
  Parsed p = parse(path);
  std::vector<Component> out;
  out.reserve(p.spans.size());
  for (const Span& s : p.spans) out.push_back(to_component(path, s));
  return out;
}

bool has_root(std::string_view path) {
  Parsed p = parse(path);
  return p.physical_root || (p.prefix && p.prefix->has_implicit_root());
}

// Neither test is enough alone: "\x" has a root without a prefix, and "C:x" a prefix without a
// root.
bool is_absolute(std::string_view path) { return parse_prefix(path).has_value() && has_root(path); }

std::string join(std::string_view base, std::string_view tail) {
  const std::optional<Prefix> base_prefix = parse_prefix(base);
  bool need_separator = !base.empty() && !is_separator(base.back());
  // "C:" + "x" is "C:x", relative to the drive's current directory.
  if (base_prefix && base_prefix->kind == PrefixKind::Disk && base_prefix->raw.size() == base.size()) {
    need_separator = false;
  }

  // A tail with just a drive replaces the base as well: "D:\a" and "C:x" give "C:x".
  if (is_absolute(tail) || parse_prefix(tail)) return std::string(tail);

  if (base_prefix && base_prefix->is_verbatim() && !tail.empty()) {
    // Verbatim paths are not normalised by Windows, so "." and ".." of the
    // tail are resolved here.
    std::vector<Component> parts = components(base);
    for (Component& c : components(tail)) {
      switch (c.kind) {
        case ComponentKind::RootDir:
          // The first part of a verbatim base is its prefix, so this drops everything else before
          // the tail's root is added.
          parts.resize(1);
          parts.push_back(std::move(c));
          break;
        case ComponentKind::CurDir:
          break;
        case ComponentKind::ParentDir:
          // Only a name is taken off, so ".." cannot climb past the root or prefix: "\\?\C:\a"
          // with "..\..\b" loses "a", ignores the second ".." and ends as "\\?\C:\b".
          if (!parts.empty() && parts.back().kind == ComponentKind::Normal) parts.pop_back();
          break;
        // Names arrive here. A prefix cannot, since a tail with one has already been returned
        // above.
        default:
          parts.push_back(std::move(c));
      }
    }
    std::string out;
    bool sep = false;
    for (const Component& c : parts) {
      // The root's text is itself the separator, so none is written before or after it. Without a
      // root one is added: "\\?\C:" and "x" become "\\?\C:\x".
      if (sep && c.kind != ComponentKind::RootDir) out.push_back('\\');
      out += c.text;
      sep = c.kind != ComponentKind::RootDir;
    }
    return out;
  }

  if (has_root(tail)) {
    // "\x" is rooted on the drive or share of the base.
    std::string out(base.substr(0, base_prefix ? base_prefix->raw.size() : 0));
    out += tail;
    return out;
  }

  // An empty tail still gets the separator: "C:\a" and "" give "C:\a\".
  std::string out(base);
  if (need_separator) out.push_back('\\');
  out += tail;
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  Parsed p = parse(path);
  if (p.spans.empty()) return std::nullopt;
  ComponentKind last = p.spans.back().kind;
  if (last != ComponentKind::Normal && last != ComponentKind::CurDir && last != ComponentKind::ParentDir) {
    return std::nullopt;
  }
  // Cutting at the end of the span before the last one also removes the separators between them:
  // "C:\a\\b" is cut at 4, giving "C:\a". The root's span includes its separator, so "C:\a" is cut
  // at 3 and keeps it. A single span leaves the empty text.
  std::size_t end = p.spans.size() >= 2 ? p.spans[p.spans.size() - 2].end : 0;
  return std::string(path.substr(0, end));
}

std::string tidy(std::string_view path) {
  const Parsed p = parse(path);
  std::string out;
  bool after_name = false;
  for (const Span& s : p.spans) {
    const std::string_view text = path.substr(s.begin, s.end - s.begin);
    switch (s.kind) {
      case ComponentKind::Prefix:
        out += text;
        break;
      case ComponentKind::RootDir:
        // A root the prefix implies is not written: "\\server\share" stays.
        if (!text.empty()) out.push_back('\\');
        break;
      default:
        // The first name gets no separator: a written root has already put one there, and "C:a"
        // must not turn into "C:\a", which is another place.
        if (after_name) out.push_back('\\');
        out += text;
        after_name = true;
    }
  }
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  Parsed p = parse(path);
  // After a verbatim prefix a trailing "." has its own span, so "\\?\C:\a\." has no file name,
  // while "C:\a\." gives "a".
  if (p.spans.empty() || p.spans.back().kind != ComponentKind::Normal) return std::nullopt;
  const Span& s = p.spans.back();
  return std::string(path.substr(s.begin, s.end - s.begin));
}

bool same_components(std::string_view a, std::string_view b) {
  const std::vector<Component> ca = components(a);
  const std::vector<Component> cb = components(b);
  // Implied roots are listed, so "\\srv\share" and "\\srv\share\" have equal counts; "\\?\C:" and
  // "\\?\C:\" do not, and differ.
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (ca[i].kind != cb[i].kind) return false;
    if (ca[i].kind == ComponentKind::Prefix) {
      const std::optional<Prefix> pa = parse_prefix(ca[i].text);
      const std::optional<Prefix> pb = parse_prefix(cb[i].text);
      // Prefixes compare by their parts, so "\\srv\share" equals "//srv/share"
      // and a drive letter's case does not count.
      if (pa && pb) {
        if (pa->kind != pb->kind) return false;
        if (pa->drive() || pb->drive()) {
          if (pa->drive() != pb->drive()) return false;
        } else if (pa->first != pb->first || pa->second != pb->second) {
          return false;
        }
        // The texts of equal prefixes may still differ, as "c:" and "C:" do, so the plain text
        // comparison below must be skipped.
        continue;
      }
    }
    if (ca[i].text != cb[i].text) return false;
  }
  return true;
}

std::string normalize_windows_path_text(std::string_view path) {
  std::string out;
  // The prefix is looked for before "/" is changed, so only one written with "\" is removed.
  // "\\?\UNC\srv\share\d\" becomes "\\srv\share\d".
  if (path.substr(0, 8) == "\\\\?\\UNC\\") {
    out = "\\\\";
    out += path.substr(8);
  } else if (path.substr(0, 4) == "\\\\?\\") {
    out = path.substr(4);
  } else {
    out = path;
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  // A text made of four or more separators and nothing else ends up empty, hence the empty test in
  // the loop.
  if (out.size() > 3) {
    while (!out.empty() && out.back() == '\\') out.pop_back();
  }
  return out;
}

// The result must be either the whole text or a shorter one with just the prefix changed:
// windows::plain_final_path_of_handle tells from the length alone whether to cut, and then cuts
// its wide text by the same rule, 4 units for a drive and 8, with "\\" put back, for a share.
std::string plain_final_path(std::string_view path) {
  const std::optional<Prefix> prefix = parse_prefix(path);
  if (!prefix || (prefix->kind != PrefixKind::VerbatimDisk && prefix->kind != PrefixKind::VerbatimUNC)) {
    return std::string(path);
  }
  const std::string_view rest = path.substr(prefix->raw.size());
  if (prefix->kind == PrefixKind::VerbatimUNC) {
    // A share needs its server and share names, each one name without it.
    if (prefix->first.empty() || prefix->second.empty() || prefix->raw.find('/') != std::string_view::npos) {
      return std::string(path);
    }
  } else if (rest.empty() || rest.front() != '\\') {
    return std::string(path);  // "\\?\C:" is the volume, "C:" the drive's current folder
  }
  // Each name has to pass, and a single one that fails keeps the whole path as it was:
  // "\\?\C:\a\nul.txt" is returned unchanged, "\\?\C:\a\b" as "C:\a\b". Empty names come from the
  // leading, repeated or trailing "\" and are skipped.
  for (std::string_view names = rest; !names.empty();) {
    const std::size_t slash = names.find('\\');
    const std::string_view name = names.substr(0, slash);
    names = slash == std::string_view::npos ? std::string_view() : names.substr(slash + 1);
    if (name.empty()) continue;
    if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ' ||
        name.find('/') != std::string_view::npos || is_reserved_device_name(name)) {
      return std::string(path);
    }
  }
  std::string out;
  if (prefix->kind == PrefixKind::VerbatimUNC) {
    out = "\\\\";
    out += path.substr(8);  // after "\\?\UNC\"
  } else {
    out = path.substr(4);  // after "\\?\"
  }
  return out;
}

bool is_reserved_device_name(std::string_view name) {
  // Windows reads the name before the first dot, blanks at its end ignored.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // The shortest names have 3 bytes ("CON"), the longest 7 ("CONOUT$"). The count is in bytes, so
  // COM with a superscript digit has 5.
  if (stem.size() < 3 || stem.size() > 7) return false;
  const std::string word = common::to_ascii_upper(stem);
  if (word == "CON" || word == "PRN" || word == "AUX" || word == "NUL" || word == "CONIN$" || word == "CONOUT$") {
    return true;
  }
  if (!word.starts_with("COM") && !word.starts_with("LPT")) return false;
  // "Com1 .mat" has the stem "Com1", leaving "1", and is reserved; "COM10" leaves "10", which is
  // neither one byte nor a superscript digit, and is not.
  const std::string_view number = std::string_view(word).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits one, two and three (U+00B9, U+00B2, U+00B3).
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The first fault found is the one reported. The texts are literals, so the returned view stays
// valid after `name` is gone.
std::optional<std::string_view> portable_file_name_fault(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name is \".\" or \"..\"";
  if (!common::is_valid_utf8(name)) return "the name is not valid UTF-8";
  // Linux stores at most 255 bytes in a name, Windows at most 255 UTF-16
  // units; a longer name would fail only when the file is created. On Linux
  // the byte limit is the tighter one (a UTF-16 unit takes at least a byte).
  if (!common::native_paths_are_windows() && name.size() > kMaxFileNameBytes) {
    return "the name is longer than 255 bytes";
  }
  // The validity test above comes first because the conversion puts U+FFFD in place of invalid
  // bytes, and the count would then be of another text.
  if (common::utf8_to_utf16(name).size() > kMaxFileNameUnits) return "the name is longer than 255 UTF-16 units";
  if (common::contains_control(name)) return "the name holds a control character";
  if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) {
    return "the name holds one of the characters < > : \" / \\ | ? *";
  }
  if (name.back() == '.' || name.back() == ' ') return "the name ends in a dot or a space";
  if (is_reserved_device_name(name)) return "the name is a Windows device name";
  return std::nullopt;
}

std::string quote_command_line_argument(std::string_view argument) {
  bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes counted so far are already in the output; adding as many again doubles
      // them, and one more escapes the quote. For a\"b the count is 1, two are added, and the
      // result is a\\\"b.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string build_command_line(std::string_view program, const std::vector<std::string>& arguments,
                               std::optional<std::string_view> verbatim_last) {
  // The program is not escaped: the C runtime reads the first word up to the next double quote and
  // gives backslashes in it no special meaning. The program text must therefore hold no double
  // quote.
  std::string out = "\"";
  out += program;
  out += '"';
  for (const auto& a : arguments) {
    out += ' ';
    out += quote_command_line_argument(a);
  }
  if (verbatim_last) {
    out += ' ';
    out += *verbatim_last;
  }
  return out;
}

}  // namespace kiv::winpath
