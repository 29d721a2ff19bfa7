// The build-and-upload job against the scripted adapter: the main road with
// its progress and records, every way the editor's answer or the exchange
// can end, the 20-upload bound, the interrupted upload, text limits and
// the eligibility warning.
#include "orchestrator/yox_production/release/upload_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/release/release_state.hpp"
#include "release_fixture.hpp"

namespace upload_job_test {

using namespace release_fixture;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using kiv::test_support::read_text;
using production_service_fixture::detail_of;

// Sets the outcome word only and leaves the other fields at their defaults. Each test then adds
// just the facts it is about.
UploadOutcome answer(std::string outcome) {
  UploadOutcome out;
  out.outcome = std::move(outcome);
  return out;
}

// Fixture that runs the whole job in one call with a valid Avatar name, so that tests name one
// only where the name matters.
class UploadJob : public ReleaseTest {
 protected:
  kiv::Result<void, AppErrorV1> upload(std::string_view name = "Mika Winter") {
    return build_and_upload_line(service(), kRunId, name, task());
  }
  // The newest upload stands at the end of the list. There must be at least one, so call this only
  // once a job has got far enough to record its upload.
  UploadRecord last_upload() const { return stored_release().uploads.back(); }
};

TEST_F(UploadJob, MainRoadRecordsProgressOutcomeFactsAndEligibility) {
  ProductionRun line = ready_line(f.line(kRunId));
  // The front view is deliberately second in the list: the thumbnail is chosen by its view and not
  // by its position.
  line.result["facts"]["previews"] = Value::parse(R"([{"view":"side","path":".kiv/previews/p/side.png"},
    {"view":"front","path":".kiv/previews/p/front.png"}])");
  store(line);
  host->sdk_progress = {
      {std::nullopt, "starting", "Starting"},
      {std::nullopt, "sign_in", "Signing in"},
      {0.5, "uploading", "Uploading\x01 50%"},
      {0.5, "uploading", "Uploading\x01 50%"},  // a repeat: nothing recorded or published
      {0.7, "compressing", "?"},                 // not an upload stage
      {1.5, "uploading", "Uploading"},
  };
  std::optional<UploadRecord> during;
  // Takes a copy of the stored record while the exchange is still open. By the end of the job the
  // record has been overwritten with the final state, and the progress in between could no longer
  // be seen.
  host->during_sdk_exchange = [&] { during = last_upload(); };
  UploadOutcome done = answer("succeeded");
  done.blueprint_id = "avtr_0F8FAD5B-D9CB-469F-A165-70867728950E";
  done.first_upload = true;
  done.detail = "Uploaded.";
  done.sdk_sign_in = "kiv_session";
  done.sdk_review = Value::parse(R"({"state":"checked","warnings":[]})");
  done.can_publish_avatars = true;
  host->uploads.push(done);

  const std::size_t steps_before = stored_line().steps.size();
  ASSERT_TRUE(upload());

  // While the editor worked: the last report's stage and status, and no
  // fraction for a report outside 0..1.
  ASSERT_TRUE(during);
  EXPECT_EQ(during->state, "running");
  EXPECT_EQ(during->stage, "uploading");
  EXPECT_EQ(during->progress, std::nullopt);
  EXPECT_EQ(during->status, "Uploading");

  // The upload id is derived from the task id, and the same id goes into the editor's input, which
  // ties the record, the task and the exchange together.
  const std::string id = "upload-" + task().task_id;
  UploadRecord expected = running_upload(id, "2023-11-14T22:13:20.123Z");
  expected.avatar_name = "Mika Winter";
  expected.ended_at = "2023-11-14T22:13:20.123Z";
  expected.state = "succeeded";
  // Success sets the stage to finishing and the progress to 1.0 by itself, without a report from
  // the editor. The status text stays at the last one reported. Start and end times are equal
  // because the fixture's clock stands still.
  expected.stage = "finishing";
  expected.progress = 1.0;
  expected.status = "Uploading";
  expected.blueprint_id = "avtr_0F8FAD5B-D9CB-469F-A165-70867728950E";
  expected.first_upload = true;
  expected.detail = "Uploaded.";
  expected.sdk_sign_in = "kiv_session";
  ASSERT_EQ(stored_release().uploads.size(), 1u);
  EXPECT_EQ(last_upload(), expected);

