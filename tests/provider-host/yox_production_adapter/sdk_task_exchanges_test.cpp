// The SDK hand-off, the upload and the local test: what is written, what is
// read as an answer, the progress relayed, cancellation and the limits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor_exchanges_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace sdk_task_exchanges_test {

using editor_exchanges_fixture::ExchangeFixture;
using editor_exchanges_fixture::seconds;
using editor_exchanges_fixture::Value;
namespace ph = kiv::provider_host;

// Plays the Unity side of two file exchanges by writing answer files at chosen moments of the
// fixture's time, then checks the returned outcome and which files are left. The adapter writes a
// command file, waits for progress, started and result files, and may write a cancel file. Both
// exchanges share the hand-off rules, but differ in what counts as picked up, in how limits are
// compared and in who removes the command. The upload and test ids in the helpers must match those
// of the answers, or the answers are ignored.
kiv::Result<kiv::orchestrator::UploadOutcome, kiv::orchestrator::AppErrorV1> upload(ExchangeFixture& x,
                                                                                  std::optional<std::string> thumbnail = {}) {
  kiv::orchestrator::UploadInput input{"U1", "My Avatar", std::move(thumbnail)};
  return ph::run_upload_exchange(*x.f.adapter, x.f.line, input, x.task(), x.on_progress());
}

// The id "T1" is the one that test_answer puts in its files; an answer with another id is not
// taken as belonging to this test.
kiv::Result<kiv::orchestrator::LocalTestOutcome, kiv::orchestrator::AppErrorV1> local_test(ExchangeFixture& x) {
  return ph::run_local_test_exchange(*x.f.adapter, x.f.line, "T1", x.task(), x.on_progress());
}

// The extra members are given as JSON text and joined to an answer for upload U1, so each test
// spells out just the members it is about.
Value upload_answer(const char* members = "{}") { return ExchangeFixture::answer("uploadId", "U1", Value::parse(members)); }
Value test_answer(const char* members = "{}") { return ExchangeFixture::answer("testId", "T1", Value::parse(members)); }

std::string code_of(const kiv::orchestrator::AppErrorV1& error) { return error.code; }

// --- answer files and the hand-off ------------------------------------------

