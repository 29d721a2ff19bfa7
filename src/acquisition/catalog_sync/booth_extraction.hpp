// A marketplace product read from its item page or from the marketplace's
// product JSON: everything the source tells, and the names of the fields it
// did not supply (so that a stored, fuller observation keeps them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/html/html_document.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::acquisition::booth_extraction {

struct Subproduct {
  std::optional<std::string> variation_id;
  std::optional<std::string> name;
  std::optional<std::string> price;
  std::optional<std::string> price_currency;  // only together with `price`
  std::optional<std::string> availability;    // "sold_out" or "available"

  bool operator==(const Subproduct&) const = default;
};

struct ProductDocument {
  std::string native_product_id;
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> description;
  std::optional<std::string> published_date;
  bool adult = false;
  std::optional<std::string> availability;
  std::optional<std::string> single_price;
  std::optional<std::string> price_currency;
  std::optional<std::string> likes;
  std::vector<std::string> images;
  std::vector<std::string> videos;
  std::vector<Subproduct> subproducts;
  std::vector<std::string> missing_fields;

  bool operator==(const ProductDocument&) const = default;
};

enum class ProductExtractionError {
  NoProductRoot,          // "no #items product root found"
  NoProductId,            // "#items carries no data-product-id"
  UnrecognizedProductJson,  // "unrecognized product JSON"
};
std::string_view to_string(ProductExtractionError error);

// The product of an item page. A page the HTML reader refuses (too large or
// too deep) has no product root.
Result<ProductDocument, ProductExtractionError> extract_item_page_product_document(std::string_view html);
// The same over a page already parsed.
Result<ProductDocument, ProductExtractionError> extract_item_page_product_document(const html::HtmlDocument& doc);

// The product of the marketplace's product JSON (at most 5,000,000 bytes).
Result<ProductDocument, ProductExtractionError> convert_product_json(std::string_view text);

// The member `name` of an object as text: a number's decimal text, or a
// non-empty string unchanged; none otherwise.
std::optional<std::string> read_json_field_as_text(const json::Value& value, std::string_view name);

// Whether `amount` is a yen amount as the marketplace writes it: ASCII
// digits, in groups split at "," where the first has one to three digits and
// every later one exactly three.
bool is_yen_amount_text(std::string_view amount);

// Appends `text` unless an equal text is already listed.
void push_string_if_absent(std::vector<std::string>& list, std::string_view text);

}  // namespace kiv::acquisition::booth_extraction
