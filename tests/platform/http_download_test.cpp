/*
 * Checks the rules of download_bounded and the plain get of HttpClient without a network, by
 * putting a scripted client underneath. The client replays one head and a list of chunks through
 * the callbacks it is handed, and reports a refusal by any of them as the same Aborted error. The
 * distinct stop reasons the tests expect must therefore come from the layer above it. One test
 * runs a table of cases, one covers pacing, callbacks and cancellation, and one covers the rules
 * get adds to an exchange.
 */
#include "platform/http_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using kiv::platform::BoundedDownload;
using kiv::platform::DownloadStop;
using kiv::platform::HttpClient;
using kiv::platform::HttpError;
using kiv::platform::HttpErrorKind;
using kiv::platform::HttpExchange;
using kiv::platform::HttpExchangeResponse;
using kiv::platform::HttpHeaders;

// Answers every exchange with one scripted response: its head goes to the
// head check, its chunks to the body receiver while it takes them.
class ScriptedClient final : public HttpClient {
 public:
  int status = 200;
  HttpHeaders headers;
  std::vector<std::string> chunks;
  bool cancel_on_wait = false;  // ask the stop check once, before the head
  std::vector<HttpExchange> seen;

  // Runs in the order of a real response: stop check, head check, then chunks until one is
  // refused. Without a body receiver neither the head check nor the chunks are used. The redirect
  // rule is recorded with the request but not run.
  kiv::Result<HttpExchangeResponse, HttpError> exchange(const HttpExchange& sent) override {
    seen.push_back(sent);
    auto aborted = [] { return kiv::Err(HttpError{HttpErrorKind::Aborted, 0, "stopped"}); };
    if (cancel_on_wait && sent.stop_check && sent.stop_check()) return aborted();
    if (sent.body) {
      if (sent.accept_head && !sent.accept_head(status, headers)) return aborted();
      for (const std::string& chunk : chunks) {
        if (!(*sent.body)(chunk)) return aborted();
      }
    }
    return HttpExchangeResponse{status, headers, sent.url, {}};
  }
};

struct Case {
  const char* name;
  int status;
  HttpHeaders headers;
  std::vector<std::string> chunks;
  // A plain function pointer, so only lambdas without captures fit.
  void (*set)(BoundedDownload&);
  DownloadStop stop;
  // What the writer has received by the end, also for refused downloads: length and digest
  // mismatches are found only after the body has been passed on, so those cases still expect the
  // bytes.
  std::string written;
};