TEST(SdkAnswerFiles, OnlyBoundedRegularFilesOfThisTaskCount) {
  ExchangeFixture x;
  const std::string valid = kiv::json::write_compact(upload_answer());
  // Pads with trailing spaces, which JSON allows after a value, so the size changes and the
  // content stays valid. The size must not be below that of the valid text, because the unsigned
  // subtraction would wrap.
  auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool present;
  };
  const Case cases[] = {
      {"valid", [&](const auto& p) { kiv::test_support::write_text(p, valid); }, true},
      {"262,144 bytes", [&](const auto& p) { kiv::test_support::write_text(p, padded(262144)); }, true},
      {"262,145 bytes", [&](const auto& p) { kiv::test_support::write_text(p, padded(262145)); }, false},
      {"a link to a valid answer",
       [&](const auto& p) {
         // The target beside the link is a valid answer, so a refusal can only come from the path
         // being a link.
         kiv::test_support::write_text(p.parent_path() / "real", valid);
         ASSERT_TRUE(kiv::test_support::make_symlink(p.parent_path() / "real", p));
       },
       false},
      {"a pipe", [](const auto& p) { ASSERT_TRUE(kiv::test_support::make_fifo(p)) << kiv::test_support::kNoFifos; }, false},
      {"a folder", [](const auto& p) { std::filesystem::create_directories(p); }, false},
      {"another line",
       [&](const auto& p) {
         // Everything but the run id stays valid, which shows that an answer left by another
         // production line is not accepted.
         Value v = upload_answer();
         v["runId"] = "B";
         kiv::test_support::write_text(p, kiv::json::write_compact(v));
       },
       false},
      {"another schema",
       [&](const auto& p) {
         Value v = upload_answer();
         v["schemaVersion"] = "0.2";
         kiv::test_support::write_text(p, kiv::json::write_compact(v));
       },
       false},
      {"another upload",
       [&](const auto& p) { kiv::test_support::write_text(p, kiv::json::write_compact(ExchangeFixture::answer("uploadId", "U2"))); },
       false},
      {"not JSON", [](const auto& p) { kiv::test_support::write_text(p, "{\"schemaVersion\":"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // (Links and pipes only where this system makes them.)
    if ((c.name == std::string_view("a link to a valid answer") && !kiv::test_support::can_make_symlinks()) ||
        (c.name == std::string_view("a pipe") && !kiv::test_support::kHasFifos)) {
      continue;
    }
    // Each case gets its own folder, so a link target, pipe or folder made for one cannot affect
    // the next.
    const std::filesystem::path dir = x.f.dir.path() / ("answers-" + std::to_string(++n));
    std::filesystem::create_directories(dir);
    c.make(dir / "answer.json");
    // Reads directly through the receipt reader, without an exchange. A refused file looks the
    // same as an absent one: no value and no error.
    EXPECT_EQ(ph::read_upload_receipt(dir / "answer.json", "R", "U1").has_value(), c.present);
  }
}

TEST(SdkHandOff, BusyMarkersRefuseEitherTaskAndWriteNothing) {
  const char* markers[] = {"yox-upload.json", "yox-upload.started", "yox-test.json", "yox-test.started"};
  // Four markers times two tasks give eight runs. A marker of either task blocks both, because a
  // pending upload also refuses a local test and the reverse.
  for (const char* marker : markers) {
    for (bool is_upload : {true, false}) {
      SCOPED_TRACE(std::string(marker) + (is_upload ? " upload" : " test"));
      ExchangeFixture x;
      x.write_raw(marker, "{}");
      // A leftover result of the task about to start shows the order of steps: the busy check must
      // come before stale answers are removed, so this file has to survive.
      x.write_raw(is_upload ? "yox-upload.result.json" : "yox-test.result.json", "stale");
      auto error = is_upload ? upload(x).error() : local_test(x).error();
      EXPECT_EQ(error.code, "kiv.yox_production.sdk_busy");
      EXPECT_EQ(editor_exchanges_fixture::detail(error),
                "An SDK task or its recovery is still pending in Unity. Finish or inspect that task first.");
      EXPECT_TRUE(x.exists(is_upload ? "yox-upload.result.json" : "yox-test.result.json"));
      // The refusal also comes before the bridge package is put into the project and before Unity
      // is started.
      EXPECT_FALSE(std::filesystem::exists(x.f.project / "Packages/com.tu-m.kiv"));
      EXPECT_TRUE(x.starts.empty());
    }
  }
}

TEST(SdkHandOff, AHeldProjectIsNeverWrittenIntoItsBridge) {
  ExchangeFixture outdated;
  // Marks the project as open in an editor. The installed bridge file differs from the expected
  // "class B {}", and it may not be replaced under a running editor.
  outdated.f.hold_project(true);
  kiv::test_support::write_text(outdated.f.project / "Packages/com.tu-m.kiv/package.json", "{}");
  kiv::test_support::write_text(outdated.f.project / "Packages/com.tu-m.kiv/Editor/Yox/B.cs", "class Old {}");
  auto refused = upload(outdated);
  EXPECT_EQ(code_of(refused.error()), "kiv.yox_production.bridge_outdated");
  EXPECT_EQ(kiv::test_support::read_text(outdated.f.project / "Packages/com.tu-m.kiv/Editor/Yox/B.cs"), "class Old {}");
  // The refusal comes before the exchange folder is created, so no command is left for the
  // outdated bridge to find.
  EXPECT_FALSE(std::filesystem::exists(outdated.f.project / ".kiv/bridge"));

  // Every file matches: the command is written, Unity is not started.
  ExchangeFixture current;
  current.f.hold_project(true);
  kiv::test_support::write_text(current.f.project / "Packages/com.tu-m.kiv/package.json", "{}");
  kiv::test_support::write_text(current.f.project / "Packages/com.tu-m.kiv/Editor/Yox/B.cs", "class B {}");
  current.at(seconds(0.25), [&] {
    // The command is compared byte for byte, including indentation and member order. A missing
    // thumbnail is written as an empty string, not left out.
    EXPECT_EQ(current.read("yox-upload.json"),
              "{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"R\",\n  \"uploadId\": \"U1\",\n"
              "  \"avatarGlobalObjectId\": \"GlobalObjectId_V1-1-abc\",\n  \"avatarName\": \"My Avatar\",\n"
              "  \"thumbnail\": \"\",\n  \"rightsConfirmed\": true\n}");
    current.write("yox-upload.result.json", upload_answer(R"({"outcome":"succeeded"})"));
  });
  ASSERT_TRUE(upload(current));
  // An editor already holds the project, so the command file alone is enough and no second Unity
  // is started.
  EXPECT_TRUE(current.starts.empty());
  EXPECT_FALSE(current.exists("yox-upload.json"));
}

TEST(SdkHandOff, StaleAnswersGoBeforeTheCommandAndAFailedStartIsReported) {
  ExchangeFixture x;
  // These files carry the id of this very upload, so the id check alone would not tell them from
  // fresh answers. They have to be deleted before the command is written.
  x.write("yox-upload.progress.json", upload_answer(R"({"stage":"uploading","progress":0.9})"));
  x.write("yox-upload.result.json", upload_answer(R"({"outcome":"failed"})"));
  x.write_raw("yox-upload.cancel", "{}");
  // The start fails after the cleaning, which lets the checks below see the state of the folder at
  // just that moment.
  x.start_failure = kiv::orchestrator::new_yox_production_error("open_failed", "No such file or directory");
  EXPECT_EQ(code_of(upload(x).error()), "kiv.yox_production.open_failed");
  EXPECT_FALSE(x.exists("yox-upload.progress.json"));
  EXPECT_FALSE(x.exists("yox-upload.result.json"));
  EXPECT_FALSE(x.exists("yox-upload.cancel"));
  EXPECT_TRUE(x.exists("yox-upload.json"));  // the upload leaves its command

  ExchangeFixture test;
  // Uses the same start failure to show the difference between the two tasks in what happens to
  // the command.
  test.start_failure = x.start_failure;
  EXPECT_EQ(code_of(local_test(test).error()), "kiv.yox_production.open_failed");
  EXPECT_FALSE(test.exists("yox-test.json"));  // the local test takes it back

  ExchangeFixture no_identity;
  // Facts without the avatar's identity cannot make a command, so the exchange ends before it
  // creates its folder.
  no_identity.f.line.result = Value::parse(R"({"facts":{}})");
  EXPECT_EQ(code_of(upload(no_identity).error()), "kiv.yox_production.result_invalid");
  EXPECT_FALSE(std::filesystem::exists(no_identity.f.project / ".kiv/bridge"));
}

// --- the upload ----------------------------------------------------------------

TEST(UploadExchange, TheResultFileBecomesTheOutcome) {
  ExchangeFixture x;
  Value errors = Value::array();
  // Forty messages, e0 to e39, exceed the number that the outcome keeps.
  for (int i = 0; i < 40; ++i) errors.push_back("e" + std::to_string(i));
  Value result = upload_answer(R"({"outcome":"succeeded","blueprintId":"avtr_1","firstUpload":true,"reason":"",
      "detail":"done","sdkSignIn":"kiv_session","canPublishAvatars":true,"canPublishAvatarsObserved":true,
      "sdkReview":{"state":"checked","platform":"pc","overall":"Good","detail":"","issues":[],"stats":[]}})");
  result["errors"] = errors;
  x.at(seconds(1), [&] { x.write("yox-upload.result.json", result); });
  auto outcome = upload(x, "Assets/KIV/thumb.png");
  ASSERT_TRUE(outcome) << outcome.error().code;
  EXPECT_EQ(outcome->outcome, "succeeded");
  EXPECT_EQ(outcome->blueprint_id, "avtr_1");
  EXPECT_EQ(outcome->first_upload, true);
  // An empty reason in the file becomes no reason, so callers need not test for an empty string.
  EXPECT_FALSE(outcome->reason);
  EXPECT_EQ(outcome->detail, "done");
  // The first 32 messages are kept and the rest cut, so the last one is e31 and not e39.
  ASSERT_EQ(outcome->errors.size(), 32u);
  EXPECT_EQ(outcome->errors.back(), "e31");
  EXPECT_EQ(outcome->sdk_sign_in, "kiv_session");
  EXPECT_TRUE(outcome->sdk_review);
  EXPECT_EQ(outcome->can_publish_avatars, true);
  EXPECT_FALSE(x.exists("yox-upload.json"));

  struct Case {
    const char* members;
    std::function<void(const kiv::orchestrator::UploadOutcome&)> check;
  };
  const Case cases[] = {
      {R"({"outcome":"failed","blueprintId":"","firstUpload":"true","errors":[1,2],"sdkSignIn":"web"})",
       [](const auto& o) {
         // Members of the wrong kind are dropped one by one without spoiling the receipt: an empty
         // blueprint id, the text "true" for a flag, numbers among the errors and an unknown
         // sign-in name.
         EXPECT_FALSE(o.blueprint_id);
         EXPECT_EQ(o.first_upload, std::nullopt);
         EXPECT_TRUE(o.errors.empty());
         EXPECT_FALSE(o.sdk_sign_in);
       }},
      {R"({"outcome":"cancelled","canPublishAvatars":true,"canPublishAvatarsObserved":false,"sdkReview":{"state":"x"}})",
       [](const auto& o) {
         // The publish permission counts only if it was observed, so true with observed false
         // gives no value. A review that fails its shape check is left out while the outcome
         // stands.
         EXPECT_FALSE(o.can_publish_avatars);
         EXPECT_FALSE(o.sdk_review);
       }},
      {R"({"outcome":"failed","canPublishAvatars":false,"canPublishAvatarsObserved":true,"reason":"quota"})",
       [](const auto& o) {
         // An observed false is kept as false, which is different from having no value.
         EXPECT_EQ(o.can_publish_avatars, false);
         EXPECT_EQ(o.reason, "quota");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    ExchangeFixture y;
    y.at(seconds(0.25), [&] { y.write("yox-upload.result.json", upload_answer(c.members)); });
    auto o = upload(y);
    ASSERT_TRUE(o);
    c.check(*o);
  }
  // The outcome is the one member that must be right. Its case matters, so "Succeeded" is refused
  // just like a missing outcome.
  for (const char* bad : {R"({"outcome":"Succeeded"})", "{}"}) {
    ExchangeFixture y;
    y.at(seconds(0.25), [&] { y.write("yox-upload.result.json", upload_answer(bad)); });
    auto o = upload(y);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().code, "kiv.yox_production.receipt_invalid");
    EXPECT_EQ(editor_exchanges_fixture::detail(o.error()), "The Editor reported an unknown upload outcome.");
  }
}

TEST(UploadExchange, ProgressLinesAreRelayedEveryPass) {
  struct Case {
    const char* progress;
    std::optional<double> fraction;
  };
  // The fraction must be a number from 0 to 1 with both ends included. Values outside are dropped,
  // not clamped, so 1.5 gives no fraction rather than 1.0, yet the line itself is still relayed.
  const Case cases[] = {{"1.5", std::nullopt}, {"-0.1", std::nullopt}, {"\"0.5\"", std::nullopt},
                        {"0", 0.0},            {"1", 1.0},             {"0.25", 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    ExchangeFixture x;
    x.at(seconds(0.25), [&] {
      x.write("yox-upload.progress.json",
              upload_answer((std::string(R"({"stage":"uploading","status":"up","progress":)") + c.progress + "}").c_str()));
    });
    // The result is seen at 1 s before that pass relays progress again, so the unchanged file is
    // relayed at three passes and not four.
    x.at(seconds(1), [&] { x.write("yox-upload.result.json", upload_answer(R"({"outcome":"succeeded"})")); });
    ASSERT_TRUE(upload(x));
    ASSERT_EQ(x.progress.size(), 3u);  // at 0.25, 0.5 and 0.75 s
    EXPECT_EQ(x.progress[0].fraction, c.fraction);
    EXPECT_EQ(x.progress[0].stage, "uploading");
  }

  // The status is cut at 200 characters, then cleaned; the line feed stays.
  ExchangeFixture x;
  // The text has 10 + 1 + 10 + 1 + 228 = 250 characters, with a tab and a line feed among the
  // first 200.
  std::string status = std::string(10, 'a') + "\t" + std::string(10, 'b') + "\n" + std::string(228, 'c');
  Value line = upload_answer(R"({"stage":"building"})");
  line["status"] = status;
  x.at(seconds(0.25), [&] { x.write("yox-upload.progress.json", line); });
  x.at(seconds(0.5), [&] { x.write("yox-upload.result.json", upload_answer(R"({"outcome":"succeeded"})")); });
  ASSERT_TRUE(upload(x));
  ASSERT_FALSE(x.progress.empty());
  // The cut leaves 10 + 1 + 10 + 1 + 178 = 200 characters, and cleaning then removes the tab,
  // giving 199. Cleaning before the cut would leave 179 letters c instead of 178.
  EXPECT_EQ(x.progress[0].status, std::string(10, 'a') + std::string(10, 'b') + "\n" + std::string(178, 'c'));
}

TEST(UploadExchange, LimitsPassAtStrictlyMoreThanTheirSeconds) {
  ExchangeFixture unknown_stage;
  // A progress line with an unknown stage does not count as a sign that the editor took the
  // upload, so the 600 s limit goes on running.
  unknown_stage.at(seconds(1), [&] {
    unknown_stage.write("yox-upload.progress.json", upload_answer(R"({"stage":"compiling"})"));
  });
  auto unavailable = upload(unknown_stage);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().code, "kiv.yox_production.editor_unavailable");
  // At exactly 600 s the limit is not yet passed; the next pass, a quarter of a second later, is
  // the first with more.
  EXPECT_EQ(unknown_stage.elapsed, seconds(600.25));
  EXPECT_TRUE(unknown_stage.progress.empty());
  EXPECT_FALSE(unknown_stage.exists("yox-upload.json"));

  ExchangeFixture slow;
  // A known stage shows that the editor took the upload, so the 600 s limit no longer applies and
  // the one of 5400 s does.
  slow.at(seconds(1), [&] { slow.write("yox-upload.progress.json", upload_answer(R"({"stage":"uploading"})")); });
  // A result for another upload arrives before the limit and must not end the wait.
  slow.at(seconds(5000), [&] { slow.write("yox-upload.result.json", ExchangeFixture::answer("uploadId", "U0")); });
  auto timed_out = upload(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, "kiv.yox_production.upload_timeout");
  EXPECT_EQ(slow.elapsed, seconds(5400.25));
  // The editor may still be working, so a cancel file is left for it, and the command is
  // withdrawn.
  EXPECT_TRUE(slow.exists("yox-upload.cancel"));
  EXPECT_FALSE(slow.exists("yox-upload.json"));
}

TEST(UploadExchange, CancellationBeforeAndAfterTheEditorTookTheUpload) {
  ExchangeFixture early;
  // Nothing has been heard from the editor at 2 s, so the cancellation takes effect in that pass,
  // without a cancel file or a grace period.
  early.cancel_from = seconds(2);
  auto cancelled = upload(early);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "kiv.task.cancelled");
  EXPECT_EQ(early.elapsed, seconds(2));
  EXPECT_FALSE(early.exists("yox-upload.json"));
  EXPECT_FALSE(early.exists("yox-upload.cancel"));

  // A result after the cancel wins, even "succeeded".
  ExchangeFixture late;
  late.at(seconds(1), [&] { late.write("yox-upload.progress.json", upload_answer(R"({"stage":"uploading"})")); });
  late.cancel_from = seconds(2);
  // The result comes 18 s after the cancellation, inside the 30 s in which the editor may still
  // answer.
  late.at(seconds(20), [&] {
    // The cancel file carries the run and upload ids, so it can be matched to the upload it is
    // meant for.
    EXPECT_EQ(late.read("yox-upload.cancel"),
              "{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"R\",\n  \"uploadId\": \"U1\"\n}");
    late.write("yox-upload.result.json", upload_answer(R"({"outcome":"succeeded"})"));
  });
  auto won = upload(late);
  ASSERT_TRUE(won);
  // The upload really happened, so its outcome is reported even though the task had been
  // cancelled.
  EXPECT_EQ(won->outcome, "succeeded");

  // No result: the cancellation once 30 s are passed.
  ExchangeFixture silent;
  silent.at(seconds(1), [&] { silent.write("yox-upload.progress.json", upload_answer(R"({"stage":"uploading"})")); });
  silent.cancel_from = seconds(2);
  auto gave_up = upload(silent);
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().code, "kiv.task.cancelled");
  // The cancellation at 2 s plus 30 s of grace gives 32 s, and the strict comparison moves the end
  // to the next pass at 32.25 s.
  EXPECT_EQ(silent.elapsed, seconds(32.25));
  EXPECT_FALSE(silent.exists("yox-upload.json"));
}

