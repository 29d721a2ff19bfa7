/*
 * Answers three catalog requests: which products need enrichment, a claim on one product, and the
 * recording of a fetched item page. The request handler checks the envelope first, finds the
 * method in a constant table, then passes the matching function a bundle of store, host, terms
 * finder and request time. Each function reads its own parameters, refuses bad ones before
 * touching the store, and wraps the result in an ok or error envelope. The same table feeds the
 * method descriptions, so what is described and what is dispatched stay in step. Nothing is kept
 * here between requests.
 */
#include "provider-host/catalog_routes/catalog_enrichment_routes.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/catalog_sync/description_dependencies.hpp"
#include "acquisition/catalog_sync/product_observation.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "provider-host/params/catalog_enrichment_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "zov-store/catalog_enrichment.hpp"
#include "zov-store/product_observations.hpp"

namespace kiv::provider_host {

namespace detail_catalog_enrichment_routes {

constexpr std::string_view kProductKeyPrefix = "booth:";
// Counted in bytes, not characters; a body of exactly 5,000,000 bytes is still accepted.
constexpr std::size_t kMaxBodyBytes = 5'000'000;
// A limit of 60 passes and 61 is refused as invalid, not lowered to 60.
constexpr std::uint32_t kMaxQueueLimit = 60;
// An item page in a locale missing from this list is refused as a source URL, even when its host
// and item number are right.
constexpr std::array<std::string_view, 5> kLocales = {"ja", "en", "ko", "zh-cn", "zh-tw"};
// The page format is appended to this, giving "catalog-enrichment/0.1-html" or
// "catalog-enrichment/0.1-json" as the processor version.
constexpr std::string_view kEnrichmentProcessorPrefix = "catalog-enrichment/0.1-";

// Holds views only, so it must not outlive the request texts it was built from.
struct EnrichmentCall {
  std::string_view request_id;
  std::string_view correlation_id;
};

// Only "store_failed" is reported as an internal error. Every other code, "product_mismatch"
// included, is a validation error sharing one message key, so callers tell them apart by the
// "kiv.catalog." code.
json::Value enrichment_error(const EnrichmentCall& call, std::string_view code) {
  const bool store = code == "store_failed";
  return build_error_response_envelope(call.request_id, call.correlation_id, "kiv.catalog." + std::string(code),
                                       store ? "errors.catalog.storeFailed" : "errors.catalog.invalidParams",
                                       store ? "internal" : "validation", {});
}

// Returns a reference into `payload`, or to a static null when the payload is no object or has no
// "params". The payload must therefore outlive the result.
const json::Value& params_or_null(const json::Value& payload) {
  static const json::Value kNull;
  if (!payload.is_object()) return kNull;
  const auto it = payload.find("params");
  return it == payload.end() ? kNull : *it;
}

// The seconds of a timestamp read by the shared reader: "60" is refused.
bool is_enrichment_fetch_time(std::string_view text) {
  if (!orchestrator::parse_rfc3339_utc_timestamp(text)) return false;
  // Characters 17 and 18 hold the seconds in the date-time layout. The length test comes first
  // because `substr` throws when its start lies past the end.
  return text.size() < 19 || text.substr(17, 2) != "60";
}

// Builds the expected URL for each locale and compares whole strings instead of parsing the given
// one. For item 123 in JSON form, a path of "/en/items/123.json" matches, while an added query or
// trailing slash does not.
bool is_listed_item_page_url(std::string_view url, std::string_view host, std::string_view native_id,
                             bool json_form) {
  return std::any_of(kLocales.begin(), kLocales.end(), [&](std::string_view locale) {
    return url == enrichment_item_page_url(host, locale, native_id, json_form);
  });
}

}  // namespace detail_catalog_enrichment_routes

// Accepts "booth:" followed by 1 to 20 ASCII digits. The number stays text throughout: 20 digits
// can exceed 64 bits, and "booth:007" and "booth:7" remain different keys.
bool check_enrichment_product_key(std::string_view text) {
  using detail_catalog_enrichment_routes::kProductKeyPrefix;
  if (!text.starts_with(kProductKeyPrefix)) return false;
  const std::string_view digits = text.substr(kProductKeyPrefix.size());
  return !digits.empty() && digits.size() <= 20 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Joins the parts as given, without escaping, so the item number should already have passed the
// key check.
std::string enrichment_item_page_url(std::string_view marketplace_host, std::string_view locale,
                                     std::string_view native_id, bool json_form) {
  std::string url = "https://";
  url.append(marketplace_host).append("/").append(locale).append("/items/").append(native_id);
  if (json_form) url.append(".json");
  return url;
}

namespace detail_catalog_enrichment_routes {

namespace ce = catalog_enrichment;

// What the enrichment handlers work on, with the time of the request.
struct EnrichmentServices {
  zov_store::ZovStore& store;
  const std::string& marketplace_host;
  const acquisition::description_dependencies::TermsLinkFinder* terms;
  // Read once per request, so every step of one call works with the same time.
  std::string now;
};

json::Value enrichment_invalid(const MethodCall& call) {
  return enrichment_error({call.request_id, call.correlation_id}, "invalid_params");
}

json::Value enrichment_queue(const EnrichmentServices& services, const MethodCall& call) {
  auto read = json::from_value<ce::Queue>(params_or_null(call.payload));
  // `!read` must stay first, since the other tests dereference it. A limit of 0 is refused too.
  if (!read || read->schema_version != "0.1" || read->limit < 1 || read->limit > kMaxQueueLimit) {
    return enrichment_invalid(call);
  }
  auto keys = zov_store::list_products_needing_enrichment(services.store, read->limit, services.now);
  if (!keys) return enrichment_error({call.request_id, call.correlation_id}, "store_failed");
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["productIds"] = json::Value(std::move(keys).value());
  return build_ok_response_envelope(call.request_id, std::move(value));
}

json::Value begin_enrichment(const EnrichmentServices& services, const MethodCall& call) {
  auto read = json::from_value<ce::Begin>(params_or_null(call.payload));
  if (!read || read->schema_version != "0.1" || !check_enrichment_product_key(read->product_id)) {
    return enrichment_invalid(call);
  }
  auto claimed = zov_store::claim_product_enrichment(services.store, read->product_id, services.now);
  if (!claimed) return enrichment_error({call.request_id, call.correlation_id}, "store_failed");
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["productId"] = read->product_id;
  // A claim that was not granted is still an ok answer with "claimed" false; only a failing store
  // gives an error.
  value["claimed"] = *claimed;
  return build_ok_response_envelope(call.request_id, std::move(value));
}

// The checks in their order, then the observation and its description links.
json::Value observe_product(const EnrichmentServices& services, const MethodCall& call) {
  const EnrichmentCall answer{call.request_id, call.correlation_id};
  auto read = json::from_value<ce::Observe>(params_or_null(call.payload));
  if (!read) return enrichment_invalid(call);
  const ce::Observe& observe = *read;
  if (observe.schema_version != "0.1" || !check_enrichment_product_key(observe.product_id)) {
    return enrichment_invalid(call);
  }
  if (observe.body.empty() || observe.body.size() > kMaxBodyBytes) return enrichment_invalid(call);
  if (!is_enrichment_fetch_time(observe.fetched_at)) return enrichment_invalid(call);
  if (observe.format != "html" && observe.format != "json") return enrichment_invalid(call);
  const bool json_form = observe.format == "json";
  // The key check above guarantees the prefix, so "booth:123" yields "123". The cut is made on a
  // view because `substr` on the string itself would return a temporary and leave `native_id`
  // dangling.
  const std::string_view native_id = std::string_view(observe.product_id).substr(kProductKeyPrefix.size());
  // The format must agree with the URL: "json" needs the ".json" ending and "html" must not have
  // it.
  if (!is_listed_item_page_url(observe.source_url, services.marketplace_host, native_id, json_form)) {
    return enrichment_invalid(call);
  }

  namespace be = acquisition::booth_extraction;
  auto document = json_form ? be::convert_product_json(observe.body)
                            : be::extract_item_page_product_document(observe.body);
  if (!document) return enrichment_error(answer, "invalid_product");
  // The item number found in the body must equal the one in the key, so a page of another product
  // is not stored under this one.
  if (document->native_product_id != native_id) return enrichment_error(answer, "product_mismatch");
  auto built = acquisition::build_product_observation(*document, observe.body, std::nullopt, services.now,
                                                      services.marketplace_host);
  if (!built) return enrichment_error(answer, "product_mismatch");
  zov_store::ProductObservation observation = std::move(built).value();
  // These three replace what the builder set: the observation carries the URL and fetch time from
  // the request, not the time the request was handled.
  observation.source_url = observe.source_url;
  observation.observed_at = observe.fetched_at;
  observation.processor_version = std::string(kEnrichmentProcessorPrefix) + observe.format;
  // Recorded before the links, which refer to it by product and content hash. A "store_failed"
  // from the link step below thus comes after the observation itself was accepted.
  if (!zov_store::record_product_observation(services.store, observation)) {
    return enrichment_error(answer, "store_failed");
  }

  namespace dd = acquisition::description_dependencies;
  const dd::DescriptionContext context{services.store, services.marketplace_host, services.terms};
  // The HTML form searches the whole page for links, the JSON form only its description. JSON
  // without a description records no links and still succeeds.
  if (!json_form) {
    if (!dd::extract_description_dependencies(context, observe.body, observation.product_id,
                                              observation.content_hash, observation.observed_at)) {
      return enrichment_error(answer, "store_failed");
    }
  } else if (document->description) {
    if (!dd::record_product_description_links(context, *document->description, observation.product_id,
                                              observation.content_hash, observation.observed_at)) {
      return enrichment_error(answer, "store_failed");
    }
  }
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["productId"] = observation.product_id;
  return build_ok_response_envelope(call.request_id, std::move(value));
}

using EnrichmentRow = MethodRow<const EnrichmentServices, json::Value>;

// A row's kind decides which envelope checks apply: a command also needs a non-empty command id, a
// query does not.
constexpr EnrichmentRow kEnrichmentMethods[] = {
    {"catalog.enrichmentQueue", MethodKind::Query, HostService::CatalogEnrichment, "catalog.enrichmentQueue",
     enrichment_queue},
    {"catalog.beginEnrichment", MethodKind::Command, HostService::CatalogEnrichment, "catalog.beginEnrichment",
     begin_enrichment},
    {"catalog.observeProduct", MethodKind::Command, HostService::CatalogEnrichment, "catalog.observeProduct",
     observe_product},
};

}  // namespace detail_catalog_enrichment_routes

std::span<const MethodDescription> catalog_enrichment_methods() {
  // Built on the first call and kept for the life of the process, so the returned span stays
  // valid.
  static const std::vector<MethodDescription> kDescriptions = [] {
    std::vector<MethodDescription> rows;
    describe_method_rows(rows, MethodFamily::Catalog,
                         std::span<const detail_catalog_enrichment_routes::EnrichmentRow>(
                             detail_catalog_enrichment_routes::kEnrichmentMethods));
    return rows;
  }();
  return kDescriptions;
}

json::Value LibraryCatalogEnrichment::handle_catalog_enrichment_request(std::string_view method,
                                                                        const json::Value& payload,
                                                                        std::string_view request_id,
                                                                        std::string_view correlation_id) const {
  using namespace detail_catalog_enrichment_routes;
  const MethodCall call = method_call(method, payload, request_id, correlation_id);
  const std::span<const EnrichmentRow> rows = kEnrichmentMethods;
  const EnrichmentRow* row = find_method_row(rows, method);
  // A name outside the table is checked as a command and then read as an
  // observation.
  const bool query = row != nullptr && row->kind == MethodKind::Query;
  // Envelope checks run before the clock is read or any parameters are parsed.
  if (!request_kind_is(payload, query ? "query" : "command")) return enrichment_invalid(call);
  if (!query && !non_empty_command_id(payload)) return enrichment_invalid(call);
  const EnrichmentServices services{*store_, marketplace_host_, terms_.get(), clock_->format_now_rfc3339_millis()};
  return row != nullptr ? row->handle(services, call) : observe_product(services, call);
}

}  // namespace kiv::provider_host
