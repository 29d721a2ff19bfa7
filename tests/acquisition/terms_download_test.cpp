/*
 * Runs the terms downloader against a local TLS server that stands in for the Drive and Docs
 * hosts, and compares each outcome as a short string. Served ties together the server, a pacing
 * gate of its own and the downloader, so one test can't delay another through a shared gate. The
 * tests go from refused sources, which need no server, through replies, request headers and the
 * time limit to the spacing of downloads and cancelling at each stage. Tests that need the server
 * start with REQUIRE_TLS_SERVER.
 */
#include "acquisition/terms/terms_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/tls_loopback_server.hpp"

namespace kiv::acquisition::terms_download_test {

using terms_download::TermsDownloadOutcome;
using Kind = TermsDownloadOutcome::Kind;

zov_store::TermsSourceRecord source(std::string kind, std::optional<std::string> id) {
  zov_store::TermsSourceRecord record;
  // Must run before the two moves below, since it still reads kind and id. A source without a file
  // id gets "x" here while google_file_id stays empty.
  record.source_id = kind + ":" + id.value_or("x");
  record.source_kind = std::move(kind);
  record.google_file_id = std::move(id);
  record.status = "pending";
  return record;
}

// Turns an outcome into one comparable string: a download gives its byte count, a failure gives
// status and problem as "failed/timeout". Failed leaves the switch for the last return, so a kind
// outside the switch would also end there.
std::string describe(const TermsDownloadOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::Downloaded:
      return "downloaded " + std::to_string(outcome.bytes.size());
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Failed:
      break;
  }
  return outcome.status + "/" + outcome.problem;
}

// The TLS test server is made with OpenSSL, which the Windows build lacks.
#ifdef _WIN32
#define REQUIRE_TLS_SERVER() GTEST_SKIP() << "no TLS loopback server in the Windows build: it is made with OpenSSL"
#else
// This has to be a macro because GTEST_SKIP returns from the function it stands in, which must be
// the test body. Here it expands to a statement without effect, so the semicolon after it still
// fits.
#define REQUIRE_TLS_SERVER() static_cast<void>(0)
#endif

// The member order matters. The downloader is built last because its settings take the address of
// gate and the routes of server, and it is destroyed first, while both still exist.
struct Served {
  test_support::TlsLoopbackServer server;
  TermsDownloadPacing gate;
  terms_download::HttpTermsDocumentDownloader downloader;