// --- the local test ------------------------------------------------------------

TEST(LocalTestExchange, CancellationCountsOnlyBeforePickUp) {
  // The started marker is pick-up: a later cancellation is not acted on, and
  // the command stays with the editor's recovery while the marker exists.
  ExchangeFixture started;
  started.at(seconds(1), [&] { started.write("yox-test.started", test_answer()); });
  started.cancel_from = seconds(2);
  // The result comes 98 s after the cancellation; a 30 s grace would have ended the exchange long
  // before it.
  started.at(seconds(100), [&] { started.write("yox-test.result.json", test_answer(R"({"outcome":"failed"})")); });
  auto kept = local_test(started);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->outcome, "failed");
  EXPECT_FALSE(started.exists("yox-test.cancel"));
  // The command stays although a result was read, because the started marker is still there. The
  // "building" case below has no marker, and there the command is removed.
  EXPECT_TRUE(started.exists("yox-test.json"));

  // Only "sign_in" lines: the cancel is written; silence for 30 s ends it.
  ExchangeFixture signing;
  // A "sign_in" line shows that the editor is alive but is not pick-up, so the cancellation still
  // counts.
  signing.at(seconds(1), [&] { signing.write("yox-test.progress.json", test_answer(R"({"stage":"sign_in"})")); });
  signing.cancel_from = seconds(2);
  auto stopped = local_test(signing);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, "kiv.task.cancelled");
  // The grace ends as soon as 2 + 30 = 32 s are reached, not a pass later as in the upload.
  EXPECT_EQ(signing.elapsed, seconds(32));
  EXPECT_TRUE(signing.exists("yox-test.cancel"));
  EXPECT_FALSE(signing.exists("yox-test.json"));

  // A cancel sent, then a "building" line: the grace no longer applies.
  ExchangeFixture building;
  // The cancellation comes before any answer. Without the "building" line at 10 s the grace would
  // be over at 31 s, long before the result at 300 s.
  building.cancel_from = seconds(1);
  building.at(seconds(10), [&] { building.write("yox-test.progress.json", test_answer(R"({"stage":"building"})")); });
  building.at(seconds(300), [&] { building.write("yox-test.result.json", test_answer(R"({"outcome":"succeeded"})")); });
  auto built = local_test(building);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->outcome, "succeeded");
  EXPECT_FALSE(building.exists("yox-test.json"));
  ASSERT_FALSE(building.progress.empty());
  // The line had no progress member, so it is relayed without a fraction and not as 0.
  EXPECT_FALSE(building.progress[0].fraction);
}

