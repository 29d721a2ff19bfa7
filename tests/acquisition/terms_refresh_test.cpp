#include "acquisition/terms/terms_refresh.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "common/hash.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "support/vn3_sheets.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::acquisition::terms_refresh_test {

using terms_download::TermsDownloadOutcome;
using zov_store::library_db_fixture::LibraryDb;
using zov_store::library_db_fixture::product_insert;

// Limits the wait for a single event, not for the whole run: each received event starts the wait
// afresh.
constexpr std::chrono::seconds kPatience{20};

// Answers per source id; counts the calls.
class ScriptedDownloader final : public terms_download::TermsDocumentDownloader {
 public:
  // The tests fill this without taking the lock, before they start the first run.
  std::map<std::string, TermsDownloadOutcome> outcomes;
  // Kept in call order, and the test that reads it compares the order too.
  std::vector<std::string> calls;
  TermsDownloadOutcome download_terms_document(const zov_store::TermsSourceRecord& source,
                                               const terms_download::StopProbe&) override {
    std::lock_guard lock(mutex_);
    calls.push_back(source.source_id);
    auto found = outcomes.find(source.source_id);
    // An id without a script answers as a network failure, so a forgotten entry shows up as a
    // problem in the report and not as a crash.
    return found == outcomes.end() ? TermsDownloadOutcome::failed("failed", "network_failure") : found->second;
  }

 private:
  std::mutex mutex_;
};

// A fresh library, task store and service for each test. The service's callbacks hold a pointer to
// this object, so it must stay where it was built and must not be copied or moved.
struct RefreshFixture {
  LibraryDb db;
  test_support::TempDir tmp;
  std::shared_ptr<orchestrator::Clock> clock = std::make_shared<orchestrator::SystemClock>();
  orchestrator::TaskRuntimePtr runtime;
  std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
  std::shared_ptr<terms_refresh::TermsRefreshService> service = std::make_shared<terms_refresh::TermsRefreshService>();
  // Counts attempts, including those that find no tool or no text, and is not reset between runs.
  int extractions = 0;
  std::vector<std::string> summary_texts;  // as handed to the parser
  bool tools_missing = false;              // the extractor finds no pdftotext

  RefreshFixture() {
    // Tasks get their own database file in the temporary folder, apart from the library in db.
    auto store = orchestrator::open_task_store(tmp.path() / "tasks.db");
    EXPECT_TRUE(store);
    auto opened = orchestrator::open_task_runtime_with_store(*store, clock, orchestrator::make_task_id_source());
    EXPECT_TRUE(opened);
    runtime = *opened;
    service->terms_folder = tmp.path() / "terms";
    service->store = db.store;
    service->runtime = runtime;
    service->downloader = downloader;
    service->clock = clock;
    service->extract_text = [this](std::string_view bytes, const pdf_text::StopProbe&) {
      ++extractions;
      if (tools_missing) {
        pdf_text::PdfTextResult missing{std::nullopt, pdf_text::kPdfToolMissing};
        // This message is expected word for word in the warnings of the run.
        missing.message = "the PDF tool pdftotext was not found";
        return missing;
      }
      // Just this byte string yields a readable sheet; its third value is the summary text that
      // the parser receives. Other bytes count as a document without a text layer.
      if (bytes == "%PDF-vn3") return pdf_text::PdfTextResult{build_sheet(), {}, "columns\f"};
      return pdf_text::PdfTextResult{std::nullopt, "no_text_layer"};
    };
    // Wraps the real parser to note the summary text it is given; the reading itself is not faked.
    service->parse_document = [this](std::string_view text, std::string_view digest,
                                     std::string_view summary_text) {
      summary_texts.emplace_back(summary_text);
      return parse_vn3_terms(text, digest, summary_text);
    };
  }

  // Static so that a test can parse the same text itself and compare the result with what a run
  // stored.
  static std::string build_sheet() {
    test_support::Vn3Sheet sheet;
    sheet.language = "ja";
    return test_support::build_vn3_sheet(sheet);
  }

  // Without a description the column is left out of the insert altogether, which differs from
  // storing an empty text.
  void product(const std::string& id, const std::optional<std::string>& description) {
    if (description) {
      std::string quoted;
      // The text goes into an SQL literal, so single quotes are doubled: it's becomes it''s.
      for (char c : *description) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      db.exec(product_insert(id, "description, library_type", "'" + quoted + "', 'purchased'"));
    } else {
      db.exec(product_insert(id, "library_type", "'purchased'"));
    }
  }

