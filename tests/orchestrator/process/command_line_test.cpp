/*
 * Checks how a command line is built from a program, its arguments and an optional raw tail, which
 * install folders may form that tail, and how a child's environment is derived from an inherited
 * one. The cases compare strings and start no process. Argument quoting is tested alone first,
 * then inside a full command line, where the program is quoted even without spaces.
 */
#include "orchestrator/process/command_line.hpp"

#include <gtest/gtest.h>

namespace kiv::orchestrator {
namespace command_line_test {

TEST(CommandLine, QuotesArgumentsAsTheCRuntimeReadsThem) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  // White space or emptiness brings the surrounding quotes, while a quote mark alone is just
  // escaped. A backslash before the closing quote is doubled because a single one would escape
  // that quote and run the argument on.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"a\\\"b", "a\\\\\\\"b"},              // a\"b -> a\\\"b
      {"C:\\dir\\", "C:\\dir\\"},            // trailing backslash kept when unquoted
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // doubled before the closing quote
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"a b\"c", "\"a b\\\"c\""},
      {"-projectPath=C:\\Unity Projects\\Avatar", "\"-projectPath=C:\\Unity Projects\\Avatar\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_command_line_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(CommandLine, ProgramQuotedAndNsisFolderAppendedVerbatim) {
  // The folder holds a space yet stays bare and last: NSIS takes everything after /D= as the path,
  // quotes included.
  EXPECT_EQ(build_command_line("C:\\Tools\\setup.exe", {"/S"}, std::string_view("/D=D:\\My Games\\Tool")),
            "\"C:\\Tools\\setup.exe\" /S /D=D:\\My Games\\Tool");
  EXPECT_EQ(build_command_line("C:\\Program Files\\Unity\\Editor\\Unity.exe", {"-batchmode", ""}),
            "\"C:\\Program Files\\Unity\\Editor\\Unity.exe\" -batchmode \"\"");
  EXPECT_EQ(build_command_line("tool", {}), "\"tool\"");
}

TEST(CommandLine, NsisInstallFolderMustBeADrivePathWithoutQuotesOrControls) {
  struct Case {
    std::string dir;
    bool valid;
  };
  // Controls are judged by code point, not by byte: C2 85 is refused, while C3 A9 passes although
  // both its bytes lie above 0x7F.
  const Case cases[] = {
      {"D:\\Games\\Tool", true},
      {"D:\\My Games\\Tool", true},
      {"c:/games", true},
      {"D:\\", true},
      {"D:", false},
      {"Games\\Tool", false},
      {"\\\\server\\share", false},
      {"1:\\x", false},
      {"D:\\Ga\"mes", false},
      {"D:\\Ga\nmes", false},
      {"D:\\Ga\x7fmes", false},
      {"D:\\Ga\xc2\x85mes", false},  // U+0085
      {"D:\\Spi\xc3\xa9l", true},    // U+00E9 is printable
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_nsis_install_dir(c.dir), c.valid) << c.dir;
}

TEST(ChildEnvironment, RemovesNamesIgnoringCaseThenSets) {
  const std::vector<std::string> inherited = {
      "PATH=/bin", "github_token=secret", "GH_TOKEN=secret", "Home=/home/u", "KEEP=1", "=C:=C:\\x"};
  // Removal touches inherited entries before the given ones are set, so GH_TOKEN returns with the
  // caller's value. Setting HOME also displaces the inherited Home.
  auto env = build_child_environment(inherited, {"GITHUB_TOKEN", "GH_TOKEN"},
                                     {{"GH_TOKEN", "given"}, {"HOME", "/tmp"}});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "KEEP=1", "=C:=C:\\x", "GH_TOKEN=given",
                                           "HOME=/tmp"}));
}

}  // namespace
}  // namespace kiv::orchestrator
