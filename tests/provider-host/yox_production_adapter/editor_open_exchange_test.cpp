// The open exchange: the command, the stale result, the bridge's answers,
// the time limit, cancellation and whether Unity is started.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor_exchanges_fixture.hpp"
#include "support/env_var.hpp"
#include "support/file_system_traits.hpp"

namespace editor_open_exchange_test {

using editor_exchanges_fixture::ExchangeFixture;
using editor_exchanges_fixture::seconds;
using editor_exchanges_fixture::Value;

// Each test goes through this one call and gets the Result untouched, so it can check either the
// returned Value or the error's code and detail. The inputs all come from the fixture, which is
// why a test changes the fixture first and calls this last.
kiv::Result<Value, kiv::orchestrator::AppErrorV1> open(ExchangeFixture& x) {
  return kiv::provider_host::open_work_project_for_sdk(*x.f.adapter, x.f.line, x.task());
}

TEST(EditorOpenExchange, AStaleResultIsRemovedAndTheNewOneReturnedWhole) {
  ExchangeFixture x;
  // The stale result would pass as a good answer: it names run R and has avatarSelected true. If
  // it were left in place, the call would end at 0 s and return the "old" field, so the checks on
  // the text and on the elapsed second would both fail.
  x.write("yox-open.result.json", Value::parse(R"({"runId":"R","avatarSelected":true,"old":true})"));
  x.at(seconds(1), [&] {
    // The command has to be on disk before the answer comes, as exactly this compact text, key
    // order included.
    EXPECT_EQ(x.read("yox-open.json"),
              R"({"schemaVersion":"0.1","runId":"R","avatarGlobalObjectId":"GlobalObjectId_V1-1-abc"})");
    x.write("yox-open.result.json", Value::parse(R"({"runId":"R","avatarSelected":true,"scene":"KIV"})"));
  });
  auto opened = open(x);
  ASSERT_TRUE(opened) << opened.error().code;
  // Comparing the whole text shows that extra fields such as scene are passed on, not just the two
  // that decide success.
  EXPECT_EQ(kiv::json::write_compact(*opened), R"({"runId":"R","avatarSelected":true,"scene":"KIV"})");
  EXPECT_EQ(x.elapsed, seconds(1));
  EXPECT_EQ(x.starts, std::vector<std::string>{std::string(KIV_FAKE_UNITY) + " " + x.f.project.string()});
  EXPECT_TRUE(std::filesystem::exists(x.f.project / "Packages/com.tu-m.kiv/Editor/Yox/B.cs"));
  ASSERT_EQ(x.reports.size(), 1u);
  const Value& report = x.reports[0];
  EXPECT_EQ(report["step"], "open");
  EXPECT_EQ(report["name"], "Open the work project in Unity");
  EXPECT_EQ(report["unity"]["stage"], "starting");
  EXPECT_EQ(report["unity"]["lastActivityAt"], report["startedAt"]);
}

TEST(EditorOpenExchange, AnswersEndTheWaitAsTheBridgeSays) {
  struct Case {
    const char* name;
    const char* text;  // written after 2 s; null: nothing
    const char* code;
    double ends_at;
  };
  // An answer that parses ends the wait at 2 s, whatever it says. Text that does not parse counts
  // as not there yet, so the wait goes on to the limit of 600 s. avatarSelected has to be the JSON
  // boolean true: the text "true" is refused just like false.
  const Case cases[] = {
      {"other line", R"({"runId":"B","avatarSelected":true})", "open_failed", 2},
      {"editor unavailable", R"({"runId":"R","reason":"editor_unavailable"})", "editor_unavailable", 2},
      {"not selected, at once", R"({"runId":"R","avatarSelected":false})", "sdk_handoff_incomplete", 2},
      {"selected as a text", R"({"runId":"R","avatarSelected":"true"})", "sdk_handoff_incomplete", 2},
      {"still being written", R"({"runId":"R",)", "sdk_handoff_timeout", 600},
      {"nothing", nullptr, "sdk_handoff_timeout", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeFixture x;
    if (c.text != nullptr) x.at(seconds(2), [&] { x.write_raw("yox-open.result.json", c.text); });
    auto opened = open(x);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, std::string("kiv.yox_production.") + c.code);
    EXPECT_EQ(x.elapsed, seconds(c.ends_at));
    // Unlike cancellation, these endings leave the command in the bridge folder.
    EXPECT_TRUE(x.exists("yox-open.json"));
  }
  ExchangeFixture other;
  other.at(seconds(1), [&] { other.write_raw("yox-open.result.json", R"({"runId":"B"})"); });
  EXPECT_EQ(editor_exchanges_fixture::detail(open(other).error()), "Unity answered for another production line.");
}

TEST(EditorOpenExchange, CancellationRemovesTheCommand) {
  ExchangeFixture x;
  // No answer is written in this test, so cancellation alone ends the wait, at 3 s instead of 600
  // s.
  x.cancel_from = seconds(3);
  auto opened = open(x);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "kiv.task.cancelled");
  EXPECT_EQ(x.elapsed, seconds(3));
  EXPECT_FALSE(x.exists("yox-open.json"));
}

