// The links of a product's description: the other marketplace products it
// links to (one description-link row per product), one dependency
// observation per linked product when the description is HTML, and the
// licence-terms links of the same description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/html/html_document.hpp"
#include "common/result.hpp"
#include "zov-store/terms.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::description_dependencies {

// A link found in a description, classified for the terms recorder.
using TermsLink = zov_store::TermsLink;

// Finding licence-terms links; the licence-terms subsystem supplies it.
class TermsLinkFinder {
 public:
  virtual ~TermsLinkFinder() = default;
  // None when the page has no description element; otherwise its links.
  virtual std::optional<std::vector<TermsLink>> extract_terms_links_from_description(std::string_view html) const = 0;
  // The http and https links of a plain text, one per distinct URL.
  virtual std::vector<TermsLink> find_plain_text_terms_links(std::string_view text) const = 0;
};

struct DescriptionContext {
  zov_store::ZovStore& store;
  std::string_view marketplace_host;
  // Absent: terms links are not recorded, and a plain-text description
  // (whose links only the finder can find) writes nothing.
  const TermsLinkFinder* terms = nullptr;
};

// From an item page's HTML: observations, the description-link row (targets
// in document order of first appearance) and the terms links. A page
// without a description element writes nothing. The store's error unchanged.
Result<void, zov_store::ZovStoreError> extract_description_dependencies(const DescriptionContext& context,
                                                                        std::string_view html,
                                                                        std::string_view own_product,
                                                                        std::string_view content_hash,
                                                                        std::string_view observed_at);

// The same over the item page already parsed (its text, for the terms
// links, is the document's source).
Result<void, zov_store::ZovStoreError> extract_description_dependencies(const DescriptionContext& context,
                                                                        const html::HtmlDocument& doc,
                                                                        std::string_view own_product,
                                                                        std::string_view content_hash,
                                                                        std::string_view observed_at);

// From a plain description text: the description-link row (targets sorted
// by bytes, no repeats) and the terms links.
Result<void, zov_store::ZovStoreError> record_product_description_links(const DescriptionContext& context,
                                                                        std::string_view text,
                                                                        std::string_view own_product,
                                                                        std::string_view content_hash,
                                                                        std::string_view observed_at);

// The product keys of the links that are marketplace item URLs, in order,
// without the own product; repeats kept.
std::vector<std::string> collect_linked_item_product_ids(const std::vector<TermsLink>& links,
                                                         std::string_view own_product,
                                                         std::string_view marketplace_host);

}  // namespace kiv::acquisition::description_dependencies
