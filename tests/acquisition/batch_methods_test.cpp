/*
 * Runs download batches by method name and checks the answers, the stored tasks and the events
 * they give. A batch begins with its files queued; a test then records a browser history and
 * reports an outcome, which moves the file on. Once no file is queued or downloading, the
 * downloaded ones go to an adoption task, and the batch ends when the test has followed that
 * task's events to completion; with nothing downloaded it ends at the last report. Where one test
 * runs several batches over the same service and databases, a file has to be let go by one batch
 * before the next can plan it.
 */
#include "acquisition/library_download/batch_methods.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "batch_methods_fixture.hpp"
#include "common/path_text.hpp"
#include "orchestrator/sqlite_task_store/cancellation.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "zov-store/managed_library_files.hpp"

namespace batch_methods_test {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
namespace zs = kiv::zov_store;
using batch_methods_fixture::BatchMethodsTest;
using batch_methods_fixture::Kind;
using kiv::json::Value;

// Also the id of the batch's task: the tests read the stored task under this same string.
constexpr const char* kBatch = "library-download-b1";

// Folds an answer into one string, so that a table can hold "ok" and refusal codes side by side.
// The content of a successful answer is dropped here.
std::string code_of(const kiv::Result<Value, std::string>& answer) { return answer ? "ok" : answer.error(); }

// Two codes tell how far a request got: invalid_params means its shape was refused,
// file_not_captured means the shape passed and the lookup of the product's files failed. No case
// begins a batch, so all of them can share one batch id.
TEST_F(BatchMethodsTest, BeginValidation) {
  std::vector<std::int64_t> many(200);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(1000 + i);
  auto too_many = many;
  // The ids so far run from 1000 to 1199, so 5000 repeats none of them and the count of 201 is the
  // one thing wrong with the request.
  too_many.push_back(5000);
  struct Case {
    const char* name;
    Value params;
    std::string expected;
  };
  // Names downloadable 11. The same value is at fault beside the ids {12}, which do not include
  // it, and serves as the first of two targets for 11 further down.
  const Value target11 = Value::array({Value{{"downloadableId", 11}, {"copyId", "cpy-x"}}});
  const std::vector<Case> cases = {
      {"200 ids pass validation", begin_params(kBatch, many), "file_not_captured"},
      {"201 ids", begin_params(kBatch, too_many), "invalid_params"},
      {"largest id", begin_params(kBatch, {9007199254740991}), "file_not_captured"},
      {"id above 2^53-1", begin_params(kBatch, {9007199254740992}), "invalid_params"},
      {"id 0", begin_params(kBatch, {0}), "invalid_params"},
      {"repeated id", begin_params(kBatch, {11, 11}), "invalid_params"},
      {"no ids", begin_params(kBatch, {}), "invalid_params"},
      {"target not requested", begin_params(kBatch, {12}, target11), "invalid_params"},
      {"target without copy",
       begin_params(kBatch, {11}, Value::array({Value{{"downloadableId", 11}, {"copyId", ""}}})), "invalid_params"},
      {"two targets for one file",
       begin_params(kBatch, {11}, Value::array({target11[0], Value{{"downloadableId", 11}, {"copyId", "cpy-y"}}})),
       "invalid_params"},
      {"long batch id", begin_params("library-download-" + std::string(101, 'x'), {11}), "invalid_params"},
      {"null targets", [] {
         // begin_params leaves the key out when its targets are null, so the null is set by hand.
         // An absent key is accepted, an explicit null is not.
         Value p = begin_params(kBatch, {11});
         p["replacementTargets"] = nullptr;
         return p;
       }(), "invalid_params"},
      {"unknown key", [] {
         Value p = begin_params(kBatch, {11});
         p["extra"] = 1;
         return p;
       }(), "invalid_params"},
      {"bare product prefix", [] {
         // The prefix alone, with no digits behind it, is no product id.
         Value p = begin_params(kBatch, {11});
         p["productId"] = "booth:";
         return p;
       }(), "invalid_params"},
      {"letter in product", [] {
         Value p = begin_params(kBatch, {11});
         p["productId"] = "booth:7a";
         return p;
       }(), "invalid_params"},
      {"leading zeros", [] {
         // Digits with leading zeros have a valid shape, but the id is not read as a number:
         // "booth:0007" does not find the files of "booth:7", so the lookup fails instead of the
         // validation.
         Value p = begin_params(kBatch, {11});
         p["productId"] = "booth:0007";
         return p;
       }(), "file_not_captured"},
      {"another product's file", begin_params(kBatch, {13}), "file_not_captured"},
      {"params absent", Value(), "invalid_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(call("library.beginDownload", c.params)), c.expected);
  }
  // beginDownload would accept these params, so the refusal comes from the method name alone.
  EXPECT_EQ(code_of(call("library.cancelDownload", begin_params(kBatch, {11}))), "invalid_params");
  // A refused request sends no event to the sink.
  EXPECT_TRUE(sunk.empty());
}

// Beginning is idempotent by batch id: the same request again gives the same answer, and a
// different request under that id is a conflict.
TEST_F(BatchMethodsTest, BeginAndRepeat) {
  auto begun = call("library.beginDownload", begin_params(kBatch, {12, 11}));
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ((*begun)["state"], "running");
  EXPECT_EQ((*begun)["revision"], 3);
  // The files keep the order of the request, 12 before 11, so index 0 is downloadable 12 and index
  // 1 is 11.
  EXPECT_EQ((*begun)["files"][0]["fileName"], "b.zip");
  EXPECT_EQ((*begun)["files"][1]["phase"], "queued");
  // One event for each revision: the batch is accepted at first and running by the third, which
  // matches the revision 3 in the answer.
  ASSERT_EQ(sunk.size(), 3u);
  EXPECT_EQ(sunk[0].kind, orch::TaskEventKind::Accepted);
  EXPECT_EQ(sunk[2].state, orch::TaskState::Running);

  auto again = call("library.beginDownload", begin_params(kBatch, {12, 11}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *begun);
  // Still three events: the repeat was answered from the existing batch and changed nothing.
  EXPECT_EQ(sunk.size(), 3u);
  // The order of the ids belongs to the request, so the same two files the other way round do not
  // count as a repeat.
  EXPECT_EQ(code_of(call("library.beginDownload", begin_params(kBatch, {11, 12}))), "batch_conflict");
  Value other = begin_params(kBatch, {12, 11});
  other["productId"] = "booth:8";
  EXPECT_EQ(code_of(call("library.beginDownload", other)), "batch_conflict");
  // A replacement target added to an otherwise equal request makes it a different one too.
  EXPECT_EQ(code_of(call("library.beginDownload",
                         begin_params(kBatch, {12, 11}, Value::array({Value{{"downloadableId", 11}, {"copyId", "c"}}})))),
            "batch_conflict");

  // A live batch holds its files, and the refusal names it; a finished one
  // does not.
  dl::MethodRefusal refusal;
  // Downloadable 13 is not a file of this product and alone would give file_not_captured. That
  // file_busy comes back shows that the search for a holding batch goes ahead of that lookup.
  EXPECT_EQ(code_of(dl::handle_library_download_methods(*service, "library.beginDownload",
                                                        begin_params("library-download-b2", {13, 11}), sink, &refusal)),
            "file_busy");
  ASSERT_TRUE(refusal.holding_batch);
  EXPECT_EQ(refusal.holding_batch->batch_id, kBatch);
  EXPECT_EQ(refusal.holding_batch->state, orch::TaskState::Running);
  // The holder was begun through this same service, so it belongs to the current run.
  EXPECT_FALSE(refusal.holding_batch->left_by_earlier_run);
  EXPECT_EQ(refusal.holding_batch->downloadable_id, 11);
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "cancelled")));
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 12, "initiation_failed")));
  // One file cancelled and one never started leave nothing to adopt, so the batch ends with the
  // second report and counts as failed. From then on it no longer holds 11.
  EXPECT_EQ(status(kBatch)["state"], "failed");
  EXPECT_EQ(code_of(call("library.beginDownload", begin_params("library-download-b2", {11}))), "ok");
}

