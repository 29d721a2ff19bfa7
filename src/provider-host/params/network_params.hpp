// Parameters of "environment.checkNetwork" and "environment.testWebsites".
// Every member is required and unknown members are refused; an array of the
// members in order is accepted in place of the object.
#pragma once

#include <string>
#include <vector>

#include "common/codec.hpp"
#include "project-manager/network/network_records.hpp"

namespace kiv::provider_host::network {

// {"intent": NetworkIntent}
struct Params {
  project_manager::NetworkIntent intent;

  bool operator==(const Params&) const = default;
};
KIV_JSON_CODEC(Params);

// {"urls": [text, ...]}. The reader sets no limit on the count or the form
// of the addresses; the route checks them.
struct Websites {
  std::vector<std::string> urls;

  bool operator==(const Websites&) const = default;
};
KIV_JSON_CODEC(Websites);

}  // namespace kiv::provider_host::network
