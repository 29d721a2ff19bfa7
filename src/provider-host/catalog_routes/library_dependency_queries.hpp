// The dependency query service of the shipped program: the "dependencies."
// methods over the dependency observations of the library database.
//
// Each product counts with its latest recording only (the observations of
// its greatest observed_at: every ingest of a page appends a new one). A
// lookup matches the dependency name as the catalog list matches its text
// filter (a substring, ASCII letters without regard to case), orders by
// product id and then observation id, and names the declaring product's
// title and availability. A dependency resolved to a marketplace product
// carries that resolution (confirmed when a person confirmed it, with its
// stored evidence) and the advisory to get it from that product's page,
// "strong" only when confirmed; nothing stored ties a dependency to a VPM
// package, so an unresolved one has no advisory. A stored enumeration text
// this program does not know fails the read as a store failure.
#pragma once

#include <memory>

#include "provider-host/host/host_services.hpp"

namespace kiv::provider_host {

class LibraryDependencyQueries final : public DependencyQueryService {
 public:
  explicit LibraryDependencyQueries(std::shared_ptr<zov_store::ZovStore> store) : store_(std::move(store)) {}

  // Available while the library store is open: for the life of the service.
  bool is_available() const override { return store_ != nullptr; }
  Result<std::optional<DependenciesListByProductResultV05>, DependencyQueryRefusal> list_by_product(
      std::string_view product_id) const override;
  Result<DependenciesLookupResultV05, DependencyQueryRefusal> lookup(
      const DependenciesLookupParams& params) const override;

 private:
  std::shared_ptr<zov_store::ZovStore> store_;
};

}  // namespace kiv::provider_host
