// The close exchange: the run marker, the command, the receipt rules, Unity's
// release of the project, the time-out result and the cancel file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor_exchanges_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace editor_close_exchange_test {

using editor_exchanges_fixture::ExchangeFixture;
using editor_exchanges_fixture::seconds;
using editor_exchanges_fixture::Value;
using kiv::orchestrator::EditorCloseResult;

kiv::Result<EditorCloseResult, kiv::orchestrator::AppErrorV1> close(ExchangeFixture& x) {
  return kiv::provider_host::run_editor_close_exchange(*x.f.adapter, x.f.line, x.task());
}

// The close id of the command now in the exchange folder.
std::string close_id_of(const ExchangeFixture& x) {
  // Works only while the command file is there, so the tests call it from steps scheduled during
  // the exchange.
  return Value::parse(x.read("yox-close.json"))["closeId"].get<std::string>();
}

// A well-formed receipt for the line R, which some tests then change in one place. The saved
// argument sets both the scenes and the assets member, and editorClosed stays false, because a
// receipt that claims true is refused.
Value receipt(const std::string& close_id, const char* outcome, bool saved, const char* reason) {
  Value r = Value::object();
  r["schemaVersion"] = "0.1";
  r["runId"] = "R";
  r["closeId"] = close_id;
  r["outcome"] = outcome;
  r["scenesSaved"] = saved;
  r["assetsSaved"] = saved;
  r["editorClosed"] = false;
  r["reason"] = reason;
  r["detail"] = "";
  return r;
}

// The receipt at 1 s does not end the wait: Unity holds the project until 5 s, and that release
// ends it. editor_closed is therefore true although the receipt says false. The blanks and the
// line break around the marker's R are ignored.
TEST(EditorCloseExchange, ACleanCloseEndsWhenUnityLetsGo) {
  ExchangeFixture x;
  kiv::test_support::write_text(x.f.project / ".kiv/yox-run.txt", "  R\n");
  // Left over from an earlier close, and gone by the time the new command can be read.
  x.write_raw("yox-close.cancel", "old");
  x.f.hold_project(true);
  std::string id;
  x.at(seconds(1), [&] {
    const std::string command = x.read("yox-close.json");
    id = close_id_of(x);
    // The length of a UUID in text form with its hyphens.
    EXPECT_EQ(id.size(), 36u);
    // Compares the text up to the expiry time, whose value varies, so the order of the members is
    // fixed as well.
    EXPECT_TRUE(command.starts_with(R"({"schemaVersion":"0.1","runId":"R","closeId":")" + id +
                                    R"(","confirmed":true,"expiresAt":")"))
        << command;
    EXPECT_FALSE(x.exists("yox-close.cancel"));
    x.write("yox-close.result.json", receipt(id, "saved", true, ""));
  });
  x.at(seconds(5), [&] { x.f.hold_project(false); });
  auto closed = close(x);
  ASSERT_TRUE(closed) << closed.error().code;
  EXPECT_EQ(closed->outcome, "saved");
  EXPECT_TRUE(closed->editor_closed);
  EXPECT_EQ(closed->close_id, id);
  EXPECT_EQ(x.elapsed, seconds(5));
  // After a full close the command is gone and no cancel file is left, but the receipt stays.
  EXPECT_FALSE(x.exists("yox-close.json"));
  EXPECT_FALSE(x.exists("yox-close.cancel"));
  EXPECT_TRUE(x.exists("yox-close.result.json"));
}