TEST(LocalTestExchange, LimitsPassAtTheirWholeSeconds) {
  // No answer (a marker of another test, an "uploading" line): unavailable at 600 s.
  ExchangeFixture silent;
  // Neither file counts: the marker belongs to test T0, and "uploading" is not a stage of a local
  // test although the upload knows it.
  silent.at(seconds(1), [&] {
    silent.write("yox-test.started", ExchangeFixture::answer("testId", "T0"));
    silent.write("yox-test.progress.json", test_answer(R"({"stage":"uploading"})"));
  });
  auto unavailable = local_test(silent);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().code, "kiv.yox_production.editor_unavailable");
  EXPECT_EQ(editor_exchanges_fixture::detail(unavailable.error()), "Unity did not pick up the local test within 10 minutes.");
  // The limit is met at exactly 600 s, whereas the upload needs strictly more and ends at 600.25
  // s.
  EXPECT_EQ(silent.elapsed, seconds(600));
  EXPECT_TRUE(silent.exists("yox-test.cancel"));
  EXPECT_FALSE(silent.exists("yox-test.json"));
  EXPECT_TRUE(silent.progress.empty());

  // Alive but never picked up: withdrawn at 3600 s.
  ExchangeFixture alive;
  // The "sign_in" line lifts the 600 s limit, but as it is not pick-up, the test can still be
  // withdrawn when 3600 s are over.
  alive.at(seconds(1), [&] { alive.write("yox-test.progress.json", test_answer(R"({"stage":"sign_in"})")); });
  auto timed_out = local_test(alive);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, "kiv.yox_production.local_test_timeout");
  EXPECT_EQ(alive.elapsed, seconds(3600));
  EXPECT_TRUE(alive.exists("yox-test.cancel"));
  EXPECT_FALSE(alive.exists("yox-test.json"));

  // Picked up: left running in the editor.
  ExchangeFixture picked;
  // "finishing" counts as pick-up even though no started marker and no earlier stage was seen.
  picked.at(seconds(1), [&] { picked.write("yox-test.progress.json", test_answer(R"({"stage":"finishing"})")); });
  auto left = local_test(picked);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().code, "kiv.yox_production.local_test_timeout");
  EXPECT_EQ(picked.elapsed, seconds(3600));
  // The error code is the same as for the withdrawn test above, so the files tell the two apart:
  // here no cancel is written and the command stays for the editor.
  EXPECT_FALSE(picked.exists("yox-test.cancel"));
  EXPECT_TRUE(picked.exists("yox-test.json"));
}

}  // namespace sdk_task_exchanges_test