  ASSERT_TRUE(host->last_upload_input);
  EXPECT_EQ(host->last_upload_input->upload_id, id);
  EXPECT_EQ(host->last_upload_input->avatar_name, "Mika Winter");
  EXPECT_EQ(host->last_upload_input->thumbnail, ".kiv/previews/p/front.png");

  std::vector<Value> published;
  for (const Value& payload : progress_payloads()) {
    // The job also publishes payloads without upload facts. They are left out so that the exact
    // list below covers only the editor's reports.
    if (payload.contains("upload")) published.push_back(payload);
  }
  auto report = [](const char* stage, Value progress) {
    Value payload = Value::parse(R"({"operation":"yox.production","runId":"line-1","stage":"upload",
      "name":"Build and upload with the VRChat SDK"})");
    payload["upload"]["stage"] = stage;
    payload["upload"]["progress"] = std::move(progress);
    return payload;
  };
  // Six reports lead to four payloads: the repeat and the unknown stage are dropped. The value 1.5
  // is published as it came, although the stored record holds no fraction for it.
  EXPECT_EQ(published, (std::vector<Value>{report("starting", nullptr), report("sign_in", nullptr),
                                           report("uploading", 0.5), report("uploading", 1.5)}));

  // Compared as text, so the order of the keys and the absence of blanks are part of what is
  // checked.
  EXPECT_EQ(read_text(eligibility_file()),
            R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2023-11-14T22:13:20.123Z"})");
  const ProductionRun after = stored_line();
  EXPECT_EQ(after.task_id, task().task_id);
  ASSERT_EQ(after.steps.size(), steps_before + 1);
  EXPECT_EQ(after.steps.back().key, "upload");
  EXPECT_EQ(after.steps.back().name, "Build and upload with the VRChat SDK");
  EXPECT_EQ(after.steps.back().state, "succeeded");
  EXPECT_EQ(after.steps.back().detail, "");
  EXPECT_EQ(after.result["facts"]["sdkReview"], done.sdk_review);
  EXPECT_EQ(after.phase, "succeeded");
  EXPECT_EQ(finish_task(), TaskState::Succeeded);
}