  // Starts a refresh and waits for its end: (state, completion payload, progress payloads).
  struct Run {
    orchestrator::TaskState state;
    json::Value result;
    std::vector<json::Value> progress;
  };
  // Each call within a test needs its own command id, unless the answer of an earlier task is
  // wanted. A refused start or a timeout records a failure and returns an empty Run, so the
  // caller's comparisons fail too.
  Run run(const std::optional<std::string>& product, const std::string& command_id) {
    // Subscribes before the start; a quick task could otherwise finish before anyone listens, and
    // the loop below would wait in vain.
    auto events = orchestrator::subscribe_task_events(*runtime);
    auto accepted = terms_refresh::start_terms_refresh(service, product, "corr-1", command_id);
    EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error().code);
    if (!accepted) return {};
    EXPECT_EQ((*accepted)["schemaVersion"], "0.1");
    const std::string task_id = (*accepted)["taskId"].get<std::string>();
    Run out{};
    for (;;) {
      auto event = events.receive_for(kPatience);
      if (!event) {
        ADD_FAILURE() << "no completion";
        return out;
      }
      // The subscription covers the runtime, not one task, so events of other tasks are skipped.
      if (event->task_id != task_id) continue;
      if (event->kind == orchestrator::TaskEventKind::Progress) out.progress.push_back(event->payload);
      if (event->kind == orchestrator::TaskEventKind::Completed) {
        out.state = event->state;
        out.result = event->payload;
        return out;
      }
    }
  }
};

// Builds the expected payload with the service's own serialiser and leaves the warnings empty, so
// an equal result also means that the run reported none.
json::Value report(std::uint64_t processed, std::uint64_t parsed, std::uint64_t problem, std::uint64_t cached) {
  RefreshReport r{"0.1", processed, parsed, problem, cached};
  return serialize_refresh_report(r);
}

TEST(TermsRefresh, CountsSeenSetCacheAndSecondRun) {
  RefreshFixture f;
  f.product("booth:1", "terms https://drive.google.com/file/d/F1/view and https://docs.google.com/document/d/D1/edit "
                       "and https://example.com/page");
  f.product("booth:2", "same doc: https://docs.google.com/document/d/D1/edit");
  // A product without a description still counts as processed, hence the 3 in the reports below.
  f.product("booth:3", std::nullopt);
  f.downloader->outcomes["drive:F1"] = TermsDownloadOutcome::downloaded("%PDF-vn3");
  f.downloader->outcomes["docs:D1"] = TermsDownloadOutcome::downloaded("%PDF-blank");

  const auto first = f.run(std::nullopt, "cmd-1");
  EXPECT_EQ(first.state, orchestrator::TaskState::SucceededWithWarnings);
  // Three products processed, F1 parsed, D1 a problem because it has no text layer, nothing
  // cached. The plain link enters neither the parsed nor the problem count.
  EXPECT_EQ(first.result, report(3, 1, 1, 0));
  // One event per product, carrying the number finished before it: 0, 1, 2.
  ASSERT_EQ(first.progress.size(), 3u);
  EXPECT_EQ(first.progress[0]["processedProducts"], 0);
  EXPECT_EQ(first.progress[2]["processedProducts"], 2);
  EXPECT_EQ(first.progress[0]["operation"], "terms.refreshLibrary");
  // D1 is shared: fetched once; the plain link is never fetched.
  EXPECT_EQ(f.downloader->calls, (std::vector<std::string>{"docs:D1", "drive:F1"}));
  EXPECT_EQ(f.extractions, 2);
  // Both documents were extracted but just the sheet gave text, so the parser ran once.
  EXPECT_EQ(f.summary_texts, std::vector<std::string>{"columns\f"});
  const std::string digest = common::sha256_hex("%PDF-vn3");
  // The cached file is named after the hash of its bytes, under the kind and the file id.
  EXPECT_EQ(test_support::read_text(f.service->terms_folder / "drive" / "F1" / (digest + ".pdf")), "%PDF-vn3");
  auto view = zov_store::read_product_terms_view(*f.db, "booth:1");
  ASSERT_TRUE(view);
  // Keyed by id so that the checks don't depend on the order of the sources.
  std::map<std::string, std::string> statuses;
  for (const auto& source : view->sources) statuses[source.source_id] = source.status;
  EXPECT_EQ(statuses["drive:F1"], "parsed");
  EXPECT_EQ(statuses["docs:D1"], "unsupported");

  // Same bytes again: taken from the store, not parsed again.
  const auto second = f.run(std::nullopt, "cmd-2");
  // The cached count of 2 includes D1: the outcome "no text layer" is remembered as well, not just
  // successful readings.
  EXPECT_EQ(second.result, report(3, 1, 1, 2));
  EXPECT_EQ(f.extractions, 2);

  // The same command id answers the same task; another product with it is a conflict.
  const auto third = f.run(std::string("booth:1"), "cmd-p");
  // One product this time, with both of its documents answered from the store.
  EXPECT_EQ(third.result, report(1, 1, 1, 2));
  auto again = terms_refresh::start_terms_refresh(f.service, std::string("booth:1"), "corr-1", "cmd-p");
  ASSERT_TRUE(again);
  auto conflict = terms_refresh::start_terms_refresh(f.service, std::string("booth:2"), "corr-1", "cmd-p");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "kiv.task.idempotency_conflict");
}