  Served(test_support::TlsHandler handler, std::chrono::milliseconds interval = std::chrono::milliseconds(0),
         std::chrono::milliseconds deadline = std::chrono::milliseconds(5'000),
         std::uint64_t max_body_bytes = terms_download::kMaxTermsBodyBytes)
      : server({std::string(terms_download::kDriveContentHost), std::string(terms_download::kDocsHost)},
               std::move(handler)),
        downloader(settings(interval, deadline, max_body_bytes)) {}

  // Called from the constructor's initializer list, so it may use just the members declared before
  // downloader. Moving server or gate below it would make this read members that aren't built yet.
  terms_download::TermsDownloadSettings settings(std::chrono::milliseconds interval,
                                                 std::chrono::milliseconds deadline, std::uint64_t max_body_bytes) {
    terms_download::TermsDownloadSettings s;
    s.gate = &gate;
    s.loopback = server.routes();
    s.min_download_interval = interval;
    s.download_deadline = deadline;
    s.max_body_bytes = max_body_bytes;
    return s;
  }
};

TEST(TermsDownload, UrlsOnlyForDriveAndDocsFileIds) {
  // The id holds a dash and an underscore, both of which must be accepted and reach the URL
  // unchanged.
  EXPECT_EQ(terms_download::build_terms_document_download_url(source("drive", "AbC-1_z")),
            "https://drive.usercontent.google.com/download?id=AbC-1_z&export=download");
  EXPECT_EQ(terms_download::build_terms_document_download_url(source("docs", "D0c")),
            "https://docs.google.com/document/d/D0c/export?format=pdf");
  // The first two have a valid id but the wrong kind. The others are drive sources whose id is too
  // long at 201 characters, empty, has a dot, or is absent.
  const std::vector<zov_store::TermsSourceRecord> refused = {
      source("vn3", "abc"), source("link", "abc"), source("drive", std::string(201, 'a')), source("drive", ""),
      source("drive", "a.b"), source("drive", std::nullopt)};
  for (const auto& s : refused) {
    SCOPED_TRACE(s.source_kind + " " + s.google_file_id.value_or("<none>"));
    EXPECT_FALSE(terms_download::build_terms_document_download_url(s).has_value());
    // Answered at once, without the gate (which is held here).
    TermsDownloadPacing gate;
    std::lock_guard held(gate.mutex);
    terms_download::TermsDownloadSettings settings;
    settings.gate = &gate;
    terms_download::HttpTermsDocumentDownloader downloader(settings);
    EXPECT_EQ(describe(downloader.download_terms_document(s, {})), "unsupported/unsupported_source");
  }
}

// The size limit is a setting: the table runs with a small one, so that its
// cases at the limit move a few KiB, not 20 MiB against a clock. The time
// limit is not what the table tests either (SlowBodyTimesOut does): it is
// set far beyond what any case takes.
TEST(TermsDownload, ResponseTable) {
  REQUIRE_TLS_SERVER();
  struct Case {
    std::string name;
    test_support::TlsReply reply;
    std::string want;
  };
  // The default is 20 * 1024 * 1024 bytes. It is checked here because the cases below replace it
  // with kLimit.
  EXPECT_EQ(terms_download::make_default_terms_download_settings().max_body_bytes, 20971520u);
  constexpr std::uint64_t kLimit = 64 * 1024;
  // The signature takes 5 bytes and the filler kLimit - 5, so the body is exactly 65536 bytes, the
  // largest that is accepted.
  const std::string limit_body = "%PDF-" + std::string(kLimit - 5, 'x');
  // Announces 65537 bytes but carries 5, so the refusal has to come from the Content-Length header
  // and not from counting the body.
  test_support::TlsReply announced_too_long;
  announced_too_long.headers = {{"Content-Length", std::to_string(kLimit + 1)}};
  announced_too_long.body = "%PDF-";
  // A 200 reply must begin with "%PDF-", dash included. Otherwise its text decides: a sign-in or
  // virus scan page means not_public, anything else not_pdf. A redirect is an outcome in itself,
  // and its Location separates login_required from redirect_not_supported. 401, 403 and 404 mean
  // not_public, while the neighbouring 402 and 410 are plain http_error.
  const std::vector<Case> cases = {
      {"pdf", {200, {}, "%PDF-1.7 body"}, "downloaded 13"},
      {"signature only", {200, {}, "%PDF-"}, "downloaded 5"},
      {"no dash", {200, {}, "%PDF1.7"}, "unsupported/not_pdf"},
      {"sign-in page", {200, {}, "<html><title>Sign In</title></html>"}, "not_public/not_public"},
      {"virus scan page", {200, {}, "Google Drive can't scan this file for viruses. Virus scan warning"},
       "not_public/not_public"},
      {"other html", {200, {}, "<html>hello</html>"}, "unsupported/not_pdf"},
      {"login redirect", {302, {{"Location", "https://accounts.google.com/ServiceLogin?x=1"}}, ""},
       "not_public/login_required"},
      {"other redirect", {302, {{"Location", "https://example.com/x"}}, ""}, "unsupported/redirect_not_supported"},
      {"redirect without location", {302, {}, ""}, "unsupported/redirect_not_supported"},
      {"401", {401, {}, "no"}, "not_public/not_public"},
      {"403", {403, {}, "no"}, "not_public/not_public"},
      {"404", {404, {}, "no"}, "not_public/not_public"},
      {"402", {402, {}, "no"}, "failed/http_error"},
      {"410", {410, {}, "no"}, "failed/http_error"},
      {"500", {500, {}, "no"}, "failed/http_error"},
      {"exact size", {200, {}, limit_body}, "downloaded " + std::to_string(kLimit)},
      {"one byte more", {200, {}, limit_body + "y", true}, "failed/size_limit"},
      {"announced too long", announced_too_long, "failed/size_limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and gate. The handler refers to c, which outlives served
    // within the loop body.
    Served served([&](const test_support::TlsRequest&) { return c.reply; }, std::chrono::milliseconds(0),
                  std::chrono::minutes(10), kLimit);
    const TermsDownloadOutcome outcome = served.downloader.download_terms_document(source("drive", "F1"), {});
    EXPECT_EQ(describe(outcome), c.want);
  }
}

TEST(TermsDownload, RequestCarriesTheHeadersAndGoesToTheFileHost) {
  REQUIRE_TLS_SERVER();
  Served served([](const test_support::TlsRequest&) { return test_support::TlsReply{200, {}, "%PDF-x"}; });
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("docs", "D1"), {})), "downloaded 6");
  const auto requests = served.server.requests();
  // Stops the test unless exactly one request arrived, since the checks below index the first one.
  ASSERT_EQ(requests.size(), 1u);
  // The server answers for both hosts, so a docs source sent to the Drive host would still
  // download. This check is what tells them apart.
  EXPECT_EQ(requests[0].host, "docs.google.com");
  EXPECT_EQ(requests[0].target, "/document/d/D1/export?format=pdf");
  EXPECT_EQ(requests[0].user_agent, "KIV-VN3-terms/1");
}