TEST_F(UploadJob, EveryEndingOfTheExchange) {
  struct Case {
    const char* name;
    // Each case sets either this or `error`, never both, and the loop queues whichever is there.
    std::optional<UploadOutcome> outcome;  // none: the exchange fails with `error`
    std::optional<AppErrorV1> error;
    const char* state;
    // A null pointer means that the record must have no reason at all, which is the case for a
    // success.
    const char* reason;
    // This is the detail kept in the upload record, while `error_detail` belongs to the error
    // returned to the caller. They can differ: a success without an id leaves the record's detail
    // empty but gives the error a sentence. An empty `code` marks a case that must succeed.
    std::string detail;
    std::string code;
    std::string error_detail;
  };
  auto with = [](UploadOutcome o, auto change) {
    change(o);
    return o;
  };
  AppErrorV1 no_detail = FakeWorkProjectHost::error("open_failed", "");
  // Removes the parameters altogether, which is more than an empty detail. The record then has no
  // text to take over and falls back to the error code.
  no_detail.params.reset();
  const std::vector<Case> cases = {
      {"success in mixed case", with(answer("succeeded"), [](UploadOutcome& o) {
         // Upper and lower case are mixed within the id, and it is still accepted. The shortened
         // id further down is not.
         o.blueprint_id = "avtr_0f8FAD5b-d9Cb-469f-A165-70867728950e";
       }), std::nullopt, "succeeded", nullptr, "", "", ""},
      {"success without an id", answer("succeeded"), std::nullopt, "failed", "unknown", "",
       "kiv.yox_production.receipt_invalid", "The SDK reported success without a VRChat Avatar ID."},
      {"success with a malformed id",
       with(answer("succeeded"), [](UploadOutcome& o) { o.blueprint_id = "avtr_0f8fad5b"; }), std::nullopt, "failed",
       "unknown", "", "kiv.yox_production.receipt_invalid", "The SDK reported success without a VRChat Avatar ID."},
      {"sign-in required", with(answer("failed"), [](UploadOutcome& o) {
         o.reason = "sign_in_required";
         o.detail = "Sign in to VRChat.";
       }), std::nullopt, "failed", "sign_in_required", "Sign in to VRChat.", "kiv.yox_production.upload_failed",
       "sign_in_required: Sign in to VRChat."},
      {"unknown reason word", with(answer("failed"), [](UploadOutcome& o) {
         // Reason words are matched exactly. The wrong capitals make this one unknown, and only
         // the detail is taken over as it came.
         o.reason = "Sign_In_Required";
         o.detail = "x";
       }), std::nullopt, "failed", "unknown", "x", "kiv.yox_production.upload_failed", "unknown: x"},
      {"cancelled in the editor", answer("cancelled"), std::nullopt, "cancelled", "cancelled", "",
       "kiv.yox_production.upload_cancelled", "The upload was stopped."},
      {"timeout", std::nullopt,
       FakeWorkProjectHost::error("upload_timeout", "The VRChat SDK did not finish the upload within 90 minutes."),
       "failed", "timeout", "The VRChat SDK did not finish the upload within 90 minutes.",
       "kiv.yox_production.upload_timeout", "The VRChat SDK did not finish the upload within 90 minutes."},
      {"error without detail", std::nullopt, no_detail, "failed", "editor_unavailable",
       "kiv.yox_production.open_failed", "kiv.yox_production.open_failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ready_line();
    // Starts each case without a release record, so last_upload() can only return what this case
    // wrote.
    std::filesystem::remove_all(releases_folder());
    if (c.outcome) host->uploads.push(*c.outcome);
    if (c.error) host->uploads.push_error(*c.error);
    auto result = upload();
    const UploadRecord record = last_upload();
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.reason, c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
    EXPECT_EQ(record.detail, c.detail);
    EXPECT_TRUE(record.ended_at);
    const ProductionStep step = stored_line().steps.back();
    if (c.code.empty()) {
      EXPECT_TRUE(result);
      EXPECT_EQ(step.state, "succeeded");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(detail_of(result.error()), c.error_detail);
    EXPECT_EQ(step.state, "failed");
    // The step joins code and detail with a dash. When the error has no detail the code stands on
    // both sides, as in the last case.
    EXPECT_EQ(step.detail, c.code + " \u2014 " + (c.error_detail.empty() ? c.code : c.error_detail));
  }
}

TEST_F(UploadJob, CancelledByTheUserEndsWithTheTaskCancellation) {
  store_ready_line();
  // The editor's answer is the same "cancelled" as in the test before, but there the task was
  // still running and the error was upload_cancelled. Here the task itself was cancelled, and that
  // takes precedence in the returned error.
  host->during_sdk_exchange = [&] { cancel_task(); };
  host->uploads.push(answer("cancelled"));
  auto result = upload();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "kiv.task.cancelled");
  EXPECT_EQ(result.error().category, ErrorCategory::Cancelled);
  EXPECT_EQ(last_upload().state, "cancelled");
  EXPECT_EQ(last_upload().reason, "cancelled");

  // A task asked to stop before the step begins leaves its upload running.
  host->during_sdk_exchange = nullptr;
  // The task is still cancelled from the first part. The job records its upload as running before
  // it notices, and such a leftover is closed as interrupted by the next upload, as the test of
  // the twenty uploads shows.
  auto refused = upload();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().category, ErrorCategory::Cancelled);
  EXPECT_EQ(last_upload().state, "running");
}

TEST_F(UploadJob, RefusedRequestsWriteNothing) {
  store_ready_line();
  // A leading blank is enough to refuse the name. It is not trimmed.
  auto named = upload(" Mika");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code, "kiv.yox_production.avatar_name_invalid");
  steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
    return FingerprintComparison{false, "kiv-project-tree-v2:other"};
  };
  auto drifted = upload();
  ASSERT_FALSE(drifted);
  EXPECT_EQ(drifted.error().code, "kiv.yox_production.project_drift");
  // Not even the folder for release records exists, so both refusals came before the first write.
  EXPECT_FALSE(std::filesystem::exists(releases_folder()));
  const std::vector<std::string> calls = host->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "run_upload_exchange"), 0);
}

