// A bridge diagnostic as the build record keeps it, and the editor-close
// receipt: its reader, the rules a bridge receipt must keep,
// the one-look receipt file check and the two time-out results.
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/diagnostic.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "record_round_trip.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace editor_close_result_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::set;
using reader_cases::Value;
using Status = EditorCloseReceipt::Status;

// The check accepts this receipt for run-1 and close-1. Table rows start from it and change a few
// keys, so a refusal can be put down to that change as long as this text stays valid by itself.
const Value kSaved = Value::parse(R"({"schemaVersion":"0.1","runId":"run-1","closeId":"close-1",
  "outcome":"saved","scenesSaved":true,"assetsSaved":true,"editorClosed":false,"reason":"","detail":""})");

// A consistent failed receipt: a saved outcome may carry no reason and needs both saved flags, so
// the fields are changed together. assetsSaved stays true, which the check allows for a failure.
// An empty reason or "timeout" still reads well but is refused as contradictory.
Value failed_with(const char* reason) {
  Value v = set(kSaved, "/outcome", "failed");
  v["scenesSaved"] = false;
  v["reason"] = reason;
  v["detail"] = "Save the untitled scene in Unity first, then try again.";
  return v;
}

std::string detail_of(const AppErrorV1& error) { return std::get<std::string>(error.params->at("detail")); }

// Unlike the close receipt, this reader skips keys it does not know, even nested ones, while its
// three named keys stay required. With severity and message both absent the error names severity,
// the earlier of the two in array order.
TEST(DiagnosticRecord, ReaderRules) {
  const Value base = Value::parse(R"({"code":"kiv.bridge.slow","severity":"warning","message":"took long"})");
  const Diagnostic expected{"kiv.bridge.slow", DiagnosticSeverity::Warning, "took long"};
  const std::vector<Case<Diagnostic>> cases = {
      {"object", base.dump(), "", [&](const auto& d) { EXPECT_EQ(d, expected); }},
      {"array", R"(["kiv.bridge.slow","warning","took long"])", "", [&](const auto& d) { EXPECT_EQ(d, expected); }},
      {"a fourth key holding an object is dropped", set(base, "/data", Value::parse(R"({"a":[1,{"b":2}]})")).dump(), "",
       [&](const auto& d) { EXPECT_EQ(d, expected); }},
      {"severity outside the three", set(base, "/severity", "fatal").dump(),
       "unknown variant `fatal`, expected one of `info`, `warning`, `error`"},
      {"severity as one-entry object", set(base, "/severity", Value::parse(R"({"error":null})")).dump(), "",
       [](const auto& d) { EXPECT_EQ(d.severity, DiagnosticSeverity::Error); }},
      {"message null", set(base, "/message", nullptr).dump(), "invalid type: null, expected a string"},
      {"without severity and message", erase(erase(base, "/message"), "/severity").dump(), "missing field `severity`"},
      {"two values", R"(["c","info"])", "invalid length 2, expected struct Diagnostic with 3 elements"},
      {"four values", R"(["c","info","m",null])", "invalid length 4, expected fewer elements in array"},
      {"repeated code", reader_cases::repeat_in(base, "", R"("code":"x")"), "duplicate field `code`"},
  };
  reader_cases::run<Diagnostic>(kiv::json::from_text<Diagnostic>, cases);
  record_round_trip::expect_round_trips(expected);
}

