// The provider binary's command-line modes, driven through pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "support/subprocess.hpp"
#include "support/build_paths.hpp"

namespace command_line_modes_test {

using namespace std::chrono_literals;
using kiv::test::Subprocess;
using Clock = std::chrono::steady_clock;

struct Outcome {
  // Stays -1 when the process does not end within the limit, or ends without an exit code, so it
  // cannot pass for the expected 0 or 1.
  int exit_code = -1;
  // The first line only, and empty when no line came.
  std::string stdout_line;
  std::string stderr_text;
};

// Standard input is closed at once, so a mode that reads it meets the end of input instead of
// waiting. The error text is taken after the wait, when the process has had its chance to write
// it. The two limits apply one after the other, so a hanging process can take both.
Outcome run_to_end(std::vector<std::string> args) {
  Subprocess p(kiv::test::provider_command(std::move(args)));
  p.close_stdin();
  Outcome o;
  o.stdout_line = p.read_line(kiv::test::provider_limit(5s)).value_or("");
  auto status = p.wait(kiv::test::provider_limit(5s));
  // Two separate absences are tested: no status within the limit, and a status without an exit
  // code.
  if (status && status->exit_code) o.exit_code = *status->exit_code;
  o.stderr_text = p.stderr_text();
  return o;
}

TEST(ProviderBinary, FailuresOfTheServingArgumentsAreOneLineAndExitCode1) {
  const std::string usage =
      "KIV host provider failed: usage: provider --database <absolute-path>\n";
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  // The first five break the form of the command line: nothing, no value, one value too many,
  // wrong letter case, and a mode name after the path. The last two have the right form but a path
  // that is not absolute, and get a message of their own.
  const Case cases[] = {
      {{}, usage},
      {{"--database"}, usage},
      {{"--database", "/tmp/a.db", "/tmp/b.db"}, usage},
      {{"--DATABASE", "/tmp/a.db"}, usage},
      {{"--database", "/tmp/a.db", "--list-drives"}, usage},
      {{"--database", "data\\tasks.db"},
       "KIV host provider failed: Provider database path must be absolute\n"},
      // A drive without a root is relative to that drive's current folder.
      {{"--database", "C:tasks.db"},
       "KIV host provider failed: Provider database path must be absolute\n"},
  };
  for (const auto& c : cases) {
    auto o = run_to_end(c.args);
    // The expected text is printed with a failure because it is what tells the kinds of cases
    // apart.
    EXPECT_EQ(o.exit_code, 1) << c.stderr_text;
    EXPECT_EQ(o.stderr_text, c.stderr_text);
    EXPECT_EQ(o.stdout_line, "");
  }
}

TEST(ProviderBinary, ServingWithoutStandardInputHandle) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "Wine gives a program started without descriptor 0 a standard input handle that fails "
                    "reads, not the null handle Windows gives a process without one";
  }
  const auto command =
      kiv::test::provider_command({"--database", kiv::test::provider_path(std::string_view("/tmp/kiv-e2e/tasks.db"))});
  // The shell's "<&-" closes descriptor 0, and "exec" replaces the shell, so the exit code and
  // error text read below are the provider's own. "sh" fills $0; without it the program path would
  // be taken for $0 and drop out of "$@".
  std::vector<std::string> shell{"-c", "exec \"$@\" <&-", "sh", command.program};
  shell.insert(shell.end(), command.arguments.begin(), command.arguments.end());
  Subprocess p("/bin/sh", shell);
  auto status = p.wait(kiv::test::provider_limit(5s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 1);
  EXPECT_EQ(p.stderr_text(), "KIV provider: no stdin handle available\n");
}