TEST_F(UploadJob, KeepsTwentyUploadsAndClosesAnInterruptedOne) {
  store_ready_line();
  ReleaseRecord record{"0.1", kRunId, std::nullopt, {}, {running_local_test("test-old")}};
  for (int i = 1; i <= 20; ++i) {
    UploadRecord old = running_upload("upload-" + std::to_string(i), "2026-03-01T09:00:00.000Z");
    // Nineteen finished uploads and one, the twentieth, that still claims to run, as it would
    // after the application stopped in the middle of it.
    old.state = i == 20 ? "running" : "succeeded";
    record.uploads.push_back(old);
  }
  store_release(record);
  host->uploads.push(answer("failed"));
  ASSERT_FALSE(upload());
  const ReleaseRecord after = stored_release();
  // The new upload would be the 21st, so the oldest is dropped. Everything moves up by one:
  // upload-2 is now at index 0, upload-20 at 18 and the new one at 19.
  ASSERT_EQ(after.uploads.size(), 20u);
  EXPECT_EQ(after.uploads.front().upload_id, "upload-2");
  const UploadRecord& interrupted = after.uploads[18];
  EXPECT_EQ(interrupted.upload_id, "upload-20");
  EXPECT_EQ(interrupted.state, "failed");
  EXPECT_EQ(interrupted.reason, "interrupted");
  // The true end of the interrupted upload is not known, so it is given the start time of the
  // upload that found it.
  EXPECT_EQ(interrupted.ended_at, after.uploads.back().started_at);
  EXPECT_EQ(after.uploads.back().upload_id, "upload-" + task().task_id);
  // Uploads never touch the local tests.
  EXPECT_EQ(after.local_tests, record.local_tests);
}

TEST_F(UploadJob, CleansAndCutsTheEditorsTextsAndWarnsWhenEligibilityIsNotSaved) {
  ProductionRun line = ready_line(f.line(kRunId));
  // The first "front" preview has no preview path: no thumbnail is sent.
  line.result["facts"]["previews"] = Value::parse(R"([{"view":"front","path":"../front.png"},
    {"view":"front","path":".kiv/previews/p/front.png"}])");
  store(line);
  // A folder is created under the name of the eligibility file, so writing that file must fail.
  // The upload still succeeds and the failure becomes a warning.
  std::filesystem::create_directories(eligibility_file());
  UploadOutcome done = answer("succeeded");
  done.blueprint_id = kAvatarId;
  // The escape character is removed and the line break is kept, so the first text begins "line0",
  // line break, "e". Of its more than 600 bytes, 500 are stored.
  for (int i = 0; i < 40; ++i) done.errors.push_back("line\x1b" + std::to_string(i) + "\n" + std::string(600, 'e'));
  done.detail = std::string(2500, 'd') + "\u0085" + std::string(500, 'd');
  // Not a sign-in kind that the job accepts, so the record holds none. The review below is
  // likewise left out of the line's facts because of its state.
  done.sdk_sign_in = "steam";
  done.sdk_review = Value::parse(R"({"state":"skipped"})");
  done.can_publish_avatars = false;
  host->uploads.push(done);
  ASSERT_TRUE(upload());

  EXPECT_EQ(host->last_upload_input->thumbnail, std::nullopt);
  const UploadRecord record = last_upload();
  EXPECT_EQ(record.detail, std::string(2000, 'd'));
  // The list is limited to 32 entries and the warning must fit in. Of the 40 editor texts the
  // first 31 are kept, numbers 0 to 30, and the warning takes the last place.
  ASSERT_EQ(record.errors.size(), 32u);
  EXPECT_EQ(record.errors[0].size(), 500u);
  EXPECT_EQ(record.errors[0].substr(0, 7), "line0\ne");
  EXPECT_EQ(record.errors[30].substr(0, 7), "line30\n");
  EXPECT_EQ(record.errors[31], kEligibilityNotSavedWarning);
  EXPECT_EQ(record.sdk_sign_in, std::nullopt);
  EXPECT_EQ(record.first_upload, std::nullopt);
  EXPECT_FALSE(stored_line().result["facts"].contains("sdkReview"));
  // The warning also decides how the task ends: it succeeded, but with warnings, unlike the main
  // road above.
  EXPECT_EQ(finish_task(), TaskState::SucceededWithWarnings);
}

}  // namespace upload_job_test
