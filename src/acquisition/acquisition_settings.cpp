/*
 * Builds the settings from two host names, both held to the same character rule; one bad host
 * refuses the pair, so no half-checked settings come out.
 */
#include "acquisition/acquisition_settings.hpp"

namespace kiv::acquisition {

bool is_valid_marketplace_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    // Upper case, ":", "/" and "@" all fail here: "shop.example" passes, "shop.example:80" does
    // not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<AcquisitionSettings, std::string> make_acquisition_settings(std::string marketplace_host,
                                                                   std::string accounts_host) {
  if (!is_valid_marketplace_host(marketplace_host) || !is_valid_marketplace_host(accounts_host)) {
    return Err(std::string("invalid_settings"));
  }
  return AcquisitionSettings{std::move(marketplace_host), std::move(accounts_host)};
}

}  // namespace kiv::acquisition