// A new batch for a file that a batch of this run holds is refused with the
// way on that ends the holding batch, whatever its files are doing: its
// cancellation only marks it, so the words name the reports it still waits
// for (queued files cancelled, downloading ones settled once the browser
// ended them) or its adoption task; followed as they stand, they end it and
// the new batch begins. Asked again after the cancellation, the words say
// it was asked for and name what is left.
TEST_F(BatchMethodsTest, TheWayOnFromAHoldingBatchEndsIt) {
  using Step = std::function<void(const std::string& holder)>;
  // Each case begins a holder with all its files queued, lets make bring them to the phases under
  // test, and checks the wording before and after the cancellation. The way is compared word for
  // word, so a change of the refusal text has to be repeated here.
  struct Case {
    const char* name;
    std::vector<std::int64_t> files;
    Step make;
    std::string way;  // the words after "...which is still under way: " and the cancellation
    Step report;      // follows what they say beyond the cancellation
  };
  const std::vector<Case> cases = {
      {"a queued file", {11}, [](const std::string&) {},
       "once every file is reported: report with \"library.observeDownload\" the outcome \"cancelled\" for its "
       "queued file 11",
       [this](const std::string& holder) {
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 11, "cancelled")));
       }},
      {"a file downloading, two queued and one downloaded", {11, 12, 14, 15},
       [this](const std::string& holder) {
         // The history has to be recorded before it is reported: an observation whose download id
         // has no history is refused with delivery_not_persisted.
         history("dl-11", 11, {Kind::Started});
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 11, "started", "dl-11")));
         // File 15 is downloaded but not yet adopted, because 11, 12 and 14 are still open. It
         // needs no report, so the expected words leave it out.
         history("dl-15", 15, {Kind::Started, Kind::Completed});
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 15, "settled", "dl-15")));
       },
       "once every file is reported: report with \"library.observeDownload\" the outcome \"cancelled\" for each "
       "of its queued files 12, 14, and the outcome \"settled\" with its download id for its still downloading "
       "file 11 once the browser has ended that download (cancel it there), or \"unconfirmed\" where the browser "
       "cannot tell",
       [this](const std::string& holder) {
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 12, "cancelled")));
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 14, "cancelled")));
         // Goes on the history of dl-11, whose start was at second 0; second 5 puts the
         // cancellation after it. Without this event the download would still be running and
         // "settled" would be refused.
         history("dl-11", 11, {Kind::Cancelled}, "content", "Avatar.zip", false, 5);
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 11, "settled", "dl-11")));
       }},
      {"its file with its adoption task", {11},
       [this](const std::string& holder) {
         // The batch has this one file, so its settled report leaves no open transfer and starts
         // the adoption task at once. The holder then waits for that task and no longer for a
         // report.
         history("dl-a11", 11, {Kind::Started, Kind::Completed});
         ASSERT_TRUE(call("library.observeDownload", observe_params(holder, 11, "settled", "dl-a11")));
       },
       "when its adoption task, asked to stop with it, has ended (\"library.downloadStatus\" of its batch id tells)",
       // The host's runtime workers follow the adoption task's events.
       [this](const std::string& holder) { follow_until_completed(adoption_task_of(holder)); }},
  };
  // The two openings differ by whether the cancellation has been asked for. What follows them, the
  // way of the case, is the same both times.
  const std::string cancel = "end it with \"task.requestCancellation\" of its batch id; it then ends ";
  const std::string asked = "its cancellation has been asked for, and it ends ";
  // Adds two more files to the product for the case with four files; without these rows its begin
  // would be refused with file_not_captured.
  db.exec("INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
          "VALUES (14,'booth:7','d.zip','t','t'),(15,'booth:7','e.zip','t','t');");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string holder = "library-download-h" + std::to_string(n);
    // The increment stands here, after the holder's name was built, so both ids of a case carry
    // the same number, such as h0 and new0. Ids must differ between cases, or a begin would meet
    // the batch of an earlier one.
    const std::string fresh = "library-download-new" + std::to_string(n++);
    ASSERT_TRUE(call("library.beginDownload", begin_params(holder, c.files)));
    c.make(holder);
    const auto refused = [&]() {
      dl::MethodRefusal refusal;
      EXPECT_EQ(code_of(dl::handle_library_download_methods(*service, "library.beginDownload",
                                                            begin_params(fresh, {11}), sink, &refusal)),
                "file_busy");
      // An empty string stands for a refusal that names no holder, so the comparison fails with a
      // readable difference instead of reading an empty optional.
      return refusal.holding_batch ? dl::holding_batch_reason(*refusal.holding_batch) : std::string();
    };
    const std::string prefix =
        "the downloadable 11 is held by the batch " + holder + " (running), which is still under way: ";
    const std::string again = "; then begin the new batch again";
    EXPECT_EQ(refused(), prefix + cancel + c.way + again);
    // The request is first recorded in the task store, under the batch id as task id, and then the
    // service acts on it. The wording checked below depends on the batch having been asked to
    // cancel.
    ASSERT_TRUE(orch::request_stored_task_cancellation(*tasks, "cancel-" + holder, "{}", holder, std::nullopt, "t"));
    ASSERT_TRUE(dl::cancel_library_download_batch(*service, holder, sink));
    // The cancellation leaves it running: refused again, with what is left.
    auto task = orch::read_stored_task(*tasks, holder);
    ASSERT_TRUE(task && *task);
    EXPECT_EQ((*task)->state, orch::TaskState::Running);
    EXPECT_EQ(refused(), prefix + asked + c.way + again);
    c.report(holder);
    // Cancelled holds for all three cases, also for the one whose file 15 was already downloaded:
    // after the cancellation that file does not turn the batch into a success.
    EXPECT_EQ(status(holder)["state"], "cancelled");
    EXPECT_EQ(code_of(call("library.beginDownload", begin_params(fresh, {11}))), "ok");
    // The new batch lets the file go again, for the next case.
    ASSERT_TRUE(call("library.observeDownload", observe_params(fresh, 11, "cancelled")));
  }
}

