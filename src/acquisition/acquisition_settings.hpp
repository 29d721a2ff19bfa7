// The marketplace hosts the acquisition layer works against. They are
// configuration values, checked once when the settings are made: a host is
// one or more of [a-z0-9.-] (lower case, no port, no user information), so
// it can stand literally in URLs, selectors and patterns built from it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::acquisition {

struct AcquisitionSettings {
  std::string marketplace_host;
  std::string accounts_host;

  // "https://" and the accounts host.
  std::string accounts_origin() const { return "https://" + accounts_host; }
};

bool is_valid_marketplace_host(std::string_view host);

// The settings, or "invalid_settings" when a host is not of the form above.
Result<AcquisitionSettings, std::string> make_acquisition_settings(std::string marketplace_host,
                                                                   std::string accounts_host);

}  // namespace kiv::acquisition
