// Catalog enrichment: filling the details a library product row still lacks
// (category, shop name and address, description, publication date) from the
// product's item page, one product at a time, with the front end fetching.
// "catalog.enrichmentQueue" names the products worth enriching,
// "catalog.beginEnrichment" claims one before its page is fetched (a claim
// keeps it out of the queue for seven days), and "catalog.observeProduct"
// records a fetched page (HTML or the page's JSON form) and its description
// links. Runs on the dispatcher's thread; the library store serialises its
// own access.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "provider-host/host/host_services.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::orchestrator {
class Clock;
}
namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::provider_host {

// "booth:" followed by 1 to 20 ASCII digits (leading zeros allowed).
bool check_enrichment_product_key(std::string_view text);

// The item-page address of a native id on `marketplace_host` in a locale,
// with ".json" appended for the JSON form.
std::string enrichment_item_page_url(std::string_view marketplace_host, std::string_view locale,
                                     std::string_view native_id, bool json_form);

// The enrichment methods of the catalog family as their table describes them.
std::span<const MethodDescription> catalog_enrichment_methods();

class LibraryCatalogEnrichment final : public CatalogEnrichmentHandler {
 public:
  LibraryCatalogEnrichment(std::shared_ptr<zov_store::ZovStore> store, std::string marketplace_host,
                           std::shared_ptr<const orchestrator::Clock> clock,
                           std::shared_ptr<const acquisition::description_dependencies::TermsLinkFinder> terms)
      : store_(std::move(store)),
        marketplace_host_(std::move(marketplace_host)),
        clock_(std::move(clock)),
        terms_(std::move(terms)) {}

  // The response envelope. Errors "kiv.catalog.invalid_params",
  // "invalid_product", "product_mismatch" (validation) and "store_failed"
  // (internal), without params.
  json::Value handle_catalog_enrichment_request(std::string_view method, const json::Value& payload,
                                                std::string_view request_id,
                                                std::string_view correlation_id) const override;

 private:
  std::shared_ptr<zov_store::ZovStore> store_;
  std::string marketplace_host_;
  std::shared_ptr<const orchestrator::Clock> clock_;
  std::shared_ptr<const acquisition::description_dependencies::TermsLinkFinder> terms_;
};

}  // namespace kiv::provider_host