// Shows how a begin picks the copy to replace when no binding names one: a single unbound original
// is taken by itself, while several need a target that names one of them.
TEST_F(BatchMethodsTest, ReplacementResolution) {
  // Two unbound originals downloaded from downloadable 11 (their bindings
  // dropped), and a bound copy of 12.
  const auto first = deliver_new("dl-a", "first bytes");
  // Dropping the row removes the binding but leaves the copy and its file, which turns it into an
  // unbound original.
  db.exec("DELETE FROM managed_library_files;");
  ASSERT_EQ(code_of(call("library.beginDownload", begin_params(kBatch, {11}))), "ok");
  {
    auto planned = dl::load_download_checkpoint(*service, kBatch);
    ASSERT_TRUE(planned);
    // One candidate exists, so it is planned without a target. The hash of its content goes into
    // the plan as the expected one.
    EXPECT_EQ(planned->files[0].copy_id, first.copy_id);
    EXPECT_EQ(planned->files[0].entry_id, first.warehouse_item_id);
    EXPECT_EQ(planned->files[0].expected_sha256, first.artifact_sha256);
  }
  const auto second = deliver_new("dl-b", "second bytes");
  // The second delivery made a binding again; with it gone, two unbound originals are left. A
  // remaining binding would decide the choice and hide the ambiguity.
  db.exec("DELETE FROM managed_library_files;");
  auto target = [](std::int64_t id, const std::string& copy) {
    return Value::array({Value{{"downloadableId", id}, {"copyId", copy}}});
  };
  EXPECT_EQ(code_of(call("library.beginDownload", begin_params("library-download-r1", {11}))),
            "file_busy");  // still in the first batch
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "cancelled")));
  EXPECT_EQ(code_of(call("library.beginDownload", begin_params("library-download-r1", {11}))), "replacement_ambiguous");
  // A target does not widen the choice: a copy id that is not among the candidates is refused.
  EXPECT_EQ(code_of(call("library.beginDownload", begin_params("library-download-r1", {11}, target(11, "cpy-none")))),
            "replacement_target_conflict");
  // The id r1 was refused three times with other params and still begins here. A refused begin
  // leaves no batch behind, otherwise this would be a batch_conflict.
  auto chosen = call("library.beginDownload", begin_params("library-download-r1", {11}, target(11, second.copy_id)));
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ((*chosen)["files"][0]["copyId"], second.copy_id);
}

