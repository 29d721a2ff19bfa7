// The marketplace's own product JSON, read into the same ProductDocument as
// an item page.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/html/html_document.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace kiv::acquisition::booth_extraction {

namespace detail_product_json {

constexpr std::size_t kMaxProductJsonBytes = 5'000'000;

const json::Value kNull;

const json::Value& member(const json::Value& object, const char* name) {
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::optional<std::string> trimmed_text(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view t = common::trim_white_space(value.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_non_negative_integer(const json::Value& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

std::string integer_text(const json::Value& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

std::optional<std::string> read_json_numeric_id(const json::Value& value) {
  std::string text;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() != 0) {
    text = std::to_string(value.get<std::uint64_t>());
  } else if (value.is_string()) {
    text = std::string(common::trim_white_space(value.get_ref<const std::string&>()));
  } else {
    return std::nullopt;
  }
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (number == 0) return std::nullopt;
  return text;
}

std::optional<std::string> read_json_https_url(const json::Value& value) {
  auto text = trimmed_text(value);
  if (!text || !text->starts_with("https://")) return std::nullopt;
  const std::string_view rest = std::string_view(*text).substr(8);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find_first_of("#?@") != std::string_view::npos) return std::nullopt;
  for (char32_t cp : common::decode_utf8_lossy(*text)) {
    if (common::is_white_space(cp)) return std::nullopt;
  }
  return text;
}

}  // namespace detail_product_json

Result<ProductDocument, ProductExtractionError> convert_product_json(std::string_view text) {
  using namespace detail_product_json;
  const auto unrecognized = ProductExtractionError::UnrecognizedProductJson;
  if (text.size() > kMaxProductJsonBytes) return Err(unrecognized);
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return Err(unrecognized);
  const json::Value& root = *parsed;
  auto id = read_json_numeric_id(member(root, "id"));
  if (!id) return Err(unrecognized);

  ProductDocument p;
  p.native_product_id = std::move(*id);
  std::vector<std::string> missing;
  p.title = trimmed_text(member(root, "name"));
  p.category = trimmed_text(member(member(root, "category"), "name"));
  p.shop_name = trimmed_text(member(member(root, "shop"), "name"));
  p.shop_url = read_json_https_url(member(member(root, "shop"), "url"));
  if (const auto& d = member(root, "description"); d.is_string()) {
    std::string normalized = html::normalize_text_line_breaks(d.get_ref<const std::string&>());
    if (!normalized.empty()) p.description = std::move(normalized);
  }
  if (auto published = trimmed_text(member(root, "published_at"))) {
    if (orchestrator::parse_rfc3339_timestamp_with_offset(*published)) p.published_date = std::move(published);
  }
  const json::Value& adult = member(root, "is_adult");
  const bool adult_known = adult.is_boolean();
  p.adult = adult_known && adult.get<bool>();

  const json::Value& end_of_sale = member(root, "is_end_of_sale");
  const json::Value& sold_out = member(root, "is_sold_out");
  if (end_of_sale.is_boolean()) {
    if (end_of_sale.get<bool>()) {
      p.availability = "Discontinued";
    } else if (sold_out.is_boolean()) {
      p.availability = sold_out.get<bool>() ? "OutOfStock" : "InStock";
    }
  }
  if (const auto& likes = member(root, "wish_lists_count"); is_non_negative_integer(likes)) {
    p.likes = integer_text(likes);
  }

  bool priced_in_yen = false;
  if (auto price = trimmed_text(member(root, "price"))) {
    constexpr std::string_view kYen = "\xC2\xA5";
    if (price->size() >= 2 && std::string_view(*price).starts_with(kYen)) {
      priced_in_yen = true;
      const std::string amount(common::trim_white_space(std::string_view(*price).substr(kYen.size())));
      if (is_yen_amount_text(amount)) {
        p.single_price = amount;
        p.price_currency = "JPY";
      }
    }
  }

  const json::Value& images = member(root, "images");
  if (images.is_array()) {
    for (const auto& image : images) {
      if (auto url = read_json_https_url(member(image, "original"))) push_string_if_absent(p.images, *url);
    }
  }

  const json::Value& variations = member(root, "variations");
  if (variations.is_array()) {
    std::vector<std::string> taken;
    for (const auto& v : variations) {
      auto vid = read_json_numeric_id(member(v, "id"));
      if (!vid) {
        missing.emplace_back("subproduct_id");
        continue;
      }
      if (std::find(taken.begin(), taken.end(), *vid) != taken.end()) continue;
      taken.push_back(*vid);
      Subproduct sub;
      sub.variation_id = std::move(vid);
      const json::Value& empty_stock = member(v, "is_empty_stock");
      const json::Value& status = member(v, "status");
      if (empty_stock.is_boolean() && empty_stock.get<bool>()) {
        sub.availability = "sold_out";
      } else if (status.is_string() && status.get_ref<const std::string&>() == "addable_to_cart") {
        sub.availability = "available";
      } else {
        missing.emplace_back("subproduct_availability");
      }
      const json::Value& price = member(v, "price");
      if (priced_in_yen && is_non_negative_integer(price)) {
        sub.price = integer_text(price);
        sub.price_currency = "JPY";
      } else {
        missing.emplace_back("subproduct_price");
      }
      sub.name = trimmed_text(member(v, "name"));
      p.subproducts.push_back(std::move(sub));
    }
  }

  if (!p.title) missing.emplace_back("title");
  if (!p.category) missing.emplace_back("category");
  if (!p.shop_name) missing.emplace_back("shop_name");
  if (!p.shop_url) missing.emplace_back("shop_url");
  if (!p.description) missing.emplace_back("body");
  if (!p.published_date) missing.emplace_back("published_date");
  if (!adult_known) missing.emplace_back("adult_badge");
  if (!p.availability) missing.emplace_back("availability");
  if (!p.likes) missing.emplace_back("likes");
  if (!p.single_price) {
    missing.emplace_back("single_price");
    missing.emplace_back("price_currency");
  }
  if (p.images.empty()) missing.emplace_back("images");
  if (p.subproducts.empty()) missing.emplace_back("subproducts");
  missing.emplace_back("videos");
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  p.missing_fields = std::move(missing);
  return p;
}

bool is_yen_amount_text(std::string_view amount) {
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = amount.find(',', start);
    groups.push_back(amount.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string_view g = groups[i];
    if (g.empty()) return false;
    for (char c : g) {
      if (c < '0' || c > '9') return false;
    }
    if (groups.size() > 1 && (i == 0 ? g.size() > 3 : g.size() != 3)) return false;
  }
  return true;
}

}  // namespace kiv::acquisition::booth_extraction
