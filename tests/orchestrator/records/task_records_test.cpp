#include "orchestrator/records/task_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

#include <cmath>
#include <limits>

namespace task_records_test {

using namespace kiv::orchestrator;

TEST(AppError, FreshRecordWritesSevenKeysInOrder) {
  auto e = new_app_error_with_correlation("kiv.task.lane_busy", ErrorCategory::Conflict,
                                          "errors.task.laneBusy", "corr-1");
  EXPECT_EQ(write_app_error_json(e),
            R"({"schemaVersion":1,"code":"kiv.task.lane_busy","category":"conflict",)"
            R"("messageKey":"errors.task.laneBusy","recoverable":false,"retryable":false,"correlationId":"corr-1"})");
}

TEST(AppError, ParamsAreSortedReplacedAndWrittenAsFloats) {
  auto e = new_app_error("kiv.x.y", ErrorCategory::ExternalFailure, "errors.x.y", "c");
  e = app_error_with_param(std::move(e), "reason", "r");
  e = app_error_with_param(std::move(e), "detail", "d1");
  e = app_error_with_param(std::move(e), "detail", "d2");
  e = app_error_with_param(std::move(e), "count", 3);
  e = app_error_with_param(std::move(e), "forced", true);
  e = app_error_with_param(std::move(e), "Zeta", std::numeric_limits<double>::quiet_NaN());
  e.field_path = "params.x";
  EXPECT_EQ(write_app_error_json(e),
            R"({"schemaVersion":1,"code":"kiv.x.y","category":"external_failure","messageKey":"errors.x.y",)"
            R"("params":{"Zeta":null,"count":3.0,"detail":"d2","forced":true,"reason":"r"},)"
            R"("recoverable":false,"retryable":false,"correlationId":"c","fieldPath":"params.x"})");
  // The NaN written as null cannot be read back.
  auto back = read_app_error_json(write_app_error_json(e));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().rfind("data did not match any variant of untagged enum ParamValue", 0), 0u)
      << back.error();
}

TEST(AppError, EmptyParamsRoundTripAsPresent) {
  auto e = new_app_error("kiv.a.b", ErrorCategory::Validation, "errors.a.b", "c");
  e.params.emplace();
  const auto text = write_app_error_json(e);
  EXPECT_NE(text.find(R"("messageKey":"errors.a.b","params":{},"recoverable")"), std::string::npos);
  auto back = read_app_error_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(write_app_error_json(*back), text);
}

TEST(AppError, ReaderRules) {
  const std::string base =
      R"("code":"c","category":"internal","messageKey":"m","recoverable":true,"retryable":false,"correlationId":"x")";
  struct Case {
    std::string text;
    const char* error_prefix;  // nullptr: reads
  };
  const Case cases[] = {
      {"{\"schemaVersion\":7," + base + ",\"fieldPath\":null,\"extra\":[1,{\"a\":2}]}", nullptr},
      {"{\"schemaVersion\":300," + base + "}", "invalid value: integer `300`, expected u8"},
      {"{\"schemaVersion\":-1," + base + "}", "invalid value: integer `-1`, expected u8"},
      {"{\"schemaVersion\":1.5," + base + "}", "invalid type: floating point `1.5`, expected u8"},
      {R"({"schemaVersion":1,"code":"c","category":"Validation","messageKey":"m","recoverable":true,"retryable":false,"correlationId":"x"})",
       "unknown variant `Validation`, expected one of `validation`, `conflict`"},
      {R"({"schemaVersion":1,"code":"c","category":"internal","messageKey":"m","recoverable":true,"retryable":false})",
       "missing field `correlationId`"},
      {"{\"schemaVersion\":1,\"code\":\"a\"," + base + "}", "duplicate field `code`"},
      {"{\"schemaVersion\":1," + base + "} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = read_app_error_json(c.text);
    if (!c.error_prefix) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
      if (r) {
        EXPECT_EQ(r->schema_version, 7);
      }
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
      EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
  }
}

TEST(TaskStateRecords, TextsRoundTripAndTransitions) {
  for (int i = 0; i <= 8; ++i) {
    auto s = static_cast<TaskState>(i);
    auto back = parse_task_state(to_string(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(is_terminal(s), i >= 5);
  }
  EXPECT_EQ(to_string(TaskState::SucceededWithWarnings), "succeeded_with_warnings");
  EXPECT_EQ(task_state_text(static_cast<TaskState>(42)), "unknown");
  EXPECT_FALSE(parse_task_state("Queued"));
  EXPECT_FALSE(parse_task_state("waiting-for-input"));

  using S = TaskState;
  struct Step { S from, to; bool allowed; };
  const Step steps[] = {
      {S::Queued, S::Preparing, true},   {S::Queued, S::Running, false},
      {S::Running, S::Queued, false},    {S::Paused, S::Succeeded, false},
      {S::Cancelled, S::Running, false}, {S::Running, S::Running, false},
      {S::Paused, S::Failed, true},      {S::WaitingForInput, S::Running, true},
      {S::Running, S::SucceededWithWarnings, true}, {S::Preparing, S::Cancelled, true},
      {S::WaitingForInput, S::SucceededWithWarnings, false},
  };
  for (const auto& st : steps) {
    EXPECT_EQ(is_allowed_task_transition(st.from, st.to), st.allowed)
        << to_string(st.from) << " -> " << to_string(st.to);
  }
}

TEST(TaskRecords, ReceiptAndCancellationResult) {
  CommandAcceptedV1 receipt{1, "task-1-0001", 1, TaskState::Queued};
  auto v = command_accepted_to_json_value(receipt);
  EXPECT_EQ(kiv::json::write_compact(v),
            R"({"schemaVersion":1,"taskId":"task-1-0001","acceptedRevision":1,"initialState":"queued"})");
  EXPECT_EQ(*command_accepted_from_json_value(v), receipt);
  v.erase("taskId");
  EXPECT_EQ(command_accepted_from_json_value(v).error(), "missing field `taskId`");

  StoredCancellationResult c{"task-2", 4, TaskState::Running, CancellationOutcome::AlreadyRequested};
  const auto text = serialize_stored_cancellation_result(c);
  EXPECT_EQ(text, R"({"taskId":"task-2","revision":4,"state":"running","outcome":"already_requested"})");
  EXPECT_EQ(*read_stored_cancellation_result(
                R"({"taskId":"task-2","revision":4,"state":"running","outcome":"already_requested","x":1})"),
            c);
  auto missing = read_stored_cancellation_result(R"({"taskId":"t","revision":4,"outcome":"requested"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("missing field `state`", 0), 0u);
}

}  // namespace