// The reader checks shape and types, not meaning: outcome "timeout" reads well here, while
// check_editor_close_receipt_text refuses the same receipt as contradictory. An unknown key is an
// error already at this level.
TEST(EditorCloseResultRecord, ReaderRules) {
  const std::vector<Case<EditorCloseResult>> cases = {
      {"object", kSaved.dump(), "", [](const auto& r) { EXPECT_TRUE(r.scenes_saved); }},
      {"array form", R"(["0.1","run-1","close-1","failed",false,true,false,"editor_busy","busy"])", "",
       [](const auto& r) {
         EXPECT_EQ(r.reason, "editor_busy");
         EXPECT_TRUE(r.assets_saved);
       }},
      {"outcome is free text", set(kSaved, "/outcome", "timeout").dump(), ""},
      {"eight values", R"(["0.1","run-1","close-1","failed",false,true,false,"editor_busy"])",
       "invalid length 8, expected struct EditorCloseResult with 9 elements"},
      {"ten values", R"(["0.1","run-1","close-1","failed",false,true,false,"x","y",1])",
       "invalid length 10, expected fewer elements in array"},
      {"extra key", set(kSaved, "/bridgeVersion", "1.2").dump(),
       "unknown field `bridgeVersion`, expected one of `schemaVersion`, `runId`, `closeId`, `outcome`, "
       "`scenesSaved`, `assetsSaved`, `editorClosed`, `reason`, `detail`"},
      {"without detail", erase(kSaved, "/detail").dump(), "missing field `detail`"},
      {"without runId and detail", erase(erase(kSaved, "/detail"), "/runId").dump(), "missing field `runId`"},
      {"editorClosed 1", set(kSaved, "/editorClosed", 1).dump(), "invalid type: integer `1`, expected a boolean"},
      {"scenesSaved text", set(kSaved, "/scenesSaved", "true").dump(),
       "invalid type: string \"true\", expected a boolean"},
      {"reason null", set(kSaved, "/reason", nullptr).dump(), "invalid type: null, expected a string"},
      {"repeated key", reader_cases::repeat_in(kSaved, "", R"("outcome":"saved")"), "duplicate field `outcome`"},
      {"a number", "5", "invalid type: integer `5`, expected struct EditorCloseResult"},
  };
  reader_cases::run<EditorCloseResult>(kiv::json::from_text<EditorCloseResult>, cases);
}

TEST(EditorCloseResultRecord, WritesNineKeysInOrderAndRoundTrips) {
  const EditorCloseResult saved = *kiv::json::from_value<EditorCloseResult>(kSaved);
  EXPECT_EQ(kiv::json::to_value(saved), kSaved);
  EXPECT_EQ(kiv::json::to_compact(saved),
            R"({"schemaVersion":"0.1","runId":"run-1","closeId":"close-1","outcome":"saved","scenesSaved":true,)"
            R"("assetsSaved":true,"editorClosed":false,"reason":"","detail":""})");
  record_round_trip::expect_round_trips(saved);
  record_round_trip::expect_round_trips(*kiv::json::from_value<EditorCloseResult>(failed_with("untitled_scene")));
}