// The project is held throughout, so only the refusal ends early, at 1 s. A receipt with another
// close id is passed over and the wait runs its full 120 s. A saved receipt waits that long too,
// and keeps the outcome "saved" with "timeout" as the reason.
TEST(EditorCloseExchange, ReceiptsAndTimeOutsGiveTheirResults) {
  struct Case {
    const char* name;
    std::function<void(ExchangeFixture&)> editor;  // at 1 s
    const char* outcome;
    const char* reason;
    const char* detail;
    double ends_at;
  };
  const Case cases[] = {
      {"an earlier close's receipt", [](ExchangeFixture& x) { x.write("yox-close.result.json", receipt("old-id", "saved", true, "")); },
       "failed", "timeout", kiv::orchestrator::kCloseTimeoutNoReceiptDetail.data(), 120},
      {"saved while held", [](ExchangeFixture& x) { x.write("yox-close.result.json", receipt(close_id_of(x), "saved", true, "")); },
       "saved", "timeout", kiv::orchestrator::kCloseTimeoutStillHeldDetail.data(), 120},
      {"refused while held", [](ExchangeFixture& x) {
         x.write("yox-close.result.json", receipt(close_id_of(x), "failed", false, "untitled_scene"));
       },
       "failed", "untitled_scene", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeFixture x;
    x.f.hold_project(true);
    x.at(seconds(1), [&] { c.editor(x); });
    auto closed = close(x);
    ASSERT_TRUE(closed) << closed.error().code;
    EXPECT_EQ(closed->outcome, c.outcome);
    EXPECT_EQ(closed->reason, c.reason);
    EXPECT_EQ(closed->detail, c.detail);
    EXPECT_FALSE(closed->editor_closed);
    EXPECT_EQ(x.elapsed, seconds(c.ends_at));
    // Each of these ends leaves a cancel file holding the close id, which ties it to this close
    // and no other.
    EXPECT_EQ(x.read("yox-close.cancel"), closed->close_id);
    EXPECT_FALSE(x.exists("yox-close.json"));
  }
}

TEST(EditorCloseExchange, BrokenReceiptsEndTheWait) {
  struct Case {
    const char* name;
    std::function<void(ExchangeFixture&)> editor;
    const char* detail;  // null: the reader's own message
  };
  auto contradictory = [](const char* outcome, bool saved, const char* reason, bool closed) {
    // Reads the close id when the step runs, since there is no id yet while the table is built.
    // The captured pointers lead to string literals, so they stay valid in the copies.
    return [=](ExchangeFixture& x) {
      Value r = receipt(close_id_of(x), outcome, saved, reason);
      r["editorClosed"] = closed;
      x.write("yox-close.result.json", r);
    };
  };
  // These strings have to outlive the table, which keeps their c_str() pointers.
  const std::string facts(kiv::orchestrator::kCloseReceiptContradictory);
  const std::string bounded(kiv::orchestrator::kCloseReceiptNotBounded);
  const Case cases[] = {
      {"saved and expired", contradictory("saved", true, "expired", false), facts.c_str()},
      {"failed without reason", contradictory("failed", false, "", false), facts.c_str()},
      {"claims closed", contradictory("saved", true, "", true), facts.c_str()},
      {"saved without assets",
       [](ExchangeFixture& x) {
         Value r = receipt(close_id_of(x), "saved", true, "");
         r["assetsSaved"] = false;
         x.write("yox-close.result.json", r);
       },
       facts.c_str()},
      {"16,385 bytes",
       [](ExchangeFixture& x) {
         std::string text = kiv::json::write_compact(receipt(close_id_of(x), "saved", true, ""));
         // Pads with blanks, which JSON allows at the end, to one byte above 16,384. The content
         // stays valid, so the size alone is the reason for the refusal.
         x.write_raw("yox-close.result.json", text + std::string(16385 - text.size(), ' '));
       },
       bounded.c_str()},
      {"a link",
       [](ExchangeFixture& x) {
         // The link leads to a valid receipt, so it is refused for being a link.
         x.write("real.json", receipt(close_id_of(x), "saved", true, ""));
         ASSERT_TRUE(kiv::test_support::make_symlink(x.bridge("real.json"), x.bridge("yox-close.result.json")));
       },
       bounded.c_str()},
      {"no detail",
       [](ExchangeFixture& x) {
         Value r = receipt(close_id_of(x), "saved", true, "");
         r.erase("detail");
         x.write("yox-close.result.json", r);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // (The link case only where this system makes links.)
    if (c.name == std::string_view("a link") && !kiv::test_support::can_make_symlinks()) continue;
    ExchangeFixture x;
    x.f.hold_project(true);
    x.at(seconds(1), [&] { c.editor(x); });
    auto closed = close(x);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, "kiv.yox_production.receipt_invalid");
    if (c.detail != nullptr) {
      EXPECT_EQ(editor_exchanges_fixture::detail(closed.error()), c.detail);
    }
    // A broken receipt ends the exchange as soon as it is read, even with the project held.
    EXPECT_EQ(x.elapsed, seconds(1));
    EXPECT_TRUE(x.exists("yox-close.cancel"));
    EXPECT_FALSE(x.exists("yox-close.json"));
  }
}

TEST(EditorCloseExchange, TheRunMarkerMustNameTheLine) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* detail;  // null: the system's text
  };
  const Case cases[] = {
      {"another line", [](const auto& p) { kiv::test_support::write_text(p, "B\n"); },
       "The work project's run marker changed."},
      {"missing", [](const auto& p) { std::filesystem::remove(p); }, nullptr},
      {"a pipe",
       [](const auto& p) {
         // Opening a pipe for reading normally blocks until a writer comes, and here none does;
         // reading the marker has to fail instead of hanging.
         std::filesystem::remove(p);
         ASSERT_TRUE(kiv::test_support::make_fifo(p)) << kiv::test_support::kNoFifos;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // (The pipe case only where this system has named pipes.)
    if (c.name == std::string_view("a pipe") && !kiv::test_support::kHasFifos) continue;
    ExchangeFixture x;
    // The marker is checked before old files are cleared, so this receipt is still there after the
    // refusal and no command has been written.
    x.write_raw("yox-close.result.json", "stale");
    c.make(x.f.project / ".kiv/yox-run.txt");
    auto closed = close(x);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, "kiv.yox_production.editor_close_failed");
    if (c.detail != nullptr) {
      EXPECT_EQ(editor_exchanges_fixture::detail(closed.error()), c.detail);
    }
    EXPECT_TRUE(x.exists("yox-close.result.json"));
    EXPECT_FALSE(x.exists("yox-close.json"));
  }
}

// The receipt arrives at 1 s but the project stays held, so the exchange is still waiting when
// cancellation starts at 2 s. The caller then gets the cancellation error and not the saved
// outcome, and a cancel file is left in place of the command.
TEST(EditorCloseExchange, CancellationDropsAnAcceptedReceipt) {
  ExchangeFixture x;
  x.f.hold_project(true);
  x.at(seconds(1), [&] { x.write("yox-close.result.json", receipt(close_id_of(x), "saved", true, "")); });
  x.cancel_from = seconds(2);
  auto closed = close(x);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, "kiv.task.cancelled");
  EXPECT_TRUE(x.exists("yox-close.cancel"));
  EXPECT_FALSE(x.exists("yox-close.json"));
}

}  // namespace editor_close_exchange_test
