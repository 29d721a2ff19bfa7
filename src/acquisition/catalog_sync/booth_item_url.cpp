#include "acquisition/catalog_sync/booth_item_url.hpp"

#include <map>
#include <vector>

#include "common/unicode.hpp"
#include "zov-store/dependency_observations.hpp"

namespace kiv::acquisition {

namespace detail_booth_item_url {

bool is_locale_segment(std::string_view s) {
  return s == "ja" || s == "en" || s == "ko" || s == "zh-cn" || s == "zh-tw";
}

// Whether any of the segments separated by "/" in `rest` is not empty.
bool has_further_nonempty_segment(std::string_view rest) {
  for (char c : rest) {
    if (c != '/') return true;
  }
  return false;
}

// Description-link observations are the ones the description reader writes.
bool is_description_link_observation(const zov_store::DependencyObservation& o) {
  return o.source_span == "description_link" && o.extraction_method == "link" &&
         o.extracted_by == "catalog-sync/0.2-description-links-v2";
}

}  // namespace detail_booth_item_url

std::optional<std::string> parse_booth_item_url_product_key(std::string_view text,
                                                            std::string_view marketplace_host) {
  using namespace detail_booth_item_url;
  text = common::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  std::string host;
  std::string_view path;
  if (text.starts_with('/') && !text.starts_with("//")) {
    host = std::string(marketplace_host);
    path = text.substr(1);
  } else {
    std::string_view rest;
    if (text.starts_with("https://")) {
      rest = text.substr(8);
    } else if (text.starts_with("http://")) {
      rest = text.substr(7);
    } else if (text.starts_with("//")) {
      rest = text.substr(2);
    } else {
      return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = common::to_ascii_lower(rest.substr(0, slash));
    path = rest.substr(slash + 1);
  }
  if (host.find(':') != std::string::npos || host.find('@') != std::string::npos) return std::nullopt;
  const bool own_host = host == marketplace_host;
  const bool shop_host = host.size() > marketplace_host.size() + 1 && host.ends_with(marketplace_host) &&
                         host[host.size() - marketplace_host.size() - 1] == '.';
  if (!own_host && !shop_host) return std::nullopt;

  path = path.substr(0, path.find_first_of("?#"));
  auto next_segment = [&path]() -> std::optional<std::string_view> {
    if (path.data() == nullptr) return std::nullopt;
    const std::size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return seg;
  };
  auto first = next_segment();
  if (!first) return std::nullopt;
  if (is_locale_segment(*first)) first = next_segment();
  if (!first || *first != "items") return std::nullopt;
  auto number = next_segment();
  if (!number || number->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *number) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  if (has_further_nonempty_segment(path)) return std::nullopt;
  return "booth:" + std::to_string(value);
}

Result<std::set<std::string>, zov_store::ZovStoreError> list_products_linking_to(
    zov_store::ZovStore& store, std::string_view target, std::string_view marketplace_host) {
  using namespace detail_booth_item_url;
  KIV_TRY(auto lists, zov_store::map_product_description_links(store));
  KIV_TRY(auto observations, zov_store::list_dependency_observations(store));
  struct Seen {
    std::optional<std::string> content_hash;
    std::vector<std::string> targets;
  };
  std::map<std::string, Seen> seen;
  for (const auto& o : observations) {
    if (!is_description_link_observation(o)) continue;
    auto [it, added] = seen.try_emplace(o.product_id, Seen{o.content_hash, {}});
    if (!added && it->second.content_hash != o.content_hash) {
      // Only the links of the latest description content count.
      it->second.content_hash = o.content_hash;
      it->second.targets.clear();
    }
    if (auto key = parse_booth_item_url_product_key(o.raw_quote, marketplace_host)) {
      it->second.targets.push_back(std::move(*key));
    }
  }
  for (auto& [product, entry] : seen) {
    lists.try_emplace(product, std::move(entry.targets));
  }
  std::set<std::string> out;
  for (const auto& [product, targets] : lists) {
    if (product == target) continue;
    for (const auto& t : targets) {
      if (t == target) {
        out.insert(product);
        break;
      }
    }
  }
  return out;
}

}  // namespace kiv::acquisition
