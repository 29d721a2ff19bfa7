#include "provider-host/records/package_operation_records.hpp"

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

using json::field;
using json::Unknown;

namespace {

constexpr auto kOperationResult = json::record<PackageOperationResult>(
    "PackageOperationResult", Unknown::Ignore,
    field("schemaVersion", &PackageOperationResult::schema_version),
    field("operation", &PackageOperationResult::operation),
    field("result", &PackageOperationResult::result));

constexpr auto kCommandReceipt = json::record<PackageCommandReceipt>(
    "PackageCommandReceipt", Unknown::Ignore,
    field("schemaVersion", &PackageCommandReceipt::schema_version),
    field("operation", &PackageCommandReceipt::operation),
    field("taskId", &PackageCommandReceipt::task_id),
    field("correlationId", &PackageCommandReceipt::correlation_id));

constexpr auto kRepoOperation = json::record<RepoOperationRecord>(
    "RepoOperationRecord", Unknown::Ignore,
    field("schemaVersion", &RepoOperationRecord::schema_version),
    field("kind", &RepoOperationRecord::kind),
    field("repoId", &RepoOperationRecord::repo_id));

constexpr auto kRepoRefreshed = json::record<RepoRefreshedRecord>(
    "RepoRefreshedRecord", Unknown::Ignore,
    field("schemaVersion", &RepoRefreshedRecord::schema_version),
    field("kind", &RepoRefreshedRecord::kind),
    field("repoId", &RepoRefreshedRecord::repo_id),
    field("cacheUpdated", &RepoRefreshedRecord::cache_updated));

constexpr auto kLocalRepoReceipt = json::record<LocalRepoReceiptRecord>(
    "LocalRepoReceiptRecord", Unknown::Ignore,
    field("schemaVersion", &LocalRepoReceiptRecord::schema_version),
    field("kind", &LocalRepoReceiptRecord::kind),
    field("repoType", &LocalRepoReceiptRecord::repo_type),
    field("path", &LocalRepoReceiptRecord::path),
    field("name", &LocalRepoReceiptRecord::name));

constexpr auto kRemoteRepoReceipt = json::record<RemoteRepoReceiptRecord>(
    "RemoteRepoReceiptRecord", Unknown::Ignore,
    field("schemaVersion", &RemoteRepoReceiptRecord::schema_version),
    field("kind", &RemoteRepoReceiptRecord::kind),
    field("repoType", &RemoteRepoReceiptRecord::repo_type),
    field("url", &RemoteRepoReceiptRecord::url),
    field("name", &RemoteRepoReceiptRecord::name));

constexpr auto kProjectCreated = json::record<ProjectCreatedRecord>(
    "ProjectCreatedRecord", Unknown::Ignore,
    field("schemaVersion", &ProjectCreatedRecord::schema_version),
    field("kind", &ProjectCreatedRecord::kind),
    field("projectId", &ProjectCreatedRecord::project_id),
    field("projectPath", &ProjectCreatedRecord::project_path));

constexpr auto kPackageRegistered = json::record<PackageRegisteredRecord>(
    "PackageRegisteredRecord", Unknown::Ignore,
    field("schemaVersion", &PackageRegisteredRecord::schema_version),
    field("kind", &PackageRegisteredRecord::kind),
    field("packageRoot", &PackageRegisteredRecord::package_root));

constexpr auto kRemoveReceipt = json::record<RemoveReceiptRecord>(
    "RemoveReceiptRecord", Unknown::Ignore,
    field("schemaVersion", &RemoveReceiptRecord::schema_version),
    field("kind", &RemoveReceiptRecord::kind),
    field("projectPath", &RemoveReceiptRecord::project_path),
    field("confirmedDigest", &RemoveReceiptRecord::confirmed_digest),
    field("requestedPackageIds", &RemoveReceiptRecord::requested_package_ids),
    field("removedItems", &RemoveReceiptRecord::removed_items));

constexpr auto kInstallReceipt = json::record<InstallReceiptRecord>(
    "InstallReceiptRecord", Unknown::Ignore,
    field("schemaVersion", &InstallReceiptRecord::schema_version),
    field("kind", &InstallReceiptRecord::kind),
    field("projectPath", &InstallReceiptRecord::project_path),
    field("confirmedDigest", &InstallReceiptRecord::confirmed_digest),
    field("requestedPackages", &InstallReceiptRecord::requested_packages),
    field("appliedItems", &InstallReceiptRecord::applied_items));

constexpr auto kRejected = json::record<RejectedOperationRecord>(
    "RejectedOperationRecord", Unknown::Ignore,
    field("schemaVersion", &RejectedOperationRecord::schema_version),
    field("kind", &RejectedOperationRecord::kind),
    field("guard", &RejectedOperationRecord::guard),
    field("code", &RejectedOperationRecord::code),
    field("detail", &RejectedOperationRecord::detail),
    field("reason", &RejectedOperationRecord::reason).omit_when_absent());

}  // namespace

KIV_JSON_RECORD(PackageOperationResult, kOperationResult)
KIV_JSON_RECORD(PackageCommandReceipt, kCommandReceipt)
KIV_JSON_RECORD(RepoOperationRecord, kRepoOperation)
KIV_JSON_RECORD(RepoRefreshedRecord, kRepoRefreshed)
KIV_JSON_RECORD(LocalRepoReceiptRecord, kLocalRepoReceipt)
KIV_JSON_RECORD(RemoteRepoReceiptRecord, kRemoteRepoReceipt)
KIV_JSON_RECORD(ProjectCreatedRecord, kProjectCreated)
KIV_JSON_RECORD(PackageRegisteredRecord, kPackageRegistered)
KIV_JSON_RECORD(RemoveReceiptRecord, kRemoveReceipt)
KIV_JSON_RECORD(InstallReceiptRecord, kInstallReceipt)
KIV_JSON_RECORD(RejectedOperationRecord, kRejected)

RejectedOperationRecord build_rejected_operation_record(std::string_view schema_tag,
                                                        std::string_view guard,
                                                        std::string_view code, std::string detail) {
  return RejectedOperationRecord{std::string(schema_tag), "rejected", std::string(guard),
                                 std::string(code), std::move(detail), std::nullopt};
}

json::Value build_project_operation_result(std::string_view request_id, std::string_view method,
                                           json::Value result) {
  return build_ok_response_envelope(
      request_id, json::to_value(PackageOperationResult{"0.1", std::string(method), std::move(result)}));
}

}  // namespace kiv::provider_host
