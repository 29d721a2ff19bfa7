#include "provider-host/host/method_table.hpp"

#include "provider-host/host/host_methods.hpp"

namespace kiv::provider_host {

std::span<const MethodDescription> method_descriptions() {
  static const std::vector<MethodDescription> kDescriptions = [] {
    std::vector<MethodDescription> rows;
    describe_method_rows(rows, MethodFamily::HostMethods, host_method_table());
    return rows;
  }();
  return kDescriptions;
}

}  // namespace kiv::provider_host
