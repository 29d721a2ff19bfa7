// The marketplace's search-results page, submitted by the front end for one
// query: checked to be the first results page of exactly that query and read
// into at most 24 products. Nothing is stored.
#pragma once

#include <string>
#include <string_view>

#include "acquisition/html/html_document.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::acquisition::booth_search {

// The search URL of a query: "https://", the host, "/ja/search/" and the
// query's UTF-8 bytes with every byte but A-Z a-z 0-9 ! ' ( ) * - . _ ~
// written as "%" and two upper-case hex digits.
std::string build_marketplace_search_url(std::string_view query, std::string_view marketplace_host);

// The `SearchResult` object for a `Search` params value, or "invalid_params"
// or "search_unavailable".
Result<json::Value, std::string> parse_marketplace_search_page(const json::Value& params,
                                                               std::string_view marketplace_host);

// The `SearchResult` object of a checked query over its results page already
// parsed, or "search_unavailable" when the page is not a results page.
Result<json::Value, std::string> read_marketplace_search_results(const html::HtmlDocument& doc,
                                                                 std::string_view query);

}  // namespace kiv::acquisition::booth_search