// Unlike the test before, the delivery's binding stays in place. It decides the copy, and a target
// may only confirm it.
TEST_F(BatchMethodsTest, BoundCopyIsReplacedAndTargetMustNameIt) {
  const auto bound = deliver_new("dl-a", "first bytes");
  EXPECT_EQ(code_of(call("library.beginDownload",
                         begin_params(kBatch, {11}, Value::array({Value{{"downloadableId", 11}, {"copyId", "cpy-other"}}})))),
            "replacement_target_conflict");
  auto begun = call("library.beginDownload", begin_params(kBatch, {11}));
  ASSERT_TRUE(begun);
  EXPECT_EQ((*begun)["files"][0]["copyId"], bound.copy_id);
  // The plan already names the copy to replace, but the flag stays false until the new content has
  // been installed over it.
  EXPECT_EQ((*begun)["files"][0]["replaced"], false);
}

// A removal that is recorded but not finished can hold files as a batch does. Whether it touches
// the planned ones is left to a callback of the service, which the test supplies.
TEST_F(BatchMethodsTest, PendingRemovalMakesFilesBusy) {
  const auto bound = deliver_new("dl-a", "first bytes");
  // Records the command with its request text and its task and does not complete it, so it is
  // pending when the begin looks for removals.
  ASSERT_TRUE(orch::record_idempotent_task_command(*tasks, "library.removeFiles", "rm-1", R"({"removal":1})",
                                                   {"library-removal-1", "library-removal-1", "t"}, Value::object()));
  std::vector<std::string> seen_copies;
  std::string seen_request;
  bool touches = true;
  // Captures the locals by reference: the test reads what the callback was given and changes its
  // answer through touches without installing it again.
  service->pending_removal_touches_files = [&](std::string_view request, const std::vector<std::string>& copies,
                                               std::string_view product, zs::ZovStore&) -> kiv::Result<bool, std::string> {
    seen_request = request;
    seen_copies = copies;
    EXPECT_EQ(product, "booth:7");
    return touches;
  };
  dl::MethodRefusal refusal;
  EXPECT_EQ(code_of(dl::handle_library_download_methods(*service, "library.beginDownload", begin_params(kBatch, {11}),
                                                        sink, &refusal)),
            "file_busy");
  EXPECT_FALSE(refusal.holding_batch);  // a removal, not a batch, holds it
  EXPECT_EQ(seen_request, R"({"removal":1})");
  // The request named no target, yet the callback was given the bound copy, so the copies to
  // replace are resolved before removals are checked.
  EXPECT_EQ(seen_copies, std::vector<std::string>{bound.copy_id});
  touches = false;
  // The same batch id begins now that the removal touches none of its files; the earlier refusal
  // did not use it up.
  EXPECT_EQ(code_of(call("library.beginDownload", begin_params(kBatch, {11}))), "ok");
}