TEST(BoundedDownload, EachRuleEndsTheDownloadAsItSays) {
  const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Static so that the captureless lambdas in the table can read it.
  static std::string expected_digest;
  expected_digest = abc_sha256;
  // Refusals from the head leave nothing written. The body limit is checked before a chunk is
  // passed on: with a limit of 3, "ab" is written and "cd" would make 4 bytes, so it is dropped
  // whole, while "ab" and "c" make exactly 3 and pass. A stated length that is no number is
  // refused unless ignore_unreadable_length is set.
  const std::vector<Case> cases = {
      {"whole body", 200, {{"Content-Length", "3"}}, {"a", "bc"}, [](BoundedDownload&) {}, DownloadStop::None, "abc"},
      {"status not 200", 204, {}, {"x"}, [](BoundedDownload&) {}, DownloadStop::Status, ""},
      {"any success", 204, {}, {"x"}, [](BoundedDownload& d) { d.any_success_status = true; }, DownloadStop::None,
       "x"},
      {"redirect answered", 302, {{"Location", "https://b.test/"}}, {"x"}, [](BoundedDownload&) {},
       DownloadStop::Redirect, ""},
      {"stated length over", 200, {{"Content-Length", "4"}}, {"abcd"},
       [](BoundedDownload& d) { d.max_stated_length = 3; }, DownloadStop::StatedLength, ""},
      {"stated length past 2^64", 200, {{"Content-Length", "99999999999999999999999"}}, {"a"},
       [](BoundedDownload& d) { d.max_stated_length = 3; }, DownloadStop::StatedLength, ""},
      {"stated length not exact", 200, {{"Content-Length", "2"}}, {"ab"},
       [](BoundedDownload& d) { d.exact_stated_length = 3; }, DownloadStop::StatedLength, ""},
      {"unreadable length refused", 200, {{"Content-Length", "3x"}}, {"abc"}, [](BoundedDownload&) {},
       DownloadStop::StatedLength, ""},
      {"unreadable length ignored", 200, {{"Content-Length", ""}}, {"abc"},
       [](BoundedDownload& d) { d.ignore_unreadable_length = true; }, DownloadStop::None, "abc"},
      {"body over the limit", 200, {}, {"ab", "cd"}, [](BoundedDownload& d) { d.max_body_bytes = 3; },
       DownloadStop::TooLarge, "ab"},
      {"body at the limit", 200, {}, {"ab", "c"}, [](BoundedDownload& d) { d.max_body_bytes = 3; },
       DownloadStop::None, "abc"},
      {"empty body", 200, {}, {}, [](BoundedDownload& d) { d.refuse_empty_body = true; }, DownloadStop::Empty, ""},
      {"shorter than stated", 200, {{"Content-Length", "4"}}, {"abc"},
       [](BoundedDownload& d) { d.match_stated_length = true; }, DownloadStop::LengthMismatch, "abc"},
      {"not the expected length", 200, {}, {"abc"}, [](BoundedDownload& d) { d.expected_length = 4; },
       DownloadStop::LengthMismatch, "abc"},
      {"other digest", 200, {}, {"abd"}, [](BoundedDownload& d) { d.expected_sha256 = expected_digest; },
       DownloadStop::DigestMismatch, "abd"},
      {"expected digest", 200, {}, {"abc"}, [](BoundedDownload& d) { d.expected_sha256 = expected_digest; },
       DownloadStop::None, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient client;
    client.status = c.status;
    client.headers = c.headers;
    client.chunks = c.chunks;
    BoundedDownload download;
    download.url = "https://a.test/file";
    c.set(download);
    std::string written;
    const auto outcome = kiv::platform::download_bounded(client, download, [&](std::string_view chunk) {
      written.append(chunk);
      return true;
    });
    EXPECT_EQ(outcome.stop, c.stop);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(outcome.status, c.status);
    if (c.stop == DownloadStop::None && download.expected_sha256) {
      EXPECT_EQ(outcome.sha256, abc_sha256);
    }
  }
}

TEST(BoundedDownload, ProgressIsPacedAndCallbacksAndCancellationStopIt) {
  using namespace std::chrono_literals;
  ScriptedClient client;
  client.headers = {{"Content-Length", "4"}};
  client.chunks = {"a", "b", "c", "d"};
  auto now = std::chrono::steady_clock::time_point{};
  BoundedDownload download;
  download.url = "https://a.test/file";
  // Counted from the look at the head, the chunks come after 0.4, 0.8 and 1.2 s, so the third one
  // gives the first report, with 3 bytes. The fourth comes 0.4 s after that report and gives none.
  download.clock = [&] { return now += 400ms; };  // each look at the clock is 0.4 s later
  std::vector<std::uint64_t> progress;
  std::optional<std::uint64_t> head_length;
  download.on_head = [&](std::optional<std::uint64_t> stated) {
    head_length = stated;
    return true;
  };
  download.on_progress = [&](std::uint64_t bytes) {
    progress.push_back(bytes);
    return true;
  };
  const kiv::platform::DownloadWriter keep = [](std::string_view) { return true; };
  auto outcome = kiv::platform::download_bounded(client, download, keep);
  EXPECT_EQ(outcome.stop, DownloadStop::None);
  EXPECT_EQ(head_length, 4u);
  EXPECT_EQ(outcome.bytes, 4u);
  // Paced from the head on: 0.4 s a chunk, a report once a second has gone.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{3}));

  download.on_progress = [](std::uint64_t) { return false; };
  EXPECT_EQ(kiv::platform::download_bounded(client, download, keep).stop, DownloadStop::Stopped);
  download.on_head = [](std::optional<std::uint64_t>) { return false; };
  EXPECT_EQ(kiv::platform::download_bounded(client, download, keep).stop, DownloadStop::Stopped);
  const kiv::platform::DownloadWriter refuse = [](std::string_view) { return false; };
  // on_head has to go, or it would stop the download before the writer is called. The refusing
  // on_progress may stay, because the writer fails on the first chunk, before a report is due.
  download.on_head = nullptr;
  EXPECT_EQ(kiv::platform::download_bounded(client, download, refuse).stop, DownloadStop::Write);

  // The scripted client consults the stop check only with this flag set, and does so before the
  // head, so no other callback has a part in this stop.
  client.cancel_on_wait = true;
  download.cancelled = [] { return true; };
  EXPECT_EQ(kiv::platform::download_bounded(client, download, keep).stop, DownloadStop::Cancelled);
}

TEST(HttpClientInterface, APlainGetGoesThroughTheExchangesUnderTheFetchRules) {
  ScriptedClient client;
  client.chunks = {"body"};
  std::string body;
  auto head = client.get({"https://a.test/x", {{"Accept", "text/plain"}}, std::nullopt}, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(body, "body");
  ASSERT_EQ(client.seen.size(), 1u);
  ASSERT_TRUE(client.seen[0].redirect_rule);
  using Verdict = kiv::platform::HttpRedirectVerdict;
  // The rule judges the next URL, given the list of those visited: a step from https down to plain
  // http fails, another https host is followed.
  EXPECT_EQ(client.seen[0].redirect_rule("http://b.test/", {"https://a.test/x"}).kind, Verdict::Kind::Fail);
  EXPECT_EQ(client.seen[0].redirect_rule("https://b.test/", {"https://a.test/x"}).kind, Verdict::Kind::Follow);

  client.status = 404;
  // The first get left "body" in here. Emptied so that the check below shows the 404's chunk was
  // not passed on: the status is judged at the head.
  body.clear();
  auto refused = client.get({"https://a.test/x", {}, std::nullopt}, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Status);
  EXPECT_EQ(refused.error().status, 404);
  EXPECT_EQ(body, "");
  // The scripted status is still 404, yet the error is Refused: the scheme of the URL counts
  // before the response.
  auto plain_http = client.get({"http://a.test/x", {}, std::nullopt}, [](std::string_view) { return true; });
  ASSERT_FALSE(plain_http);
  EXPECT_EQ(plain_http.error().kind, HttpErrorKind::Refused);
}

}  // namespace
