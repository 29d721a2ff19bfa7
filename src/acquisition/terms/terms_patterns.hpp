// Process-wide pieces of licence-terms discovery: the recognizer of http and
// https URLs in plain text, and the pacing state that keeps terms-document
// requests of the whole process apart. Both are built at first use and
// shared by every thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kiv::acquisition {

// "http" or "https", "://", then one or more characters other than Unicode
// White_Space, "<", ">", the quotation mark, the apostrophe and the
// backtick. Trimming trailing punctuation is the caller's.
const re2::RE2& terms_url_recognizer();

// Every URL the recognizer finds in `text`, in order.
std::vector<std::string> find_terms_urls(std::string_view text);

// The time of the latest terms-document request of the process, behind its
// own lock (none before the first request).
struct TermsDownloadPacing {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_request;
};

TermsDownloadPacing& terms_download_pacing();

}  // namespace kiv::acquisition