// The outcome decides whether a download id belongs in the request: started and settled need one,
// cancelled must come without. Well-formed requests are then checked against the batch, its files
// and the recorded histories.
TEST_F(BatchMethodsTest, ObservationPairingAndRefusals) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
  Value null_id = observe_params(kBatch, 11, "started");
  // observe_params leaves an empty id out, so the null is set by hand; it does not count as an
  // absent id.
  null_id["downloadId"] = nullptr;
  struct Case {
    const char* name;
    Value params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"started without id", observe_params(kBatch, 11, "started"), "invalid_params"},
      {"settled without id", observe_params(kBatch, 11, "settled"), "invalid_params"},
      {"cancelled with id", observe_params(kBatch, 11, "cancelled", "dl-1"), "invalid_params"},
      {"null id", null_id, "invalid_params"},
      {"id too long", observe_params(kBatch, 11, "started", std::string(201, 'd')), "invalid_params"},
      {"unknown outcome", observe_params(kBatch, 11, "finished", "dl-1"), "invalid_params"},
      {"unknown batch", observe_params("library-download-none", 11, "cancelled"), "batch_not_found"},
      {"file not in batch", observe_params(kBatch, 13, "cancelled"), "file_not_selected"},
      {"no history", observe_params(kBatch, 11, "started", "dl-none"), "delivery_not_persisted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(call("library.observeDownload", c.params)), c.expected);
  }
  // A history of another downloadable names no address of this file.
  history("dl-12", 12, {Kind::Started});
  EXPECT_EQ(code_of(call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-12"))),
            "delivery_not_persisted");
  // Still the revision that the begin left, so none of the refused observations changed the batch.
  EXPECT_EQ(status(kBatch)["revision"], 3);
}

