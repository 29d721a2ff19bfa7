#include "common/winpath.hpp"

#include "common/path_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::winpath {
namespace winpath_test {

using K = ComponentKind;

TEST(WinPath, Absolute) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {R"(C:\data\tasks.db)", true},
      {R"(c:/data/tasks.db)", true},
      {R"(C:\)", true},
      {R"(\\server\share\tasks.db)", true},
      {R"(//server/share/tasks.db)", true},
      {R"(\\server\share)", true},  // a share implies its root
      {R"(\\?\C:\data\x)", true},
      {R"(\\?\UNC\server\share\x)", true},
      {R"(\\.\COM1)", true},
      {R"(C:tasks.db)", false},
      {R"(C:)", false},
      {R"(\data\tasks.db)", false},
      {R"(/data/tasks.db)", false},
      {R"(data\tasks.db)", false},
      {R"(tasks.db)", false},
      {R"(\\server)", false},  // no share: a rooted path without prefix
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

TEST(WinPath, Prefixes) {
  struct Case {
    const char* path;
    std::optional<PrefixKind> kind;
    const char* raw;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {R"(c:\x)", PrefixKind::Disk, "c:", "c", ""},
      {R"(C:x)", PrefixKind::Disk, "C:", "C", ""},
      {R"(\\server\share\x)", PrefixKind::UNC, R"(\\server\share)", "server", "share"},
      {R"(//server/share/x)", PrefixKind::UNC, "//server/share", "server", "share"},
      {R"(\\?\C:\x)", PrefixKind::VerbatimDisk, R"(\\?\C:)", "C", ""},
      {R"(\\?\C:)", PrefixKind::VerbatimDisk, R"(\\?\C:)", "C", ""},
      {R"(\\?\C:/x)", PrefixKind::Verbatim, R"(\\?\C:/x)", "C:/x", ""},  // "/" is no separator here
      {R"(\\?\pictures\x)", PrefixKind::Verbatim, R"(\\?\pictures)", "pictures", ""},
      {R"(\\?\UNC\server\share\x)", PrefixKind::VerbatimUNC, R"(\\?\UNC\server\share)", "server", "share"},
      {R"(\\?\UNC\server)", PrefixKind::VerbatimUNC, R"(\\?\UNC\server)", "server", ""},
      {R"(\\.\COM42)", PrefixKind::DeviceNS, R"(\\.\COM42)", "COM42", ""},
      {R"(//./pipe/x)", PrefixKind::DeviceNS, "//./pipe", "pipe", ""},
      {R"(//?/C:/x)", PrefixKind::UNC, "//?/C:", "?", "C:"},  // verbatim only with "\"
      {R"(\\server)", std::nullopt, "", "", ""},
      {R"(\\server\)", std::nullopt, "", "", ""},
      {R"(1:\x)", std::nullopt, "", "", ""},
      {R"(\x)", std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = parse_prefix(c.path);
    ASSERT_EQ(p.has_value(), c.kind.has_value());
    if (!p) continue;
    EXPECT_EQ(p->kind, *c.kind);
    EXPECT_EQ(p->raw, c.raw);
    EXPECT_EQ(p->first, c.first);
    EXPECT_EQ(p->second, c.second);
  }
  EXPECT_EQ(parse_prefix(R"(c:\x)")->drive(), 'C');
  EXPECT_EQ(parse_prefix(R"(\\?\d:\x)")->drive(), 'D');
  EXPECT_EQ(parse_prefix(R"(\\server\share)")->drive(), std::nullopt);
}

TEST(WinPath, Components) {
  struct Case {
    const char* path;
    std::vector<Component> expected;
  };
  const Component root{K::RootDir, "\\"};
  const Case cases[] = {
      {R"(C:\data\x)", {{K::Prefix, "C:"}, root, {K::Normal, "data"}, {K::Normal, "x"}}},
      {R"(C:/a//b/./c/)", {{K::Prefix, "C:"}, root, {K::Normal, "a"}, {K::Normal, "b"}, {K::Normal, "c"}}},
      {R"(C:x)", {{K::Prefix, "C:"}, {K::Normal, "x"}}},
      {R"(.\a\..\b)", {{K::CurDir, "."}, {K::Normal, "a"}, {K::ParentDir, ".."}, {K::Normal, "b"}}},
      {R"(a\.\.)", {{K::Normal, "a"}}},
      {R"(\x)", {root, {K::Normal, "x"}}},
      {R"(\\server\share\dir)", {{K::Prefix, R"(\\server\share)"}, root, {K::Normal, "dir"}}},
      {R"(\\server\share)", {{K::Prefix, R"(\\server\share)"}, root}},
      {R"(\\.\COM1)", {{K::Prefix, R"(\\.\COM1)"}, root}},
      {R"(\\?\UNC\server\share\x)", {{K::Prefix, R"(\\?\UNC\server\share)"}, root, {K::Normal, "x"}}},
      // After a verbatim prefix "." and ".." are kept and "/" is part of a name.
      {R"(\\?\C:\a\.\..\b/c)",
       {{K::Prefix, R"(\\?\C:)"}, root, {K::Normal, "a"}, {K::CurDir, "."}, {K::ParentDir, ".."},
        {K::Normal, "b/c"}}},
      {R"(\\?\C:)", {{K::Prefix, R"(\\?\C:)"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(components(c.path), c.expected) << c.path;
}

TEST(WinPath, Join) {
  struct Case {
    const char* base;
    const char* tail;
    const char* joined;
  };
  const Case cases[] = {
      {R"(C:\Lib)", "downloads-staging", R"(C:\Lib\downloads-staging)"},
      {R"(C:\Lib\)", "x", R"(C:\Lib\x)"},
      {R"(C:/Lib/)", "x", R"(C:/Lib/x)"},
      {R"(C:\)", "x", R"(C:\x)"},
      {R"(C:)", "x", R"(C:x)"},  // relative to the drive's current folder
      {R"(C:\a)", R"(D:\b)", R"(D:\b)"},
      {R"(C:\a)", R"(D:b)", R"(D:b)"},  // any prefix replaces
      {R"(C:\a)", R"(\\server\share\x)", R"(\\server\share\x)"},
      {R"(C:\a\b)", R"(\x)", R"(C:\x)"},  // rooted: keeps only the drive
      {R"(\\server\share\a)", R"(\x)", R"(\\server\share\x)"},
      {R"(a\b)", R"(\x)", R"(\x)"},
      {R"(a)", R"(b\c)", R"(a\b\c)"},
      {"", "x", "x"},
      {"a", "", R"(a\)"},
      {R"(\\?\C:\a)", R"(b\..\c\.\d)", R"(\\?\C:\a\c\d)"},
      {R"(\\?\C:\a)", "b/c", R"(\\?\C:\a\b\c)"},
      {R"(\\?\C:\a)", R"(\x)", R"(\\?\C:\x)"},
      {R"(\\?\C:\a)", R"(..\..\..\x)", R"(\\?\C:\x)"},
      {R"(\\?\C:)", "x", R"(\\?\C:\x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.tail), c.joined) << c.base << " + " << c.tail;
}

TEST(WinPath, ParentAndFileName) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
    std::optional<std::string> file_name;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {R"(C:\Lib\library)", R"(C:\Lib)", "library"},
      {R"(C:\Lib)", R"(C:\)", "Lib"},
      {R"(C:\Lib\)", R"(C:\)", "Lib"},
      {R"(C:\)", none, none},
      {R"(C:)", none, none},
      {R"(C:x)", "C:", "x"},
      {R"(\\server\share\x)", R"(\\server\share\)", "x"},
      {R"(\\server\share)", none, none},
      {R"(a\\b\\)", "a", "b"},
      {R"(a\b\.)", "a", "b"},
      {R"(a\b\..)", R"(a\b)", none},
      {R"(.\x)", ".", "x"},
      {R"(x)", "", "x"},
      {R"(\\?\C:\a\.)", R"(\\?\C:\a)", none},
      {R"(\\?\C:\a/b)", R"(\\?\C:\)", "a/b"},
      {"", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.file_name) << c.path;
  }
}

TEST(WinPath, SameComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {R"(C:\Games\Steam)", R"(c:\Games\Steam)", true},
      {R"(C:\Games\Steam)", R"(C:\games\steam)", false},
      {R"(C:\Games\Steam)", "C:/Games//Steam/", true},
      {R"(C:\Games\.\Steam)", R"(C:\Games\Steam)", true},
      {R"(C:\Games\..\Steam)", R"(C:\Steam)", false},
      {R"(C:\Games)", R"(D:\Games)", false},
      {R"(C:Games)", R"(C:\Games)", false},
      {R"(\\srv\share\x)", "//srv/share/x", true},
      {R"(\\srv\share\x)", R"(\\SRV\share\x)", false},
      {"/mnt/lib/steamapps", "/mnt/lib//steamapps/", true},
      {"a", "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WinPath, NormalizeForDigest) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  const Case cases[] = {
      {R"(\\?\C:\Users\Me\Avatar)", R"(C:\Users\Me\Avatar)"},
      {R"(\\?\UNC\server\share\Avatar)", R"(\\server\share\Avatar)"},
      {R"(\\?\C:\)", R"(C:\)"},               // a drive root keeps its separator
      {R"(C:/Users/Me/Avatar/)", R"(C:\Users\Me\Avatar)"},
      {R"(C:\Users\Me\Avatar\\\)", R"(C:\Users\Me\Avatar)"},
      {R"(c:\users\me\avatar)", R"(c:\users\me\avatar)"},  // case is kept
      {R"(C:/)", R"(C:\)"},
      {R"(\\\\)", ""},                        // longer than 3 bytes: all trimmed
      {R"(\\\)", R"(\\\)"},                   // 3 bytes: kept
      {"/home/u/proj", R"(\home\u\proj)"},
      {R"(\\?\)", ""},                           // the long-form prefix alone
      {R"(\\?\UNC\)", R"(\\)"},                   // the network prefix alone
      {R"(\\?\unc\nas\share)", R"(unc\nas\share)"},  // lower-case "unc" is no network prefix
      {R"(C:\\)", "C:"},                          // four bytes: trimmed
      {"C:\\Caf\xc3\xa9", "C:\\Caf\xc3\xa9"},       // a non-ASCII last letter stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_windows_path_text(c.path), c.normalized) << c.path;
}

// A final path loses its extended-length prefix only where Windows reads
// the rest as the same path.
TEST(WinPath, PlainFinalPath) {
  struct Case {
    const char* path;
    const char* plain;
  };
  const Case cases[] = {
      {R"(\\?\C:\Users\Me\Avatar)", R"(C:\Users\Me\Avatar)"},
      {R"(\\?\Z:\)", R"(Z:\)"},
      {R"(\\?\UNC\server\share\kiv\data)", R"(\\server\share\kiv\data)"},
      {R"(\\?\UNC\server\share)", R"(\\server\share)"},
      {"\\\\?\\C:\\\xe6\x97\xa5\xe6\x9c\xac", "C:\\\xe6\x97\xa5\xe6\x9c\xac"},
      // Kept: names Windows would trim or read as a device, "." and "..",
      // "/" inside a name, the volume itself, a share without its name.
      {R"(\\?\C:\kiv\data.)", R"(\\?\C:\kiv\data.)"},
      {R"(\\?\C:\kiv \data)", R"(\\?\C:\kiv \data)"},
      {R"(\\?\C:\kiv\nul.txt)", R"(\\?\C:\kiv\nul.txt)"},
      {R"(\\?\C:\kiv\..\data)", R"(\\?\C:\kiv\..\data)"},
      {R"(\\?\C:\kiv\a/b)", R"(\\?\C:\kiv\a/b)"},
      {R"(\\?\C:)", R"(\\?\C:)"},
      {R"(\\?\UNC\server)", R"(\\?\UNC\server)"},
      {R"(\\?\Volume{0b1c}\kiv)", R"(\\?\Volume{0b1c}\kiv)"},
      // Other forms are not final paths of the system: unchanged.
      {R"(\\.\C:\kiv)", R"(\\.\C:\kiv)"},
      {R"(C:\kiv)", R"(C:\kiv)"},
      {"/tmp/kiv", "/tmp/kiv"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_final_path(c.path), c.plain) << c.path;
}

// A setting's one spelling keeps every prefix as written: the standard
// library of the Windows build reads "\\server" and "\\?" as a root and a
// name, so a share or an extended-length path rebuilt from its parts loses a
// backslash and names a folder on the current drive.
TEST(WinPath, TidyKeepsThePrefixAsWritten) {
  struct Case {
    const char* path;
    const char* tidy;
  };
  const Case cases[] = {
      {R"(C:\srv\kiv\data)", R"(C:\srv\kiv\data)"},
      {R"(C:/srv//kiv/./data/.)", R"(C:\srv\kiv\data)"},
      {R"(C:\srv\kiv\..\data\)", R"(C:\srv\kiv\..\data)"},  // ".." is kept: a link decides where it leads
      {R"(C:\)", R"(C:\)"},
      {R"(c:x\\y)", R"(c:x\y)"},  // relative to the drive's current folder: no root added
      {R"(\\server\share\kiv\data\)", R"(\\server\share\kiv\data)"},
      {R"(//server/share//kiv/./data)", R"(//server/share\kiv\data)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(\\?\Z:\tmp\kiv\data\)", R"(\\?\Z:\tmp\kiv\data)"},
      {R"(\\?\Z:\)", R"(\\?\Z:\)"},  // the drive's root folder, not the volume "\\?\Z:"
      {R"(\\?\Z:)", R"(\\?\Z:)"},
      // Verbatim: "." and ".." are names, "/" is part of one.
      {R"(\\?\C:\a\.\..\b/c\\d\)", R"(\\?\C:\a\.\..\b/c\d)"},
      {R"(\\?\UNC\server\share\kiv\data)", R"(\\?\UNC\server\share\kiv\data)"},
      {R"(\\?\Volume{0b1c}\kiv)", R"(\\?\Volume{0b1c}\kiv)"},
      {R"(\\.\C:\kiv\.\data\)", R"(\\.\C:\kiv\data)"},
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {R"(\x\\y\)", R"(\x\y)"},
      {R"(.\a\.\b)", R"(.\a\b)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy(c.path), c.tidy) << c.path;
}

TEST(WinPath, PortableFileName) {
  using std::string_literals::operator""s;
  const std::string accepted[] = {"Avatar", "a b", "x.y", ".hidden", "CONSOLE", "COM10", "LPT10", "COM\u00B4",
                                  "CONIN", "CONOUT$x", "日本語の名前", "ab~c", "a..b", ".con"};
  for (const auto& name : accepted) EXPECT_EQ(portable_file_name_fault(name), std::nullopt) << name;
  const std::string refused[] = {"", ".", "..", "x\0y"s, "a\tb", "a\x7f", "a<b", "a>b", "a:b", "a\"b",
                                 "a/b", "a\\b", "a|b", "a?b", "a*b", "name.", "name ", "CON", "con.txt",
                                 "Nul", "COM1", "lpt9.mat", "aux .x", "\xff\xfe", "COM0", "lpt0.txt",
                                 "COM\u00B9", "LPT\u00B2.txt", "com\u00B3", "CONIN$", "conout$.log", "a\u0085b",
                                 "a\u009fb"};
  for (const auto& name : refused) EXPECT_NE(portable_file_name_fault(name), std::nullopt) << name;
}

// The length limit: 255 UTF-16 units everywhere, and on a POSIX build also
// 255 bytes, so a name Linux cannot store is refused before anything is
// created, while Windows takes the 258-byte name of 86 three-byte letters.
TEST(WinPath, PortableFileNameLength) {
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const bool posix = !common::native_paths_are_windows();
  struct Case {
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {repeat("a", 255), false},
      {repeat("a", 256), true},
      {repeat("\u3042", 85), false},        // 255 bytes, 85 units
      {repeat("\u3042", 86), posix},        // 258 bytes, 86 units
      {repeat("\U0001F600", 63), false},    // 252 bytes, 126 units
      {repeat("\U0001F600", 127), posix},   // 508 bytes, 254 units
      {repeat("\U0001F600", 128), true},    // 256 units
  };
  for (const Case& c : cases) {
    const auto fault = portable_file_name_fault(c.name);
    EXPECT_EQ(fault.has_value(), c.refused) << c.name.size() << " bytes";
    if (fault) { EXPECT_TRUE(fault->starts_with("the name is longer than 255 ")) << *fault; }
  }
}

}  // namespace
}  // namespace kiv::winpath