// The rows show an order of checks. The ids are looked at before the record is read: a closeId of
// 7, or none, gives OtherRequest and not a type or missing-field error. With matching ids the
// strict reader runs, and its message becomes the detail. Last come the rules on values, which
// share one detail text. Text that is no JSON is refused, since no ids can be taken from it.
TEST(EditorCloseReceiptCheck, ReceiptRules) {
  const std::string contradictory(kCloseReceiptContradictory);
  const std::string a1000(1000, 'a');
  std::string e1000;
  // ASCII text cannot tell a limit in bytes from one in code points. This text passes with its
  // 2000 bytes, and one more "x" makes 1001 code points and a refusal.
  for (int i = 0; i < 1000; ++i) e1000 += "\xC3\xA9";  // 1000 code points, 2000 bytes
  struct Rule {
    const char* name;
    std::string text;
    // Refusal rows still need a value here, but the loop does not compare it, so Accepted in them
    // has no meaning.
    Status status;              // when accepted or ignored
    std::string error_detail;   // non-empty: refused with receipt_invalid and this detail
  };
  // The array row is ignored though its ids match: the ids are found by key, and an array has
  // none. "timeout" is the reason that the time-out results write, so a bridge may not send it.
  // The NUL row gives std::string the length 3, because without it the text would stop at "a" and
  // the receipt would be accepted.
  const std::vector<Rule> rules = {
      {"clean save", kSaved.dump(), Status::Accepted, ""},
      {"failed with a bridge reason", failed_with("editor_busy").dump(), Status::Accepted, ""},
      {"every bridge reason", failed_with("asset_save_failed").dump(), Status::Accepted, ""},
      {"another close id", set(kSaved, "/closeId", "close-0").dump(), Status::OtherRequest, ""},
      {"another run id", set(kSaved, "/runId", "run-2").dump(), Status::OtherRequest, ""},
      {"close id not a text", set(kSaved, "/closeId", 7).dump(), Status::OtherRequest, ""},
      {"no close id", erase(kSaved, "/closeId").dump(), Status::OtherRequest, ""},
      {"array form", R"(["0.1","run-1","close-1","saved",true,true,false,"",""])", Status::OtherRequest, ""},
      {"schema version", set(kSaved, "/schemaVersion", "0.2").dump(), Status::Accepted, contradictory},
      {"outcome outside the two", set(kSaved, "/outcome", "timeout").dump(), Status::Accepted, contradictory},
      {"saved with a reason", set(kSaved, "/reason", "cancelled").dump(), Status::Accepted, contradictory},
      {"saved with scenes unsaved", set(kSaved, "/scenesSaved", false).dump(), Status::Accepted, contradictory},
      {"saved with assets unsaved", set(kSaved, "/assetsSaved", false).dump(), Status::Accepted, contradictory},
      {"failed without a reason", failed_with("").dump(), Status::Accepted, contradictory},
      {"failed with our own reason", failed_with("timeout").dump(), Status::Accepted, contradictory},
      {"editor claims closed", set(kSaved, "/editorClosed", true).dump(), Status::Accepted, contradictory},
      {"detail 1000 characters", set(failed_with("save_failed"), "/detail", a1000).dump(), Status::Accepted, ""},
      {"detail 1000 code points", set(failed_with("save_failed"), "/detail", e1000).dump(), Status::Accepted, ""},
      {"detail 1001 code points", set(failed_with("save_failed"), "/detail", e1000 + "x").dump(), Status::Accepted,
       contradictory},
      {"detail with NUL", set(failed_with("save_failed"), "/detail", std::string("a\0b", 3)).dump(),
       Status::Accepted, contradictory},
      {"missing detail", erase(kSaved, "/detail").dump(), Status::Accepted, "missing field `detail`"},
      {"extra key", set(kSaved, "/note", 1).dump(), Status::Accepted,
       "unknown field `note`, expected one of `schemaVersion`, `runId`, `closeId`, `outcome`, `scenesSaved`, "
       "`assetsSaved`, `editorClosed`, `reason`, `detail`"},
      {"not JSON", "{\"runId\":", Status::Accepted, "*"},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    auto r = check_editor_close_receipt_text(rule.text, "run-1", "close-1");
    if (rule.error_detail.empty()) {
      ASSERT_TRUE(r) << detail_of(r.error());
      EXPECT_EQ(r->status, rule.status);
      // A receipt for another request is reported without its content, so code must look at status
      // before it dereferences result.
      EXPECT_EQ(r->result.has_value(), rule.status == Status::Accepted);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "kiv.yox_production.receipt_invalid");
      if (rule.error_detail == "*") {
        EXPECT_NE(detail_of(r.error()).find(" at line 1 column "), std::string::npos);
      } else {
        EXPECT_EQ(detail_of(r.error()), rule.error_detail);
      }
    }
  }
}

// GoogleTest builds a new fixture for each test, so the tests do not share a receipt. dir_ must
// stay declared before receipt_, whose initializer calls dir_.path(), as members are initialised
// in declaration order.
class EditorCloseReceiptFile : public ::testing::Test {
 protected:
  kiv::test_support::TempDir dir_;
  fs::path receipt_ = dir_.path() / "yox-close.result.json";

  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before check() opens the file. An earlier receipt is truncated, and binary mode keeps
  // the byte count exact for the size cases.
  void write(const std::string& text) { std::ofstream(receipt_, std::ios::binary) << text; }
  auto check() { return check_editor_close_receipt(receipt_, "run-1", "close-1"); }
};