// The recorded history decides the phase, and the outcome says how much the caller claims. Started
// is accepted for each history here and may land past downloading, as Started and Completed give
// "downloaded". Settled claims that the download has ended, so it is refused while it runs or is
// interrupted.
TEST_F(BatchMethodsTest, OutcomesAgainstFoldedStates) {
  struct Case {
    const char* name;
    std::vector<Kind> kinds;
    std::string outcome;
    std::string expected;  // a code, or the phase the file reaches
  };
  const std::vector<Case> cases = {
      {"downloading/started", {Kind::Started}, "started", "downloading"},
      {"downloading/settled", {Kind::Started}, "settled", "delivery_not_settled"},
      {"interrupted/started", {Kind::Started, Kind::Interrupted}, "started", "downloading"},
      {"interrupted/settled", {Kind::Started, Kind::Interrupted}, "settled", "delivery_not_settled"},
      {"done/started", {Kind::Started, Kind::Completed}, "started", "downloaded"},
      {"done/settled", {Kind::Started, Kind::Completed}, "settled", "downloaded"},
      {"cancelled/started", {Kind::Started, Kind::Cancelled}, "started", "cancelled"},
      {"cancelled/settled", {Kind::Started, Kind::Cancelled}, "settled", "cancelled"},
      {"failed/started", {Kind::Started, Kind::Failed}, "started", "failed"},
      {"failed/settled", {Kind::Started, Kind::Failed}, "settled", "failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string batch = "library-download-o" + std::to_string(++n);
    const std::string download = "dl-o" + std::to_string(n);
    // Each batch plans 12 next to 11 so that a settled file does not end it.
    ASSERT_TRUE(call("library.beginDownload", begin_params(batch, {11, 12}))) << batch;
    history(download, 11, c.kinds);
    auto answer = call("library.observeDownload", observe_params(batch, 11, c.outcome, download));
    // The refusal codes expected here contain an underscore and the phases do not, so this tells
    // which of the two a case expects: "delivery_not_settled" goes this way, "downloaded" the
    // other.
    if (c.expected.find('_') != std::string::npos) {
      EXPECT_EQ(code_of(answer), c.expected);
      EXPECT_EQ(status(batch)["files"][0]["phase"], "queued");
      // The refused observation did not tie the download id to the file either.
      EXPECT_EQ(status(batch)["files"][0]["downloadId"], nullptr);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ((*answer)["files"][0]["phase"], c.expected);
      EXPECT_EQ((*answer)["files"][0]["downloadId"], download);
      if (c.expected == "failed") {
        EXPECT_EQ((*answer)["files"][0]["errorCode"], "kiv.library.transfer_failed");
      }
    }
    // Let the batch go before the next case plans the same files.
    (void)call("library.observeDownload", observe_params(batch, 12, "unconfirmed"));
    auto checkpoint = dl::load_download_checkpoint(*service, batch);
    // The phase decides which report can end the file: a queued one can be cancelled, but a
    // downloading one refuses that and needs "unconfirmed". Files in other phases have nothing
    // left to report.
    if (checkpoint->files[0].phase == dl::FilePhase::Queued) {
      (void)call("library.observeDownload", observe_params(batch, 11, "cancelled"));
    } else if (checkpoint->files[0].phase == dl::FilePhase::Downloading) {
      (void)call("library.observeDownload", observe_params(batch, 11, "unconfirmed"));
    }
    // The cases with a completed download have an adoption task by now. The batch holds 11 until
    // that task ends, so the next begin would be refused without this wait.
    if (auto adoption = adoption_task_of(batch); !adoption.empty()) follow_until_completed(adoption);
  }
}

TEST_F(BatchMethodsTest, FrontEndOutcomesAndLateObservations) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
  history("dl-1", 11, {Kind::Started});
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-1")));
  // Once the browser has started the download, the front end can no longer declare it cancelled by
  // itself; the file needs a settled report or "unconfirmed".
  EXPECT_EQ(code_of(call("library.observeDownload", observe_params(kBatch, 11, "cancelled"))), "delivery_not_settled");
  // No history exists for dl-2, yet the answer is not delivery_not_persisted: the id already tied
  // to the file is compared first.
  EXPECT_EQ(code_of(call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-2"))),
            "delivery_conflict");
  auto unconfirmed = call("library.observeDownload", observe_params(kBatch, 11, "unconfirmed"));
  ASSERT_TRUE(unconfirmed);
  EXPECT_EQ((*unconfirmed)["files"][0]["errorCode"], "kiv.library.delivery_unconfirmed");
  EXPECT_EQ((*unconfirmed)["recoveryDisposition"], "inspect_required");
  // A late observation of a file past downloading changes nothing, but a
  // different download id is still a conflict.
  const auto before = status(kBatch);
  EXPECT_EQ(code_of(call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-1"))), "ok");
  EXPECT_EQ(status(kBatch)["revision"], before["revision"]);
  EXPECT_EQ(code_of(call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-9"))),
            "delivery_conflict");
  auto failed = call("library.observeDownload", observe_params(kBatch, 12, "initiation_failed"));
  ASSERT_TRUE(failed);
  // This was the last open file and nothing was downloaded, so the batch fails at once, without an
  // adoption task.
  EXPECT_EQ((*failed)["state"], "failed");
  EXPECT_EQ((*failed)["files"][1]["errorCode"], "kiv.library.initiation_failed");
  auto stored = orch::read_stored_task(*tasks, kBatch);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->error->code, "kiv.library.download_failed");
  EXPECT_EQ((*stored)->error->correlation_id, kBatch);
  // The stored result carries the revision of the very write that ended the task. A result built
  // from the state before that write would be one behind.
  EXPECT_EQ((*stored)->result->at("revision"), (*stored)->revision);
  EXPECT_EQ((*stored)->result->at("state"), "failed");
}

// Follows one file from the begin to the library, then a second batch that replaces it under the
// same copy id and path.
TEST_F(BatchMethodsTest, MainRoadAndReplacement) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11})));
  // With the redirect the events' own address is the CDN's, so the history can be matched to 11
  // only through its URL chain. The name outside ASCII has to survive up to the stored file.
  history("dl-1", 11, {Kind::Started, Kind::Completed}, "archive bytes", "アバター衣装.zip", true);
  auto settled = call("library.observeDownload", observe_params(kBatch, 11, "settled", "dl-1"));
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ((*settled)["files"][0]["phase"], "downloaded");
  const std::string adoption = adoption_task_of(kBatch);
  ASSERT_FALSE(adoption.empty());
  // Nothing else advances the adoption in this test: the batch moves on because the test receives
  // the runtime's events and passes each one to the service.
  follow_until_completed(adoption);

  const Value done = status(kBatch);
  EXPECT_EQ(done["state"], "succeeded");
  const Value& file = done["files"][0];
  EXPECT_EQ(file["phase"], "stored");
  EXPECT_EQ(file["errorCode"], nullptr);
  EXPECT_EQ(file["replaced"], false);
  auto bound = zs::read_managed_library_file(*db, 11);
  ASSERT_TRUE(bound && *bound);
  EXPECT_EQ(file["copyId"], (*bound)->copy_id);
  EXPECT_EQ(file["entryId"], (*bound)->warehouse_item_id);
  // The database holds the path as UTF-8 text. A plain conversion would use the native narrow
  // encoding, which on Windows need not be UTF-8 and could garble this name.
  const fs::path stored = kiv::common::path_from_utf8((*bound)->stored_path);
  EXPECT_EQ(kiv::test_support::read_text(stored), "archive bytes");
  EXPECT_EQ(kiv::common::path_to_utf8(stored.filename()), "アバター衣装.zip");
  // The staged file is gone once its content is in the library.
  EXPECT_FALSE(fs::exists(staging / "dl-1.part"));

  // The adoption task reported inspecting, the install and the outcome.
  std::vector<std::string> steps;
  // Gathers the file phases and operation names in event order and passes over other payloads. The
  // comparison below therefore fails on a missing, extra or misplaced step.
  for (const auto& payload : task_payloads(adoption)) {
    if (!payload.is_object()) continue;
    if (payload.contains("libraryFile")) steps.push_back(payload["libraryFile"]["phase"].get<std::string>());
    if (payload.contains("operation")) steps.push_back(payload["operation"].get<std::string>());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"inspecting", "library.replacePrepared", "stored"}));
  auto completed = orch::read_stored_task(*tasks, kBatch);
  EXPECT_EQ((*completed)->result->at("revision"), (*completed)->revision);

  // A second batch of the same downloadable replaces the bound copy in place.
  ASSERT_TRUE(call("library.beginDownload", begin_params("library-download-b2", {11})));
  history("dl-2", 11, {Kind::Started, Kind::Completed}, "newer archive bytes");
  // "started" is enough here: the history is already complete, so the file goes straight to
  // downloaded and the adoption begins.
  ASSERT_TRUE(call("library.observeDownload", observe_params("library-download-b2", 11, "started", "dl-2")));
  follow_until_completed(adoption_task_of("library-download-b2"));
  const Value replaced = status("library-download-b2");
  EXPECT_EQ(replaced["state"], "succeeded");
  EXPECT_EQ(replaced["files"][0]["replaced"], true);
  EXPECT_EQ(replaced["files"][0]["copyId"], (*bound)->copy_id);
  // Read through the path of the first binding: the new bytes lie in the old file, although this
  // download suggested another name.
  EXPECT_EQ(kiv::test_support::read_text(kiv::common::path_from_utf8((*bound)->stored_path)), "newer archive bytes");
}