TEST(TermsDownload, SlowBodyTimesOut) {
  REQUIRE_TLS_SERVER();
  // The stalled reply is cut off by the 300 ms deadline, which replaces the default of 5 s.
  test_support::TlsReply stall;
  stall.stall = true;
  Served served([&](const test_support::TlsRequest&) { return stall; }, std::chrono::milliseconds(0),
                std::chrono::milliseconds(300));
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("drive", "F1"), {})), "failed/timeout");
}

TEST(TermsDownload, DownloadsAreSpacedAndCancellable) {
  REQUIRE_TLS_SERVER();
  test_support::TlsReply stall;
  stall.stall = true;
  // Atomic because the handler reads it while the test switches it. It is declared before served,
  // like stall, because the handler refers to both.
  std::atomic<bool> stalling{false};
  Served served(
      [&](const test_support::TlsRequest&) {
        return stalling ? stall : test_support::TlsReply{200, {}, "%PDF-x"};
      },
      std::chrono::milliseconds(3'000));
  const auto none = [] { return false; };
  const auto first_start = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("drive", "F1"), none)), "downloaded 6");
  // No wait at first: the interval is 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - first_start, std::chrono::milliseconds(2'000));
  // The gate holds an instant once a download has ended, so it can be dereferenced here. It is
  // copied because the next download overwrites it.
  const auto first_end = *served.gate.last_request;
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("drive", "F2"), none)), "downloaded 6");
  const auto second_end = *served.gate.last_request;
  EXPECT_GE(second_end - first_end, std::chrono::milliseconds(3'000));

  // Cancelled while waiting for the interval: the gate's instant stays.
  const auto asked = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  // The checks until join are EXPECT, not ASSERT: leaving the test early would destroy a running
  // thread and end the whole program.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("drive", "F3"), [&] { return stop.load(); })),
            "cancelled");
  canceller.join();
  // Well before the interval of 3 s would have let it go.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2'000));
  // No request was sent, so the cancelled call must not push back the next download.
  EXPECT_EQ(*served.gate.last_request, second_end);

  // Cancelled in transfer: the end instant is recorded.
  served.gate.last_request.reset();
  stalling = true;
  // The first canceller has been joined, so nothing can set stop again after this reset.
  stop = false;
  std::thread late_canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("drive", "F4"), [&] { return stop.load(); })),
            "cancelled");
  late_canceller.join();
  // The value was cleared above, so having one now shows that the cancelled transfer recorded it.
  // A request that was started counts for the spacing even if it was broken off.
  EXPECT_TRUE(served.gate.last_request.has_value());

  // Cancelled while another holder has the gate.
  std::unique_lock held(served.gate.mutex);
  stop = false;
  std::thread gate_canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    stop = true;
  });
  EXPECT_EQ(describe(served.downloader.download_terms_document(source("drive", "F5"), [&] { return stop.load(); })),
            "cancelled");
  gate_canceller.join();
}

}  // namespace kiv::acquisition::terms_download_test