// The steps share one path and run in order: absent, at the limit, one byte above, link,
// directory. The path is cleared before the last two, because neither can be created over an
// existing entry.
TEST_F(EditorCloseReceiptFile, BoundsAndFileKinds) {
  auto missing = check();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, Status::Missing);

  // Padding with whitespace keeps the text valid at any size.
  const std::string text = kSaved.dump();
  // Fills the file to exactly kMaxEditorCloseReceiptBytes. The subtraction is unsigned, so the
  // baseline text must not be longer than the limit or the count would wrap round.
  write(text + std::string(kMaxEditorCloseReceiptBytes - text.size(), ' '));
  auto bounded = check();
  ASSERT_TRUE(bounded) << detail_of(bounded.error());
  EXPECT_EQ(bounded->status, Status::Accepted);
  EXPECT_EQ(*bounded->result, *kiv::json::from_value<EditorCloseResult>(kSaved));

  const std::string not_bounded(kCloseReceiptNotBounded);
  write(text + std::string(kMaxEditorCloseReceiptBytes + 1 - text.size(), ' '));
  auto too_large = check();
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, "kiv.yox_production.receipt_invalid");
  EXPECT_EQ(detail_of(too_large.error()), not_bounded);

  fs::remove(receipt_);
  // The link leads to a small, valid receipt, so following it would give Accepted. The refusal
  // shows that the entry itself is judged.
  const fs::path target = dir_.path() / "elsewhere.json";
  std::ofstream(target) << text;
  // Skipping returns from the test, so where links cannot be made the directory step below does
  // not run either.
  if (!kiv::test_support::make_symlink(target, receipt_)) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  auto link = check();
  ASSERT_FALSE(link);
  EXPECT_EQ(detail_of(link.error()), not_bounded);

  fs::remove(receipt_);
  fs::create_directory(receipt_);
  auto folder = check();
  ASSERT_FALSE(folder);
  EXPECT_EQ(detail_of(folder.error()), not_bounded);
}

// Separates two error codes: receipt_invalid is for a receipt with bad content, size or kind,
// editor_close_failed for a path that cannot be examined.
TEST_F(EditorCloseReceiptFile, OtherFailuresAreCloseFailures) {
  if (!kiv::test_support::kNotADirectoryBelowFiles) {
    GTEST_SKIP() << kiv::test_support::kBelowFileIsNotFound << ", like a missing receipt";
  }
  // A path under a regular file fails with "not a directory", not as missing.
  write("x");
  auto r = check_editor_close_receipt(receipt_ / "yox-close.result.json", "run-1", "close-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.yox_production.editor_close_failed");
  EXPECT_EQ(detail_of(r.error()), std::error_code(ENOTDIR, std::generic_category()).message());
}

TEST(EditorCloseTimeout, BothResultsExact) {
  // The third argument comes back as editorClosed, and both saved flags are false because no
  // receipt vouches for them. The receipt check would refuse this text for its reason and for
  // editorClosed, so these results must not be passed through it.
  EXPECT_EQ(kiv::json::to_compact(editor_close_timeout_without_receipt("run-1", "close-1", true)),
            R"({"schemaVersion":"0.1","runId":"run-1","closeId":"close-1","outcome":"failed","scenesSaved":false,)"
            R"("assetsSaved":false,"editorClosed":true,"reason":"timeout","detail":"Unity did not report saving )"
            R"(within two minutes. Keep Unity open and check its scenes and save errors; reopen the project to )"
            R"(update an older Bridge."})");
  EditorCloseResult saved = *kiv::json::from_value<EditorCloseResult>(kSaved);
  // kSaved already holds false, so without this line the false in the output would not show that
  // the function sets it.
  saved.editor_closed = true;  // as last observed; the time-out result says it still holds
  EXPECT_EQ(kiv::json::to_compact(editor_close_timeout_after_saved(saved)),
            R"({"schemaVersion":"0.1","runId":"run-1","closeId":"close-1","outcome":"saved","scenesSaved":true,)"
            R"("assetsSaved":true,"editorClosed":false,"reason":"timeout","detail":"Unity saved the scenes and )"
            R"(assets but still holds the project. Finish any dialog in Unity, then try again."})");
}

}  // namespace editor_close_result_test
