/*
 * Fetches one terms document and turns each ending into a TermsDownloadOutcome. The source record
 * first becomes a URL; the call then takes the pacing gate, waits out the interval since the last
 * attempt, runs one bounded GET and classifies the status, Location and body. The gate stays
 * locked from before that wait until the attempt's end time is stored, so calls that share a gate
 * run one after another. The stop probe is polled during both waits and also handed to the
 * transfer.
 */
#include "acquisition/terms/terms_download.hpp"

#include <array>
#include <thread>

#include "acquisition/terms/terms_links.hpp"
#include "common/unicode.hpp"
#include "platform/http_download.hpp"

namespace kiv::acquisition::terms_download {

namespace detail_terms_download {

// Longest single sleep between two looks at the stop probe; a larger step would make cancelling
// slower.
constexpr auto kGateStep = std::chrono::milliseconds(20);

// Phrases of access and warning pages, compared with the lower-cased body.
constexpr std::array<std::string_view, 5> kAccessPagePhrases = {kSignInHost, "you need access", "request access",
                                                                "sign in", "virus scan"};

// A byte outside printable ASCII, other than tab, rejects the value. The slash that ends the
// prefix matters: without it, a longer host name that merely begins with the sign-in host would
// match too.
bool is_sign_in_location(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  const std::string prefix = "https://" + std::string(kSignInHost) + "/";
  return value.starts_with(prefix);
}

// Sleeps in 20 ms steps until `until`; false when the probe asked to stop.
bool wait_until(std::chrono::steady_clock::time_point until, const StopProbe& stop) {
  while (std::chrono::steady_clock::now() < until) {
    if (stop()) return false;
    // The last sleep is cut to the time left: with 50 ms to go, the steps are about 20, 20 and 10
    // ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kGateStep, until - std::chrono::steady_clock::now()));
  }
  return true;
}

TermsDownloadOutcome fetch_terms_document(const std::string& url, const TermsDownloadSettings& settings,
                                          const StopProbe& stop) {
  platform::HttpExchangeOptions options;
  options.user_agent = "KIV-VN3-terms/1";
  options.total_timeout = settings.download_deadline;
  options.connect_timeout = settings.download_deadline;
  options.no_proxy = true;
  options.loopback = settings.loopback;
  auto client = settings.client_factory(options);
  if (!client) return TermsDownloadOutcome::failed("failed", "transport_unavailable");

  std::string body;
  platform::BoundedDownload road;
  road.url = url;
  road.deadline = std::chrono::steady_clock::now() + settings.download_deadline;
  road.headers = {{"Accept", "application/pdf"}, {"User-Agent", "KIV-VN3-terms/1"}};
  road.redirect_rule = [](const std::string&, const std::vector<std::string>&) {
    return platform::HttpRedirectVerdict::answer();
  };
  road.cancelled = stop;
  road.any_success_status = true;  // only a success's body is read
  road.ignore_unreadable_length = true;
  // One limit serves both the length the server states and the bytes that arrive; either stop is
  // reported as "size_limit" below.
  road.max_stated_length = settings.max_body_bytes;
  road.max_body_bytes = settings.max_body_bytes;
  const platform::DownloadWriter write = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  const platform::DownloadOutcome outcome = platform::download_bounded(**client, road, write);
  using platform::DownloadStop;
  switch (outcome.stop) {
    case DownloadStop::Cancelled:
      return TermsDownloadOutcome::cancelled();
    case DownloadStop::TooLarge:
    case DownloadStop::StatedLength:
      return TermsDownloadOutcome::failed("failed", "size_limit");
    case DownloadStop::None:
      return classify_terms_response(outcome.status, outcome.head().header("Location"), std::move(body));
    case DownloadStop::Redirect:
    case DownloadStop::Status:
      // Stopped at the head of a status whose body is not wanted.
      return classify_terms_response(outcome.status, outcome.head().header("Location"), {});
    default:
      break;
  }
  // A time-out can show as the transport's own flag or just as a passed deadline, so both are
  // checked before the failure is called a network one.
  if ((outcome.error && outcome.error->timed_out) || std::chrono::steady_clock::now() >= *road.deadline)
    return TermsDownloadOutcome::failed("failed", "timeout");
  return TermsDownloadOutcome::failed("failed", "network_failure");
}

}  // namespace detail_terms_download

TermsDownloadSettings make_default_terms_download_settings() { return TermsDownloadSettings{}; }

std::optional<std::string> build_terms_document_download_url(const zov_store::TermsSourceRecord& source) {
  // The id goes into the URL unescaped, which works because a valid id holds only letters, digits,
  // "_" and "-".
  if (!source.google_file_id || !terms_links::is_valid_google_file_id(*source.google_file_id)) return std::nullopt;
  const std::string& id = *source.google_file_id;
  if (source.source_kind == "drive")
    return "https://" + std::string(kDriveContentHost) + "/download?id=" + id + "&export=download";
  if (source.source_kind == "docs") return "https://" + std::string(kDocsHost) + "/document/d/" + id + "/export?format=pdf";
  return std::nullopt;
}

TermsDownloadOutcome classify_terms_response(int status, const std::optional<std::string>& location,
                                             std::string body) {
  if (status >= 300 && status <= 399) {
    // A redirect to the sign-in host means the document is not shared publicly, so it gets the
    // status of a 401, 403 or 404 but keeps its own problem code.
    if (location && detail_terms_download::is_sign_in_location(*location))
      return TermsDownloadOutcome::failed("not_public", "login_required");
    return TermsDownloadOutcome::failed("unsupported", "redirect_not_supported");
  }
  if (status == 401 || status == 403 || status == 404) return TermsDownloadOutcome::failed("not_public", "not_public");
  if (status < 200 || status > 299) return TermsDownloadOutcome::failed("failed", "http_error");
  // This test comes before the phrase search, so a PDF whose bytes happen to contain "sign in"
  // still counts as a document.
  if (body.size() >= 5 && std::string_view(body).substr(0, 5) == "%PDF-")
    return TermsDownloadOutcome::downloaded(std::move(body));
  const std::string lowered = common::to_ascii_lower(common::to_utf8_lossy(body));
  for (std::string_view phrase : detail_terms_download::kAccessPagePhrases) {
    if (lowered.find(phrase) != std::string::npos) return TermsDownloadOutcome::failed("not_public", "not_public");
  }
  return TermsDownloadOutcome::failed("unsupported", "not_pdf");
}

TermsDownloadOutcome HttpTermsDocumentDownloader::download_terms_document(const zov_store::TermsSourceRecord& source,
                                                                          const StopProbe& stop_probe) {
  // Calling an empty std::function throws, so a missing probe is replaced by one that never asks
  // to stop.
  const StopProbe stop = stop_probe ? stop_probe : StopProbe([] { return false; });
  const std::optional<std::string> url = build_terms_document_download_url(source);
  if (!url) return TermsDownloadOutcome::failed("unsupported", "unsupported_source");

  TermsDownloadPacing& gate = *settings_.gate;
  std::unique_lock<std::mutex> held(gate.mutex, std::defer_lock);
  while (true) {
    if (stop()) return TermsDownloadOutcome::cancelled();
    // Polling with try_lock instead of blocking in lock lets a call that waits behind another
    // download still be cancelled.
    if (held.try_lock()) break;
    std::this_thread::sleep_for(detail_terms_download::kGateStep);
  }
  // Read under the lock. With the default 3000 ms interval and a last attempt that ended 1000 ms
  // ago, this waits about 2000 ms; the first download does not wait.
  if (gate.last_request &&
      !detail_terms_download::wait_until(*gate.last_request + settings_.min_download_interval, stop)) {
    return TermsDownloadOutcome::cancelled();
  }
  TermsDownloadOutcome outcome = detail_terms_download::fetch_terms_document(*url, settings_, stop);
  // The pause counts from the end of the attempt, whether it succeeded, failed or was cancelled
  // during the transfer. It must be stored while the lock is held.
  gate.last_request = std::chrono::steady_clock::now();
  return outcome;
}

}  // namespace kiv::acquisition::terms_download