TEST(TermsRefresh, FailuresProblemsAndMissingProducts) {
  RefreshFixture f;
  std::string many;
  // 257 distinct plain links in one description. The run ends with the warning state although,
  // with nothing to fetch, its parsed and problem counts stay 0.
  for (int i = 0; i < 257; ++i) many += " https://example.com/p" + std::to_string(i);
  f.product("booth:7", many);
  f.product("booth:8", "https://drive.google.com/file/d/Gone/view");
  // Status and problem code of a failed download are expected on the stored source unchanged.
  f.downloader->outcomes["drive:Gone"] = TermsDownloadOutcome::failed("not_public", "login_required");

  const auto limited = f.run(std::string("booth:7"), "cmd-a");
  EXPECT_EQ(limited.state, orchestrator::TaskState::SucceededWithWarnings);
  EXPECT_EQ(limited.result, report(1, 0, 0, 0));

  const auto failed = f.run(std::string("booth:8"), "cmd-b");
  EXPECT_EQ(failed.result, report(1, 0, 1, 0));
  auto view = zov_store::read_product_terms_view(*f.db, "booth:8");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->sources.size(), 1u);
  EXPECT_EQ(view->sources[0].status, "not_public");
  EXPECT_EQ(view->sources[0].problem, "login_required");

  // An unknown product is refused at the start call itself, so there is no task to wait for. The
  // error carries the correlation id "terms", not the one passed in.
  auto missing = terms_refresh::start_terms_refresh(f.service, std::string("booth:404"), "corr", "cmd-c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.terms.product_not_found");
  EXPECT_EQ(missing.error().message_key, "errors.terms.failed");
  EXPECT_EQ(missing.error().correlation_id, "terms");
}

// Without the PDF tools the document is left unread: the run says why in its
// warnings and stores no reading, so the next run with the tools reads it.
TEST(TermsRefresh, MissingToolIsReportedAndNotStored) {
  RefreshFixture f;
  f.product("booth:9", "https://drive.google.com/file/d/F9/view");
  // The bytes are the readable ones, so the missing tool is the sole reason for the failure.
  f.downloader->outcomes["drive:F9"] = TermsDownloadOutcome::downloaded("%PDF-vn3");
  f.tools_missing = true;
  const auto without = f.run(std::string("booth:9"), "cmd-1");
  EXPECT_EQ(without.state, orchestrator::TaskState::SucceededWithWarnings);
  // The unread document counts as a problem, and the warning names its source.
  RefreshReport expected{"0.1", 1, 0, 1, 0};
  expected.warnings.push_back(
      RefreshWarning{"pdf_tool_missing", "the PDF tool pdftotext was not found", "drive:F9"});
  EXPECT_EQ(without.result, serialize_refresh_report(expected));
  auto view = zov_store::read_product_terms_view(*f.db, "booth:9");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->sources.size(), 1u);
  // The download worked, yet the source stays pending and has no document.
  EXPECT_EQ(view->sources[0].status, "pending");
  EXPECT_FALSE(view->sources[0].document.has_value());

  f.tools_missing = false;
  // A new command id is needed here, since repeating the first would answer with the finished
  // task.
  const auto with = f.run(std::string("booth:9"), "cmd-2");
  EXPECT_EQ(with.result, report(1, 1, 0, 0));
  // One attempt without the tool and one with it.
  EXPECT_EQ(f.extractions, 2);
  view = zov_store::read_product_terms_view(*f.db, "booth:9");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->sources[0].status, "parsed");
}

