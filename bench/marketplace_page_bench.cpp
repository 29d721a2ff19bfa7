// Reading a 1 MiB marketplace page (parse and extract) against gumbo's own
// parse of the same bytes. Target: at most 3x the plain parse.
//
// BM_HostileMarkupRefused: 2 MB of markup on which the parser's work would
// grow faster than the input (end tags under 4,000 open elements), refused
// by the scan ahead of the parser: how long the refusal takes (the figure
// the HTML toolkit's tests leave to this bench).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/catalog_sync/library_page.hpp"
#include "acquisition/html/html_document.hpp"
#include "support/marketplace_pages.hpp"

namespace marketplace_page_bench {

namespace pages = kiv::test_support::marketplace_pages;

// The page is rendered once, on the first call, and lives until the program ends, so the plain
// parse and the reader get the same bytes.
const std::string& library_page() {
  static const std::string html = [] {
    std::vector<pages::RowPurchase> purchases;
    std::size_t bytes = 0;
    // Stops once the rows alone reach 1 MiB; whatever the page puts around them comes on top.
    for (int i = 1; bytes < (1u << 20); ++i) {
      // Each purchase takes two consecutive file ids, so none repeats: i = 1 gives 5000002 and
      // 5000003, i = 2 gives 5000004 and 5000005.
      pages::RowPurchase p{std::to_string(1000000 + i), "Outfit " + std::to_string(i) + " (Color " +
                                                            std::to_string(i % 7) + ")",
                           "Shop", {{std::to_string(5000000 + 2 * i), "file_a.zip"},
                                    {std::to_string(5000001 + 2 * i), "file_b.unitypackage"}}};
      // Rendered here just for its length, and before the move below empties `p`.
      bytes += pages::row_purchase(p).size();
      purchases.push_back(std::move(p));
    }
    return pages::row_library_page(purchases, "?page=2");
  }();
  return html;
}

const std::string& item_page() {
  static const std::string html = [] {
    std::string description;
    // The description alone grows to 1 MiB, so nearly all of the page is markup that the
    // extraction has to carry through.
    for (int i = 1; description.size() < (1u << 20); ++i) {
      description += "<p>Paragraph " + std::to_string(i) + " with <b>bold</b> text and a <a href=\"https://booth.pm/ja/items/" +
                     std::to_string(i) + "\">linked item</a>.<br>Second line.</p>";
    }
    return pages::item_page("123", description,
                            R"({"@type":"Product","name":"X","offers":{"price":1500,"priceCurrency":"JPY"}})");
  }();
  return html;
}

// The baseline for both pages. Freeing the tree is part of the timed work, as gumbo's output has
// to be destroyed in each iteration or memory would grow with the iteration count.
void plain_gumbo(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// The page is built while the argument is evaluated, before the timed loop starts.
void BM_GumboLibraryPage(benchmark::State& state) { plain_gumbo(state, library_page()); }
void BM_GumboItemPage(benchmark::State& state) { plain_gumbo(state, item_page()); }

void BM_ReadLibraryPage(benchmark::State& state) {
  const std::string& html = library_page();
  for (auto _ : state) {
    auto page = kiv::acquisition::library_page::parse_library_page_items(html, "booth.pm");
    // An empty result would make the time meaningless, so it is reported as an error instead of a
    // fast run.
    if (!page || page->items.empty()) state.SkipWithError("no items");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_ReadItemPage(benchmark::State& state) {
  const std::string& html = item_page();
  for (auto _ : state) {
    auto doc = kiv::acquisition::booth_extraction::extract_item_page_product_document(html);
    if (!doc || !doc->description) state.SkipWithError("no description");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// Each plain parse is registered just ahead of its reader, so the two times to divide stand next
// to each other in the results.
BENCHMARK(BM_GumboLibraryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibraryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboItemPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItemPage)->Unit(benchmark::kMillisecond);

void BM_HostileMarkupRefused(benchmark::State& state) {
  std::string html;
  // 4,000 unclosed elements take 20,000 bytes; the filler below adds 495,000 end tags of 4 bytes.
  // No paragraph is open, so for each one an HTML parser searches the whole stack of open
  // elements, about 2 billion steps in total.
  for (int i = 0; i < 4000; ++i) html += "<div>";
  while (html.size() < 2'000'000) html += "</p>";
  for (auto _ : state) {
    auto doc = kiv::acquisition::html::HtmlDocument::parse(html);
    // Only TooComplex counts as the refusal; a parsed document or another error marks the run as
    // failed.
    if (doc || doc.error() != kiv::acquisition::html::HtmlError::TooComplex) state.SkipWithError("not refused");
  }
}
BENCHMARK(BM_HostileMarkupRefused)->Unit(benchmark::kMillisecond);

}  // namespace marketplace_page_bench
