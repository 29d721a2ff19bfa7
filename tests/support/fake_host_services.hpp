// Fakes of the host services that later subsystems provide, for tests of the
// application routes, the task methods and the capability table.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider-host/host/host_services.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::test {

// A non-null handle to a service whose presence is all a test needs; it is
// never looked into.
template <typename Service>
std::shared_ptr<Service> present_service() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<Service>(owner, reinterpret_cast<Service*>(owner.get()));
}

// Dependency queries answered from canned values: `products` by id (a
// missing id is an unknown product), `matches` for every lookup (the
// parameters of the last one kept), or `refusal` for both when set.
class FakeDependencyQueries final : public provider_host::DependencyQueryService {
 public:
  explicit FakeDependencyQueries(bool available) : available_(available) {}
  bool is_available() const override {
    ++availability_checks;
    return available_;
  }
  Result<std::optional<provider_host::DependenciesListByProductResultV05>, provider_host::DependencyQueryRefusal>
  list_by_product(std::string_view product_id) const override {
    if (refusal) return Err(*refusal);
    for (const auto& product : products) {
      if (product.product_id == product_id) return std::optional(product);
    }
    return std::optional<provider_host::DependenciesListByProductResultV05>();
  }
  Result<provider_host::DependenciesLookupResultV05, provider_host::DependencyQueryRefusal> lookup(
      const provider_host::DependenciesLookupParams& params) const override {
    last_lookup = params;
    if (refusal) return Err(*refusal);
    return matches;
  }

  std::vector<provider_host::DependenciesListByProductResultV05> products;
  provider_host::DependenciesLookupResultV05 matches;
  std::optional<provider_host::DependencyQueryRefusal> refusal;
  mutable std::optional<provider_host::DependenciesLookupParams> last_lookup;
  mutable int availability_checks = 0;

 private:
  bool available_;
};

class FakeProjectDraftExporter final : public provider_host::ProjectDraftExporter {
 public:
  explicit FakeProjectDraftExporter(bool available) : available_(available) {}
  bool is_available() const override { return available_; }
  Result<provider_host::ProjectDraftDocumentV01, orchestrator::AppErrorV1> export_project_draft(
      std::string_view project_path) const override {
    provider_host::ProjectDraftDocumentV01 document;
    document.draft_id = "draft-fake";
    document.origin.project_path = std::string(project_path);
    document.origin.kiv_identity_status = "absent";
    return document;
  }

 private:
  bool available_;
};

// Records the batches it was asked to cancel.
class RecordingLibraryDownloads final : public provider_host::LibraryDownloadBatches {
 public:
  std::vector<std::string> cancelled;
  void cancel_library_download_batch(std::string_view task_id) override {
    cancelled.emplace_back(task_id);
  }
};

// Plan and build-record documents held in memory, in listing order; a set
// error text makes the listing fail.
class FakeProductionRecordStores final : public provider_host::ProductionRecordStores {
 public:
  std::vector<json::Value> plans;
  std::vector<json::Value> records;
  std::string listing_error;

  Result<std::vector<json::Value>, std::string> list_approved_plan_documents() const override {
    if (!listing_error.empty()) return Err(listing_error);
    return plans;
  }
  Result<std::vector<json::Value>, std::string> list_build_record_documents() const override {
    if (!listing_error.empty()) return Err(listing_error);
    return records;
  }
};

// Knows one build; refuses any other with "kiv.release_handoff.build_unknown"
// and records the tasks it starts.
class FakeReleaseHandoff final : public provider_host::ReleaseHandoff {
 public:
  std::string known_build = "build-1";
  std::vector<std::string> started;  // "operation:build id"

  std::variant<provider_host::ReleaseHandoffContext, json::Value> resolve_release_handoff(
      std::string_view build_id, provider_host::ReleaseHandoffMode, std::string_view request_id,
      std::string_view correlation_id) const override {
    if (build_id != known_build) {
      return provider_host::build_error_response_envelope(
          request_id, correlation_id, "kiv.release_handoff.build_unknown",
          "errors.releaseHandoff.buildUnknown", "validation", {});
    }
    return provider_host::ReleaseHandoffContext{std::string(build_id), json::Value::object(), "/p", "/e"};
  }

  provider_host::DispatchOutcome start_release_handoff_task(provider_host::ReleaseHandoffContext context,
                                                            std::string_view request_id,
                                                            std::string_view correlation_id,
                                                            std::string_view operation,
                                                            provider_host::ReleaseHandoffMode) override {
    started.push_back(std::string(operation) + ":" + context.build_id);
    json::Value receipt = json::Value::object();
    receipt["schemaVersion"] = "0.2";
    receipt["operation"] = std::string(operation);
    receipt["taskId"] = "release-" + context.build_id;
    receipt["correlationId"] = std::string(correlation_id);
    return provider_host::DispatchOutcome::response(
        provider_host::build_ok_response_envelope(request_id, std::move(receipt)));
  }
};

}  // namespace kiv::test
