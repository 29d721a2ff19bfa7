#include "acquisition/catalog_sync/description_dependencies.hpp"

#include <algorithm>
#include <set>

#include "acquisition/catalog_sync/booth_item_url.hpp"
#include "acquisition/html/css_selector.hpp"
#include "common/unicode.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/dependency_observations.hpp"

namespace kiv::acquisition::description_dependencies {

namespace detail_description_dependencies {

constexpr std::string_view kProcessor = "catalog-sync/0.2-description-links-v2";
constexpr std::string_view kSpan = "description_link";

struct DescriptionSelectors {
  html::Selector description =
      html::Selector::compile("#items article .js-market-item-detail-description.description");
  html::Selector link = html::Selector::compile("a[href]");
};

const DescriptionSelectors& selectors() {
  static const DescriptionSelectors compiled;
  return compiled;
}

bool names_a_shader(std::string_view text) {
  const std::string lower = common::to_lower_full(text);
  return lower.find("shader") != std::string::npos ||
         lower.find("\xE3\x82\xB7\xE3\x82\xA7\xE3\x83\xBC\xE3\x83\x80\xE3\x83\xBC") != std::string::npos ||
         lower.find("liltoon") != std::string::npos || lower.find("velantu") != std::string::npos;
}

Result<void, zov_store::ZovStoreError> record_terms(const DescriptionContext& ctx, std::string_view own,
                                                    const std::vector<TermsLink>& links, std::string_view at) {
  return zov_store::record_product_terms_links(ctx.store, own, links, at);
}

}  // namespace detail_description_dependencies

std::vector<std::string> collect_linked_item_product_ids(const std::vector<TermsLink>& links,
                                                         std::string_view own_product,
                                                         std::string_view marketplace_host) {
  std::vector<std::string> out;
  for (const auto& link : links) {
    auto key = parse_booth_item_url_product_key(link.source_url, marketplace_host);
    if (key && *key != own_product) out.push_back(std::move(*key));
  }
  return out;
}

Result<void, zov_store::ZovStoreError> extract_description_dependencies(const DescriptionContext& ctx,
                                                                        std::string_view html_text,
                                                                        std::string_view own_product,
                                                                        std::string_view content_hash,
                                                                        std::string_view observed_at) {
  auto doc = html::HtmlDocument::parse(html_text);
  if (!doc) return ok;
  return extract_description_dependencies(ctx, *doc, own_product, content_hash, observed_at);
}

Result<void, zov_store::ZovStoreError> extract_description_dependencies(const DescriptionContext& ctx,
                                                                        const html::HtmlDocument& doc,
                                                                        std::string_view own_product,
                                                                        std::string_view content_hash,
                                                                        std::string_view observed_at) {
  using namespace detail_description_dependencies;
  const auto descriptions = html::select_all(doc, selectors().description);
  if (descriptions.empty()) return ok;

  std::set<std::string> linked_set;
  std::vector<std::string> linked;
  std::set<std::string> observed;
  for (html::NodeId description : descriptions) {
    for (html::NodeId link : html::select_within(doc, description, selectors().link)) {
      const std::string_view href = *doc.attribute(link, "href");
      auto key = parse_booth_item_url_product_key(href, ctx.marketplace_host);
      if (!key || *key == own_product) continue;
      if (linked_set.insert(*key).second) linked.push_back(*key);
      const std::string text = html::collapse_whitespace(doc, link);
      if (text.empty() || !observed.insert(*key).second) continue;

      zov_store::NewDependencyObservation o;
      o.product_id = std::string(own_product);
      o.dep_kind = names_a_shader(text) ? "shader" : "other";
      o.dep_name = text;
      o.raw_quote = std::string(href);
      o.source_span = std::string(kSpan);
      KIV_TRY(auto detail, zov_store::read_catalog_product_detail(ctx.store, *key));
      if (detail) {
        o.resolved_ref_product_id = *key;
        o.resolution_evidence.push_back(
            zov_store::DependencyResolutionEvidence{text, std::string(href), std::string(kSpan), std::nullopt});
      }
      o.extraction_method = "link";
      o.extracted_by = std::string(kProcessor);
      o.observed_at = std::string(observed_at);
      o.processor_version = std::string(kProcessor);
      o.content_hash = std::string(content_hash);
      KIV_TRY_VOID(zov_store::record_dependency_observation(ctx.store, o));
    }
  }
  KIV_TRY_VOID(zov_store::upsert_product_description_links(ctx.store, own_product, linked, content_hash, observed_at));
  if (ctx.terms == nullptr) return ok;
  auto terms = ctx.terms->extract_terms_links_from_description(doc.source());
  return record_terms(ctx, own_product, terms.value_or(std::vector<TermsLink>{}), observed_at);
}

Result<void, zov_store::ZovStoreError> record_product_description_links(const DescriptionContext& ctx,
                                                                        std::string_view text,
                                                                        std::string_view own_product,
                                                                        std::string_view content_hash,
                                                                        std::string_view observed_at) {
  using namespace detail_description_dependencies;
  // The links of a plain text are found by the terms-link finder; without
  // one nothing is known, and the stored row is left as it is.
  if (ctx.terms == nullptr) return ok;
  const std::vector<TermsLink> links = ctx.terms->find_plain_text_terms_links(text);
  auto keys = collect_linked_item_product_ids(links, own_product, ctx.marketplace_host);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  KIV_TRY_VOID(zov_store::upsert_product_description_links(ctx.store, own_product, keys, content_hash, observed_at));
  return record_terms(ctx, own_product, links, observed_at);
}

}  // namespace kiv::acquisition::description_dependencies