TEST(EditorOpenExchange, RefusalsWriteNothing) {
  ExchangeFixture empty_identity;
  // An identity that is present but empty counts as none, and it is checked before the bridge
  // folder is made.
  empty_identity.f.line.result = Value::parse(R"({"facts":{"avatarGlobalObjectId":""}})");
  auto refused = open(empty_identity);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.result_invalid");
  EXPECT_EQ(editor_exchanges_fixture::detail(refused.error()), "Result has no Avatar identity.");
  EXPECT_FALSE(std::filesystem::exists(empty_identity.f.project / ".kiv/bridge"));

  ExchangeFixture unverified;
  // With no versions the verifier accepts no editor, and this refusal too comes before anything is
  // written.
  unverified.f.verifier->versions.clear();
  EXPECT_EQ(open(unverified).error().code, "kiv.yox_production.editor_unavailable");
  EXPECT_FALSE(std::filesystem::exists(unverified.f.project / ".kiv/bridge"));
}

// A pipe or a link where the result should be is no answer, and never blocks.
TEST(EditorOpenExchange, APipeOrALinkIsNoAnswer) {
  if (!kiv::test_support::kHasFifos && !kiv::test_support::can_make_symlinks()) {
    GTEST_SKIP() << "this system makes neither named pipes nor symbolic links";
  }
  if (kiv::test_support::kHasFifos) {
    ExchangeFixture x;
    x.at(seconds(1), [&] {
      // ASSERT_TRUE returns from the lambda alone: if the pipe cannot be made, the test is marked
      // as failed but open still runs to its end.
      ASSERT_TRUE(kiv::test_support::make_fifo(x.bridge("yox-open.result.json"))) << kiv::test_support::kNoFifos;
    });
    EXPECT_EQ(open(x).error().code, "kiv.yox_production.sdk_handoff_timeout");
  }
  if (kiv::test_support::can_make_symlinks()) {
    ExchangeFixture linked;
    linked.at(seconds(1), [&] {
      // The link's target is a complete, good answer for run R, so the timeout can only come from
      // the result being a link.
      linked.write_raw("real.json", R"({"runId":"R","avatarSelected":true})");
      ASSERT_TRUE(kiv::test_support::make_symlink(linked.bridge("real.json"), linked.bridge("yox-open.result.json")));
    });
    EXPECT_EQ(open(linked).error().code, "kiv.yox_production.sdk_handoff_timeout");
  }
}

TEST(EditorOpenExchange, OnlyTheDesktopValueOneSuppressesTheStart) {
  struct Case {
    const char* value;  // null: unset
    bool started;
  };
  // The value is compared as a whole: "1 " with its trailing space starts Unity, just as "true",
  // an empty value and an unset variable do.
  const Case cases[] = {{"1", false}, {"true", true}, {"1 ", true}, {"", true}, {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value != nullptr) {
      kiv::test_support::set_env("KIV_YOX_HANDOFF_FROM_DESKTOP", c.value);
    } else {
      kiv::test_support::unset_env("KIV_YOX_HANDOFF_FROM_DESKTOP");
    }
    ExchangeFixture x;
    x.at(seconds(0.25), [&] { x.write_raw("yox-open.result.json", R"({"runId":"R","avatarSelected":true})"); });
    EXPECT_TRUE(open(x));
    EXPECT_EQ(x.starts.size(), c.started ? 1u : 0u);
  }
  // The variable is cleared so that the empty list of starts below can only be due to the held
  // project, and so that no later test in this process inherits it.
  kiv::test_support::unset_env("KIV_YOX_HANDOFF_FROM_DESKTOP");

  // A project Unity holds is neither started nor given a new bridge.
  ExchangeFixture held;
  held.f.hold_project(true);
  held.at(seconds(0.25), [&] { held.write_raw("yox-open.result.json", R"({"runId":"R","avatarSelected":true})"); });
  // A held project is no error: the command is still sent and the answer returned, only the start
  // is left out.
  EXPECT_TRUE(open(held));
  EXPECT_TRUE(held.starts.empty());
  EXPECT_FALSE(std::filesystem::exists(held.f.project / "Packages/com.tu-m.kiv"));
}

}  // namespace editor_open_exchange_test