// A reading stored by an earlier reader (none kept its revision) is not
// reused: the next refresh reads the same bytes again and replaces it, the
// one after reuses the new reading, and a later revision reads it again.
TEST(TermsRefresh, ReadingOfAnEarlierReaderIsReadAgain) {
  RefreshFixture f;
  const std::string description = "https://drive.google.com/file/d/F5/view";
  f.product("booth:5", description);
  f.downloader->outcomes["drive:F5"] = TermsDownloadOutcome::downloaded("%PDF-vn3");
  // Puts the source on record ahead of any run, so that a result can be stored for it below.
  ASSERT_TRUE(terms_refresh::record_description_terms_links(*f.db, "booth:5", description, "t0"));
  const std::string digest = common::sha256_hex("%PDF-vn3");
  // Uses the same sheet, digest and summary text as a run will, so the stored document can be
  // compared with it as a whole.
  const zov_store::TermsDocument current = parse_vn3_terms(RefreshFixture::build_sheet(), digest, "columns\f");
  zov_store::TermsDocument earlier = current;
  // The extra warning is what tells the earlier reading from the one a run produces.
  earlier.warnings.push_back(zov_store::TermWarning{"summary_conflict", "X"});
  ASSERT_TRUE(zov_store::record_terms_source_result(*f.db, "drive:F5", "parsed", "t0", std::nullopt, earlier));
  // Looks the reading up by source, digest and parser id. If there is none it records a failure
  // and returns an empty document, so the comparison fails without dereferencing nothing.
  const auto stored = [&] {
    auto read = zov_store::read_terms_document(*f.db, "drive:F5", digest, "vn3-parser/1");
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : zov_store::TermsDocument{};
  };
  ASSERT_EQ(stored(), earlier);

  // The cached count is 0 although a reading of the very same bytes is stored.
  EXPECT_EQ(f.run(std::string("booth:5"), "cmd-1").result, report(1, 1, 0, 0));
  EXPECT_EQ(f.extractions, 1);
  EXPECT_EQ(stored(), current);

  EXPECT_EQ(f.run(std::string("booth:5"), "cmd-2").result, report(1, 1, 0, 1));
  EXPECT_EQ(f.extractions, 1);

  // The bytes don't change; a different revision alone is enough to make the stored reading stale.
  f.service->reader_revision = "next";
  EXPECT_EQ(f.run(std::string("booth:5"), "cmd-3").result, report(1, 1, 0, 0));
  EXPECT_EQ(f.extractions, 2);
  EXPECT_EQ(stored(), current);
}

TEST(TermsRefresh, CacheRefusesLinksAndDifferentBytes) {
  test_support::TempDir tmp;
  const auto terms = tmp.path() / "terms";
  const std::string digest = common::sha256_hex("%PDF-a");
  ASSERT_TRUE(terms_refresh::cache_terms_document(terms, "drive", "F", digest, "%PDF-a"));
  ASSERT_TRUE(terms_refresh::cache_terms_document(terms, "drive", "F", digest, "%PDF-a"));  // checked, kept
  // Now the content no longer matches the digest in the file's name, and the next call must report
  // this instead of accepting the file.
  test_support::write_text(terms / "drive" / "F" / (digest + ".pdf"), "%PDF-b");
  EXPECT_FALSE(terms_refresh::cache_terms_document(terms, "drive", "F", digest, "%PDF-a"));

  std::filesystem::create_directories(tmp.path() / "elsewhere");
  // Where symbolic links can't be made, the test stops here and the ".." check at its end is
  // skipped too.
  if (!kiv::test_support::make_symlink(tmp.path() / "elsewhere", tmp.path() / "linked")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_FALSE(terms_refresh::cache_terms_document(tmp.path() / "linked", "drive", "F", digest, "%PDF-a"));
  // The refusal must come before any write, so nothing may have reached the folder behind the
  // link.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));
  // The kind becomes a path component, and ".." would lead out of the terms folder.
  EXPECT_FALSE(terms_refresh::cache_terms_document(terms, "..", "F", digest, "%PDF-a"));
}

}  // namespace kiv::acquisition::terms_refresh_test