TEST_F(BatchMethodsTest, AdoptionWaitsForEveryTransfer) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
  history("dl-1", 11, {Kind::Started, Kind::Completed});
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "settled", "dl-1")));
  // File 11 is downloaded, but 12 is still queued, so no adoption task exists yet.
  EXPECT_EQ(adoption_task_of(kBatch), "");
  // Closes the last open transfer; a cancelled file counts as closed as much as a downloaded one,
  // and 11 can now be adopted.
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 12, "cancelled")));
  const std::string adoption = adoption_task_of(kBatch);
  ASSERT_FALSE(adoption.empty());
  follow_until_completed(adoption);
  const Value done = status(kBatch);
  // One file stored and one cancelled give a success with warnings. Without a stored file the
  // batch would not have succeeded.
  EXPECT_EQ(done["state"], "succeeded_with_warnings");
  EXPECT_EQ(done["files"][0]["phase"], "stored");
  EXPECT_EQ(done["files"][1]["phase"], "cancelled");
}

// A list's pass over a whole table holds the library store's own
// connection for as long as it reads; a batch's reads of its files and of
// their downloads go beside it, so that the batch's answers and events do
// not wait for the list.
TEST_F(BatchMethodsTest, ABatchReadsTheLibraryBesideAConnectionAListHolds) {
  // Recorded before the connection is held, because the history is written through the library
  // store itself.
  history("dl-1", 11, {Kind::Started});
  // An optional, so that the hold can be let go in the middle of the test and not only at the end
  // of its scope.
  std::optional<zs::ZovStore::Locked> held;
  held.emplace(*db.store);
  // The async policy forces a thread of its own. A deferred call would not run during the timed
  // wait, which would then never report it ready.
  auto answered = std::async(std::launch::async, [&] {
    auto begun = call("library.beginDownload", begin_params(kBatch, {11}));
    if (!begun) return begun;
    return call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-1"));
  });
  // Minutes, not the milliseconds it takes: a read on the held connection
  // never ends while the test holds it.
  const bool beside = answered.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  // Let go before the assertion: a failing ASSERT returns from the test, and the future's
  // destructor waits for its thread. That thread could be waiting for this very hold, which would
  // otherwise be destroyed only after the future, and the test would hang instead of failing.
  held.reset();
  ASSERT_TRUE(beside) << "the batch waited for the library's held connection";
  auto observed = answered.get();
  ASSERT_TRUE(observed) << observed.error();
  EXPECT_EQ((*observed)["files"][0]["phase"], "downloading");
}

}  // namespace batch_methods_test
