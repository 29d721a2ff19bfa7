// Downloading one licence-terms document (a shared Google Drive file, or a
// Google Docs document as its PDF export) for the terms refresh: one plain
// GET without redirects, at most one terms download in the whole process
// and a pause between two, and every answer classified into the document's
// bytes or a (status, problem) pair stored on the terms source.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/terms/terms_patterns.hpp"
#include "platform/http_client.hpp"
#include "zov-store/terms.hpp"

namespace kiv::acquisition::terms_download {

inline constexpr std::string_view kDriveContentHost = "drive.usercontent.google.com";
inline constexpr std::string_view kDocsHost = "docs.google.com";
inline constexpr std::string_view kSignInHost = "accounts.google.com";
inline constexpr std::uint64_t kMaxTermsBodyBytes = 20'971'520;

using StopProbe = std::function<bool()>;

struct TermsDownloadOutcome {
  enum class Kind : std::uint8_t { Downloaded, Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string bytes;    // Downloaded
  std::string status;   // Failed
  std::string problem;  // Failed

  static TermsDownloadOutcome downloaded(std::string body) { return {Kind::Downloaded, std::move(body), {}, {}}; }
  static TermsDownloadOutcome failed(std::string_view status, std::string_view problem) {
    return {Kind::Failed, {}, std::string(status), std::string(problem)};
  }
  static TermsDownloadOutcome cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
};

// The replaceable downloader the terms refresh is given.
class TermsDocumentDownloader {
 public:
  virtual ~TermsDocumentDownloader() = default;
  // Blocks until the outcome is known.
  virtual TermsDownloadOutcome download_terms_document(const zov_store::TermsSourceRecord& source,
                                                       const StopProbe& stop) = 0;
};

struct TermsDownloadSettings {
  std::uint64_t max_body_bytes = kMaxTermsBodyBytes;
  std::chrono::milliseconds min_download_interval{3'000};
  std::chrono::milliseconds download_deadline{30'000};
  // The process-wide gate: holds the end of the last download attempt.
  TermsDownloadPacing* gate = &terms_download_pacing();
  // How each download's client is made (tests route the hosts to a
  // loopback server here); proxies are never used.
  platform::HttpExchangeClientFactory client_factory = platform::make_curl_exchange_client;
  std::shared_ptr<const platform::HttpLoopbackRoutes> loopback;
};

TermsDownloadSettings make_default_terms_download_settings();

// The download URL of a "drive" or "docs" source with a valid file id.
std::optional<std::string> build_terms_document_download_url(const zov_store::TermsSourceRecord& source);

// What a finished exchange's answer means: the status, the Location value
// of a redirect and the body of a success.
TermsDownloadOutcome classify_terms_response(int status, const std::optional<std::string>& location,
                                             std::string body);

class HttpTermsDocumentDownloader final : public TermsDocumentDownloader {
 public:
  explicit HttpTermsDocumentDownloader(TermsDownloadSettings settings) : settings_(std::move(settings)) {}
  TermsDownloadOutcome download_terms_document(const zov_store::TermsSourceRecord& source,
                                               const StopProbe& stop) override;

 private:
  TermsDownloadSettings settings_;
};

}  // namespace kiv::acquisition::terms_download
