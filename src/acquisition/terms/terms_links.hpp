// Finding licence-terms links in product descriptions: which links point at
// a Google Drive file, a Google Docs document, a VN3 terms page or any other
// page, each with a stable identity ("drive:<file id>", "docs:<file id>",
// "vn3:<sha256 of the URL>", "link:<sha256 of the URL>") and no duplicates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/catalog_sync/description_dependencies.hpp"
#include "zov-store/terms.hpp"

namespace kiv::acquisition::terms_links {

using TermsLink = zov_store::TermsLink;

// Fixed hosts of the system.
inline constexpr std::string_view kDriveFileHost = "drive.google.com";
inline constexpr std::string_view kDriveDownloadHost = "drive.usercontent.google.com";
inline constexpr std::string_view kDocsHost = "docs.google.com";
inline constexpr std::string_view kVn3Host = "vn3.org";
inline constexpr std::string_view kVn3WwwHost = "www.vn3.org";

// Links longer than this (before and after the fragment is removed) are
// not recorded.
inline constexpr std::size_t kMaxTermsLinkBytes = 4096;

// 1 to 200 characters, each an ASCII letter, digit, "_" or "-".
bool is_valid_google_file_id(std::string_view id);

// The form-decoded value of the first parameter whose form-decoded name is
// exactly "id"; `query` is the URL's query without "?".
std::optional<std::string> find_query_param_id(std::string_view query);

// One candidate link text: the recognised link, or none (not an absolute
// http(s) URL, user info, too long, no host).
std::optional<TermsLink> classify_terms_link(std::string_view candidate);

// Every link in plain text (trailing punctuation stripped), by source id.
std::vector<TermsLink> find_plain_text_terms_links(std::string_view text);

// From a product page: none when the page has no description element;
// otherwise the links of its anchors and of its text, by source id.
std::optional<std::vector<TermsLink>> extract_terms_links_from_description(std::string_view html);

// The finder the description ingest and catalog enrichment are given.
class DescriptionTermsLinkFinder final : public description_dependencies::TermsLinkFinder {
 public:
  std::optional<std::vector<TermsLink>> extract_terms_links_from_description(std::string_view html) const override;
  std::vector<TermsLink> find_plain_text_terms_links(std::string_view text) const override;
};

}  // namespace kiv::acquisition::terms_links
