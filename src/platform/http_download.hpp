// One bounded download: the road every external artefact comes by (vendor
// installers, the Unity Editor installer and its mirror page, the Unity CLI,
// VPM package zips, terms documents, the download region trace).
//
// A GET of one URL through an `HttpClient` exchange, with the rules each
// caller sets in one place: which final statuses are accepted, how the
// stated Content-Length is read and bounded, how many body bytes are
// received at most, which length and SHA-256 the whole body must have, how
// often progress is asked for, when the transfer is cancelled, and which
// redirects are followed. The body goes to the caller's writer chunk by
// chunk; nothing is held here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/hash.hpp"
#include "platform/http_client.hpp"

namespace kiv::platform {

// Why a bounded download ended without its body. `None` is success.
enum class DownloadStop : std::uint8_t {
  None,
  Transport,       // no usable response: `error` says why
  Redirect,        // the final response was a redirect that was not followed
  Status,          // the final status was not accepted
  StatedLength,    // the stated Content-Length was unreadable or out of bounds
  TooLarge,        // the body passed `max_body_bytes`
  Write,           // the writer refused a chunk
  Stopped,         // the head or progress callback stopped the transfer
  Cancelled,       // the cancellation check answered true
  Empty,           // an empty body, where one is refused
  LengthMismatch,  // the body's length differs from the stated or expected one
  DigestMismatch,  // the body's SHA-256 differs from the expected one
};

// Receives one chunk of the body; false stops the transfer as `Write`.
using DownloadWriter = std::function<bool(std::string_view chunk)>;

struct BoundedDownload {
  std::string url;
  HttpHeaders headers;  // sent with every request, in this order
  // The redirect rule of this download; empty: the client's decision.
  HttpRedirectRule redirect_rule;
  // Ends the download earlier than the client's total time limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Asked about every 20 ms while the download waits on the network; true
  // cancels it.
  std::function<bool()> cancelled;

  // Accepted final statuses: exactly 200, or any from 200 to 299.
  bool any_success_status = false;

  // The stated Content-Length (decimal digits only) must lie in
  // [min_stated_length, max_stated_length] and, when set, equal
  // `exact_stated_length`. An unreadable one is refused, or ignored when
  // `ignore_unreadable_length`.
  std::uint64_t min_stated_length = 0;
  std::uint64_t max_stated_length = UINT64_MAX;
  std::optional<std::uint64_t> exact_stated_length;
  bool ignore_unreadable_length = false;

  // More body bytes than this stop the transfer as soon as the chunk that
  // crosses it comes.
  std::uint64_t max_body_bytes = UINT64_MAX;
  // Checks of the whole body, in this order: not empty, as long as the
  // stated length, exactly `expected_length` bytes, of `expected_sha256`
  // (64 lower-case hex digits).
  bool refuse_empty_body = false;
  bool match_stated_length = false;
  std::optional<std::uint64_t> expected_length;
  std::optional<std::string> expected_sha256;

  // Asked once the head is accepted, before any body byte is written, with
  // the stated length; false stops the transfer.
  std::function<bool(std::optional<std::uint64_t> stated_length)> on_head;
  // Asked after a chunk at most once every `progress_interval` (counted
  // from the head) with the bytes so far; false stops the transfer.
  std::function<bool(std::uint64_t bytes)> on_progress;
  std::chrono::steady_clock::duration progress_interval = std::chrono::seconds(1);
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

struct DownloadOutcome {
  DownloadStop stop = DownloadStop::None;
  std::optional<HttpError> error;  // of a `Transport` stop
  // The final response's status and head, once one came (also of a refused
  // one), and the URL that gave it (on success).
  int status = 0;
  HttpHeaders headers;
  std::string url;
  std::optional<std::uint64_t> stated_length;
  std::uint64_t bytes = 0;
  std::string sha256;  // of the body, when `expected_sha256` was set

  bool ok() const { return stop == DownloadStop::None; }
  HttpResponseHead head() const { return {status, headers}; }
};

// The body side of a download, for a body that comes some other way (a
// client's plain `get`): the byte limit, the running SHA-256 and the
// writer.
class BoundedBody {
 public:
  BoundedBody(std::uint64_t max_bytes, bool digest, const DownloadWriter& write)
      : max_bytes_(max_bytes), write_(write) {
    if (digest) hasher_.emplace();
  }
  BoundedBody(const BoundedBody&) = delete;
  BoundedBody& operator=(const BoundedBody&) = delete;

  // Counts, hashes and writes one chunk; false (with `stop` set) refuses it.
  bool accept(std::string_view chunk);
  std::uint64_t bytes() const { return bytes_; }
  // The SHA-256 of the body so far, lower-case hex (empty without a
  // digest); once only.
  std::string finish_sha256();

  DownloadStop stop = DownloadStop::None;

 private:
  std::uint64_t max_bytes_;
  const DownloadWriter& write_;
  std::uint64_t bytes_ = 0;
  std::optional<common::Sha256Hasher> hasher_;
};

// The Content-Length of `head` as decimal digits: nullopt when absent,
// `unreadable` set when present but not a number that fits.
std::optional<std::uint64_t> stated_content_length(const HttpResponseHead& head, bool& unreadable);

// Runs the download. Never throws; every ending is in the outcome.
DownloadOutcome download_bounded(HttpClient& client, const BoundedDownload& download, const DownloadWriter& write);

}  // namespace kiv::platform