TEST(ProviderBinary, DriveListIsOneDocumentAndFurtherArgumentsAreIgnored) {
  // The mode is chosen by the first argument. The same two options the other way round are a usage
  // error, as the serving cases above show.
  auto o = run_to_end({"--list-drives", "--database", "C:\\x"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.stderr_text, "");
  if (!kiv::test::provider_under_wine()) {
    // Outside Wine the list is empty but the document is still written. Comparing the text pins
    // the order of the members too.
    EXPECT_EQ(o.stdout_line, R"({"schemaVersion":"0.1","drives":[]})");
    return;
  }
  // Windows lists its drives (Wine has at least C: and Z:).
  auto doc = kiv::json::parse(o.stdout_line).value_or(kiv::json::Value::value_t::discarded);
  ASSERT_TRUE(doc.is_object()) << o.stdout_line;
  EXPECT_EQ(doc["schemaVersion"], "0.1");
  ASSERT_TRUE(doc["drives"].is_array()) << o.stdout_line;
  EXPECT_FALSE(doc["drives"].empty());
  for (const auto& root : doc["drives"]) {
    // A root is a letter, a colon and a backslash, as in C:\, which makes three characters; the
    // test checks the last two.
    EXPECT_TRUE(root.is_string() && root.get<std::string>().size() == 3 && root.get<std::string>().substr(1) == ":\\")
        << root;
  }
}

// How long the observer's first line may take: a start under Wine takes a
// second or more of its own.
std::chrono::milliseconds first_line_limit() { return kiv::test::provider_under_wine() ? 5000ms : 1500ms; }

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on.
void expect_sample_line(const std::optional<std::string>& line) {
  ASSERT_TRUE(line) << "no line";
  auto doc = kiv::json::parse(*line).value_or(kiv::json::Value::value_t::discarded);
  ASSERT_TRUE(doc.is_object()) << *line;
  ASSERT_EQ(doc.size(), 2u) << *line;
  // The document keeps its members in the order written, so this pins "cpuUsagePercent" as the
  // first of the two.
  EXPECT_EQ(doc.begin().key(), "cpuUsagePercent");
  EXPECT_TRUE(doc["cpuUsagePercent"].is_number() || doc["cpuUsagePercent"].is_null());
  // Wine has no processor counter: its samples carry no value.
  if (kiv::test::provider_under_wine()) { EXPECT_TRUE(doc["cpuUsagePercent"].is_null()) << *line; }
  EXPECT_EQ(doc["gpus"], nlohmann::ordered_json::array());
}

TEST(ProviderBinary, ObserverWritesALineAtOnceThenEveryTwoSecondsUntilAByte) {
  // The second argument has no meaning to this mode and has to be accepted all the same.
  Subprocess p(kiv::test::provider_command({"--observe-system-resources", "ignored"}));
  auto started = Clock::now();
  const auto first_limit = first_line_limit();
  expect_sample_line(p.read_line(first_limit));
  EXPECT_LT(Clock::now() - started, first_limit);
  // Taken after the first line has been read and checked, so the measured gap can come out a
  // little under two seconds. That is why the lower bound is 1500ms, while 8s leaves room for a
  // slow machine.
  const auto first = Clock::now();
  expect_sample_line(p.read_line(8s));
  auto second = Clock::now() - first;
  EXPECT_GT(second, 1500ms);
  EXPECT_LT(second, 8s);
  // Standard input stays open after the byte, so it is the byte and not the end of input that
  // stops the observer.
  ASSERT_TRUE(p.write("x"));
  auto status = p.wait(kiv::test::provider_limit(2500ms));
  ASSERT_TRUE(status) << "still running after the stop byte";
  EXPECT_EQ(status->exit_code, 0);
  EXPECT_EQ(p.stderr_text(), "");
}

TEST(ProviderBinary, ObserverEndsAtEndOfInput) {
  Subprocess p(kiv::test::provider_command({"--observe-system-resources"}));
  expect_sample_line(p.read_line(first_line_limit()));
  // No byte is sent here; closing the pipe alone has to end the process, and with the same exit
  // code 0.
  p.close_stdin();
  auto status = p.wait(kiv::test::provider_limit(2500ms));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 0);
}

TEST(ProviderBinary, ObserverOnABrokenPipeFailsWithExitCode1) {
  Subprocess::Options options;
  // With the reading end closed, the observer's output has nowhere to go. Standard input is left
  // open and unused, so the failed write is what ends the process.
  options.close_stdout_reader = true;
  Subprocess p(kiv::test::provider_command({"--observe-system-resources"}), options);
  auto status = p.wait(kiv::test::provider_limit(2500ms));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 1);
  if (kiv::test::provider_under_wine()) {
    // Windows names the closed pipe in its own words, and Wine adds a line.
    EXPECT_TRUE(p.stderr_text().starts_with("KIV host provider failed: ")) << p.stderr_text();
    return;
  }
  // The text after the prefix is the system's own message for a broken pipe, so it is built from
  // the error code rather than spelled out.
  EXPECT_EQ(p.stderr_text(),
            "KIV host provider failed: " +
                std::make_error_code(std::errc::broken_pipe).message() + "\n");
}

}  // namespace
