#include "acquisition/catalog_sync/product_observation.hpp"

#include <algorithm>

#include "acquisition/catalog_sync/library_page.hpp"

namespace kiv::acquisition {

Result<zov_store::ProductObservation, std::string> build_product_observation(
    const booth_extraction::ProductDocument& document, std::string_view html,
    const std::optional<std::string>& library_type, std::string_view observed_at,
    std::string_view marketplace_host) {
  const std::string& id = document.native_product_id;
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Err(std::string("the product document has no numeric product id"));
  }
  zov_store::ProductObservation out;
  out.product_id = "booth:" + id;
  out.native_product_id = id;
  out.source_url = "https://" + std::string(marketplace_host) + "/en/items/" + id;
  out.image_urls = document.images;
  out.video_urls = document.videos;
  // The library stores a price only with its currency: a price whose
  // currency the source does not tell (or a currency without a price) is
  // left out, and the product and its variations are kept without it.
  for (const booth_extraction::Subproduct& sub : document.subproducts) {
    const bool priced = sub.price && sub.price_currency;
    out.subproducts.push_back(zov_store::SubproductObservation{
        sub.variation_id, sub.name, priced ? sub.price : std::nullopt, priced ? sub.price_currency : std::nullopt,
        sub.availability});
  }
  out.content_hash = library_page::format_sha256_content_hash(html);
  out.observed_at = std::string(observed_at);
  out.processor_version = std::string(kItemPageProcessorVersion);
  out.missing_fields = document.missing_fields;
  out.library_type = library_type;
  out.source_category = document.category;
  out.title = document.title;
  out.description = document.description;
  out.availability = document.availability;
  if (document.single_price && document.price_currency) {
    out.price_amount = document.single_price;
    out.price_currency = document.price_currency;
  } else {
    for (const char* field : {"single_price", "price_currency"}) {
      if (std::find(out.missing_fields.begin(), out.missing_fields.end(), field) == out.missing_fields.end()) {
        out.missing_fields.emplace_back(field);
      }
    }
  }
  out.shop_name = document.shop_name;
  out.shop_url = document.shop_url;
  out.source_published_at = document.published_date;
  out.adult = document.adult;
  out.status = zov_store::ProductStatus::Complete;
  return out;
}

}  // namespace kiv::acquisition
